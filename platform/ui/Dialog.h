// The base of every dialog: built from a DialogTemplate, controls found by
// id, DoModal/EndDialog, timers by id, and a message map of handlers by
// control id. Touch, key and device-change input arrive as plain virtual
// calls, so tests drive a dialog without a window system.
#pragma once

#include "DialogTemplate.h"
#include "job/NoResult.h"
#include "win_constants.h"

#include <QDialog>
#include <QHash>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <functional>
#include <map>
#include <vector>

class QTimer;
class QButtonGroup;

namespace ui {

enum class Notify {
    Clicked,       // buttons, check boxes, radios (BN_CLICKED)
    Changed,       // edit text (single-line edits also when set by the program), user selection of combos,
                   // lists and tabs, user moves of trackbars
    Released,      // a trackbar let go
    DoubleClicked, // list entries
};

struct TouchContact {
    enum State { Down, Move, Stay, Up };
    int id = 0;         // 0, 1, 2 ... in order of first press within one burst
    State state = Down;
    QPointF pos;        // dialog pixels
    QPointF screenPos;  // screen pixels
    QSizeF size;        // contact size in pixels, empty when not reported
};

class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(const DialogTemplate& t, QWidget* parent = nullptr);
    ~Dialog() override;

    // Runs OnInitDialog, then the modal loop unless the dialog already ended.
    int DoModal();
    void EndDialog(int code);
    // Modeless use: runs OnInitDialog only. With childOf the dialog becomes
    // a plain child widget of it (a page inside a tab or another window).
    bool Create(QWidget* childOf = nullptr);
    bool isRunning() const { return running_; }
    // EndDialog (or done) was called since DoModal or Create began.
    bool ended() const { return ended_; }

    QWidget* control(int id) const;
    template <class T> T* control(int id) const { return qobject_cast<T*>(control(id)); }
    // Puts a widget of the dialog's own under an id (custom views).
    void SetControl(int id, QWidget* w);
    int controlId(const QWidget* w) const;

    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    void SetDlgItemInt(int id, int value);
    int GetDlgItemInt(int id, bool* ok = nullptr) const;
    void ShowControl(int id, bool show);
    bool IsControlShown(int id) const; // its own visibility flag, window shown or not
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;
    void CheckDlgButton(int id, int state); // 0, 1, 2 (indeterminate)
    int IsDlgButtonChecked(int id) const;
    void SetWindowText(const QString& text) { setWindowTitle(text); }
    QString GetWindowText() const { return windowTitle(); }

    // Rectangles in client pixels, for dialogs placed in dialog units.
    BaseUnits baseUnits() const;
    QRect MapDialogRect(const DuRect& r) const;
    QRect ControlRect(int id) const;
    void MoveControl(int id, const QRect& r);

    // Zero or negative intervals run at about 10 ms, as Windows timers do.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    int TimerInterval(int id) const; // -1 when not running

    // Runs fn later on this thread (PostMessage), unless the dialog is gone.
    void Post(std::function<void()> fn);
    // A handler's result would be dropped (job/NoResult.h).
    template <class F> requires platform::job::ReturnsResult<F>
    void Post(F&& fn) = delete;

    // Input and notifications, called by the widgets or directly by tests.
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnTimer(int id) {}
    // Keys reaching the dialog or one of its controls (Qt key codes; for
    // letters and digits they equal the Windows virtual-key codes). True
    // consumes the key.
    virtual bool PreTranslateKeyDown(int key, bool autoRepeat) { return false; }
    virtual bool PreTranslateKeyUp(int key, bool autoRepeat) { return false; }
    virtual void OnTouch(const std::vector<TouchContact>& contacts) {}
    virtual bool OnDeviceChange(unsigned event, uintptr_t data) { return false; }

    // What a user does, for tests: false when the control is missing,
    // hidden or disabled.
    bool Click(int id);
    bool Select(int id, int index); // combo, list or tab: select and notify
    bool SetSliderFromUser(int id, int value);

    // Touch input from the window system.
    void EnableTouch(bool on);

protected:
    // The message map: handlers by control id.
    void OnCommand(int id, std::function<void()> handler) { OnNotify(id, Notify::Clicked, std::move(handler)); }
    void OnNotify(int id, Notify n, std::function<void()> handler);
    template <class F> requires platform::job::ReturnsResult<F>
    void OnCommand(int id, F&& handler) = delete;
    template <class F> requires platform::job::ReturnsResult<F>
    void OnNotify(int id, Notify n, F&& handler) = delete;
    void Dispatch(int id, Notify n);

    void done(int r) override;
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build(const DialogTemplate& t);
    QWidget* createControl(const ControlSpec& c);
    void fitControlsToTexts();
    void handleTouch(QEvent* e);

    DialogTemplate templ_;
    std::map<int, QWidget*> controls_;
    std::map<std::pair<int, int>, std::function<void()>> handlers_;
    QHash<int, QTimer*> timers_;
    QButtonGroup* radioGroup_ = nullptr;
    std::map<int, int> touchIds_;
    bool running_ = false, ended_ = false, sliderAction_ = false;
    int endCode_ = IDCANCEL;
};

// Restores a minimised window and brings it to the front.
void bringToFront(QWidget* w);

} // namespace ui

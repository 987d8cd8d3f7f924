// A prompter for tests: records every box and file dialog and answers from
// queues (default: the first button, or a cancelled file dialog).
#pragma once

#include "Prompter.h"
#include "win_constants.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

namespace ui {

class RecordingPrompter : public Prompter {
public:
    enum class What { Message, Open, Save };
    struct Shown {
        What what;
        QString text, caption; // for file dialogs: title and initial dir or path
        unsigned style = 0;
        QPointer<QWidget> owner;
        QString filter = {}; // file dialogs
        bool closed = false;  // closed by the program while open
    };

    RecordingPrompter() { setPrompter(this); }
    ~RecordingPrompter() override { setPrompter(nullptr); }

    int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override
    {
        shown.push_back({What::Message, text, caption, style, owner});
        open_.push_back(shown.size() - 1);
        if (onShow)
            onShow(shown.back());
        open_.pop_back();
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        switch (style & MB_TYPEMASK) {
        case MB_ABORTRETRYIGNORE: return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO: return IDYES;
        case MB_RETRYCANCEL: return IDRETRY;
        default: return IDOK;
        }
    }
    QString GetOpenFileName(QWidget* owner, const QString& title, const QString& dir, const QString& filter) override
    {
        return file(What::Open, owner, title, dir, filter);
    }
    QString GetSaveFileName(QWidget* owner, const QString& title, const QString& path, const QString& filter) override
    {
        return file(What::Save, owner, title, path, filter);
    }

    // Records the path; the desktop opens it only when `desktopOpens` (a
    // test machine has no desktop program).
    void OpenLocal(const QString& path, std::function<void()> notOpened) override
    {
        opened.push_back(path);
        if (!desktopOpens)
            notOpened();
    }

    void CloseBoxes(QWidget* owner) override
    {
        for (const size_t i : open_)
            if (shown[i].owner == owner)
                shown[i].closed = true;
    }

    QStringList messages() const
    {
        QStringList out;
        for (const auto& s : shown)
            if (s.what == What::Message)
                out << s.text;
        return out;
    }

    std::vector<Shown> shown;
    std::deque<int> answers;
    std::deque<QString> files;
    std::function<void(const Shown&)> onShow; // runs while the "box is open"
    QStringList opened;                       // paths given to the desktop
    bool desktopOpens = false;

private:
    std::vector<size_t> open_; // boxes whose onShow runs
    QString file(What w, QWidget* owner, const QString& title, const QString& where, const QString& filter)
    {
        shown.push_back({w, title, where, 0, owner, filter});
        if (onShow)
            onShow(shown.back());
        if (files.empty())
            return {};
        QString f = files.front();
        files.pop_front();
        return f;
    }
};

} // namespace ui

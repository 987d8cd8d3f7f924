/*
 * Builds a dialog's widgets from a template table and gives them item calls by number: text,
 * state, geometry, timers and notifications. The constructor creates and places the controls.
 * DoModal or Create then runs OnInitDialog, after which placed controls are fitted to their texts.
 * Signals of the controls made here go through Dispatch, which runs the handler set with OnNotify
 * or, for OK and Cancel without one, OnOK and OnCancel. The map from id to widget is shared by
 * nearly all of it, and virtual handlers run guarded, so an exception is printed and goes no
 * further.
 */
#include "Dialog.h"
#include "EmulatedTouch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>

namespace ui {

namespace {

// Keeps a label's text as it was given, because the label itself holds the text with its line ends
// converted. GetDlgItemText reads this property back.
const char* const WinTextProperty = "winText";
const char* const ControlIdProperty = "controlId";

// Some styles (Fusion) draw a group title in bold but measure it in the
// plain font, cutting off the end of a long title; the title's place is
// widened to the bold text.
class GroupTitleProxy final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* w) const override
    {
        QRect r = QProxyStyle::subControlRect(cc, opt, sc, w);
        if (cc == CC_GroupBox && sc == SC_GroupBoxLabel)
            if (const auto* g = qstyleoption_cast<const QStyleOptionGroupBox*>(opt)) {
                QFont bold = w ? w->font() : QFont();
                bold.setBold(true);
                // Four pixels are added to the bold width, and the result is capped at what is
                // left of the box. With a title needing 120, a box 100 wide and the label starting
                // 8 in, the label gets 92.
                const int need = QFontMetrics(bold).horizontalAdvance(g->text) + 4;
                if (r.width() < need)
                    r.setWidth(std::min(need, opt->rect.width() - std::max(0, r.left() - opt->rect.left())));
            }
        return r;
    }
};

QStyle* GroupTitleStyle()
{
    // One instance serves all group boxes and is never deleted: setStyle does not take ownership,
    // so the style must outlive each box that uses it.
    static QStyle* style = new GroupTitleProxy;
    return style;
}

// Windows statics break lines at "\r\n", "\r" and "\n"; Qt at "\n".
QString displayLines(QString s)
{
    // The pair goes first: replacing '\r' before it would turn one "\r\n" into two line breaks.
    // "a\r\nb\rc" becomes "a\nb\nc".
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s;
}

// Handlers run inside Qt's event delivery: nothing may escape from them.
template <class F> void guarded(const char* what, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", what);
    }
}

} // namespace

// OnInitDialog is not called here, since a derived class does not exist yet while its base is
// constructed; DoModal and Create call it. The dialog also filters its own events, so keys are
// seen when no control has the focus.
Dialog::Dialog(const DialogTemplate& t, QWidget* parent) : QDialog(parent), templ_(t)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    build(t);
    installEventFilter(this);
    EnableEmulatedTouchFromEnvironment();
}

Dialog::~Dialog() = default;

// Works in three passes: create all controls, place them, then apply Hidden and Disabled. An
// absolute template is placed in dialog units at a fixed size; another one flows into columns, in
// the order of the table.
void Dialog::build(const DialogTemplate& t)
{
    setWindowTitle(QString::fromUtf8(t.caption));
    for (const auto& c : t.controls) {
        QWidget* w = createControl(c);
        w->setProperty(ControlIdProperty, c.id);
        controls_[c.id] = w;
        w->installEventFilter(this);
        // Compound controls give the focus to an inner widget, such as the line edit of an
        // editable combo box, so the inner widgets need the key filter too.
        for (QWidget* child : w->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    if (t.absolute()) {
        setFixedSize(MapDialogRect({0, 0, t.cx, t.cy}).size());
        for (const auto& c : t.controls)
            controls_[c.id]->setGeometry(MapDialogRect(c.rect));
    } else {
        auto* main = new QVBoxLayout(this);
        auto* columns = new QHBoxLayout;
        main->addLayout(columns);
        auto* column = new QVBoxLayout;
        columns->addLayout(column);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        // Where the next control goes: the current column, or the layout inside the last group
        // box.
        QVBoxLayout* target = column;
        QWidget* previous = nullptr;     // the last control placed, and where
        QVBoxLayout* previousIn = nullptr;
        QHBoxLayout* row = nullptr;      // the row it shares, if any
        bool members = false;            // the group box's controls are marked InGroup
        for (const auto& c : t.controls) {
            QWidget* w = controls_[c.id];
            const bool push = c.kind == Kind::PushButton || c.kind == Kind::DefPushButton;
            // OK and Cancel leave the flow for the button row at the bottom, wherever they stand
            // in the template. They don't touch the row or group being filled.
            if (push && (c.id == IDOK || c.id == IDCANCEL)) {
                buttons->addWidget(w);
                continue;
            }
            if (c.flags & NewColumn) {
                column->addStretch();
                column = new QVBoxLayout;
                columns->addLayout(column);
                target = column;
                // Without this a SameRow control opening the new column would join a control of
                // the column before.
                previous = nullptr;
            }
            // The first SameRow control takes the previous one out of its layout and puts a row
            // holding both at the same index; later ones are appended to that row. For A, B and C
            // with the flag on B and C, A is placed alone, B turns it into [A, B] and C makes it
            // [A, B, C]. Right after a group box or a new column there is no previous control, so
            // the flag has no effect.
            if ((c.flags & SameRow) && previous) {
                if (!row) {
                    const int at = previousIn->indexOf(previous);
                    previousIn->removeWidget(previous);
                    row = new QHBoxLayout;
                    previousIn->insertLayout(at, row);
                    row->addWidget(previous);
                }
                row->addWidget(w);
                // A label beside a field keeps its text on one line.
                for (QWidget* in : {previous, w})
                    if (auto* l = qobject_cast<QLabel*>(in))
                        l->setWordWrap(false);
                continue;
            }
            row = nullptr;
            if (c.kind == Kind::GroupBox) {
                column->addWidget(w);
                target = new QVBoxLayout(w);
                members = false;
                previous = nullptr;
                continue;
            }
            // Decides when a group box ends. Once a control in it was marked InGroup, the first
            // unmarked one goes back to the column; with no marks, the box takes controls until a
            // push button comes. So box, radio, radio, push button puts both radios inside and the
            // button below the box.
            if (c.flags & InGroup)
                members = true;
            else if (push || members)
                target = column;
            target->addWidget(w);
            previous = w;
            previousIn = target;
        }
        column->addStretch();
        main->addLayout(buttons);
    }
    for (const auto& c : t.controls) {
        QWidget* w = controls_[c.id];
        if (c.flags & Hidden)
            w->setVisible(false);
        if (c.flags & Disabled)
            w->setEnabled(false);
    }
}

QWidget* Dialog::createControl(const ControlSpec& c)
{
    const QString text = QString::fromUtf8(c.text);
    const int id = c.id;
    auto clicked = [this, id](QAbstractButton* b) {
        connect(b, &QAbstractButton::clicked, this, [this, id] { Dispatch(id, Notify::Clicked); });
    };
    switch (c.kind) {
    case Kind::PushButton:
    case Kind::DefPushButton: {
        auto* b = new QPushButton(text, this);
        // QDialog makes its push buttons auto-default, so Enter would press whichever has the
        // focus. With this off, Enter stays with the button marked DefPushButton.
        b->setAutoDefault(false);
        b->setDefault(c.kind == Kind::DefPushButton);
        clicked(b);
        return b;
    }
    case Kind::CheckBox: {
        auto* b = new QCheckBox(text, this);
        clicked(b);
        return b;
    }
    case Kind::Radio: {
        auto* b = new QRadioButton(text, this);
        // The radio buttons share one parent, and auto-exclusion would make them a single set.
        // Button groups split them instead: a Group flag starts a new set, which runs until the
        // next flag whatever controls lie between. Flags on the first and third of four radios
        // give the sets {1, 2} and {3, 4}.
        b->setAutoExclusive(false);
        if (!radioGroup_ || (c.flags & Group)) {
            radioGroup_ = new QButtonGroup(this);
            radioGroup_->setExclusive(true);
        }
        radioGroup_->addButton(b);
        clicked(b);
        return b;
    }
    case Kind::Static:
    case Kind::Icon: {
        auto* l = new QLabel(displayLines(text), this);
        l->setProperty(WinTextProperty, text);
        l->setWordWrap(c.kind == Kind::Static);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop); // where a static draws its text
        return l;
    }
    case Kind::Edit: {
        auto* e = new QLineEdit(text, this);
        e->setReadOnly(c.flags & ReadOnly);
        // textChanged also fires on setText, so SetDlgItemText on a single-line field runs the
        // Changed handler when the text differs. A handler that writes to its own field is
        // therefore entered again.
        connect(e, &QLineEdit::textChanged, this, [this, id] { Dispatch(id, Notify::Changed); });
        return e;
    }
    case Kind::MultiEdit: {
        auto* e = new QPlainTextEdit(displayLines(text), this);
        e->setReadOnly(c.flags & ReadOnly);
        connect(e, &QPlainTextEdit::textChanged, this, [this, id] { Dispatch(id, Notify::Changed); });
        return e;
    }
    case Kind::ComboList:
    case Kind::ComboEdit: {
        auto* cb = new QComboBox(this);
        cb->setEditable(c.kind == Kind::ComboEdit);
        // activated comes from a choice by the user and not from setCurrentIndex, so filling or
        // presetting the list does not notify. Select has to dispatch by itself for the same
        // reason.
        connect(cb, QOverload<int>::of(&QComboBox::activated), this, [this, id] { Dispatch(id, Notify::Changed); });
        return cb;
    }
    case Kind::ListBox: {
        auto* l = new QListWidget(this);
        // Only user changes notify, as the list box does.
        connect(l, &QListWidget::currentRowChanged, this, [this, id, l] {
            if (l->hasFocus())
                Dispatch(id, Notify::Changed);
        });
        connect(l, &QListWidget::itemDoubleClicked, this, [this, id] { Dispatch(id, Notify::DoubleClicked); });
        return l;
    }
    case Kind::GroupBox: {
        auto* g = new QGroupBox(text, this);
        g->setStyle(GroupTitleStyle());
        return g;
    }
    case Kind::Trackbar: {
        auto* s = new QSlider((c.flags & Vertical) ? Qt::Vertical : Qt::Horizontal, this);
        // A slider emits actionTriggered before the valueChanged it leads to, while a setValue by
        // the program emits no action. The flag lets the valueChanged handler tell the two apart
        // and notify for the user's moves.
        connect(s, &QSlider::actionTriggered, this, [this] { sliderAction_ = true; });
        connect(s, &QSlider::valueChanged, this, [this, id] {
            if (sliderAction_) {
                sliderAction_ = false;
                Dispatch(id, Notify::Changed);
            }
        });
        connect(s, &QSlider::sliderReleased, this, [this, id] { Dispatch(id, Notify::Released); });
        return s;
    }
    case Kind::Progress: {
        auto* p = new QProgressBar(this);
        p->setOrientation((c.flags & Vertical) ? Qt::Vertical : Qt::Horizontal);
        p->setRange(0, 100);
        p->setValue(0);
        return p;
    }
    case Kind::Tab: {
        auto* tw = new QTabWidget(this);
        // tabBarClicked is emitted before the tab bar switches. Queued, the handler runs after the
        // switch and finds the new tab current.
        connect(tw, &QTabWidget::tabBarClicked, this, [this, id] { Dispatch(id, Notify::Changed); }, Qt::QueuedConnection);
        return tw;
    }
    case Kind::Frame:
        break;
    }
    return new QFrame(this);
}

// Runs the dialog and returns its end code. OnInitDialog may call EndDialog: then the window never
// opens and that code is returned. The return value of OnInitDialog is not used here, unlike in
// Create.
int Dialog::DoModal()
{
    ended_ = false;
    endCode_ = IDCANCEL;
    running_ = true;
    guarded("OnInitDialog", [this] { OnInitDialog(); });
    fitControlsToTexts();
    if (!ended_)
        exec();
    running_ = false;
    // The window is gone: so are its timers.
    for (QTimer* t : std::as_const(timers_))
        t->stop();
    return endCode_;
}

// Prepares a modeless dialog without calling show itself. With childOf, the Qt::Widget flag makes
// it an embedded child instead of a window of its own. The result is false just when OnInitDialog
// returned false or threw and the dialog was also ended meanwhile; false alone does not count as a
// failure.
bool Dialog::Create(QWidget* childOf)
{
    if (childOf)
        setParent(childOf, Qt::Widget);
    ended_ = false;
    bool ok = false;
    guarded("OnInitDialog", [&] { ok = OnInitDialog(); });
    fitControlsToTexts();
    return ok || !ended_;
}

namespace {

// The width a control's text needs on one line, 0 for a control without
// text or whose text wraps.
int widthForText(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->text().isEmpty())
            return 0;
        if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b))
            return b->minimumSizeHint().width();
        if (!qobject_cast<QPushButton*>(b))
            return 0;
        int text = 0;
        for (const QString& line : b->text().split('\n'))
            text = std::max(text, b->fontMetrics().horizontalAdvance(line));
        // The widest line plus the style's margins: lines of 40 and 70 with a margin of 6 and a
        // frame of 2 give 70 + 6 + 4 = 80.
        return text + b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
               2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        if (g->title().isEmpty())
            return 0;
        QFont bold = g->font();
        bold.setBold(true);
        return QFontMetrics(bold).horizontalAdvance(g->title()) + 16;
    }
    if (auto* l = qobject_cast<QLabel*>(w))
        if (!l->wordWrap() && !l->text().isEmpty())
            return l->minimumSizeHint().width();
    return 0;
}

// A wrapping label's lines fit its height (a line's leading may be cut).
bool linesFit(QLabel* l, int width) { return l->heightForWidth(width) <= l->height() + 2; }

// A wrapping label: the least width up to most at which its lines fit; 0
// when none does (it needs more height then).
int widthForLines(QLabel* l, int most)
{
    int lo = l->width(), hi = std::max(lo, most);
    if (linesFit(l, lo))
        return lo;
    if (!linesFit(l, hi))
        return 0;
    // Bisection: the lines never fit at lo and always fit at hi, so hi is the answer once the two
    // are neighbours. From 100 and 150 with 130 as the least fit, it tries 125, 137, 131, 128, 129
    // and 130, then returns 130.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (linesFit(l, mid) ? hi : lo) = mid;
    }
    return hi;
}

} // namespace

// Placed controls are sized in dialog units for one set of font metrics; the
// running system's fonts may need more room for a text. Such a control grows
// into free room beside it; where there is too little, a strip is let into
// the dialog at its edge: what lies beyond moves, what spans the edge
// stretches, so rows and columns stay aligned.
void Dialog::fitControlsToTexts()
{
    if (!templ_.absolute())
        return;
    // The style may still change fonts at polishing, so this comes before anything is measured.
    ensurePolished();
    // Hidden controls (a customer layout hides some before the fit) are
    // neither grown nor in the way; they only move with a strip, so they
    // stay in their row should they be shown later.
    std::vector<QWidget*> all, placed;
    // Controls with another parent are left out, as their geometry is in that parent's
    // coordinates. The search keeps a widget from being listed twice when two entries lead to it,
    // which would move it twice with a strip.
    for (const auto& c : templ_.controls)
        if (QWidget* w = control(c.id); w && w->parentWidget() == this &&
                                        std::find(all.begin(), all.end(), w) == all.end()) {
            all.push_back(w);
            if (!w->isHidden())
                placed.push_back(w);
        }
    // The smallest left offset among the visible controls; room() keeps the same distance free at
    // the right and bottom edges.
    int margin = width();
    for (QWidget* w : placed)
        margin = std::min(margin, std::max(0, w->x()));
    const int minGap = std::max(1, MapDialogRect({0, 0, 2, 2}).width());

    // Free room after w along one axis (0: right, 1: down).
    const auto room = [&](QWidget* w, bool down) {
        const QRect r = w->geometry();
        const auto lead = [down](const QRect& q) { return down ? q.top() : q.left(); };
        const auto end = [down](const QRect& q) { return down ? q.bottom() + 1 : q.right() + 1; };
        const auto across = [down](const QRect& a, const QRect& b) {
            return down ? a.left() < b.right() + 1 && b.left() < a.right() + 1
                        : a.top() < b.bottom() + 1 && b.top() < a.bottom() + 1;
        };
        // Starts from the dialog's margin and is lowered by each visible control in the same rows
        // (or columns, going down). With w ending at 100 and a gap of 4, a neighbour at 130 leaves
        // 26 pixels. One at 102 leaves 0, since a gap already narrower than the minimum is kept as
        // it is. The result can be negative; grow() treats that as none.
        int limit = (down ? height() : width()) - margin;
        for (QWidget* o : placed) {
            const QRect q = o->geometry();
            if (o == w || !across(q, r))
                continue;
            if (q.contains(r))
                limit = std::min(limit, end(q) - minGap); // inside a group box: up to its edge
            else if (lead(q) >= end(r) - 1)
                limit = std::min(limit, lead(q) - std::min(minGap, std::max(0, lead(q) - end(r))));
        }
        return limit - end(r);
    };
    const auto grow = [&](QWidget* w, bool down, int by) {
        const QRect r = w->geometry();
        // Free room is used first and the strip covers the rest. To grow by 30 with 12 free, the
        // strip is 18: controls starting at or past the edge move by 18, those spanning it, such
        // as an enclosing group box, widen by 18, and so does the dialog. The 12 and the 18
        // together make place for the 30.
        const int strip = std::max(0, by - std::max(0, room(w, down)));
        const int cut = down ? r.bottom() + 1 : r.right() + 1;
        if (strip > 0) {
            for (QWidget* o : all) {
                if (o == w)
                    continue;
                QRect q = o->geometry();
                if ((down ? q.top() : q.left()) >= cut)
                    q.translate(down ? 0 : strip, down ? strip : 0);
                else if ((down ? q.bottom() : q.right()) + 1 > cut)
                    (down ? q.setHeight(q.height() + strip) : q.setWidth(q.width() + strip));
                o->setGeometry(q);
            }
            setFixedSize(size() + (down ? QSize(0, strip) : QSize(strip, 0)));
        }
        w->setGeometry(down ? r.adjusted(0, 0, 0, by) : r.adjusted(0, 0, by, 0));
    };
    // Growing one control can move or stretch others and change what they need, so the check is
    // repeated, at most three times and no longer than something still grows.
    for (int pass = 0; pass < 3; ++pass) {
        bool grew = false;
        for (QWidget* w : placed) {
            if (auto* l = qobject_cast<QLabel*>(w); l && l->wordWrap() && !l->text().isEmpty()) {
                // Wider by half at most, or into free room beside it.
                const int most = l->width() + std::max(l->width() / 2, room(l, false));
                // Three outcomes: a larger width that fits is taken; 0 means no allowed width is
                // enough, so the label grows down at its present width; the present width means it
                // already fits. A label 100 wide with 20 free may reach 150.
                if (const int need = widthForLines(l, most); need > l->width())
                    grow(l, false, need - l->width());
                else if (need == 0)
                    grow(l, true, l->heightForWidth(l->width()) - l->height());
                else
                    continue;
                grew = true;
            } else if (const int need = widthForText(w); need > w->width()) {
                grow(w, false, need - w->width());
                grew = true;
            }
        }
        if (!grew)
            break;
    }
}

// Sets the code before closing, and calls the base class directly. A second call replaces the
// code, whereas done() leaves one already set alone.
void Dialog::EndDialog(int code)
{
    ended_ = true;
    endCode_ = code;
    QDialog::done(code);
}

void Dialog::done(int r)
{
    // Closings that come through QDialog itself, such as accept or reject, arrive here without
    // EndDialog, and their result becomes the end code.
    if (!ended_) {
        ended_ = true;
        endCode_ = r;
    }
    QDialog::done(r);
}

// Null for an unknown id. The item calls build on this: they do nothing, or return an empty or
// zero value, when the control does not exist.
QWidget* Dialog::control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Puts a widget made elsewhere under an id; w must not be null. It gets the key filter but no
// signal connections, so its clicks and changes reach Dispatch only if the caller connects them.
// The widget formerly under the id is neither deleted nor hidden.
void Dialog::SetControl(int id, QWidget* w)
{
    w->setProperty(ControlIdProperty, id);
    w->installEventFilter(this);
    for (QWidget* child : w->findChildren<QWidget*>())
        child->installEventFilter(this);
    controls_[id] = w;
}

// Looks at the widget's own property, so a part inside a compound control gives -1, as does null.
int Dialog::controlId(const QWidget* w) const
{
    const QVariant v = w ? w->property(ControlIdProperty) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

void Dialog::SetDlgItemText(int id, const QString& text)
{
    QWidget* w = control(id);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setProperty(WinTextProperty, text);
        l->setText(displayLines(text));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        // A multi-line edit does not notify a change made by its program.
        const QSignalBlocker block(pe);
        pe->setPlainText(displayLines(text));
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(text);
    } else if (auto* cb = qobject_cast<QComboBox*>(w); cb && cb->isEditable()) {
        cb->setEditText(text);
    }
}

QString Dialog::GetDlgItemText(int id) const
{
    QWidget* w = control(id);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->property(WinTextProperty).toString();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    // Line ends go back to "\r\n", whatever they were when set: "a\rb" reads back as "a\r\nb". A
    // label returns its text unchanged.
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        return pe->toPlainText().replace('\n', "\r\n");
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->currentText();
    return {};
}

void Dialog::SetDlgItemInt(int id, int value) { SetDlgItemText(id, QString::number(value)); }

int Dialog::GetDlgItemInt(int id, bool* ok) const
{
    // Spaces around the number are ignored; text that is no integer gives 0 and sets ok to false,
    // so pass ok where 0 is also a valid entry.
    return GetDlgItemText(id).trimmed().toInt(ok);
}

void Dialog::ShowControl(int id, bool show)
{
    if (QWidget* w = control(id))
        w->setVisible(show);
}

bool Dialog::IsControlShown(int id) const
{
    QWidget* w = control(id);
    // Asks whether the control itself is hidden, not whether it is on screen, so the answer also
    // holds before the dialog is shown.
    return w && !w->isHidden();
}

void Dialog::EnableControl(int id, bool enable)
{
    if (QWidget* w = control(id))
        w->setEnabled(enable);
}

bool Dialog::IsControlEnabled(int id) const
{
    QWidget* w = control(id);
    return w && w->isEnabled();
}

void Dialog::CheckDlgButton(int id, int state)
{
    // State 2 is the third state of a check box, any other non-zero value means checked. Setting a
    // state this way emits no clicked signal, so no handler runs.
    if (auto* c = control<QCheckBox>(id))
        c->setCheckState(state == 2 ? Qt::PartiallyChecked : state ? Qt::Checked : Qt::Unchecked);
    else if (auto* b = control<QAbstractButton>(id))
        b->setChecked(state != 0);
}

int Dialog::IsDlgButtonChecked(int id) const
{
    if (auto* c = control<QCheckBox>(id))
        return c->checkState() == Qt::PartiallyChecked ? 2 : c->isChecked() ? 1 : 0;
    if (auto* b = control<QAbstractButton>(id))
        return b->isChecked() ? 1 : 0;
    return 0;
}

BaseUnits Dialog::baseUnits() const
{
    const QFontMetrics fm(font());
    return baseUnitsFromFont(fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), fm.height());
}

QRect Dialog::MapDialogRect(const DuRect& r) const
{
    const PxRect p = mapDialogRect(r, baseUnits());
    return {p.x, p.y, p.w, p.h};
}

QRect Dialog::ControlRect(int id) const
{
    QWidget* w = control(id);
    return w ? w->geometry() : QRect();
}

void Dialog::MoveControl(int id, const QRect& r)
{
    if (QWidget* w = control(id))
        w->setGeometry(r);
}

void Dialog::SetTimer(int id, int ms)
{
    // One QTimer per id, connected once when created; a repeated call restarts it with the new
    // interval. Zero or negative times become 10 ms.
    QTimer*& t = timers_[id];
    if (!t) {
        t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this, id] { guarded("OnTimer", [&] { OnTimer(id); }); });
    }
    t->start(ms > 0 ? ms : 10);
}

void Dialog::KillTimer(int id)
{
    if (QTimer* t = timers_.value(id))
        t->stop();
}

int Dialog::TimerInterval(int id) const
{
    QTimer* t = timers_.value(id);
    return t && t->isActive() ? t->interval() : -1;
}

void Dialog::Post(std::function<void()> fn)
{
    // Runs fn from the event loop, after the current handler has returned. With the dialog as
    // context, a call still queued when the dialog is destroyed is dropped.
    QMetaObject::invokeMethod(this, [fn = std::move(fn)] { guarded("posted call", fn); }, Qt::QueuedConnection);
}

void Dialog::OnNotify(int id, Notify n, std::function<void()> handler)
{
    handlers_[{id, int(n)}] = std::move(handler);
}

void Dialog::Dispatch(int id, Notify n)
{
    // An entry for OK or Cancel takes the place of OnOK or OnCancel: the defaults run only when no
    // handler is registered.
    const auto it = handlers_.find({id, int(n)});
    if (it != handlers_.end()) {
        auto handler = it->second; // the handler may replace its own entry
        guarded("handler", handler);
    } else if (n == Notify::Clicked && id == IDOK) {
        guarded("OnOK", [this] { OnOK(); });
    } else if (n == Notify::Clicked && id == IDCANCEL) {
        guarded("OnCancel", [this] { OnCancel(); });
    }
}

// Presses a button as a user could: a missing, hidden or disabled one is refused. True says that
// the click was made, not that its handler succeeded.
bool Dialog::Click(int id)
{
    auto* b = control<QAbstractButton>(id);
    if (!b || b->isHidden() || !b->isEnabled())
        return false;
    b->click();
    return true;
}

bool Dialog::Select(int id, int index)
{
    QWidget* w = control(id);
    if (!w || w->isHidden() || !w->isEnabled())
        return false;
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        if (index < 0 || index >= cb->count())
            return false;
        cb->setCurrentIndex(index);
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        if (index < 0 || index >= l->count())
            return false;
        // Without the block, a focused list would dispatch Changed from its own signal and again
        // from the call below.
        const QSignalBlocker block(l);
        l->setCurrentRow(index);
    } else if (auto* tw = qobject_cast<QTabWidget*>(w)) {
        if (index < 0 || index >= tw->count())
            return false;
        tw->setCurrentIndex(index);
    } else {
        return false;
    }
    Dispatch(id, Notify::Changed);
    return true;
}

bool Dialog::SetSliderFromUser(int id, int value)
{
    auto* s = control<QSlider>(id);
    if (!s || s->isHidden() || !s->isEnabled())
        return false;
    {
        // Blocked, so that Changed goes out once, from here; Released follows as at the end of a
        // drag.
        const QSignalBlocker block(s);
        s->setValue(value);
    }
    Dispatch(id, Notify::Changed);
    Dispatch(id, Notify::Released);
    return true;
}

void Dialog::EnableTouch(bool on) { setAttribute(Qt::WA_AcceptTouchEvents, on); }

bool Dialog::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        handleTouch(e);
        // Returning true for TouchBegin claims the touch for the dialog; otherwise Qt would offer
        // it to the parent widget.
        return true;
    default:
        return QDialog::event(e);
    }
}

void Dialog::handleTouch(QEvent* e)
{
    auto* te = static_cast<QTouchEvent*>(e);
    std::vector<TouchContact> contacts;
    for (const auto& tp : te->touchPoints()) {
        auto it = touchIds_.find(tp.id());
        if (it == touchIds_.end()) {
            // Qt's ids are replaced by small numbers: one above the highest in use, or 0 when
            // there is none. With 0 and 1 down, lifting 0 and touching again gives 2.
            int next = 0;
            for (const auto& [qt, ours] : touchIds_)
                next = std::max(next, ours + 1);
            it = touchIds_.emplace(tp.id(), next).first;
        }
        TouchContact c;
        c.id = it->second;
        switch (tp.state()) {
        case Qt::TouchPointPressed: c.state = TouchContact::Down; break;
        case Qt::TouchPointMoved: c.state = TouchContact::Move; break;
        case Qt::TouchPointStationary: c.state = TouchContact::Stay; break;
        case Qt::TouchPointReleased: c.state = TouchContact::Up; break;
        }
        if (e->type() == QEvent::TouchCancel)
            c.state = TouchContact::Up;
        c.pos = tp.pos();
        c.screenPos = tp.screenPos();
        if (!tp.ellipseDiameters().isEmpty())
            c.size = tp.ellipseDiameters();
        contacts.push_back(c);
    }
    // A separate loop, after all points have their numbers, so a finger landing in the same event
    // cannot take the number of one just lifted.
    for (const auto& tp : te->touchPoints())
        if (tp.state() == Qt::TouchPointReleased || e->type() == QEvent::TouchCancel)
            touchIds_.erase(tp.id());
    if (e->type() == QEvent::TouchEnd || e->type() == QEvent::TouchCancel)
        touchIds_.clear();
    guarded("OnTouch", [&] { OnTouch(contacts); });
}

bool Dialog::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        // Once per key: at its first receiver, the focus widget (or the
        // window), not again while it propagates to the parents.
        QWidget* first = focusWidget() ? focusWidget() : this;
        if (watched != first)
            return QDialog::eventFilter(watched, e);
        auto* ke = static_cast<QKeyEvent*>(e);
        bool consumed = false;
        // A consumed key goes no further. If the handler throws, consumed stays false and the key
        // takes its normal way.
        guarded("key", [&] {
            consumed = e->type() == QEvent::KeyPress ? PreTranslateKeyDown(ke->key(), ke->isAutoRepeat())
                                                     : PreTranslateKeyUp(ke->key(), ke->isAutoRepeat());
        });
        if (consumed)
            return true;
    }
    return QDialog::eventFilter(watched, e);
}

void bringToFront(QWidget* w)
{
    if (!w)
        return;
    if (w->isMinimized())
        w->showNormal();
    w->raise();
    w->activateWindow();
    // An open modal box blocks input to the other windows, so it is raised last; left behind w, it
    // would make the program seem stuck.
    if (QWidget* popup = QApplication::activeModalWidget(); popup && popup != w) {
        popup->raise();
        popup->activateWindow();
    }
}

} // namespace ui

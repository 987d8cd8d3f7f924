/*
 * Runs the tube viewer window from a 100 ms timer: each tick opens the frame, reads six channel
 * reports, and only then feeds the graphs and repaints the panels, the fault text and the verdict
 * mark. The header must be built before the first scan, because it supplies the tube totals that
 * size the panels and triggers the first gain read. The gains live inside the control block
 * buffers, so the edit box, the fault note and the verdict work on the same six bytes. When a
 * frame's totals differ from the sizes the panels were built for, the totals are stored, a restart
 * value is set and the dialog ends instead of resizing in place.
 */
#include "CTouch_TestDlg.h"

#include <QFile>
#include <QFontMetrics>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "DeviceStatus.h"
#include "FrameControl.h"
#include "FrameStatus.h"
#include "Quennet.h"
#include "ini/IniFile.h"
#include "ui/Prompter.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane::tools {

using namespace tubeview;

namespace {

using K = ui::Kind;
// The gain panel's label in the interface's language.
constexpr UiText kAgcControlText{101122, "AGC Control"};
// The six panels on the left, each beside its label; the AGC, fault and
// switch column on the right.
constexpr unsigned Row = ui::SameRow;
// The six labels and the six frames must keep consecutive ids in channel order, since the code
// reaches them as Label0 + ch and Panel0 + ch: 1050 to 1052 are the X panels, 1053 to 1055 the Y
// panels.
const ui::DialogTemplate kTemplate{CTouch_TestDlg::IDD, "工厂测试-对管查看", 0, 0, {
    {1048, K::GroupBox, "X轴向 管数 增益 PCB数"},
    {1156, K::Static, "左扫"}, {1050, K::Frame, "", {}, Row},
    {1157, K::Static, "正扫"}, {1051, K::Frame, "", {}, Row},
    {1158, K::Static, "右扫"}, {1052, K::Frame, "", {}, Row},
    {1049, K::GroupBox, "Y轴向 管数 增益 PCB数"},
    {1159, K::Static, "左扫"}, {1053, K::Frame, "", {}, Row},
    {1160, K::Static, "正扫"}, {1054, K::Frame, "", {}, Row},
    {1161, K::Static, "右扫"}, {1055, K::Frame, "", {}, Row},
    {1047, K::Static, "设备尚未连接!"},
    {1107, K::Static, "AGC Control", {}, ui::NewColumn},
    {1106, K::Edit, ""},
    {1119, K::Static, "错误判定"},
    {1118, K::MultiEdit, "", {}, ui::ReadOnly},
    {1015, K::CheckBox, "禁用触摸"},
    {1018, K::CheckBox, "测试模式"},
    {1223, K::PushButton, "上一页", {}, ui::Hidden},
    {1224, K::Static, "0/0", {}, ui::Hidden},
    {1225, K::PushButton, "下一页", {}, ui::Hidden},
    {ui::IDOK, K::DefPushButton, "退出"},
}};

// Indexed by channel; the three scan captions repeat because channels 0 to 2 and 3 to 5 show the
// same scans for the two axes.
constexpr std::array<int, kChannels> kLabelKeys{100420, 100421, 100422, 100420, 100421, 100422};
constexpr int kPanelHeight = 110;
constexpr int kMarkSize = 80; // the verdict mark's box at the panel's bottom right

// Reads four bytes, lowest first. They are joined as unsigned values so that a top byte of 0x80 or
// more is never shifted into a sign bit. The caller must make sure that at + 3 lies inside the
// buffer.
int32_t Int32At(const uint8_t* b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

// A missing file, section or key gives the empty default, so a comparison with "TRUE" simply
// fails.
std::string ReadViewerConfig(const QString& folder, const char* section, const char* key)
{
    std::string out;
    platform::ini::GetPrivateProfileString(section, key, "", out, 260, QFile::encodeName(QDir(folder).filePath("Config.ini")).toStdString());
    return out;
}

} // namespace

// Only copies the stored picture, so a repaint at any moment needs no frame access and no graph
// state. DrawPanel and DrawVerdictMark change the picture and then ask for an update.
void TubePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, image);
}

// Both block buffers get their generation's full size here and keep it, so the fixed offsets stay
// inside them: the gains end at byte 162 of 768 in the new block and at byte 324 of 1140 in the
// old one.
CTouch_TestDlg::CTouch_TestDlg(ToolsEnv env, QWidget* parent)
    : ui::Dialog(kTemplate, parent), env_(std::move(env)), newBlock_(kNewBlockSize), oldBlock_(kOldBlockSize)
{
    // Each report buffer is sized once for the largest transfer, and reads fill it in place. How
    // much of it is valid is told by lengths_, not by the vector's size.
    for (auto& r : reports_)
        r.assign(VZ_TRANSFER_MAX, 0);
    OnCommand(TouchOff, [this] { OnTouchOffClicked(); });
    OnNotify(Agc, ui::Notify::Changed, [this] { OnAgcTextChanged(); });
    for (int ch = 0; ch < kChannels; ++ch) {
        // The panel fills the template's frame, which keeps its place in the layout.
        panels_[ch] = new TubePanel(control(Panel0 + ch));
    }
}

QString CTouch_TestDlg::Text(int id, const char* builtIn) const { return env_.Text(id, builtIn); }

// The scaled margins and bar sizes must be set before LayoutPanels, which reads them to fit the
// panels, and the timer starts only once the panels exist.
bool CTouch_TestDlg::OnInitDialog()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        sw_ = screen->geometry().width();
        sh_ = screen->geometry().height();
        const double dx = screen->logicalDotsPerInchX(), dy = screen->logicalDotsPerInchY();
        // Scaling applies only to screens at least 1920 wide. At 144 dpi s_ is 1.5, which makes
        // m2_ 195, the bars int(4.5) = 4 pixels wide and the gaps 3.
        if (sw_ >= 1920 && dx != 96) {
            s_ = float(dx / 96);
            v_ = float(dy / 96);
        }
    }
    m1_ = int(35 * s_);
    m2_ = int(130 * s_);
    m3_ = int(60 * s_);
    barWidth_ = std::max(1, int(3 * s_));
    barGap_ = std::max(1, int(2 * s_));
    // Zero means that no panels have been built, which sends the next LayoutPanels call down its
    // building path instead of its restart path.
    sx_ = sy_ = 0;
    LayoutPanels();
    SetDlgItemText(Header, Text(100001, "设备尚未连接"));
    if (env_.Translated()) {
        SetWindowText(Text(100014, "工厂测试-对管查看"));
        // Until a frame's axis texts replace them.
        SetDlgItemText(GroupX, Text(101088, "X轴向 管数 增益 PCB数"));
        SetDlgItemText(GroupY, Text(101089, "Y轴向 管数 增益 PCB数"));
        SetDlgItemText(FaultLabel, Text(100400, "错误判定") + ":");
        SetDlgItemText(1107, Text(kAgcControlText.id, kAgcControlText.builtIn));
        SetDlgItemText(TouchOff, Text(100281, "禁用触摸"));
        SetDlgItemText(ui::IDOK, Text(80001, "退出"));
    }
    if (ReadViewerConfig(env_.Folder(), "Config_RuRavir", "Config_Disp_Full") == "TRUE")
        setWindowState(Qt::WindowFullScreen);
    SetTimer(ScanTimer, 100);
    return true;
}

// The first call builds the panels from the stored tube totals. Later calls compare the frame's
// totals with the built sizes and either return or end the dialog with a restart request; they
// never rebuild.
void CTouch_TestDlg::LayoutPanels()
{
    // Totals below 150 count as 150 on both sides of the comparison, so a frame with 200 and 100
    // tubes matches panels built for 200 and 150 and asks for no restart.
    const int wx = std::max(150, xTotal_), wy = std::max(150, yTotal_);
    if (wx == sx_ && wy == sy_)
        return;
    if (sx_ != 0 && sy_ != 0) {
        // Before a frame has told its totals, stored sizes above 150 would look like a mismatch;
        // without this return the dialog would end and store zeros.
        if (xTotal_ == 0)
            return;
        // The timer stops first so that no further scan starts while the dialog closes. The totals
        // are stored under the same keys the building path reads, so the next opening is built to
        // the right size.
        KillTimer(ScanTimer);
        env_.Store(QString::number(xTotal_), 8001);
        env_.Store(QString::number(yTotal_), 8002);
        restart_ = RestartRequestValue;
        EndDialog(ui::IDOK);
        return;
    }
    sx_ = std::max(150, env_.Setting(8001).toInt());
    sy_ = std::max(150, env_.Setting(8002).toInt());
    // No report holds more positions than the transport's answer.
    slots_ = std::min(std::max(sx_, sy_), kMaxReport);
    // On a 1024-pixel screen these fixed margins replace the scaled ones, so they must be set
    // before FitPanels uses them.
    if (sw_ == 1024) {
        m1_ = 25;
        m2_ = 75;
        m3_ = 48;
    }
    // The whole window, controls included, within the screen's free width.
    int room = 0;
    // Before the window is shown its frame geometry may not yet include the border, so at least 16
    // pixels are set aside for it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        room = screen->availableGeometry().width() - std::max(frameGeometry().width() - geometry().width(), 16);
    // The mark's scaled width is passed as the space to keep free right of the bars, so that
    // fitting many tubes does not push bars under the verdict mark.
    const PanelFit fit = FitPanels(slots_, sw_, barWidth_, barGap_, m1_, m2_, m3_, room, int(std::ceil(kMarkSize * s_)));
    barWidth_ = fit.barWidth;
    barGap_ = fit.barGap;
    perColumn_ = fit.perColumn;
    if (env_.Translated()) {
        for (int ch = 0; ch < kChannels; ++ch)
            SetDlgItemText(Label0 + ch, Text(kLabelKeys[ch], ""));
        SetDlgItemText(TestMode, Text(100423, "测试模式"));
    }
    control(Faults)->setFixedWidth(m2_);
    // The report's lines that explain a failure (the receivers' and the gain
    // note) follow padded blank lines: the box shows the whole report at once.
    if (auto* box = control<QPlainTextEdit>(Faults)) {
        // Measured on the longest report (six Y lines each, and the note)
        // in the box's own fonts: Chinese lines are taller than Latin ones.
        QString longest;
        for (const QString& heading : {QString("发射管不良："), QString("接收管不良：")})
            longest += heading + "\n" + QString("X:1(PCB)-1\n").repeated(5) + QString("Y:1(PCB)-1\n").repeated(6);
        QTextDocument measure;
        measure.setDefaultFont(box->font());
        measure.setDocumentMargin(box->document()->documentMargin());
        measure.setPlainText(longest + "增益过高 AGC Over");
        box->setMinimumHeight(int(std::ceil(measure.size().height())) + 2 * box->frameWidth() + 2);
    }
    // Only the ratio of the two scales counts: equal scales of 1.5 still give 110 pixels.
    int h = int(kPanelHeight * v_ / s_);
    BuildPanels(fit.panelWidth, h);
    // A window taller than the screen less 40 pixels shrinks its panels to fit.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        SettleLayout();
        const int frame = frameGeometry().height() - geometry().height();
        // The title bar may not be measurable before the first show, so at least 30 pixels are
        // taken for it.
        const int limit = screen->availableGeometry().height() - int(40 * v_) - std::max(frame, 30);
        const int natural = NaturalHeight();
        if (natural > limit) {
            // The excess is shared among the six stacked panels and rounded up, so the total saved
            // is never short. An excess of 31 pixels gives (31 + 5) / 6 = 6 per panel, 36 in all.
            // Panels stop shrinking at 40 pixels, even if the window then stays too tall.
            const int shrunk = std::max(40, h - (natural - limit + kChannels - 1) / kChannels);
            BuildPanels(fit.panelWidth, shrunk);
            SettleLayout();
            resize(sizeHint().width(), natural - kChannels * (h - shrunk));
            // The first show still sizes by the old panels; settle once shown.
            Post([this] {
                if (!isFullScreen())
                    resize(width(), minimumSizeHint().height());
            });
        }
    }
}

// Needed after BuildPanels and before any size hint is read; otherwise the height could still be
// that of the previous panels.
void CTouch_TestDlg::SettleLayout()
{
    // Before the window shows, the group boxes pass their new size on only
    // when asked.
    control(GroupX)->updateGeometry();
    control(GroupY)->updateGeometry();
    layout()->invalidate();
}

int CTouch_TestDlg::NaturalHeight() const
{
    // Wrapped labels are as tall as the window's width lets them be.
    const int w = sizeHint().width();
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
}

// Draws everything that stays the same between scans into a background per channel, so that a tick
// only has to copy it and add the bars. It may run twice in a row, the second time with a smaller
// height, and replaces all it made before.
void CTouch_TestDlg::BuildPanels(int width, int h)
{
    for (int ch = 0; ch < kChannels; ++ch) {
        TubeGraph& g = graphs_[ch];
        g.Create(width, h);
        // The bar sizes must be in the graph before the scale is drawn, because pitch() adds them.
        g.barWidth = barWidth_;
        g.barGap = barGap_;
        g.perColumn = perColumn_;
        // The background: scale every ten slots, the guide levels and the base line.
        QImage& bg = backgrounds_[ch];
        bg = QImage(g.width(), g.height(), QImage::Format_RGB32);
        bg.fill(Qt::white);
        QPainter p(&bg);
        QFont font("Arial");
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        // With 3-pixel bars and 2-pixel gaps the pitch is 5, so a dotted line falls every 50
        // pixels. Lines beyond the image are clipped.
        for (int x = 0; x < 3000; x += kScaleTick * g.pitch())
            p.drawLine(x, 0, x, g.height() - 16);
        const QFontMetrics metrics(font);
        p.setPen(Qt::black);
        scaleLabels_[ch].clear();
        const auto numberWidth = [&](int n) { return metrics.horizontalAdvance(QString::number(n)); };
        for (const ScaleLabel& l : ScaleLabels(g.width(), g.pitch(), numberWidth, perColumn_)) {
            const QString number = QString::number(l.slot);
            p.drawText(l.x, g.height() - 2, number);
            scaleLabels_[ch].push_back(metrics.tightBoundingRect(number).translated(l.x, g.height() - 2));
        }
        // For a panel 110 pixels high the base line is at 94, level 63 at 70, level 127 at 47 and
        // the top guide at 23. Higher levels have smaller y.
        const std::pair<int, QColor> guides[] = {{g.y127() / 2, QColor(0, 255, 0)}, {g.y127(), QColor(255, 200, 0)},
                                                 {g.y63(), QColor(255, 0, 0)}, {g.base(), Qt::black}};
        for (auto [y, c] : guides) {
            p.setPen(QPen(c, 1));
            p.drawLine(0, y, g.width(), y);
        }
        p.end();
        g.DrawBackground();
        // The layout arranges the template's frame, not the panel widget inside it, so both must
        // be given the size.
        control(Panel0 + ch)->setFixedSize(g.width(), g.height());
        panels_[ch]->setFixedSize(g.width(), g.height());
        panels_[ch]->image = bg;
        panels_[ch]->update();
    }
}

// Returns a view into the block that isNew_ selects, not a copy: writing through it changes the
// block, and a later read of the block changes what it shows.
std::span<uint8_t, 6> CTouch_TestDlg::agc()
{
    return std::span<uint8_t, 6>((isNew_ ? newBlock_.data() + kAgcOffsetNew : oldBlock_.data() + kAgcOffsetOld), 6);
}

// Sets headerBuilt_ only after the screen parameters were read; until then OnTimer calls it again
// on each tick. A failure to read the serial number that is not a busy frame does not stop it: the
// error text takes the serial's place.
void CTouch_TestDlg::BuildHeader()
{
    std::array<uint8_t, 4096> info{};
    QString header;
    if (const int r = OnFrame([&] { return VZ_GetInform(info.data()); }); r != 0) {
        // The rest of the header would only wait for the same frame again.
        if (ShowFrameBusy(r))
            return;
        header = QString::asprintf("获取固件版本信息失败:%d", r);
    } else {
        // The frame's one serial number, as the main window shows it.
        DeviceInfoBlock block{};
        std::copy_n(info.begin(), block.size(), block.begin());
        RepairSerialDate(block);
        const QString serial = QString::fromStdString(korvane::SerialText(block));
        header = env_.Translated() ? Text(100021, "") + ". " + Text(100020, "") + ":" + serial : "已连接：序列号:" + serial;
    }
    std::array<uint8_t, VZ_SCREEN_PARAM_BUFFER> screen{};
    bool isNew = true;
    int r = FrameControl::Generation(isNew);
    if (r == 0)
        r = OnFrame([&] { return isNew ? VZ_GetScreenParam(screen.data()) : VZ_OLD_GetScreenParam(screen.data()); });
    if (r != 0) {
        ShowFrameBusy(r);
        return;
    }
    headerBuilt_ = true;
    const int version = Int32At(screen.data(), 32);
    SetDlgItemText(Header, env_.Translated() ? header + "  " + Text(100311, "") + ":" + QString::number(version)
                                             : header + QString::asprintf("  固件版本%d", version));
    // Index 0 is X and index 1 is Y, in both the board counts and the pair counts.
    const int boards[2] = {Int32At(screen.data(), 44), Int32At(screen.data(), 48)};
    const int pairs[2] = {Int32At(screen.data(), 52), Int32At(screen.data(), 56)};
    if (boards[0] == 0) {
        SetDlgItemText(GroupX, "X");
        SetDlgItemText(GroupY, "Y");
    } else {
        for (int a = 0; a < 2; ++a) {
            const QString name = a == 0 ? "X: " : "Y: ";
            QString t = env_.Translated()
                            ? name + Text(100410, "") + "(" + QString::number(boards[a]) + ")" + Text(100411, "") + "," + "(" +
                                  QString::number(pairs[a]) + ")" + Text(100412, "") + ".  " + Text(100413, "") + ": "
                            : name + QString::asprintf("包含%d块PCB板,%d对红外管. 各PCB板管数: ", boards[a], pairs[a]);
            // The tube counts per board are single bytes, X from offset 60 and Y from offset 80.
            // Staying below 20 boards keeps the X list from running into the Y list; for larger
            // counts the list is left out.
            if (boards[a] > 0 && boards[a] < 20)
                for (int b = 0; b < boards[a]; ++b)
                    t += QString::asprintf(b + 1 < boards[a] ? "%d ~ " : "%d", screen[60 + 20 * a + b]);
            SetDlgItemText(a == 0 ? GroupX : GroupY, t);
        }
    }
    // A frame cannot have a negative tube count; such an answer counts as none.
    xTotal_ = std::max(0, pairs[0]);
    yTotal_ = std::max(0, pairs[1]);
    LayoutPanels();
    // LayoutPanels has just ended the dialog, so the frame is not asked for anything more.
    if (restart_ == RestartRequestValue)
        return;
    // Until this point edits in the gain box are ignored, because the blocks do not yet hold any
    // gains read from the frame.
    agcSuppressed_ = false;
    ReadAgcValues();
}

void CTouch_TestDlg::ReadAgcValues()
{
    uint8_t n = 0;
    // No block is read in a guessed generation's layout.
    if (OnFrame([&] { return VZ_IsNewVersion(&n); }) != 0) {
        SetDlgItemText(Agc, "");
        return;
    }
    isNew_ = n != 0;
    // Both blocks are cleared so that gains from an earlier read, or from the other generation, do
    // not linger and influence the note and the verdict.
    std::fill(newBlock_.begin(), newBlock_.end(), 0);
    std::fill(oldBlock_.begin(), oldBlock_.end(), 0);
    const int r = OnFrame([&] {
        return isNew_ ? VZ_GetControlParam(newBlock_.data()) : VZ_OLD_GetControlParam(oldBlock_.data());
    });
    if (r != 0) {
        SetDlgItemText(Agc, "");
        return;
    }
    const uint8_t off = isNew_ ? newBlock_[kTouchOffNew] : oldBlock_[kTouchOffOld];
    if (off != 0 && off != 0xFF)
        CheckDlgButton(TouchOff, 1);
    const auto a = agc();
    // Setting this text can call OnAgcTextChanged, which finds the same six values in the block
    // and writes nothing. The last number also ends with a space, the form ParseAgcText expects of
    // each number.
    SetDlgItemText(Agc, QString::asprintf("%d %d %d %d %d %d ", a[0], a[1], a[2], a[3], a[4], a[5]));
}

void CTouch_TestDlg::OnAgcTextChanged()
{
    if (agcSuppressed_)
        return;
    std::array<uint8_t, 6> edited;
    // Parsing starts from the current gains, so when fewer than six numbers are typed the
    // remaining gains keep their values.
    std::copy_n(agc().begin(), 6, edited.begin());
    if (ParseAgcText(GetDlgItemText(Agc).toStdString(), edited) == 0 || std::equal(edited.begin(), edited.end(), agc().begin()))
        return; // the program's own text, or nothing new
    std::copy(edited.begin(), edited.end(), agc().begin());
    // Only the six gains change on the frame: read its block afresh so a
    // touch-off switched meanwhile is kept.
    FrameControl c;
    c.isNew = isNew_;
    if (c.Read() != 0)
        return;
    std::copy(edited.begin(), edited.end(), c.bytes.begin() + (isNew_ ? kAgcOffsetNew : kAgcOffsetOld));
    if (const int r = c.Write()) {
        // The gains shown go back to what the frame holds.
        env_.BusyOrErrorBox(this, r);
        ReadAgcValues();
    }
}

// The click has already changed the box, so each failure path must set it back. The steps run in
// order, open, generation, read, write, and each is skipped once one has failed.
void CTouch_TestDlg::OnTouchOffClicked()
{
    FrameControl c;
    const bool off = IsDlgButtonChecked(TouchOff) != 0;
    // The viewer's frame, opened again if a failure let it go; never another.
    int r = tool_.Open();
    if (tool_.RefuseWhenGone(this)) {
        CheckDlgButton(TouchOff, off ? 0 : 1);
        return;
    }
    if (r == 0)
        r = FrameControl::Generation(c.isNew);
    if (r == 0)
        r = c.Read();
    if (r == 0) {
        // The whole block goes back to the frame, so it is read first and just this one byte is
        // changed, at the offset of its generation.
        c.bytes[c.isNew ? kTouchOffNew : kTouchOffOld] = off ? 1 : 0;
        r = c.Write();
    }
    if (r != 0) {
        // The box goes back to the state the frame kept.
        CheckDlgButton(TouchOff, off ? 0 : 1);
        // Removed meanwhile: no other frame is taken in its place.
        if (r != kFrameBusyStatus && tool_.GoneAfterFailure()) {
            ShowStepFailed(this, r, kChooseFrameAgain);
            return;
        }
        ui::AfxMessageBox(QString::fromStdString(WithFrameReason(
            Text(kTouchSwitchFailed.id, kTouchSwitchFailed.builtIn).toStdString(), r)), 0);
    }
}

// An empty reason means that the status is some other failure; the header is then left alone and
// the caller decides what to show.
bool CTouch_TestDlg::ShowFrameBusy(int status)
{
    const std::string reason = FrameFailureReason(status);
    if (reason.empty())
        return false;
    SetDlgItemText(Header, QString::fromStdString(reason));
    return true;
}

void CTouch_TestDlg::DrawPanel(int ch)
{
    TubeGraph& g = graphs_[ch];
    // With nothing to draw, the panel keeps its previous picture.
    if (!g.Draw())
        return;
    // Painting on a copy leaves the background free of bars for the next scan.
    QImage work = backgrounds_[ch];
    QPainter p(&work);
    for (const auto& b : g.bars()) {
        QPen pen(b.weak ? QColor(255, 0, 0) : QColor(0, 0, 255), g.barWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        p.setPen(pen);
        p.drawLine(b.x, g.base(), b.x, b.top);
    }
    // Clears a 32-pixel strip for the numbers after the bars are drawn, so that bars reaching into
    // it do not hide them.
    p.fillRect(g.width() - 32, 0, 32, g.base(), Qt::white);
    QFont font("Arial");
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(g.width() - 32, 12, QString::number(g.lengthShown()));
    p.setPen(QColor(255, 0, 0));
    // The strip holds the first five weak positions, at y 14, 28, 42, 56 and 70; the loop stops at
    // 84. The count used for the verdict is not limited by this.
    int y = 14;
    for (int w : g.weakList()) {
        if (y >= 84)
            break;
        p.drawText(g.width() - 32, y + 12, QString::number(w));
        y += 14;
    }
    p.end();
    panels_[ch]->image = work;
    panels_[ch]->update();
}

void CTouch_TestDlg::UpdateFaultReport()
{
    // These are views into reports_, valid for this call only. The clamp keeps them within the
    // valid length.
    Reports r;
    for (int ch = 0; ch < kChannels; ++ch)
        r[ch] = std::span<const uint8_t>(reports_[ch]).first(size_t(std::clamp(lengths_[ch], 0, kMaxReport)));
    // The maps must be current before the lists below turn report positions into boards and tubes.
    map_.Rebuild(newBlock_, oldBlock_, isNew_, lengths_);
    const bool tr = env_.Translated();
    const std::string note = GainNote(agc());
    QString text = (tr ? Text(100401, "") + ":\r\n" : QString("发射管不良：\r\n")) +
                   QString::fromStdString(map_.ListEmitterFaults(r, lengths_)) +
                   (tr ? Text(100402, "") + ":\r\n" : QString("接收管不良：\r\n")) +
                   QString::fromStdString(map_.ListReceiverFaults(r, lengths_)) +
                   (note == kHighGainNote ? Text(kHighGainTextId, kHighGainNote) : QString::fromStdString(note));
    // Replacing the text resets the box's selection and scroll position, so it is not done on a
    // scan that changes nothing.
    if (GetDlgItemText(Faults) != text)
        SetDlgItemText(Faults, text);
}

// Paints straight onto the sixth panel's picture, so it has to follow DrawPanel for that channel,
// which supplies a fresh picture without the previous mark.
void CTouch_TestDlg::DrawVerdictMark(int weakSum)
{
    verdict_ = Judge(weakSum, agc());
    TubePanel& panel = *panels_[5];
    if (panel.image.isNull())
        return;
    QPainter p(&panel.image);
    QFont font("Arial");
    font.setPixelSize(std::max(1, int(kMarkSize * s_)));
    p.setFont(font);
    p.setPen(verdict_ == Verdict::Bad ? QColor(255, 0, 0) : verdict_ == Verdict::FineHighGain ? QColor(200, 200, 0) : QColor(0, 255, 0));
    const int x = int(panel.image.width() - kMarkSize * s_), y = int(panel.image.height() - kMarkSize * s_);
    p.drawText(QRect(x, y, int(kMarkSize * s_), int(kMarkSize * s_)), Qt::AlignCenter, verdict_ == Verdict::Bad ? "×" : "√");
    p.end();
    panel.update();
}

void CTouch_TestDlg::OnTimer(int id)
{
    if (id != ScanTimer)
        return;
    testMode_ = IsDlgButtonChecked(TestMode) != 0;
    // Guards against a tick arriving while an earlier one is still at work, for example if a step
    // lets events run. Each way out below must clear the flag, or scanning would stop for good.
    if (busy_)
        return;
    busy_ = true;
    LayoutPanels();
    if (tool_.Open() != 0) {
        SetDlgItemText(Header, tool_.Gone() ? QString::fromStdString(FillNumbers(TextOr(kChooseFrameAgain), {VZ_E_NO_DEVICE}))
                                            : Text(100001, "设备已断开"));
        for (int ch = 0; ch < kChannels; ++ch)
            DrawPanel(ch);
        // Makes the next successful open build the header again, since the frame that comes back
        // may have other boards or totals.
        headerBuilt_ = false;
        SetDlgItemText(GroupX, "X");
        SetDlgItemText(GroupY, "Y");
        busy_ = false;
        return;
    }
    if (!headerBuilt_) {
        BuildHeader();
        if (!headerBuilt_ || restart_ == RestartRequestValue) {
            busy_ = false;
            return;
        }
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        // The same buffer receives the answer, so these two bytes have to be set again before each
        // read.
        reports_[ch][0] = 2;
        reports_[ch][1] = testMode_ ? 200 : 0;
        int len = 0;
        // One failed channel ends the whole scan. The graphs are fed only after all six reads, so
        // the panels and the verdict stay those of the last complete scan.
        if (const int r = OnFrame([&] { return VZ_GetPair(reports_[ch].data(), &len, uint8_t(kSelectors[ch])); })) {
            // Held by another program: said in place of the header, which
            // is built again once the frame answers.
            if (ShowFrameBusy(r))
                headerBuilt_ = false;
            busy_ = false;
            return;
        }
        // The library never answers more than its buffer; keep the length inside it anyway.
        lengths_[ch] = std::clamp(len, 0, int(reports_[ch].size()));
    }
    int weakSum = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        graphs_[ch].Feed(std::span<const uint8_t>(reports_[ch]).first(size_t(lengths_[ch])));
        DrawPanel(ch);
        // The count is taken after DrawPanel, because drawing is what recomputes it from the
        // levels just fed.
        weakSum += graphs_[ch].weakCount();
    }
    UpdateFaultReport();
    DrawVerdictMark(weakSum);
    // Only complete scans count, so at ten a second the gains are read again about every five
    // seconds. This picks up changes made outside this window.
    if (++ticks_ >= 50) {
        ticks_ = 0;
        ReadAgcValues();
    }
    busy_ = false;
}

} // namespace korvane::tools

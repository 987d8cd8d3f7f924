/*
 * Edits the tube layout and related settings of a frame's pair block, where the two generations
 * keep the same settings at different offsets. Tables tie each control to its place in either
 * block, and ApplyLayout(), Fill() and Collect() all walk them, so most fields are added by a
 * table row and a template cell. Every source of values (frame, .upar file, size preset, reset)
 * lands in a working block and passes through Refresh(), which repairs before it shows. Writing
 * and saving go back through Collect() and the same repair. A timer follows the frame as it comes
 * and goes.
 */
#include "DlgPairNum.h"

#include "EditValues.h"
#include "FrameControl.h"
#include "PairNumPresets.h"
#include "ParamFiles.h"
#include "WparTransfer.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QComboBox>
#include <QProgressBar>
#include <QSlider>
#include <string>
#include <vector>

namespace korvane::tools {

// The index is the board or tube number less one, and the template, the field table and the
// enabling in Fill() all rely on it. The ids have gaps (1027 is followed by 1038), so they cannot
// be computed from the first one.
const int DlgPairNum::NewXTubes[6] = {1019, 1020, 1021, 1022, 1023, 1024};
const int DlgPairNum::NewXTails[6] = {1025, 1026, 1027, 1038, 1051, 1052};
const int DlgPairNum::NewYTubes[6] = {1053, 1054, 1055, 1056, 1058, 1059};
const int DlgPairNum::NewYTails[6] = {1060, 1061, 1064, 1065, 1066, 1067};
const int DlgPairNum::OldXTubes[24] = {1063, 1068, 1069, 1070, 1071, 1073, 1074, 1075, 1076, 1077, 1078, 1079,
                                       1080, 1081, 1082, 1083, 1084, 1085, 1086, 1087, 1088, 1089, 1090, 1091};
const int DlgPairNum::OldYTubes[10] = {1092, 1093, 1094, 1095, 1096, 1097, 1098, 1099, 1100, 1101};

namespace {

using D = DlgPairNum;

// An edit and its field in each generation (-1: none there, so the edit is
// hidden in that layout).
struct Field {
    // A label of -1 means that ApplyLayout() has no label to show or hide for this edit.
    int id, label;
    // Offset and width in bytes, 1 or 2, for each generation. The row for 1187 reads two bytes at
    // 36 in the new block and two bytes at 43 in the old one.
    int newOff, newW, oldOff, oldW;
    bool hex = false;
};

const std::vector<Field>& Fields()
{
    // Built at the first call and kept, so callers may hold the reference.
    static const std::vector<Field> f = [] {
        std::vector<Field> v = {
            {D::ScreenSize, 1348, 2, 2, 1, 1},   {1187, 1351, 36, 2, 43, 2}, {1188, 1354, 34, 2, 45, 2},
            {1189, 1352, 40, 2, 56, 2},          {1195, 1355, 38, 2, 58, 2}, {1190, 1265, -1, 0, 35, 1},
            {1196, 1267, -1, 0, 36, 1},          {1192, 1266, -1, 0, 37, 2}, {1197, 1268, -1, 0, 39, 2},
            {1011, 1358, 4, 1, 3, 1},            {1031, 1361, 5, 1, 4, 1},   {1005, 1359, 33, 1, 33, 1},
            {1008, 1360, 32, 1, 32, 1},          {1013, 1362, 69, 1, 178, 1}, {1033, -1, 70, 1, 179, 1},
            {1039, -1, 71, 1, 180, 1},           {1041, -1, 72, 1, 181, 1},  {1040, -1, 73, 1, 182, 1},
            {1044, -1, 74, 1, 183, 1},           {1045, -1, 75, 1, 184, 1},  {1043, -1, 76, 1, 185, 1},
            {1042, -1, 77, 1, 186, 1},           {1028, 1330, 78, 1, -1, 0}, {1029, 1331, 79, 1, -1, 0},
            {1030, 1333, 80, 1, -1, 0},          {1200, 1335, 52, 2, -1, 0}, {1072, 1336, 54, 2, -1, 0},
            {1205, 1337, 56, 2, -1, 0},          {1206, 1338, 58, 2, -1, 0}, {1176, 1374, -1, 0, 170, 2},
            {1177, 1373, -1, 0, 172, 2},         {1178, 1375, -1, 0, 174, 2}, {1179, 1376, -1, 0, 176, 2},
            {D::VendorId, -1, 46, 2, 52, 2, true}, {D::ProductId, -1, 48, 2, 54, 2, true},
        };
        // Four runs of six single bytes: X tubes at 8 to 13, X tails at 14 to 19, Y tubes at 20 to
        // 25, Y tails at 26 to 31. The label ids run in another order: the Y tails start at 1317,
        // before the Y tubes at 1323.
        for (int i = 0; i < 6; ++i) {
            v.push_back({D::NewXTubes[i], 1305 + i, 8 + i, 1, -1, 0});
            v.push_back({D::NewXTails[i], 1311 + i, 14 + i, 1, -1, 0});
            v.push_back({D::NewYTubes[i], 1323 + i, 20 + i, 1, -1, 0});
            v.push_back({D::NewYTails[i], 1317 + i, 26 + i, 1, -1, 0});
        }
        // The old X list is split in the block. The first 15 tubes are at 7 to 21, and since Y
        // starts at 22 the other nine are at 187 to 195: index 14 gives 21, index 15 gives 187.
        for (int i = 0; i < 24; ++i)
            v.push_back({D::OldXTubes[i], 1269 + i, -1, 0, i < 15 ? 7 + i : 187 + (i - 15), 1});
        for (int i = 0; i < 10; ++i)
            v.push_back({D::OldYTubes[i], 1293 + i, -1, 0, 22 + i, 1});
        return v;
    }();
    return f;
}

struct Bit {
    // A byte of -1 means the box does not exist in that generation. Several rows share one byte,
    // which is why Collect() clears the bytes in a pass of their own.
    int id, newByte, oldByte, bit; // bit number; the axis byte's values 4, 2, 1 are bits 2, 1, 0
};
// Ids 1172 to 1175 are bits 4 to 7 of one byte, at 44 in the new block and 34 in the old. The last
// three rows exist only in the old block, all in byte 169.
const Bit kBits[] = {
    {1172, 44, 34, 4}, {1173, 44, 34, 5}, {1174, 44, 34, 6}, {1175, 44, 34, 7},
    {1010, 45, 47, 0}, {1199, 45, 47, 2}, {1018, -1, 169, 2}, {1034, -1, 169, 1}, {1035, -1, 169, 0},
};

// Controls of one layout only, beyond the fields and bits above.
const int kNewOnly[] = {D::Preset65, D::Preset75, D::Preset86, D::Linear, D::Threshold, D::SingleEraser, 1334,
                        D::WparExport, D::WparImport, 1332, 1329};
// Its tick is not part of either block: the handler in the constructor only uses it to enable and
// disable edits.
const int kOldOnly[] = {D::OldCorners};

// Texts keyed for translation (set at opening, empty without translations).
const std::pair<int, int> kKeyed[] = {
    {1349, 100501}, {1350, 100502}, {1348, 100500}, {1351, 100507}, {1354, 100514}, {1352, 100508},
    {1355, 100515}, {1265, 100505}, {1267, 100512}, {1266, 100506}, {1268, 100513}, {D::OldCorners, 100532},
    {1353, 100509}, {1356, 100516}, {1172, 100510}, {1173, 100511}, {1174, 100517}, {1175, 100518},
    {1358, 100520}, {1361, 100523}, {1359, 100521}, {1360, 100522}, {1362, 100524}, {1363, 100525},
    {1010, 100526}, {1199, 100527}, {1364, 100528}, {1032, 100529}, {1330, 100534}, {1331, 100535},
    {1332, 100536}, {1333, 100537}, {1334, 100538}, {D::Linear, 100539}, {D::Threshold, 100923},
    {D::SingleEraser, 100540}, {1335, 100541}, {1336, 100542}, {1337, 100543}, {1338, 100544},
    {D::WparExport, 100929}, {D::WparImport, 100930}, {1018, 100211}, {1034, 100212}, {1035, 100213},
    {1374, 100231}, {1373, 100232}, {1375, 100233}, {1376, 100234}, {D::ReadButton, 100530},
    {D::WriteButton, 100531}, {D::LoadButton, 100546}, {D::SaveButton, 100547}, {D::ResetButton, 100545},
    {ui::IDOK, 80001}, {1357, 100519}, {1329, 100533},
};

// The template: rows of cells placed in columns, in dialog units.
struct Cell {
    int id;
    ui::Kind kind;
    // The cell keeps only the pointer, so the text has to outlive the building of the template: a
    // literal, or a name from Number().
    const char* text;
    int w;
    unsigned flags = 0;
    int rowsTall = 1; // the row's height in rows
};

// "X1".."X24", "Y1".."Y10": the old layout's two lists say their axis.
const char* Number(char axis, int n)
{
    // The list is static because the template cells keep pointers into its strings.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        // Both axes get 25 names, 0 to 24, though Y needs only ten, so that the index below can
        // use a fixed step of 25.
        for (const char a : {'X', 'Y'})
            for (int i = 0; i <= 24; ++i)
                v.push_back(a + std::to_string(i));
        return v;
    }();
    // X3 is entry 3 and Y1 is entry 25 + 1 = 26. The number must stay within 0 to 24.
    return names[size_t(axis == 'Y') * 25 + size_t(n)].c_str();
}

// The rows are listed first and placed afterwards, so a row can be added or moved without touching
// coordinates. The controls of both layouts get their own places here, and ApplyLayout() later
// shows one set.
ui::DialogTemplate BuildTemplate()
{
    using K = ui::Kind;
    std::vector<std::vector<Cell>> rows = {
        {{1349, K::Static, "X轴数目", 40}, {D::XCount, K::Trackbar, "", 62}, {D::XCountLabel, K::Static, "0", 20},
         {D::XMinus, K::PushButton, "--", 18}, {D::XPlus, K::PushButton, "++", 18}},
        {{1350, K::Static, "Y轴数目", 40}, {D::YCount, K::Trackbar, "", 62}, {D::YCountLabel, K::Static, "0", 20},
         {D::YMinus, K::PushButton, "--", 18}, {D::YPlus, K::PushButton, "++", 18}},
    };
    // The labels start empty because OnInitDialog() composes their text from the axis, the
    // translated words and the board number.
    for (int i = 0; i < 6; ++i)
        rows.push_back({{1305 + i, K::Static, "", 40}, {D::NewXTubes[i], K::Edit, "", 30}, {1311 + i, K::Static, "", 40},
                        {D::NewXTails[i], K::Edit, "", 30}});
    for (int i = 0; i < 6; ++i)
        rows.push_back({{1323 + i, K::Static, "", 40}, {D::NewYTubes[i], K::Edit, "", 30}, {1317 + i, K::Static, "", 40},
                        {D::NewYTails[i], K::Edit, "", 30}});
    // Three tubes in a row make eight rows for the 24 old X tubes.
    for (int i = 0; i < 24; i += 3) {
        std::vector<Cell> row;
        for (int j = i; j < i + 3; ++j) {
            row.push_back({1269 + j, K::Static, Number('X', j + 1), 16});
            row.push_back({D::OldXTubes[j], K::Edit, "", 28});
        }
        rows.push_back(row);
    }
    // Ten does not divide by three, so the inner bound stops the fourth row after Y10 instead of
    // running past the arrays.
    for (int i = 0; i < 10; i += 3) {
        std::vector<Cell> row;
        for (int j = i; j < std::min(i + 3, 10); ++j) {
            row.push_back({1293 + j, K::Static, Number('Y', j + 1), 16});
            row.push_back({D::OldYTubes[j], K::Edit, "", 28});
        }
        rows.push_back(row);
    }
    // A label of 100 and a control of 60 units, with the gap of 2, make 162 and so fit the column
    // width of 170.
    const auto labelled = [&](int label, const char* text, int id, K kind = K::Edit) {
        rows.push_back({{label, K::Static, text, 100}, {id, kind, "", 60}});
    };
    rows.push_back({{1348, K::Static, "自定义尺寸", 60}, {D::ScreenSize, K::Edit, "", 30}, {D::Preset65, K::PushButton, "65", 22},
                    {D::Preset75, K::PushButton, "75", 22}, {D::Preset86, K::PushButton, "86", 22}});
    labelled(1351, "长边头部角落位置(mm)", 1187);
    labelled(1354, "短边头部角落位置(mm)", 1188);
    labelled(1352, "长边尾部角落位置(mm)", 1189);
    labelled(1355, "短边尾部角落位置(mm)", 1195);
    labelled(1265, "长边角落距离(0.1mm)", 1190);
    labelled(1267, "短边角落距离(0.1mm)", 1196);
    labelled(1266, "长边偏位(mm)", 1192);
    labelled(1268, "短边偏位(mm)", 1197);
    rows.push_back({{D::OldCorners, K::CheckBox, "使用原角落设定模式", 160}});
    labelled(1353, "长边对管角度", D::LongAngle, K::ComboList);
    labelled(1356, "短边对管角度", D::ShortAngle, K::ComboList);
    rows.push_back({{1172, K::CheckBox, "屏蔽X头部灯", 80}, {1173, K::CheckBox, "屏蔽X尾部灯", 80}});
    rows.push_back({{1174, K::CheckBox, "屏蔽Y头部灯", 80}, {1175, K::CheckBox, "屏蔽Y尾部灯", 80}});
    rows.push_back({{1357, K::Static, "杂项参数", 160}});
    labelled(1358, "最大触摸点数", 1011);
    labelled(1361, "系统显示点数", 1031);
    labelled(1359, "对管中心间距", 1005);
    labelled(1360, "对管宽度", 1008);
    labelled(1362, "预置串口编号", 1013);
    rows.push_back({{1363, K::Static, "不使用预置串口时，设为255,下载参数后仍保持原有串口设定", 160, 0, 2}});
    rows.push_back({{1010, K::CheckBox, "校准区域外不允许触摸", 100}, {1199, K::CheckBox, "关闭LED", 60}});
    labelled(1364, "稀疏模式", D::Sparse, K::ComboList);
    rows.push_back({{1032, K::PushButton, "拉边幅度", 160}});
    rows.push_back({{1033, K::Edit, "", 38}, {1039, K::Edit, "", 38}, {1041, K::Edit, "", 38}, {1040, K::Edit, "", 38}});
    rows.push_back({{1044, K::Edit, "", 38}, {1045, K::Edit, "", 38}, {1043, K::Edit, "", 38}, {1042, K::Edit, "", 38}});
    rows.push_back({{1329, K::Static, "扫描参数", 160}});
    labelled(1330, "发射灯开启时间(20~200)", 1028);
    rows.push_back({{1331, K::Static, "采样时间点(20~200)：", 72}, {1332, K::Static, "<50寸：", 32}, {1029, K::Edit, "", 56}});
    labelled(1333, ">=50寸：", 1030);
    rows.push_back({{1334, K::Static, "直径控制", 160}});
    // The group flag on the first radio starts the group, so that Linear and Threshold exclude
    // each other.
    rows.push_back({{D::Linear, K::Radio, "线性模式", 60, ui::Group}, {D::Threshold, K::Radio, "门限模式", 60},
                    {D::SingleEraser, K::CheckBox, "单板擦", 40}});
    labelled(1335, "串口缩放(A)(%)", 1200);
    labelled(1336, "USB缩放(B)(%)", 1072);
    labelled(1337, "粗细笔门限(C)(0.1mm)", 1205);
    labelled(1338, "板擦比例(D)(%)", 1206);
    rows.push_back({{D::WparExport, K::PushButton, "导出直径", 80}, {D::WparImport, K::PushButton, "导入直径", 80}});
    rows.push_back({{-2, K::Static, "VID", 20}, {D::VendorId, K::Edit, "", 40}, {-3, K::Static, "PID", 20},
                    {D::ProductId, K::Edit, "", 40}});
    rows.push_back({{D::PresetM7, K::PushButton, "M7VID", 50}, {D::PresetK3R, K::PushButton, "K3RVID", 50},
                    {D::PresetVelmora, K::PushButton, "Velmora", 50}});
    rows.push_back({{1018, K::CheckBox, "XY轴交换", 55}, {1034, K::CheckBox, "X轴翻转", 50}, {1035, K::CheckBox, "Y轴翻转", 50}});
    labelled(1374, "长边缩放(4096)", 1176);
    labelled(1373, "长边中心(2048)", 1177);
    labelled(1375, "短边缩放(4096)", 1178);
    labelled(1376, "短边中心(2048)", 1179);
    rows.push_back({{D::J2, K::CheckBox, "J2", 160}});
    rows.push_back({{D::ReadButton, K::PushButton, "从设备中读取设定", 80}, {D::WriteButton, K::PushButton, "写入到设备中，并重启", 80}});
    rows.push_back({{D::LoadButton, K::PushButton, "从文件读取设定", 80}, {D::SaveButton, K::PushButton, "将当前设定保存到文件", 80}});
    rows.push_back({{D::ResetButton, K::PushButton, "重置所有", 80}, {ui::IDOK, K::DefPushButton, "退出", 80}});
    rows.push_back({{D::Progress, K::Progress, "", 160}});
    // Room for the removal's text whole, which takes three lines.
    rows.push_back({{D::Status, K::Static, "设备未连接", 160, 0, 3}});

    // Columns of at most 26 rows; a row is never split between two columns,
    // and the edge-stretch block stays in one column.
    constexpr int rowsPerColumn = 26, rowHeight = 12, columnWidth = 170;
    ui::DialogTemplate t{D::IDD, "对管数目设定", 0, 0, {}};
    int column = 0, r = 0, tallest = 0;
    for (const auto& row : rows) {
        int tall = 1;
        // The tallest cell decides how many rows the whole line takes, as with the note of two
        // rows and the status of three.
        for (const auto& c : row)
            tall = std::max(tall, c.rowsTall);
        // The two rows of stretch edits may run past the limit to stay under their heading. In the
        // second column the row of 1033 is the 26th and the row of 1044 becomes the 27th; the next
        // heading then opens the third column.
        const bool keep = !row.empty() && (row.front().id == 1044 || row.front().id == 1033);
        if (r + tall > rowsPerColumn && !keep) {
            ++column;
            r = 0;
        }
        const int x0 = 5 + column * columnWidth, y = 5 + r * rowHeight;
        int x = x0;
        for (const auto& c : row) {
            // The height leaves 2 units of space below: one row gives 12 - 2 = 10, the status of
            // three rows 36 - 2 = 34.
            t.controls.push_back({c.id, c.kind, c.text, {x, y, c.w, c.rowsTall * rowHeight - 2}, c.flags});
            x += c.w + 2;
        }
        r += tall;
        tallest = std::max(tallest, r);
    }
    // The column index counts from 0. The rows above end in column 2, so the width is 10 + 3 * 170
    // = 520, and the tallest column of 27 rows gives a height of 10 + 27 * 12 = 334.
    t.cx = 10 + (column + 1) * columnWidth;
    t.cy = 10 + tallest * rowHeight;
    return t;
}

uint16_t Value(std::span<const uint8_t> b, int off, int w) { return w == 2 ? Get16(b, size_t(off)) : b[size_t(off)]; }

} // namespace

DlgPairNum::DlgPairNum(ToolsEnv env, QWidget* parent) : ui::Dialog(BuildTemplate(), parent), env_(std::move(env))
{
    // The counts are taken over when the slider is let go, not while it moves, since each change
    // collects, repairs and refills the whole dialog.
    OnNotify(XCount, ui::Notify::Released, [this] { countReleased(XCount); });
    OnNotify(YCount, ui::Notify::Released, [this] { countReleased(YCount); });
    OnCommand(XMinus, [this] { stepCount(XCount, -1); });
    OnCommand(XPlus, [this] { stepCount(XCount, 1); });
    OnCommand(YMinus, [this] { stepCount(YCount, -1); });
    OnCommand(YPlus, [this] { stepCount(YCount, 1); });
    OnCommand(Preset65, [this] { Preset(65); });
    OnCommand(Preset75, [this] { Preset(75); });
    OnCommand(Preset86, [this] { Preset(86); });
    // Unlike a typed id, a preset goes into the working block at once, together with everything
    // else in the edits.
    const auto ids = [this](const char* vid, const char* pid) {
        SetDlgItemText(VendorId, vid);
        SetDlgItemText(ProductId, pid);
        Collect(WorkingIsNew());
    };
    OnCommand(PresetM7, [ids] { ids("08D3", "1000"); });
    OnCommand(PresetK3R, [ids] { ids("1ff7", "0013"); });
    OnCommand(PresetVelmora, [ids] { ids("0483", "BA50"); });
    // Switching shows the other generation's working block. Nothing is collected first, so edits
    // typed since the last Collect() are not carried into either block.
    OnCommand(J2, [this] {
        j2_ = IsDlgButtonChecked(J2) != 0;
        ApplyLayout(j2_);
        Refresh(j2_);
    });
    // The tick only chooses which four edits can be typed into. Collect() still takes all eight in
    // the old layout, the disabled ones included.
    OnCommand(OldCorners, [this] {
        const bool old = IsDlgButtonChecked(OldCorners) != 0;
        for (int id : {1190, 1196, 1192, 1197})
            EnableControl(id, old);
        for (int id : {1187, 1188, 1189, 1195})
            EnableControl(id, !old);
    });
    OnCommand(ReadButton, [this] { Read(); });
    OnCommand(WriteButton, [this] { Write(); });
    OnCommand(LoadButton, [this] { LoadUparFile(); });
    OnCommand(SaveButton, [this] { SaveUpar(); });
    OnCommand(ResetButton, [this] { ResetAll(); });
    OnCommand(WparExport, [this] { ExportWpar(); });
    OnCommand(WparImport, [this] { ImportWpar(); });
}

int DlgPairNum::progress() const { return control<QProgressBar>(Progress)->value(); }

// Decides which working block the buttons act on: the generation of the connected frame if it
// answers, otherwise the J2 box. It opens the frame on the way, so it is more than a plain query.
bool DlgPairNum::WorkingIsNew()
{
    if (tool_.Open() != 0)
        return j2_;
    // Only the layout shown: without an answer the J2 box decides it.
    bool isNew = j2_;
    if (FrameControl::Generation(isNew) != 0)
        return j2_;
    return isNew;
}

bool DlgPairNum::OnInitDialog()
{
    // The upper ends are the lengths of the old layout's lists, 24 for X and 10 for Y. The new
    // layout has edits for six boards on each axis and uses the same sliders.
    control<QSlider>(XCount)->setRange(0, 24);
    control<QSlider>(YCount)->setRange(0, 10);
    for (int id : {int(LongAngle), int(ShortAngle)})
        for (int i = 0; i < AngleEntries; ++i)
            control<QComboBox>(id)->addItem(QString::fromUtf8("%1°").arg(AngleValue(i)));
    const bool isNew = WorkingIsNew();
    // This comes before Read(), because it fills the sparse list in which Fill() then selects an
    // entry.
    ApplyLayout(isNew);
    if (isNew)
        CheckDlgButton(J2, 1);
    Read();
    const auto keyText = [this](int key) { return env_.Translated() ? env_.Text(key, "") : QString(); };
    // The caption follows the language like the keyed texts.
    if (env_.Translated()) {
        SetWindowText(env_.Text(100548, "对管数目设定"));
        SetDlgItemText(Status, env_.Text(100001, "设备未连接")); // until the first tick says more
    }
    for (const auto& [id, key] : kKeyed)
        SetDlgItemText(id, keyText(key));
    // Each board's label names its axis: the X and Y lists look alike.
    const auto boardLabel = [&](const char* axis, int key, int board) {
        // With no translation the words are empty, and the first X label becomes "X1:"; otherwise
        // the words stand between the axis and the number.
        const QString words = keyText(key);
        return QString::fromLatin1(axis) + (words.isEmpty() ? QString() : " " + words) +
               QStringLiteral("%1:").arg(board);
    };
    for (int i = 0; i < 6; ++i) {
        SetDlgItemText(1305 + i, boardLabel("X", 100503, i + 1));
        SetDlgItemText(1323 + i, boardLabel("Y", 100503, i + 1));
        SetDlgItemText(1311 + i, boardLabel("X", 100504, i + 1));
        SetDlgItemText(1317 + i, boardLabel("Y", 100504, i + 1));
    }
    // The upper end is the 30 that Write() sets after a success and OnTimer() counts down.
    control<QProgressBar>(Progress)->setRange(0, 30);
    control<QProgressBar>(Progress)->setValue(0);
    SetTimer(WatchTimer, 0);
    return true;
}

// Changes visibility and the sparse list, not the values. Callers go on to Read() or Refresh(), so
// that the fields show the block that belongs to the layout.
void DlgPairNum::ApplyLayout(bool isNew)
{
    layoutNew_ = isNew;
    const auto show = [this](int id, bool on) {
        // Rows without a label carry -1, which is not a control to show.
        if (id > 0)
            ShowControl(id, on);
    };
    for (const Field& f : Fields()) {
        const bool on = isNew ? f.newOff >= 0 : f.oldOff >= 0;
        show(f.id, on);
        show(f.label, on);
    }
    for (const Bit& b : kBits)
        show(b.id, isNew ? b.newByte >= 0 : b.oldByte >= 0);
    for (int id : kNewOnly)
        show(id, isNew);
    for (int id : kOldOnly)
        show(id, !isNew);
    for (int i = 0; i < 24; ++i)
        show(1269 + i, !isNew);
    for (int i = 0; i < 10; ++i)
        show(1293 + i, !isNew);
    // Refilled on every switch, so the entries always match the layout.
    auto* sparse = control<QComboBox>(Sparse);
    // An emptied combo box takes its first new entry as current. Until Fill() selects the right
    // one, a Collect() would store that first entry.
    sparse->clear();
    for (int i = 0; i < SparseEntries(isNew); ++i)
        sparse->addItem(QString::number(SparseValue(isNew, i)));
}

// The repair changes the working block itself before it is shown, so the fields and the block
// agree afterwards. Edits not yet collected are overwritten.
void DlgPairNum::Refresh(bool isNew)
{
    if (isNew)
        RepairPairParams(pair_, RepairVariant::TubeCount);
    else
        RepairOldPairParams(oldPair_, RepairVariant::TubeCount);
    Fill(isNew);
}

void DlgPairNum::Fill(bool isNew)
{
    const std::span<const uint8_t> b = working(isNew);
    for (const Field& f : Fields()) {
        const int off = isNew ? f.newOff : f.oldOff, w = isNew ? f.newW : f.oldW;
        // A field the layout lacks is skipped, and its hidden edit keeps its old text.
        if (off < 0)
            continue;
        const uint16_t v = Value(b, off, w);
        SetDlgItemText(f.id, f.hex ? QString::asprintf("%04x", v) : QString::number(v));
    }
    for (const Bit& bit : kBits) {
        const int byte = isNew ? bit.newByte : bit.oldByte;
        if (byte >= 0)
            CheckDlgButton(bit.id, (b[size_t(byte)] >> bit.bit) & 1);
    }
    const uint8_t xCount = b[isNew ? pp::XBoards : op::XBoards], yCount = b[isNew ? pp::YBoards : op::YBoards];
    // A QSlider limits the value to its range, while the number beside it shows the byte as
    // stored.
    control<QSlider>(XCount)->setValue(xCount);
    control<QSlider>(YCount)->setValue(yCount);
    SetDlgItemInt(XCountLabel, xCount);
    SetDlgItemInt(YCountLabel, yCount);
    if (isNew) {
        for (int i = 0; i < 6; ++i) {
            // Only boards within the count can be edited: with a count of 4 the first four edits
            // are enabled and the last two are not. Disabled ones still show their bytes and are
            // still collected.
            EnableControl(NewXTubes[i], i < xCount);
            EnableControl(NewXTails[i], i < xCount);
            EnableControl(NewYTubes[i], i < yCount);
            EnableControl(NewYTails[i], i < yCount);
        }
        const uint16_t mode = Get16(b, pp::PenMode);
        CheckDlgButton(Linear, mode & 1);
        CheckDlgButton(Threshold, (mode >> 1) & 1);
        CheckDlgButton(SingleEraser, (mode >> 2) & 1);
    } else {
        for (int i = 0; i < 24; ++i)
            EnableControl(OldXTubes[i], i < std::min<int>(xCount, 24));
        for (int i = 0; i < 10; ++i)
            EnableControl(OldYTubes[i], i < std::min<int>(yCount, 10));
    }
    control<QComboBox>(LongAngle)->setCurrentIndex(AngleIndex(b[isNew ? pp::LongAngle : op::LongAngle]));
    control<QComboBox>(ShortAngle)->setCurrentIndex(AngleIndex(b[isNew ? pp::ShortAngle : op::ShortAngle]));
    // After a failed read the old block is shown while the list may still be the new layout's, so
    // the index is checked against the entries present. No selection then means that Collect()
    // leaves the byte alone.
    const int sparse = SparseIndex(isNew, b[isNew ? pp::Sparse : op::Sparse]);
    auto* combo = control<QComboBox>(Sparse);
    combo->setCurrentIndex(sparse < combo->count() ? sparse : -1);
}

// Takes every control of the given layout into its working block but does not repair it; callers
// do that before the block is shown or written.
void DlgPairNum::Collect(bool isNew)
{
    const std::span<uint8_t> b = working(isNew);
    for (const Field& f : Fields()) {
        const int off = isNew ? f.newOff : f.oldOff, w = isNew ? f.newW : f.oldW;
        if (off < 0)
            continue;
        const std::string text = GetDlgItemText(f.id).toStdString();
        const int64_t v = f.hex ? ParseHex(text) : ParseDecimal(text);
        // The parsed number may be wider than the field, so it goes through the saturating helper
        // for its width before it is stored.
        if (w == 2)
            Put16(b, size_t(off), SaturateU16(v));
        else
            b[size_t(off)] = SaturateU8(v);
    }
    // Mask and flag bytes are rebuilt from zero.
    for (const Bit& bit : kBits) {
        const int byte = isNew ? bit.newByte : bit.oldByte;
        // Clearing has to be finished before any bit is set. In one joint loop, the row for 1173
        // would wipe the bit that 1172 had just put into the same byte.
        if (byte >= 0)
            b[size_t(byte)] = 0;
    }
    for (const Bit& bit : kBits) {
        const int byte = isNew ? bit.newByte : bit.oldByte;
        if (byte >= 0 && IsDlgButtonChecked(bit.id))
            b[size_t(byte)] |= uint8_t(1u << bit.bit);
    }
    b[isNew ? pp::XBoards : op::XBoards] = uint8_t(control<QSlider>(XCount)->value());
    b[isNew ? pp::YBoards : op::YBoards] = uint8_t(control<QSlider>(YCount)->value());
    // A combo without a selection keeps its field (values without an entry).
    if (const int i = control<QComboBox>(LongAngle)->currentIndex(); i >= 0)
        b[isNew ? pp::LongAngle : op::LongAngle] = AngleValue(i);
    if (const int i = control<QComboBox>(ShortAngle)->currentIndex(); i >= 0)
        b[isNew ? pp::ShortAngle : op::ShortAngle] = AngleValue(i);
    if (const int i = control<QComboBox>(Sparse)->currentIndex(); i >= 0)
        b[isNew ? pp::Sparse : op::Sparse] = SparseValue(isNew, i);
    if (isNew) {
        // A chosen radio replaces the stored word, and with neither chosen the word is kept as the
        // base. Linear with the single eraser gives 1 | 4 = 5.
        uint16_t mode = Get16(b, pp::PenMode);
        if (IsDlgButtonChecked(Linear))
            mode = 1;
        else if (IsDlgButtonChecked(Threshold))
            mode = 2;
        if (IsDlgButtonChecked(SingleEraser))
            mode |= 4;
        Put16(b, pp::PenMode, mode);
    }
}

void DlgPairNum::stepCount(int slider, int delta)
{
    auto* s = control<QSlider>(slider);
    const int v = s->value() + delta;
    // A step past either end does nothing at all, so the block is not collected or repaired for
    // it.
    if (v < s->minimum() || v > s->maximum())
        return;
    s->setValue(v);
    // Setting the value from code is not a release of the slider, so the same follow-up is called
    // by hand.
    countReleased(slider);
}

void DlgPairNum::countReleased(int slider)
{
    SetDlgItemInt(slider == XCount ? XCountLabel : YCountLabel, control<QSlider>(slider)->value());
    const bool isNew = WorkingIsNew();
    // Collecting comes first, or the Refresh() below would replace the new count and any typed
    // values with the old block. Its Fill() then enables the edits that match the count.
    Collect(isNew);
    Refresh(isNew);
}

void DlgPairNum::Read()
{
    if (tool_.RefuseWhenGone(this))
        return;
    FrameControl frame;
    int r = FrameControl::Generation(frame.isNew);
    if (r == 0)
        r = frame.Read();
    if (r != 0) {
        // A frame that another program holds is there: asking to connect
        // it would send the user the wrong way.
        if (!env_.busyBox || !env_.busyBox(this, r))
            WparErrorMessage(this, env_, 100920, "请连接设备......", "红外设定V7.11-错误!");
        // A failed read falls back to the old-generation working block, repaired, whatever it held
        // before. No bytes from the frame are used.
        Refresh(false);
        return;
    }
    const auto src = frame.pair();
    // The frame's generation picks the working block, so the block of the other generation keeps
    // its contents.
    std::copy(src.begin(), src.end(), working(frame.isNew).begin());
    Refresh(frame.isNew);
}

void DlgPairNum::Write()
{
    // Used by the write itself and by its failure path. It repairs without refilling the edits, so
    // the fields keep what the user typed.
    const auto collect = [this](bool isNew) {
        Collect(isNew);
        if (isNew)
            RepairPairParams(pair_, RepairVariant::TubeCount);
        else
            RepairOldPairParams(oldPair_, RepairVariant::TubeCount);
    };
    if (tool_.RefuseWhenGone(this))
        return;
    FrameControl frame;
    const KorvaneOutcome outcome = WriteControlBlock(frame, [&](FrameControl& f) {
        // The generation comes from the frame being written, not from the layout shown or the J2
        // box, because the bytes have to fit that frame's block.
        collect(f.isNew);
        const auto b = working(f.isNew);
        std::copy(b.begin(), b.end(), f.pair().begin());
        return 0;
    });
    if (outcome.name == ReadControlStep) {
        collect(frame.isNew); // the fields are taken in all the same
        ShowReadBeforeWriteFailed(this, outcome.result, tool_, [&] { env_.BusyOrErrorBox(this, outcome.result); });
        return;
    }
    if (!outcome.ok()) {
        ShowWriteFailed(this, outcome, tool_);
        return;
    }
    // Both numbers are 30 so that the bar and the release last equally many steps. If the frame
    // stops answering meanwhile, OnTimer() clears readDone_ and reads it again when it returns.
    control<QProgressBar>(Progress)->setValue(30);
    tool_.Release(30); // the bar's wait for it to come back
}

void DlgPairNum::OnTimer(int id)
{
    // While other frame calls wait, the tick is skipped, and the bar stands still with it.
    if (id != WatchTimer || FrameCallsWaiting() > 0)
        return;
    auto* bar = control<QProgressBar>(Progress);
    if (bar->value() > 0)
        bar->setValue(bar->value() - 1);
    const auto key = [this](int k) { return env_.Translated() ? env_.Text(k, "") : QString(); };
    QString status;
    if (tool_.Open() != 0) {
        // Forgetting the read here is what makes a frame that returns, or another one, be read
        // again.
        readDone_ = false;
        status = tool_.Gone() ? QString::fromStdString(FillNumbers(TextOr(kChooseFrameAgain), {VZ_E_NO_DEVICE}))
                              : "XXX " + key(100001) + " XXX";
    } else {
        if (!readDone_) {
            bool isNew = false;
            // The layout is switched only when it differs from the one shown, and before Read(),
            // which fills the controls of the frame's generation.
            if (FrameControl::Generation(isNew) == 0 && isNew != layoutNew_)
                ApplyLayout(isNew);
            Read();
            // Set whether or not the read worked, so a frame that cannot be read brings up one
            // message and not one for each tick. A good read replaces what the fields held.
            readDone_ = true;
        }
        status = "--- " + key(100021) + " ---";
    }
    // The text is written only when it changes, so the control is not set anew on every tick.
    if (GetDlgItemText(Status) != status)
        SetDlgItemText(Status, status);
}

void DlgPairNum::Preset(int inches)
{
    // Works on the new block without asking the frame, since the three size buttons are shown only
    // in the new layout. Refresh() then replaces all edits, including typed ones that were not
    // collected.
    BuildSizePreset(pair_, inches);
    Refresh(true);
}

void DlgPairNum::ResetAll()
{
    const bool isNew = WorkingIsNew();
    const auto b = working(isNew);
    // Clears only the working block of the generation in use. The repair then runs on zeros and
    // its result is shown; the frame itself is unchanged until Write().
    std::fill(b.begin(), b.end(), uint8_t(0));
    Refresh(isNew);
}

void DlgPairNum::LoadUparFile()
{
    const QString path = ui::prompter().GetOpenFileName(this, "upar", env_.Folder(), "upar(*.upar)");
    // An empty path means that no file was chosen, and the working block stays as it is.
    if (path.isEmpty())
        return;
    std::vector<uint8_t> bytes;
    int why = 0;
    // The size limit keeps an oversized file from being taken in. Both failures return before the
    // working block is touched, and the reason in why goes to the message.
    switch (ReadFileBounded(path, UparFileSize, bytes, &why)) {
    case FileRead::OpenFailed: env_.FileNotReadBox(this, path, why); return;
    case FileRead::TooLarge: ui::AfxMessageBox(env_.Text(101261, "错误的数据长度"), ui::MB_OK); return;
    case FileRead::Ok: break;
    }
    const bool isNew = WorkingIsNew();
    // The same file goes into either layout, depending on the connected frame or, without one, on
    // the J2 box. Refresh() repairs the result before it is shown.
    UparToBlock(bytes, working(isNew));
    Refresh(isNew);
}

void DlgPairNum::SaveUpar()
{
    const bool isNew = WorkingIsNew();
    Collect(isNew);
    // The repair runs before saving, so the file gets the same values that the fields show
    // afterwards.
    Refresh(isNew);
    SaveUparFile(this, working(isNew), env_);
}

void DlgPairNum::ExportWpar()
{
    // A .wpar always concerns the new block, so the export passes pair_ and collects as new
    // without asking which frame is connected.
    ExportWparFile(this, env_, pair_, [this] { Collect(true); }, RepairVariant::TubeCount);
}

void DlgPairNum::ImportWpar()
{
    // The callback only shows pair_ and does not repair it, unlike the .upar path, which goes
    // through Refresh().
    ImportWparFile(this, env_, pair_, [this] { Fill(true); });
}

} // namespace korvane::tools

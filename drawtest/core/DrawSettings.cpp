/*
 * Holds the drawing settings as plain globals and keeps them in step with draw.ini. drawIniPath
 * picks the file, and loadDrawSettings reads it once into the shared DrawStore, which parses it,
 * repairs what is out of range and fills the globals. After that a write call changes the
 * document, saves the whole file at once and sets the global, so a failed save still leaves the
 * new value in force. Helpers for the screen scale and the interface language stand beside the
 * store and do not use it.
 */
#include "DrawSettings.h"

#include "platform/files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <cmath>
#include <cerrno>
#include <cstdio>

namespace draw {

// The defaults stand in three places that must agree: here, in resetSettings() and in
// defaultDrawIni(). After load() has created a missing file it takes the values from
// resetSettings(), not from the text it wrote. The contact sizes differ in form only: 2.8 here is
// 280 in the file.
int penWidth = 4;
int gridWidth = 25;
int touchMode = 1;
int gridFlag = 1;
int upFlag = 0;
int thicknessFlag = 0;
int colorFlag = 0;
int colorIndex = 0;
float fineValue = 2.8f;
float thickValue = 6.0f;
int earseValue = 80;
QColor fineColor(200, 0, 0);
QColor thickColor(0, 0, 200);

int trackFlag = 0;
bool smoothFlag = true;
bool writeEraseFlag = false;

int canvasWidth = 0;
int canvasHeight = 0;
QRect windowRect;
float scaleX = 1.0f;
float scaleY = 1.0f;

const QVector<QColor>& colorPalette()
{
    // The order and the count of twenty both matter: touchColor() indexes by id modulo 20, load()
    // accepts a colorIndex from 0 to 19, and replayStrokes() falls back to entry 0.
    static const QVector<QColor> palette = [] {
        QVector<QColor> p;
        for (const char* name : {"#CD0000", "#400080", "#4f5555", "#006400", "#DAA520", "#EE1289", "#8B008B",
                                 "#64640A", "#0066CC", "#8B0000", "#FF9912", "#B0C4DE", "#66FF66", "#5CACEE",
                                 "#CD6090", "#C0FF3E", "#BDB76B", "#BC8F8F", "#CDCD00", "#0390C1"})
            p.append(QColor(name));
        return p;
    }();
    return palette;
}

void resetSettings()
{
    penWidth = 4;
    gridWidth = 25;
    touchMode = 1;
    gridFlag = 1;
    upFlag = 0;
    thicknessFlag = 0;
    colorFlag = 0;
    colorIndex = 0;
    fineValue = 2.8f;
    thickValue = 6.0f;
    earseValue = 80;
    fineColor = QColor(200, 0, 0);
    thickColor = QColor(0, 0, 200);
    trackFlag = 0;
    smoothFlag = true;
    writeEraseFlag = false;
}

void setScreenValues(const QRect& screen)
{
    // The whole virtual desktop (a frame is often on a second monitor),
    // without the 10 pixels past its right edge that hid the window's edge.
    canvasWidth = screen.width();
    canvasHeight = screen.height();
    windowRect = QRect(screen.x(), screen.y(), canvasWidth, canvasHeight);
    // The two scales are independent, so the design stretches when the desktop is not 16:9. Two
    // 1920x1080 monitors side by side give scaleX 2.0 and scaleY 1.0.
    scaleX = float(canvasWidth) / 1920.0f;
    scaleY = float(canvasHeight) / 1080.0f;
}

QByteArray defaultDrawIni()
{
    return QByteArrayLiteral("[drawInfo]\r\npenWidth=4\r\ngridWidth=25\r\ntouchMode=1\r\ngridFlag=1\r\n"
                             "upFlag=0\r\nthicknessFlag=0\r\n[colorInfo]\r\ncolorFlag=0\r\ncolorIndex=0\r\n"
                             "[areaInfo]\r\nfineValue=280\r\nthickValue=600\r\nearseValue=80\r\n"
                             "fineColor=\"200,0,0\"\r\nthickColor=\"0,0,200\"\r\n");
}

namespace {

const char* const groupNames[] = {"drawInfo", "colorInfo", "areaInfo"};
// The position of a name is its key index, and the row is its Group value. intSetting() repeats
// this order, and load() and the colour methods use the bare numbers, so a new key belongs at the
// end of its row and a reordering must be made in all of them.
const QVector<QVector<const char*>> keyNames = {
    {"penWidth", "gridWidth", "touchMode", "gridFlag", "upFlag", "thicknessFlag"},
    {"colorFlag", "colorIndex"},
    {"fineValue", "thickValue", "earseValue", "fineColor", "thickColor"},
};

const char* keyName(int key, int group)
{
    if (group < 0 || group > 2 || key < 0 || key >= keyNames[group].size())
        return nullptr;
    return keyNames[group][key];
}

// Gives the global behind a key, or null when the key is not held as a plain int. In AreaInfo only
// key 2 is an int; 0 and 1 are floats kept in hundredths and 3 and 4 are colours.
// writeDrawSetting() relies on that null to pick the float branch.
int* intSetting(int key, int group)
{
    static int* const draw[] = {&penWidth, &gridWidth, &touchMode, &gridFlag, &upFlag, &thicknessFlag};
    static int* const color[] = {&colorFlag, &colorIndex};
    if (group == DrawInfo && key >= 0 && key < 6)
        return draw[key];
    if (group == ColorInfo && key >= 0 && key < 2)
        return color[key];
    if (group == AreaInfo && key == 2)
        return &earseValue;
    return nullptr;
}

} // namespace

bool DrawStore::createDefaultDrawIni(const QString& path)
{
    if (QFileInfo::exists(path))
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray bytes = defaultDrawIni();
    platform::WriteFileAtomic(QFile::encodeName(path).toStdString(),
                              std::string_view(bytes.constData(), size_t(bytes.size())));
    // False says only that the file was not there before, not that the write worked. load() then
    // runs on the defaults either way.
    return false;
}

void DrawStore::load(const QString& given)
{
    path_ = given;
    open_ = true;
    unsaved_ = false;
    leftAlone_ = 0;
    const std::string name = QFile::encodeName(given).toStdString();
    if (const platform::FileStamp s = platform::StampOf(name);
        s.exists && (!platform::IsReadableRegularFile(name) || s.size > kMaxDrawIniBytes)) {
        std::fprintf(stderr, "Pellory: %s is no regular file of at most 1 MiB; the default settings are used\n",
                     name.c_str());
        // save() starts from this code as its error, so the file is not overwritten, later changes
        // last in memory only, and onSaveFailed receives the same errno.
        leftAlone_ = s.size > kMaxDrawIniBytes ? EFBIG : EINVAL;
    }
    // The short circuit matters: with leftAlone_ set, nothing may be created at that path. If the
    // read below fails, the default text is parsed instead, so doc_ still has its groups and keys.
    const bool existed = leftAlone_ || createDefaultDrawIni(path_);
    std::string bytes;
    if (leftAlone_ || platform::ReadFileCapped(name, kMaxDrawIniBytes, bytes) != platform::ReadStatus::Ok)
        bytes = defaultDrawIni().toStdString();
    doc_ = platform::ini::IniFile::parse(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!existed || leftAlone_) {
        // These three have no key in draw.ini, so the reset must not undo what the program has set
        // in them.
        const int track = trackFlag;
        const bool smooth = smoothFlag, writeErase = writeEraseFlag;
        resetSettings();
        trackFlag = track;
        smoothFlag = smooth;
        writeEraseFlag = writeErase;
        return;
    }

    // Each repaired value is written back; the write also sets the
    // in-memory value. All repairs go out in one write.
    batch_ = true;
    int v[6];
    for (int k = 0; k < 6; ++k)
        v[k] = readDrawSetting(k, DrawInfo);
    auto put = [this](int key, int group, int value) { writeDrawSetting(key, value, group); };
    auto keep = [](int key, int group, int value) { *intSetting(key, group) = value; };
    // The unsigned comparison catches negative values too, since -1 turns into the largest
    // unsigned number. A value in range goes to the global without touching the file.
    auto flag = [&](int key, int group, int value, int upper, int repair) {
        if (unsigned(value) > unsigned(upper))
            put(key, group, repair);
        else
            keep(key, group, value);
    };
    // Clamped to 1..30, and the grid width below to 5..100. A missing key reads as 0, so it ends
    // at the lower limit and not at the default: pen width 1, grid width 5.
    if (v[0] > 30)
        put(0, DrawInfo, 30);
    else if (v[0] < 1)
        put(0, DrawInfo, 1);
    else
        keep(0, DrawInfo, v[0]);
    if (v[1] > 100)
        put(1, DrawInfo, 100);
    else if (v[1] <= 4)
        put(1, DrawInfo, 5);
    else
        keep(1, DrawInfo, v[1]);
    // Out of range gives the repair value, not the nearest limit: a touchMode of 7 becomes 1. A
    // missing key reads as 0, which is within these ranges and is kept.
    flag(2, DrawInfo, v[2], 3, 1);
    flag(3, DrawInfo, v[3], 1, 1);
    flag(4, DrawInfo, v[4], 1, 0);
    flag(5, DrawInfo, v[5], 1, 0);

    const int cf = readDrawSetting(0, ColorInfo);
    const int ci = readDrawSetting(1, ColorInfo);
    flag(0, ColorInfo, cf, 1, 0);
    flag(1, ColorInfo, ci, 19, 0);

    // The file keeps hundredths so that it holds plain integers: 280 becomes 2.8.
    fineValue = float(readDrawSetting(0, AreaInfo)) / 100.0f;
    thickValue = float(readDrawSetting(1, AreaInfo)) / 100.0f;
    earseValue = readDrawSetting(2, AreaInfo);
    const QColor fine = readDrawColor(3, AreaInfo);
    const QColor thick = readDrawColor(4, AreaInfo);
    // Alpha 0 is how readDrawColor() reports a text it could not split into three parts; a colour
    // it did read is opaque. One such text sends both colours back to their defaults, so the pair
    // is taken from the file together or not at all.
    if (fine.alpha() == 0 || thick.alpha() == 0) {
        writeDrawColor(3, QColor(200, 0, 0), AreaInfo);
        writeDrawColor(4, QColor(0, 0, 200), AreaInfo);
    } else {
        fineColor = fine;
        thickColor = thick;
    }
    // Must be cleared before save(), which returns early while it is set. unsaved_ is true here
    // only if some repair was made, so a file in good order is not rewritten at start.
    batch_ = false;
    if (unsaved_)
        save();
}

int DrawStore::readDrawSetting(int keyIndex, int groupIndex)
{
    const char* key = keyName(keyIndex, groupIndex);
    // -1 marks an index outside the tables or a store that was not loaded; a missing key gives 0
    // instead.
    if (!key || !open_)
        return -1;
    // As QSettings reads it: a missing key or no number gives 0.
    const auto value = doc_.value(groupNames[groupIndex], key);
    return value ? QString::fromStdString(*value).toInt() : 0;
}

void DrawStore::writeDrawSetting(int keyIndex, int value, int groupIndex)
{
    const char* key = keyName(keyIndex, groupIndex);
    // Colours have to go through writeDrawColor(), which quotes them.
    if (!key || (groupIndex == AreaInfo && keyIndex > 2))
        return;
    // Before load() only the global changes. With an open store save() comes first, so an
    // onSaveFailed handler that reads the global still sees the old value.
    if (open_) {
        doc_.setValue(groupNames[groupIndex], key, std::to_string(value));
        save();
    }
    // Without an int behind the key only AreaInfo 0 and 1 are left, and for these value is in
    // hundredths: 600 sets thickValue to 6.0.
    if (int* setting = intSetting(keyIndex, groupIndex))
        *setting = value;
    else if (keyIndex == 0)
        fineValue = float(value) / 100.0f;
    else
        thickValue = float(value) / 100.0f;
}

QColor DrawStore::readDrawColor(int keyIndex, int groupIndex)
{
    QColor color(0, 0, 0, 0);
    if (groupIndex != AreaInfo || (keyIndex != 3 && keyIndex != 4) || !open_)
        return color;
    // QSettings' reading: a quoted value is one text; an unquoted one with
    // commas is a list, not a colour.
    const std::string raw = doc_.rawValue(groupNames[AreaInfo], keyName(keyIndex, groupIndex)).value_or(std::string());
    QString text;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
        text = QString::fromStdString(raw.substr(1, raw.size() - 2));
    else if (raw.find(',') == std::string::npos)
        text = QString::fromStdString(raw);
    // Text left empty above splits into one part, so the transparent colour is returned. A part
    // that is no number counts as 0.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() == 3)
        color.setRgb(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    return color;
}

void DrawStore::writeDrawColor(int keyIndex, const QColor& color, int groupIndex)
{
    if (groupIndex != AreaInfo || (keyIndex != 3 && keyIndex != 4))
        return;
    if (open_) {
        // The quotes are part of the stored value: without them readDrawColor() would take the
        // commas for a list and find no colour.
        doc_.setValue(groupNames[AreaInfo], keyName(keyIndex, groupIndex),
                      QStringLiteral("\"%1,%2,%3\"").arg(color.red()).arg(color.green()).arg(color.blue()).toStdString());
        save();
    }
    (keyIndex == 3 ? fineColor : thickColor) = color;
}

void DrawStore::save()
{
    // Set before any return, so a batched or failed write stays pending: load() checks it after
    // the batch and sync() tries again.
    unsaved_ = true;
    if (batch_)
        return;
    const std::string name = QFile::encodeName(path_).toStdString();
    // The first non-zero code skips the remaining steps and is the one reported. A file that
    // load() refused to read gets neither the check nor the write.
    int error = leftAlone_;
    // Never opened: a FIFO put in its place would block the write for ever,
    // so only a regular file (or none) is replaced.
    if (!error)
        error = platform::WriteProblem(name);
    if (!error)
        error = doc_.save(name);
    if (!error) {
        unsaved_ = false;
        return;
    }
    if (!told_) {
        told_ = true;
        std::fprintf(stderr, "Pellory: the settings cannot be saved to %s (%s); changes last until Pellory ends\n",
                     name.c_str(), platform::SystemErrorText(error).c_str());
        if (onSaveFailed)
            onSaveFailed(path_, error);
    }
}

void DrawStore::sync()
{
    if (unsaved_)
        save();
}

static bool copyDrawIni(const QString& from, const QString& to)
{
    // Through the capped loader: a FIFO in the program folder would block a
    // plain copy before the window ever shows.
    const std::string source = QFile::encodeName(from).toStdString();
    std::string bytes;
    if (const platform::ReadStatus st = platform::ReadFileCapped(source, DrawStore::kMaxDrawIniBytes, bytes);
        st != platform::ReadStatus::Ok) {
        std::fprintf(stderr, "Pellory: %s %s; it is not copied and the default settings are used\n", source.c_str(),
                     platform::ReadStatusText(st, DrawStore::kMaxDrawIniBytes).c_str());
        return false;
    }
    return platform::WriteFileAtomic(QFile::encodeName(to).toStdString(), bytes) == 0;
}

QString drawIniPath(const QString& appDir, const QString& userConfigDir)
{
    const QString user = userConfigDir + QStringLiteral("/Pellory/draw.ini");
    if (QFileInfo::exists(user))
        return user;
    const QString local = appDir + QStringLiteral("/file/draw.ini");
    // For a file that does not exist yet it is enough that its folder takes new entries, or the
    // program folder, where createDefaultDrawIni() can make the missing one.
    const QFileInfo localInfo(local);
    // The atomic writer needs the folder too: a writable file in a folder
    // that takes no new file cannot be replaced.
    const bool writable = localInfo.exists() ? localInfo.isWritable() &&
                                                   platform::CanWriteFile(QFile::encodeName(local).toStdString())
                                             : QFileInfo(QFileInfo(local).absolutePath()).isWritable() ||
                                                   QFileInfo(appDir).isWritable();
    // Without a user folder there is no second place to go, so the local path is returned even if
    // it cannot be written.
    if (writable || userConfigDir.isEmpty())
        return local;
    QDir().mkpath(QFileInfo(user).absolutePath());
    // The result can be ignored: if no copy was made, load() finds no file at the returned path
    // and writes the default text there.
    if (localInfo.exists())
        copyDrawIni(local, user);
    return user;
}

DrawStore& drawStore()
{
    static DrawStore store;
    return store;
}

void loadDrawSettings(const QString& path)
{
    static bool loaded = false;
    // A later call does nothing, even with another path, so it cannot overwrite settings changed
    // since the first.
    if (loaded)
        return;
    loaded = true;
    drawStore().load(path);
}

int contactValueToStored(float value)
{
    // Truncating would store a typed 2.3 as 229.
    return int(std::lround(double(value) * 100.0));
}

int languageIndexFor(const QString& uiLanguage)
{
    // Cuts at either separator, so zh-Hans-CN and zh_CN both become zh and the region plays no
    // part.
    const QString lang = uiLanguage.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    if (lang == QLatin1String("zh"))
        return 0;
    if (lang == QLatin1String("ru") || lang == QLatin1String("be"))
        return 1;
    if (lang == QLatin1String("ja"))
        return 2;
    if (lang == QLatin1String("ko"))
        return 3;
    if (lang == QLatin1String("pt"))
        return 4;
    // translationFileName() has no case for 10, so it falls to the English file. An empty language
    // list ends here too.
    return 10;
}

int languageIndex()
{
    const QStringList langs = QLocale::system().uiLanguages();
    return languageIndexFor(langs.isEmpty() ? QString() : langs.first());
}

QString translationFileName(int index)
{
    switch (index) {
    case 0: return QStringLiteral("/draw_zh_CN.qm");
    case 1: return QStringLiteral("/draw_ru_RU.qm");
    case 2: return QStringLiteral("/draw_jpn_JPN.qm");
    case 3: return QStringLiteral("/draw_ko_KO.qm");
    case 4: return QStringLiteral("/draw_pt_PT.qm");
    default: return QStringLiteral("/draw_en_US.qm");
    }
}

} // namespace draw

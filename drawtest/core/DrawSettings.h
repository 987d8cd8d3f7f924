// Program-wide drawing settings, the draw.ini store and the screen values.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

#include "ini/IniFile.h"


namespace draw {

// Stored in draw.ini.
extern int penWidth;
extern int gridWidth;
extern int touchMode;
extern int gridFlag;
extern int upFlag;
extern int thicknessFlag;
extern int colorFlag;
extern int colorIndex;
extern float fineValue;
extern float thickValue;
extern int earseValue;
extern QColor fineColor;
extern QColor thickColor;

// Memory only.
extern int trackFlag;
extern bool smoothFlag;
extern bool writeEraseFlag;

// Screen values: the 1920x1080 design fitted to the whole virtual desktop.
extern int canvasWidth;
extern int canvasHeight;
extern QRect windowRect;
extern float scaleX;
extern float scaleY;

const QVector<QColor>& colorPalette();

// Back to the start-of-program values (tests).
void resetSettings();
void setScreenValues(const QRect& screen);

enum Group { DrawInfo = 0, ColorInfo = 1, AreaInfo = 2 };

// The default draw.ini, byte for byte.
QByteArray defaultDrawIni();

// draw.ini, read once through the capped loader and written whole through
// the atomic writer after each change, never through QSettings (which
// blocks on a FIFO and loses a failed write without a word). The file keeps
// QSettings' form: plain integers, colours as quoted "r,g,b" texts.
class DrawStore {
public:
    DrawStore() = default;
    DrawStore(const DrawStore&) = delete;
    DrawStore& operator=(const DrawStore&) = delete;

    // True when the file existed; otherwise writes the default text.
    static bool createDefaultDrawIni(const QString& path);
    // Fills the settings from the file, repairing it (no once-only guard). A
    // path that is no regular file or is above kMaxDrawIniBytes is not read;
    // the defaults are used and the file is left alone.
    void load(const QString& path);
    static constexpr uint64_t kMaxDrawIniBytes = 1u << 20;

    int readDrawSetting(int keyIndex, int groupIndex);
    void writeDrawSetting(int keyIndex, int value, int groupIndex);
    QColor readDrawColor(int keyIndex, int groupIndex);
    void writeDrawColor(int keyIndex, const QColor& color, int groupIndex);
    // Writes what a failed write left unsaved; each change is written at once.
    void sync();

    // Called once, at the first change that cannot be saved (the file is no
    // regular file any more, or its folder takes no new file), with the path
    // and the errno; later failures are not told again.
    std::function<void(const QString& path, int error)> onSaveFailed;

private:
    void save();

    platform::ini::IniFile doc_;
    QString path_;
    int leftAlone_ = 0; // the errno a write is refused with: the file was not read
    bool open_ = false;
    bool batch_ = false; // the loader's repairs go out as one write
    bool unsaved_ = false;
    bool told_ = false;
};

// <appDir>/file/draw.ini; a copy under <userConfigDir>/Pellory/ wins once it
// exists, and is made when the program folder is not writable (an installed copy).
// The copy goes through the capped loader: a FIFO or an oversized file is not
// copied (said on stderr, naming it) and the copy starts from the defaults.
QString drawIniPath(const QString& appDir, const QString& userConfigDir);

DrawStore& drawStore();
// Loads into drawStore() once per process.
void loadDrawSettings(const QString& path);

// A contact size as stored (x100, rounded to the nearest hundredth).
int contactValueToStored(float value);

// 0 zh, 1 ru/be, 2 ja, 3 ko, 4 pt, 10 anything else.
int languageIndexFor(const QString& uiLanguage);
int languageIndex();
QString translationFileName(int languageIndex);

} // namespace draw

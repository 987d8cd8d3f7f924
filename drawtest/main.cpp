// Pellory: the drawing test program that Korvane starts.
#include "process/StandardDescriptors.h"
#include "DrawSettings.h"
#include "J_DrawTest.h"
#include "StartupChecks.h"
#include "TabletApplication.h"
#include "platform/ini/ConfigHome.h"
#include "platform/files/AtomicFile.h"

#include <QFile>

// Files are written only through descriptors the program was given.
PLATFORM_RECORD_GIVEN_DESCRIPTORS;

int main(int argc, char** argv)
{
    TfKeepStandardDescriptors();
    Q_INIT_RESOURCE(drawtest);
    // Our own runtime folder for Qt too, rather than its warning and a
    // runtime-<user> folder in /tmp.
    platform::ini::UseRuntimeFolderForQt();
    TabletApplication app(argc, argv);
    const int check = draw::startupCheck(QCoreApplication::applicationDirPath(), [] {
        return draw::isProcessListed(QLatin1String(draw::configuratorProcessName));
    });
    if (check != 0)
        return check;

    QFile qss(QStringLiteral(":/res/qss/ui.qss"));
    if (qss.open(QIODevice::ReadOnly)) {
        QByteArray text = qss.readAll();
        const int nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        app.setStyleSheet(QString::fromUtf8(text));
    }
    qss.close();

    J_DrawTest window;
    QObject::connect(&app, &TabletApplication::signal_sendTabletActive, &window, &J_DrawTest::slot_sendTabletActive);
    window.show();
    return app.exec();
}

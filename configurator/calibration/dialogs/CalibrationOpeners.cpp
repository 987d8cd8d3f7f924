#include "CalibrationOpeners.h"

#include <QFile>

#include "DialogCal.h"

namespace korvane {

int RunCalibration(QWidget* parent, CalDevice& device, int n, int columns, int rows, CalDialogEnv env)
{
    uint8_t isNew = 0;
    if (device.IsNewVersion(&isNew) != 0)
        return -1;
    if (isNew) {
        DialogCal dlg(parent, n, columns, rows, device, std::move(env));
        return dlg.DoModal();
    }
    DialogCalOld dlg(parent, n, columns, rows, device, std::move(env));
    return dlg.DoModal();
}

int ExportCalibrationFile(QWidget* owner, CalDevice& device, const QString& path, CalDialogEnv env)
{
    UiCalPrompter prompts(owner, std::move(env));
    uint8_t isNew = 0;
    const int st = device.IsNewVersion(&isNew);
    if (st != 0) {
        prompts.ErrorBox(st);
        return -1;
    }
    const std::string target = path.isEmpty() ? std::string() : QFile::encodeName(path).toStdString();
    return isNew ? ExportCalFile(device, prompts, target) : ExportCalFileOld(device, prompts, target);
}

int ImportCalibrationFile(QWidget* owner, CalDevice& device, const QString& path, CalDialogEnv env)
{
    UiCalPrompter prompts(owner, std::move(env));
    return ImportCalFile(device, prompts, QFile::encodeName(path).toStdString());
}

} // namespace korvane

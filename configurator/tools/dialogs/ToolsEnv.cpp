/*
 * Gives the tools their texts, message boxes and folder, using the program's hook where one is set
 * and a built-in way where it is empty. The built-in boxes take their caption through Text, so it
 * can be translated even above Chinese words. SaveUparFile relies on the same environment for its
 * starting folder and for reporting a failed write.
 */
#include "ToolsEnv.h"

#include "FrameStatus.h"
#include "ParamFiles.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QCoreApplication>

namespace korvane::tools {

QString ToolsEnv::Text(int id, const char* builtIn) const
{
    const QString b = QString::fromUtf8(builtIn);
    return text ? text(id, b) : b;
}

void ToolsEnv::ErrorBox(QWidget* owner, int code) const
{
    if (errorBox) {
        errorBox(owner, code);
        return;
    }
    ui::MessageBox(owner, QString::fromStdString(ErrorBoxText(code)), Text(kErrorCaption.id, kErrorCaption.builtIn),
                   ui::MB_ICONERROR | ui::MB_OK);
}

void ToolsEnv::BusyOrErrorBox(QWidget* owner, int code) const
{
    // Without the hook, or when it returns false, the error box follows; a true means the user has
    // already been told.
    if (!busyBox || !busyBox(owner, code))
        ErrorBox(owner, code);
}

namespace {

// Both file boxes end here and differ only in hook and words. A hook that is set replaces the
// whole box, caption included.
void FileBox(const ToolsEnv& env, const std::function<void(QWidget*, const QString&, int)>& hook, const UiText& words,
             QWidget* owner, const QString& path, int error)
{
    if (hook) {
        hook(owner, path, error);
        return;
    }
    // The built-in words are Chinese, and so is the reason put in them.
    const std::string text =
        FileNotWrittenText(words.builtIn, path.toStdString(), error, platform::TextLanguage::Chinese);
    ui::MessageBox(owner, QString::fromStdString(text), env.Text(kErrorCaption.id, kErrorCaption.builtIn),
                   ui::MB_ICONERROR | ui::MB_OK);
}

} // namespace

void ToolsEnv::FileNotWrittenBox(QWidget* owner, const QString& path, int error) const
{
    FileBox(*this, fileNotWrittenBox, kFileNotWritten, owner, path, error);
}

void ToolsEnv::FileNotReadBox(QWidget* owner, const QString& path, int error) const
{
    FileBox(*this, fileNotReadBox, kFileNotRead, owner, path, error);
}

QString ToolsEnv::Folder() const
{
    return programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder;
}

int SaveUparFile(QWidget* owner, std::span<const uint8_t> block, const ToolsEnv& env)
{
    const QString chosen = ui::prompter().GetSaveFileName(owner, "upar", env.Folder(), "upar(*.upar)");
    if (chosen.isEmpty())
        return -1;
    const std::vector<uint8_t> image = BuildUparImage(block);
    const QString path = WithExactSuffix(chosen, "upar");
    // The box names the path after the suffix step, the one really written to. A failed write
    // still returns 0; only a cancel gives -1.
    if (const int err = WriteFileAtomic(path, image))
        env.FileNotWrittenBox(owner, path, err);
    return 0;
}

} // namespace korvane::tools

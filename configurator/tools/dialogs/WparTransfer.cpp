/*
 * Moves pair-block settings between a dialog, a .wpar file and the frame. Export reads the frame's
 * block, lays the dialog's values over it, repairs the result and writes the file. Import parses a
 * file, lays its fields over the frame's block, shows them and writes the block back as a job that
 * can undo itself. In both, the caller's working block is the meeting point, and the callback runs
 * only after the frame's bytes are in it, if they came.
 */
#include "WparTransfer.h"
#include "FrameControl.h"
#include "FrameAccess.h"
#include "FrameBusyBox.h"

#include "ParamFiles.h"
#include "Quennet.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <algorithm>
#include <array>
#include <span>

namespace korvane::tools {

void WparErrorMessage(QWidget* owner, const ToolsEnv& env, int textKey, const char* builtIn, const char* builtInCaption)
{
    const bool t = env.Translated();
    const QString text = t ? env.Text(textKey, builtIn) : QString::fromUtf8(builtIn);
    const QString caption = t ? env.Text(100921, builtInCaption) : QString::fromUtf8(builtInCaption);
    ui::MessageBox(owner, text, caption, ui::MB_ICONERROR | ui::MB_OK);
}

void ExportWparFile(QWidget* owner, const ToolsEnv& env, PairBlock working, const std::function<void()>& collect,
                    RepairVariant variant)
{
    const QString chosen = ui::prompter().GetSaveFileName(owner, "Open", env.Folder(), "Export(*.wpar)");
    if (chosen.isEmpty())
        return;
    // The frame is read only after a file was chosen, so a cancelled dialog costs no device call.
    std::array<uint8_t, VZ_CONTROL_PARAM_BUFFER> control{};
    if (OnFrame([&] { return VZ_GetControlParam(control.data()); }) != 0)
        return;
    // This copy must come before collect: the other way round, the frame's bytes would overwrite
    // the dialog's values.
    std::copy_n(control.begin() + PairBlockOffset, PairBlockSize, working.begin());
    collect();
    // Only the pen-width variant stops on a failed repair; with another variant the file is
    // written whatever the result.
    if (RepairPairParams(working, variant) != 0 && variant == RepairVariant::PenWidth) {
        env.ErrorBox(owner, PenWidthRefused);
        return;
    }
    const QString path = WithExactSuffix(chosen, "wpar");
    if (const int err = WriteFileAtomic(path, BuildWpar(WparFromPairBlock(working))))
        env.FileNotWrittenBox(owner, path, err);
}

void ImportWparFile(QWidget* owner, const ToolsEnv& env, PairBlock working, const std::function<void()>& show)
{
    const QString path = ui::prompter().GetOpenFileName(owner, "Open", env.Folder(), "SaveFile(*.wpar)");
    if (path.isEmpty())
        return;
    std::vector<uint8_t> bytes;
    int why = 0;
    switch (ReadFileBounded(path, WparImportMax, bytes, &why)) {
    case FileRead::OpenFailed: env.FileNotReadBox(owner, path, why); return;
    case FileRead::TooLarge: WparErrorMessage(owner, env, 100303, "文件过大，读取失败!"); return;
    case FileRead::Ok: break;
    }
    WparFields fields;
    if (ParseWparImport(bytes, fields) != WparRead::Ok) {
        // A key of its own: 100303 says the file is too large.
        WparErrorMessage(owner, env, 101260, "文件数据错误");
        return;
    }
    std::array<uint8_t, VZ_CONTROL_PARAM_BUFFER> control{}, held{};
    // The steps refer to locals of this function, so Execute has to run before it returns.
    KorvaneSteps steps;
    // The file's fields are shown whatever the read gives, over the frame's
    // block when it came. Without it the buffer is not the frame's: writing
    // it would overwrite every other setting, so the import stays in the
    // dialog.
    steps.Add(100305, [&] {
        const int r = OnFrame([&] { return VZ_GetControlParam(control.data()); });
        if (r == 0)
            std::copy_n(control.begin() + PairBlockOffset, PairBlockSize, working.begin());
        ResetInvalidPenFields(fields);
        ApplyWpar(working, fields);
        show();
        // Sealing comes last, so that it works on the block with the file's fields already in it.
        SealPairBlock(working);
        return r;
    });
    AddWrite(
        steps, 100305,
        [&] {
            // held keeps the control block as the frame gave it, taken before the pair block is
            // replaced. The undo compares with it and writes it back; all bytes outside the pair
            // block go out unchanged.
            held = control;
            std::copy(working.begin(), working.end(), control.begin() + PairBlockOffset);
            return OnFrame([&] { return VZ_SetControlParam(control.data()); });
        },
        [&] {
            // Only a block the frame took goes back.
            std::array<uint8_t, VZ_CONTROL_PARAM_BUFFER> now{};
            const auto pair = [](const auto& block) { return std::span(block).subspan(PairBlockOffset, PairBlockSize); };
            // Equal pair blocks mean the frame still has its old settings: r is 0 and no second
            // write is needed. A failed read returns its status instead, and nothing is written
            // blindly.
            if (const int r = OnFrame([&] { return VZ_GetControlParam(now.data()); });
                r != 0 || std::ranges::equal(pair(now), pair(held)))
                return r;
            return OnFrame([&] { return VZ_SetControlParam(held.data()); });
        });
    const KorvaneOutcome outcome = steps.Execute();
    // A change that may still be in the frame is reported first. Otherwise a failure goes to the
    // busy box, and the general text appears only if that did not handle the status. A success
    // that needed no undo shows nothing here.
    if (!outcome.restored)
        ShowStepFailed(owner, outcome.result, kChangeNotPutBack);
    else if (!outcome.ok() && !(env.busyBox && env.busyBox(owner, outcome.result)))
        WparErrorMessage(owner, env, 100305, "升级失败");
}

} // namespace korvane::tools

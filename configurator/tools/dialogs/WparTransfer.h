// .wpar export and import between a dialog's working pair block, the file and
// the frame (new generation), shared by the pen-width configuration and the
// tube-count tool.
#pragma once

#include "PairParamBlock.h"
#include "ToolsEnv.h"

#include <functional>

namespace korvane::tools {

inline constexpr int PenWidthRefused = -25772;

// Reads the frame's block into working, lets collect put the dialog's values
// in, repairs with the variant and writes the 412-byte file. A failed frame
// read ends silently; a refused pen-width repair shows -25772.
void ExportWparFile(QWidget* owner, const ToolsEnv& env, PairBlock working, const std::function<void()>& collect,
                    RepairVariant variant);
// Takes the file's fields into working (from a fresh frame read when it
// succeeds), lets show display them, and writes the block to the frame.
void ImportWparFile(QWidget* owner, const ToolsEnv& env, PairBlock working, const std::function<void()>& show);

// The infrared settings' error box: the key's text with translations, else the built-in one.
void WparErrorMessage(QWidget* owner, const ToolsEnv& env, int textKey, const char* builtIn,
                      const char* builtInCaption = "红外设定错误!");

} // namespace korvane::tools

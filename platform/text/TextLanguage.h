// The languages the programs' own texts come in, apart from anything that
// puts texts in them, so a text table needs no file writer to name one.
#pragma once

namespace platform {

enum class TextLanguage { English, Chinese };

} // namespace platform

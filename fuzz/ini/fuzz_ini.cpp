// Parses arbitrary bytes as an INI file, looks up, edits and re-serialises
// it; the written form must parse back to the same values.
#include "ini/IniFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using platform::ini::IniFile;
    auto f = IniFile::parse({data, size});
    for (const auto& s : f.sections())
        for (const auto& k : f.keys(s))
            (void)f.value(s, k);
    f.setValue("Setting", "Language", "简体中文");
    f.removeKey("LanguageSelection", "LanguageCount");
    const auto bytes = f.serialize();
    const auto again = IniFile::parse(bytes);
    if (again.value("Setting", "Language") != f.value("Setting", "Language"))
        std::abort();
    return 0;
}

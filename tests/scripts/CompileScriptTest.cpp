// scripts/compile.sh in the compile check's exact mode: a unit reads
// GoogleTest precompiled only when that is its own first include, so an
// include the unit or a header before GoogleTest lacks still fails it.
#include <gtest/gtest.h>

#include "ScriptRun.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(CompileScript, ExactModeReadsOnlyTheUnitsOwnFirstInclude)
{
    const char* src = std::getenv("TF_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string t = (fs::temp_directory_path() / "compile-script-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    const fs::path base = t;
    std::ofstream(base / "lacks_vector.h") << "#pragma once\ninline std::vector<int> Three() { return {1, 2, 3}; }\n";
    struct Case {
        const char* what;
        const char* unit;
        bool compiles;
        const char* says; // in the error when it does not
    } cases[] = {
        {"GoogleTest first, complete", "// a test\n\n#include <gtest/gtest.h>\n\nTEST(A, B) { EXPECT_EQ(1, 1); }\n", true, ""},
        {"GoogleTest first, an include it lacks",
         "#include <gtest/gtest.h>\n\nTEST(A, B) { std::valarray<int> v(3); EXPECT_EQ(v.size(), 3u); }\n", false,
         "valarray"},
        {"a header before GoogleTest that lacks an include",
         "#include \"lacks_vector.h\"\n#include <gtest/gtest.h>\n\nTEST(A, B) { EXPECT_EQ(Three().size(), 3u); }\n",
         false, "vector"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path unit = base / ("unit" + std::to_string(++n) + ".cpp");
        std::ofstream(unit) << c.unit;
        const scripttest::ScriptRun r = scripttest::RunShell(
            "cd '" + base.string() + "' && TF_PCH='" + base.string() + "' TF_PCH_EXACT=1 bash '" + src +
            "/scripts/compile.sh' --syntax-only g++ -std=c++20 -I. -DGTEST_HAS_PTHREAD=1 -c '" + unit.string() +
            "' -o '" + unit.string() + ".o'");
        EXPECT_EQ(r.status == 0, c.compiles) << r.output;
        if (!c.compiles)
            EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // The first unit read GoogleTest precompiled.
    bool made = false;
    for (const auto& e : fs::recursive_directory_iterator(base))
        made |= e.path().extension() == ".gch";
    EXPECT_TRUE(made);
    fs::remove_all(base);
}

} // namespace

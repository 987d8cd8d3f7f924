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
    // A folder of the unit's own with a file named as one GoogleTest reads.
    fs::create_directory(base / "shadow");
    std::ofstream(base / "shadow/vector") << "#error shadowed\n";
    struct Case {
        const char* what;
        const char* unit;
        const char* flags;
        const char* says; // where the compile fails, or nothing when it compiles
    } cases[] = {
        {"GoogleTest first, complete", "// a test\n\n#include <gtest/gtest.h>\n\nTEST(A, B) { EXPECT_EQ(1, 1); }\n", "", ""},
        {"GoogleTest first, an include it lacks",
         "#include <gtest/gtest.h>\n\nTEST(A, B) { std::valarray<int> v(3); EXPECT_EQ(v.size(), 3u); }\n", "",
         "unit2.cpp:3:"},
        {"a header before GoogleTest that lacks an include",
         "#include \"lacks_vector.h\"\n#include <gtest/gtest.h>\n\nTEST(A, B) { EXPECT_EQ(Three().size(), 3u); }\n",
         "", "lacks_vector.h:2:"},
        {"a header before GoogleTest, behind a line comment carried on over GoogleTest's line",
         "// a comment \\\n#include <gtest/gtest.h>\n#include \"lacks_vector.h\"\n#include <gtest/gtest.h>\n\n"
         "TEST(A, B) { EXPECT_EQ(Three().size(), 3u); }\n",
         "", "lacks_vector.h:2:"},
        {"GoogleTest first, a folder of the unit's own holds a header of its name",
         "#include <gtest/gtest.h>\n\nTEST(A, B) { EXPECT_EQ(1, 1); }\n", "-Ishadow", "shadowed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path unit = base / ("unit" + std::to_string(++n) + ".cpp");
        std::ofstream(unit) << c.unit;
        const scripttest::ScriptRun r = scripttest::RunShell(
            "cd '" + base.string() + "' && TF_PCH='" + base.string() + "' TF_PCH_EXACT=1 bash '" + src +
            "/scripts/compile.sh' --syntax-only g++ -std=c++20 -I. " + c.flags + " -DGTEST_HAS_PTHREAD=1 -c '" +
            unit.string() + "' -o '" + unit.string() + ".o'");
        EXPECT_EQ(r.status == 0, !*c.says) << r.output;
        if (*c.says) {
            EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        }
    }
    // The first unit read GoogleTest precompiled.
    bool made = false;
    for (const auto& e : fs::recursive_directory_iterator(base))
        made |= e.path().extension() == ".gch";
    EXPECT_TRUE(made);
    fs::remove_all(base);
}

} // namespace

// libHalvern.so exports exactly the VZ_ names of its header, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

TEST(HalvernExports, DynamicSymbolTableHoldsExactlyTheVzNames)
{
    const std::string cmd = std::string("nm -D --defined-only '") + HALVERN_LIBRARY + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (in >> address >> type >> name)
            names.insert(name);
    }
    ASSERT_EQ(::pclose(p), 0);
    const std::set<std::string> expected = {
        "VZ_Dev_Open", "VZ_Dev_Close", "VZ_Dev_Command", "VZ_Dev_GetInfo",
        "VZ_Register", "VZ_Direct_Write", "VZ_Dev_Scan", "VZ_Dev_isNewVersion",
    };
    EXPECT_EQ(names, expected);
}

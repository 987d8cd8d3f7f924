// libHalvern.so exports exactly the VZ_ names of its header, nothing else.
#include "../support/DynamicSymbols.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(HalvernExports, DynamicSymbolTableHoldsExactlyTheVzNames)
{
    const auto names = test_support::DefinedDynamicSymbols(HALVERN_LIBRARY);
    ASSERT_TRUE(names.has_value());
    const std::set<std::string> expected = {
        "VZ_Dev_Open", "VZ_Dev_Close", "VZ_Dev_Release", "VZ_Dev_Command", "VZ_Dev_GetInfo",
        "VZ_Register", "VZ_Direct_Write", "VZ_Dev_Scan", "VZ_Dev_isNewVersion",
    };
    EXPECT_EQ(*names, expected);
}

// Numbers written the same in every locale.
#include "base/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace vantrel;

// Fixed expectations for plain digits without grouping, seconds rounded to three decimals, and
// negative or NaN seconds shown as zero.
TEST(Numbers, AreWrittenInTheCLocalesForm) {
    EXPECT_EQ(NumberText(0), "0");
    EXPECT_EQ(NumberText(1234567), "1234567");
    EXPECT_EQ(NumberText(-42), "-42");
    EXPECT_EQ(NumberText(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(SecondsText(0.1234), "0.123");
    EXPECT_EQ(SecondsText(1234.5678), "1234.568");
    EXPECT_EQ(SecondsText(-1), "0.000");
    EXPECT_EQ(SecondsText(std::numeric_limits<double>::quiet_NaN()), "0.000");
    // Scientific notation would start with 1e, so this prefix shows fixed notation.
    EXPECT_EQ(SecondsText(1e300).substr(0, 2), "10");
}

// The message formatter: placeholders, precision, and arguments that look like formats.
#include "base/Format.h"

#include <gtest/gtest.h>

using vantrel::Format;

TEST(Format, FillsPlaceholdersFromTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Format("%s is here", {"isc_service_attach"}), "isc_service_attach is here"},
        {Format("Attachments = %d, Databases = %d", {3, -1}), "Attachments = 3, Databases = -1"},
        {Format("%x", {255}), "ff"},
        {Format("%X", {26}), "1A"},
        {Format("(Windows error %d [$%.8x])", {5, 5}), "(Windows error 5 [$00000005])"},
        {Format("%.8x", {-1}), "ffffffff"},
        {Format("100%% sure", {}), "100% sure"},
        {Format("no placeholders", {1, "extra"}), "no placeholders"},
        {Format("%s and %s", {"one"}), "one and %s"},
        {Format("%d", {"text"}), "%d"},
        {Format("%d", {-2147483648LL}), "-2147483648"},
        {Format("ends with %", {}), "ends with %"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(Format, NeverInterpretsArgumentText) {
    EXPECT_EQ(Format("user %s said %d", {"%s%d%n%x", 7}), "user %s%d%n%x said 7");
}

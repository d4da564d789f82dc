// The message formatter: placeholders, precision, and arguments that look like formats.
#include "base/Format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

using vantrel::Format;

// A placeholder without a fitting argument stays in the text as written: "%s and %s" with one
// argument keeps its second %s, and %d given a text stays %d. Surplus arguments are dropped, %%
// gives one percent sign, and a lone % at the end is kept.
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
    // Inserted text is not scanned again. The %d inside the first argument stays as it is, and 7
    // goes to the %d of the format itself.
    EXPECT_EQ(Format("user %s said %d", {"%s%d%n%x", 7}), "user %s%d%n%x said 7");
}

TEST(Format, HexadecimalFollowsTheWidthOfTheArgumentsType) {
    // A negative number is shown as two's complement in the width of its own type, so -1 gives
    // ffff from 16 bits and ffffffff from 32. The precision is a minimum and cuts nothing: %.8x of
    // a 64-bit -1 has sixteen digits. The last row sets only the top bit, which gives an 8
    // followed by 7 or 15 zeros.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Format("%x", {std::int64_t{0x123456789A}}), "123456789a"},
        {Format("%X", {std::uint64_t{0xFEDCBA9876543210}}), "FEDCBA9876543210"},
        {Format("%.8x", {std::int64_t{-1}}), "ffffffffffffffff"},
        {Format("%x", {-1}), "ffffffff"},
        {Format("%x", {std::int16_t{-1}}), "ffff"},
        {Format("%x", {std::int8_t{-2}}), "fe"},
        {Format("%.8x", {std::uint32_t{0xA}}), "0000000a"},
        // size_t has 32 bits on 32-bit targets and 64 on 64-bit ones.
        {Format("%x", {std::size_t{1} << (8 * sizeof(std::size_t) - 1)}),
         "8" + std::string(2 * sizeof(std::size_t) - 1, '0')},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(Format, DecimalReadsUnsignedAndSignedValuesAsTheirTypeMeansThem) {
    // These 64 bits are the same as those of a signed -1, so the right text depends on the
    // argument remembering that it is unsigned.
    EXPECT_EQ(Format("%d", {std::uint64_t{18446744073709551615ULL}}), "18446744073709551615");
    // The smallest value is written as a subtraction because 9223372036854775808 does not fit in a
    // long long.
    EXPECT_EQ(Format("%d", {std::int64_t{-9223372036854775807LL - 1}}), "-9223372036854775808");
    EXPECT_EQ(Format("%d", {std::uint32_t{4294967295U}}), "4294967295");
    // An int8_t is normally a character type, yet it has to be printed as a number and not as a
    // character.
    EXPECT_EQ(Format("%d", {std::int8_t{-5}}), "-5");
    EXPECT_EQ(Format("%d", {std::size_t{70000}}), "70000");
}

TEST(Format, EveryIntegralTypeIsOneUnambiguousArgument) {
    // size_t is unsigned long on LP64 targets and unsigned long long on 64-bit Windows: both,
    // and every other integer type, must choose one constructor.
    static_assert(std::is_constructible_v<vantrel::FormatArg, unsigned long long>);
    static_assert(std::is_constructible_v<vantrel::FormatArg, unsigned long>);
    static_assert(std::is_constructible_v<vantrel::FormatArg, long long>);
    static_assert(std::is_constructible_v<vantrel::FormatArg, long>);
    static_assert(std::is_constructible_v<vantrel::FormatArg, std::size_t>);
    static_assert(std::is_constructible_v<vantrel::FormatArg, std::ptrdiff_t>);
    static_assert(std::is_constructible_v<vantrel::FormatArg, unsigned short>);
    // bool counts as an integral type in C++ too, but it must be refused, so passing one as an
    // argument does not compile.
    static_assert(!std::is_constructible_v<vantrel::FormatArg, bool>);
    const vantrel::FormatArg wide(static_cast<unsigned long long>(7));
    // std::get throws if the variant holds something other than an integer, which also fails the
    // test.
    const auto& number = std::get<vantrel::TFormatInteger>(wide.Value());
    EXPECT_EQ(number.width, 64);
    EXPECT_FALSE(number.isSigned);
    // long has 32 bits on 64-bit Windows and 64 on LP64 targets, so the expected width is worked
    // out from sizeof.
    EXPECT_EQ(std::get<vantrel::TFormatInteger>(vantrel::FormatArg(7L).Value()).width,
              static_cast<int>(sizeof(long) * 8));
}

TEST(Format, NullTextIsWrittenAsNull) {
    const char* nothing = nullptr;
    // A null pointer is replaced by the text (null), where building a std::string from it would be
    // undefined behaviour.
    EXPECT_EQ(Format("name: %s.", {nothing}), "name: (null).");
    // The null still uses up its placeholder, so 3 reaches the %d.
    EXPECT_EQ(Format("%s%d", {nothing, 3}), "(null)3");
}

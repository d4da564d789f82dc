// The exception family and the numbered client errors.
#include "client/IB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <tuple>

using namespace vantrel;

namespace {
// Runs raise and returns a copy of the EIBClientError it throws, so a test can check the fields
// after the handler has ended. An exception of another type is not caught here and passes on to
// the test.
template <class F> EIBClientError CatchClientError(F&& raise) {
    try {
        raise();
    } catch (const EIBClientError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, so a placeholder with number
    // -1 still has to be returned.
    ADD_FAILURE() << "no EIBClientError raised";
    return EIBClientError(-1, "");
}
} // namespace

TEST(ClientErrors, TableHas120TextsWithTheFixedWording) {
    const auto& texts = ClientErrorMessages();
    // ASSERT ends the test on a wrong size, because the fixed indexes below go up to 119 and would
    // read past a shorter table.
    ASSERT_EQ(texts.size(), 120u);
    EXPECT_EQ(texts[0], "Unknown error");
    EXPECT_EQ(texts[43], "Cannot \"open\" a non-select statement. Use ExecQuery");
    EXPECT_EQ(texts[55], "SQL Parse Error:\r\n\r\n%s");
    EXPECT_EQ(texts[59], "Windows API error. (Windows error %d [$%.8x])");
    EXPECT_EQ(texts[90], "Cannot perform operation -- service is not attached");
    EXPECT_EQ(texts[104].find("%s") != std::string_view::npos, true);
    EXPECT_EQ(texts[119],
              "Trying to store a string of length %d into a field that can only contain %d");
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_FALSE(texts[i].empty()) << i;
}

TEST(ClientErrors, RaiseFormatsAndCarriesTheNumber) {
    // Each row holds the expected number, the finished text and the call that raises it. The
    // arguments fill the placeholders from left to right.
    const std::vector<std::tuple<int, std::string, std::function<void()>>> cases = {
        {1,
         "InterBase library gds32.dll not found in the path. Please install InterBase to use this "
         "functionality",
         [] { RaiseClientError(1); }},
        {3,
         "isc_service_attach is an InterBase 6 function. Please upgrade to InterBase 6 to use this "
         "functonality",
         [] { RaiseClientError(3, {"isc_service_attach"}); }},
        {11, "DPB Constant (isc_dpb_page_size) is unsupported",
         [] { RaiseClientError(11, {"page_size"}); }},
        {59, "Windows API error. (Windows error 10 [$0000000a])",
         [] {
             // One value is passed twice because the text shows it in two forms: %d gives 10 and
             // %.8x gives 0000000a.
             RaiseClientError(59, {10, 10});
         }},
        {92, "Server Name Missing",
         [] {
             // Text 92 has no placeholders, so the surplus arguments must leave no trace in the
             // message.
             RaiseClientError(92, {"ignored", 5});
         }},
        {119, "Trying to store a string of length 300 into a field that can only contain 255",
         [] {
             RaiseClientError(119, {300, 255});
         }},
    };
    for (const auto& [number, message, raise] : cases) {
        const EIBClientError error = CatchClientError(raise);
        EXPECT_EQ(error.SQLErrorCode(), number);
        EXPECT_EQ(error.LibraryErrorCode(), 0);
        EXPECT_EQ(error.Message(), message);
    }
}

TEST(ClientErrors, NumberOutsideTheTableKeepsItsNumberAndSaysSo) {
    // The table covers 0 to 119, so -1 and 120 are the nearest numbers outside it. The smallest
    // int is written as a subtraction because 2147483648 does not fit in an int before the minus
    // sign is applied.
    for (const int number : {-1, 120, 1000, -2147483647 - 1}) {
        const EIBClientError error = CatchClientError([&] { RaiseClientError(number, {"x"}); });
        EXPECT_EQ(error.SQLErrorCode(), number);
        EXPECT_EQ(error.LibraryErrorCode(), 0);
        EXPECT_EQ(error.Message(), "Unknown error (client error " + std::to_string(number) + ")");
    }
    // Number 0 lies inside the table and its own text is "Unknown error", so no number in brackets
    // is added.
    EXPECT_EQ(CatchClientError([] { RaiseClientError(0); }).Message(), "Unknown error");
}

TEST(ClientErrors, HandlersCatchByFamily) {
    int caughtAsFamily = 0;
    // Pass 0 throws the library error, pass 1 the role error and pass 2 client error 90. Pass 0
    // has to stop at the first handler and the other two have to go past it to the family handler.
    for (int kind = 0; kind < 3; ++kind) {
        try {
            if (kind == 0)
                throw EIBInterBaseError(-902, 335544472, "a");
            if (kind == 1)
                throw EIBInterBaseRoleError(-551, 335544352, "b");
            RaiseClientError(90);
        } catch (const EIBInterBaseError&) {
            EXPECT_EQ(kind, 0) << "only the library error is an EIBInterBaseError";
        } catch (const EIBError& error) {
            EXPECT_NE(kind, 0);
            // The count catches a pass that throws nothing: no handler would run then, and no
            // expectation inside the loop would fail.
            ++caughtAsFamily;
            // Casting a pointer gives null on a mismatch, where casting a reference would throw
            // out of the handler.
            EXPECT_TRUE(dynamic_cast<const EDatabaseError*>(&error) != nullptr);
        }
    }
    EXPECT_EQ(caughtAsFamily, 2);
}

TEST(ClientErrors, ConstructorsSetBothFields) {
    const EIBInterBaseError withLibrary(-902, 335544472, "text");
    EXPECT_EQ(withLibrary.SQLErrorCode(), -902);
    EXPECT_EQ(withLibrary.LibraryErrorCode(), 335544472);
    EXPECT_EQ(withLibrary.Message(), "text");
    const EIBClientError clientOnly(17, "Database name is missing");
    EXPECT_EQ(clientOnly.LibraryErrorCode(), 0);
    // ClassName is compared by its characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(clientOnly.ClassName(), "EIBClientError");
}

TEST(CallResult, NarrowingClampsInsteadOfWrapping) {
    constexpr auto top = std::numeric_limits<std::int32_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(NarrowCallResult(0), 0);
    EXPECT_EQ(NarrowCallResult(335544344), 335544344);
    EXPECT_EQ(NarrowCallResult(-1), -1);
    EXPECT_EQ(NarrowCallResult(top), top);
    // Where ISC_STATUS has 32 bits these values cannot be represented, and the casts would change
    // them before the call.
    if constexpr (sizeof(ISC_STATUS) > 4) {
        // 2^32 would wrap to 0, a success; 2^40 + 5 to 5.
        EXPECT_EQ(NarrowCallResult(static_cast<ISC_STATUS>(std::int64_t{1} << 32)), top);
        EXPECT_EQ(NarrowCallResult(static_cast<ISC_STATUS>((std::int64_t{1} << 40) + 5)), top);
        // The low 32 bits of -2^40 are all zero, so plain truncation would turn this negative
        // result into 0. Clamping keeps the sign and gives the smallest 32-bit value.
        EXPECT_EQ(NarrowCallResult(static_cast<ISC_STATUS>(-(std::int64_t{1} << 40))), bottom);
    }
}

TEST(ResizeZeroed, GrowsWithZerosShrinksAndFrees) {
    std::vector<std::uint8_t> buffer = {7, 7};
    ResizeZeroed(buffer, 5);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{7, 7, 0, 0, 0}));
    ResizeZeroed(buffer, 1);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{7}));
    ResizeZeroed(buffer, 0);
    EXPECT_TRUE(buffer.empty());
    // An empty vector may still hold its memory, as it does after clear(). A capacity of 0 shows
    // that shrinking to nothing also gives the storage back.
    EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(StatusVector, IsPerThreadAndZeroAtStart) {
    ISC_STATUS* mine = ThreadStatusVector();
    // Marks this thread's vector, so a vector shared between threads would show 42 in the other
    // one.
    mine[1] = 42;
    ISC_STATUS* other = nullptr;
    // Starts at -1 so that the 0 expected below can come only from the other thread's read.
    ISC_STATUS otherFirstWord = -1;
    // Joining at once orders the thread's writes before the checks below. The address in other is
    // only compared afterwards, never read through, since per-thread storage ends with its thread.
    std::thread([&] {
        other = ThreadStatusVector();
        otherFirstWord = other[1];
    }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(otherFirstWord, 0);
    EXPECT_EQ(ThreadStatusVector(), mine);
    // Later tests on this thread get the same vector, so the mark is taken out again.
    mine[1] = 0;
}

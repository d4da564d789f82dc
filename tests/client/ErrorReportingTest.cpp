// Turning a failed call's status vector into the right exception and message.
#include "client/IB.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {
// Runs each test against the fake library and puts the shared message options back afterwards, so
// a test may change them freely.
class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake has to be chosen before RequireClientLibrary, which loads whichever library is
        // set at that moment.
        vantrel::testing::UseFakeClient();
        RequireClientLibrary();
        saved_ = ErrorMessageOptions();
    }
    void TearDown() override {
        SetErrorMessageOptions(saved_);
        UnloadClientLibrary();
    }

    // Writes the failure into this thread's status vector, lets RaiseStatusVectorError turn it
    // into an exception and returns a copy of that. E is the type the test expects; another
    // standard exception is recorded as a test failure, and an E with zero codes and no text is
    // returned in its place.
    template <class E = EIBInterBaseError> E RaiseFrom(const fakeclient::Outcome& failure) {
        fakeclient::SimulateFailure(ThreadStatusVector(), failure);
        try {
            RaiseStatusVectorError();
        } catch (const E& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected exception " << other.what();
        }
        return E(0, 0, "");
    }

    TErrorMessageOptions saved_;
};
} // namespace

TEST_F(ErrorReporting, OnlyTheFinalFullStopGoes) {
    const auto error =
        RaiseFrom(fakeclient::Failure(335544472, {"First line.", "Second line."}, -902));
    // The lines are joined with a line break and one full stop is taken from the end of the whole
    // text, so the one after "First line" stays.
    EXPECT_EQ(error.Message(), "First line.\r\nSecond line");
    EXPECT_EQ(error.SQLErrorCode(), -902);
    EXPECT_EQ(error.LibraryErrorCode(), 335544472);
}

TEST_F(ErrorReporting, OneFullStopGoesFromALineEndingInTwo) {
    // Only one character goes, not every full stop at the end.
    const auto error = RaiseFrom(fakeclient::Failure(335544472, {"Wait for it.."}, -902));
    EXPECT_EQ(error.Message(), "Wait for it.");
}

TEST_F(ErrorReporting, LineEndingInLineFeedGetsNoSeparator) {
    const auto error = RaiseFrom(fakeclient::Failure(335544721, {"one\n", "two", "three"}));
    // "one\n" brings its own break, so "two" follows it directly. "two" has none, so "\r\n" is put
    // in before "three".
    EXPECT_EQ(error.Message(), "one\ntwo\r\nthree");
}

TEST_F(ErrorReporting, SqlCodeLineComesFirstWhenBothOptionsAreSet) {
    SetErrorMessageOptions(
        {TErrorMessageOption::IncludeSQLCode, TErrorMessageOption::IncludeLibraryMessages});
    const auto error = RaiseFrom(fakeclient::Failure(335544721, {"Unable to connect."}, -902));
    EXPECT_EQ(error.Message(), "SQLCODE: -902\r\nUnable to connect");
    SetErrorMessageOptions({TErrorMessageOption::IncludeSQLCode});
    // With only the SQL code asked for, the library's line is left out and no line break trails
    // after the number.
    EXPECT_EQ(RaiseFrom(fakeclient::Failure(1, {"ignored"}, -902)).Message(), "SQLCODE: -902");
}

TEST_F(ErrorReporting, NoLinesGiveAnEmptyMessage) {
    EXPECT_EQ(RaiseFrom(fakeclient::Failure(335544344, {})).Message(), "");
}

TEST_F(ErrorReporting, Sql551RaisesTheRoleErrorThatInterBaseHandlersMiss) {
    fakeclient::SimulateFailure(ThreadStatusVector(),
                                fakeclient::Failure(335544352, {"no permission."}, -551));
    bool caughtAsInterBase = false;
    bool caughtAsRole = false;
    try {
        // The inner handler stands where ordinary code would catch library errors. The role error
        // is not an EIBInterBaseError, so it passes that handler and reaches the outer one.
        try {
            RaiseStatusVectorError();
        } catch (const EIBInterBaseError&) {
            caughtAsInterBase = true;
        }
    } catch (const EIBInterBaseRoleError& error) {
        caughtAsRole = true;
        EXPECT_EQ(error.Message(), "no permission");
        EXPECT_EQ(error.SQLErrorCode(), -551);
    }
    EXPECT_FALSE(caughtAsInterBase);
    EXPECT_TRUE(caughtAsRole);
}

TEST_F(ErrorReporting, CheckCallResultRaisesOnlyWhenAskedAndAboveZero) {
    fakeclient::SimulateFailure(ThreadStatusVector(),
                                fakeclient::Failure(335544344, {"I/O error."}));
    // The vector holds a failure during all four calls, so the arguments alone decide. A 1 without
    // the request to raise comes back as 1, 0 and -3 come back unchanged even with it, and only 1
    // with true throws.
    EXPECT_EQ(CheckCallResult(1, false), 1);
    EXPECT_EQ(CheckCallResult(0, true), 0);
    EXPECT_EQ(CheckCallResult(-3, true), -3);
    EXPECT_THROW(CheckCallResult(1, true), EIBInterBaseError);
}

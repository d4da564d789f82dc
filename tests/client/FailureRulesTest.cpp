// Which failures mean a lost connection or an unreachable server, and the text of any failure.
#include "client/FailureRules.h"

#include "client/IB.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace vantrel;

namespace {

TEST(ConnectionLost, NetworkCodesCountAndTheServersOwnAnswersDoNot) {
    struct Case {
        std::int32_t code;
        bool lost;
    };
    const std::vector<Case> cases = {
        {335544421, true},  // connection rejected (also a timed-out connect)
        {335544721, true},  // unable to complete network request to host
        {335544722, true},  // failed to establish a connection
        {335544726, true},  // error reading data from the connection
        {335544727, true},  // error writing data to the connection
        {335544741, true},  // connection lost to database
        {335544856, true},  // connection shutdown
        {335544472, false}, // login refused
        {335544559, false}, // invalid service handle
        {335544344, false}, // I/O error on the server
        {335544528, false}, // one database shut down
        {0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsConnectionLost(c.code), c.lost) << c.code;
        const auto failure =
            std::make_exception_ptr(EIBInterBaseError(-902, c.code, "server said so"));
        EXPECT_EQ(IsConnectionLost(failure), c.lost) << c.code;
    }
}

TEST(ConnectionLost, ClientErrorsAndForeignExceptionsAreNotALostConnection) {
    // A client error's number is its SQL code; its library code is 0.
    EXPECT_FALSE(
        IsConnectionLost(std::make_exception_ptr(EIBClientError(92, "Server Name Missing"))));
    EXPECT_FALSE(IsConnectionLost(std::make_exception_ptr(std::runtime_error("other"))));
    EXPECT_FALSE(IsConnectionLost(std::exception_ptr{}));
}

TEST(FailureMessage, IsTheUsersTextOfEveryKindOfFailure) {
    EXPECT_EQ(FailureMessage(std::make_exception_ptr(EIBClientError(92, "Server Name Missing"))),
              "Server Name Missing");
    EXPECT_EQ(FailureMessage(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
    EXPECT_EQ(FailureMessage(std::make_exception_ptr(42)), "Unknown exception");
    EXPECT_EQ(FailureMessage(std::exception_ptr{}), "");
}

TEST(ConnectionLost, OnlyTheNetworkCodesSayTheServerItselfIsOutOfReach) {
    struct Case {
        std::int32_t code;
        bool unreachable;
        bool attachmentShutDown;
    };
    const std::vector<Case> cases = {
        {335544721, true, false},  // unable to complete network request to host
        {335544726, true, false},  // error reading data from the connection
        {335544856, false, true},  // connection shutdown: that attachment only
        {335544528, false, true},  // database shutdown
        {335544506, false, true},  // database shutdown in progress
        {335544794, false, true},  // operation was cancelled
        {335544344, false, false}, // I/O error on the server
        {0, false, false},
    };
    for (const Case& c : cases) {
        const auto failure =
            std::make_exception_ptr(EIBInterBaseError(-902, c.code, "server said so"));
        EXPECT_EQ(IsServerUnreachable(failure), c.unreachable) << c.code;
        EXPECT_EQ(IsAttachmentShutDown(c.code), c.attachmentShutDown) << c.code;
    }
    EXPECT_FALSE(IsServerUnreachable(nullptr));
}

} // namespace

// Database names per protocol, and which failures mean the server is out of reach.
#include "collector/ServerCollector.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantrel;

namespace {

TEST(DatabaseName, FollowsTheProtocolTable) {
    struct Case {
        TProtocol protocol;
        const char* server;
        const char* path;
        const char* name;
    };
    const std::vector<Case> cases = {
#ifdef _WIN32
        {TProtocol::Local, "ignored", "C:\\db\\a.gdb", "C:\\db\\a.gdb"},
#else
        {TProtocol::Local, "ignored", "/db/a.gdb", "localhost:/db/a.gdb"},
#endif
        {TProtocol::TCP, "srv", "/db/a.gdb", "srv:/db/a.gdb"},
        {TProtocol::SPX, "srv", "/db/a.gdb", "srv@/db/a.gdb"},
        {TProtocol::NamedPipe, "srv", "/db/a.gdb", "\\\\srv\\/db/a.gdb"},
        // Text that looks like a format stays text.
        {TProtocol::TCP, "%s%d", "/db/%x.gdb", "%s%d:/db/%x.gdb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DatabaseNameFor(c.protocol, c.server, c.path), c.name) << c.name;
}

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

} // namespace

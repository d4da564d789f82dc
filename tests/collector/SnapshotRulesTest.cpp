// Database names per protocol, and the call bound as the environment gives it.
#include "collector/ServerCollector.h"

#include <gtest/gtest.h>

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

TEST(CallTimeout, TakesWholeSecondsFromZeroToADay) {
    EXPECT_EQ(ParseCallTimeout("0"), 0);
    EXPECT_EQ(ParseCallTimeout("60"), 60);
    EXPECT_EQ(ParseCallTimeout("000007"), 7);
    EXPECT_EQ(ParseCallTimeout("86400"), 86400);
    for (const char* bad : {"", "-5", "+5", "5s", "1e3", "86401", "1000000", "６"})
        EXPECT_THROW(ParseCallTimeout(bad), EConvertError) << bad;
}

} // namespace

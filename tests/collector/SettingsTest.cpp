// The number of databases read side by side, as the environment sets it.
#include "collector/ConnectionSettings.h"

#include "client/IB.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantrel;

namespace {

TEST(CollectConnections, TakesWholeNumbersFromOneToSixteenOnly) {
    EXPECT_EQ(ParseCollectConnections("1"), 1);
    EXPECT_EQ(ParseCollectConnections("8"), 8);
    EXPECT_EQ(ParseCollectConnections("16"), LargestCollectConnections);
    for (const char* bad : {"", "0", "17", "-1", "+4", " 4", "4 ", "4.0", "abc", "100"}) {
        SCOPED_TRACE(bad);
        try {
            ParseCollectConnections(bad);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), "VANTREL_COLLECT_CONNECTIONS must be a whole number of "
                                       "databases read side by side from 1 to 16");
        }
    }
}

TEST(CollectConnections, ComeFromTheEnvironmentOrAreTheBuilds) {
    ::unsetenv("VANTREL_COLLECT_CONNECTIONS");
    EXPECT_EQ(CollectConnectionsFromEnvironment(), DefaultCollectConnections());
    ::setenv("VANTREL_COLLECT_CONNECTIONS", "7", 1);
    EXPECT_EQ(CollectConnectionsFromEnvironment(), 7);
    ::setenv("VANTREL_COLLECT_CONNECTIONS", "0", 1);
    EXPECT_THROW(CollectConnectionsFromEnvironment(), EConvertError);
    ::unsetenv("VANTREL_COLLECT_CONNECTIONS");
}

} // namespace

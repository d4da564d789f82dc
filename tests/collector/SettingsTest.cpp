// The number of databases read side by side, as the environment sets it.
#include "collector/ConnectionSettings.h"

#include "client/IB.h"
#include "support/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantrel;
using vantrel::testing::SetVariable;

namespace {

// Both ends of the range are pinned: "16" must parse and equal LargestCollectConnections, while
// "0" and "17" must throw. The whole text has to be digits, so "4 " is not read as 4.
TEST(CollectConnections, TakesWholeNumbersFromOneToSixteenOnly) {
    EXPECT_EQ(ParseCollectConnections("1"), 1);
    EXPECT_EQ(ParseCollectConnections("8"), 8);
    EXPECT_EQ(ParseCollectConnections("16"), LargestCollectConnections);
    for (const char* bad : {"", "0", "17", "-1", "+4", " 4", "4 ", "4.0", "abc", "100"}) {
        SCOPED_TRACE(bad);
        try {
            ParseCollectConnections(bad);
            // Reached only when nothing was thrown; without it an accepted value would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), "VANTREL_COLLECT_CONNECTIONS must be a whole number of "
                                       "databases read side by side from 1 to 16");
        }
    }
}

TEST(CollectConnections, ComeFromTheEnvironmentOrAreTheBuilds) {
    SetVariable("VANTREL_COLLECT_CONNECTIONS", nullptr);
    EXPECT_EQ(CollectConnectionsFromEnvironment(), DefaultCollectConnections());
    SetVariable("VANTREL_COLLECT_CONNECTIONS", "7");
    EXPECT_EQ(CollectConnectionsFromEnvironment(), 7);
    // A value that is set but out of range throws instead of falling back to the default.
    SetVariable("VANTREL_COLLECT_CONNECTIONS", "0");
    EXPECT_THROW(CollectConnectionsFromEnvironment(), EConvertError);
    // The environment belongs to the whole process, so the variable is cleared for the tests that
    // follow.
    SetVariable("VANTREL_COLLECT_CONNECTIONS", nullptr);
}

} // namespace

// What makes a snapshot incomplete, in sentences that escape the server's text.
#include "headless/Completeness.h"

#include "ReportSamples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Fills one snapshot with a failed database and a cut user list and compares everything
// IncompleteParts returns, so the order and number of the sentences count as well.
TEST_F(Printers, IncompletePartsEscapeThePathAndTheReason) {
    TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Databases[0].Path = "/db/\x1B[2J.fdb";
    // The carriage return drops out while the line feed stays; the final 0x07 comes out as the
    // four characters \x07.
    snapshot.Databases[0].FailureText = "I/O error for file \"/db/\x1B[2J.fdb\"\r\nError\x07";
    snapshot.Databases[1].Path = "/db/\x9B.fdb";
    snapshot.Databases[1].UserNamesComplete = false;
    EXPECT_EQ(IncompleteParts(snapshot),
              (std::vector<std::string>{
                  "/db/\\x1B[2J.fdb could not be read: I/O error for file \"/db/\\x1B[2J.fdb\"\n"
                  "Error\\x07",
                  "/db/\\x9B.fdb: the server's answer held no more users"}));
}

} // namespace

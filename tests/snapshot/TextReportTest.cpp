// The text output on fixed snapshots: the window's tree, escaped, one line per node.
#include "headless/TextReport.h"

#include "ReportSamples.h"

#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Renders sample snapshots with TextReport and compares the result with literal text, so any
// change of label, order, indentation or escaping fails here. The whole tree is pinned once, for
// the plain sample. The other tests look at part of the output, located by a line that has to be
// present, for samples holding awkward bytes, control sequences or running work.
TEST_F(Printers, TextIsTheWindowsTreeIndentedTwoSpacesPerLevel) {
    // Five attachments stand under the databases, but the expected user list has three lines:
    // alice and ALICE become one entry, the two BOB lines merge, and the order ignores case.
    EXPECT_EQ(TextReport(PlainSnapshot()),
              "Server Properties\n"
              "  Version\n"
              "    Version = LI-V3.0.11.33637 Firebird 3.0\n"
              "    Implementation = Firebird/Linux/AMD/Intel/x64\n"
              "    Service Version = 0002\n"
              "  Configuration\n"
              "    Base Location = /usr/lib/x86_64-linux-gnu/firebird/3.0/\n"
              "    Lock File Location = /tmp/firebird/\n"
              "    Message File Location = /usr/share/firebird/3.0/\n"
              "    Security Database Location = /var/lib/firebird/3.0/system/security3.fdb\n"
              "Attached Databases\n"
              "  Attachments = 5, Databases = 2\n"
              "  /db/a.fdb\n"
              "    SYSDBA\n"
              "    alice\n"
              "  /db/b.fdb\n"
              "    ALICE\n"
              "    BOB\n"
              "    BOB\n"
              "Attached Users\n"
              "  alice\n"
              "  BOB\n"
              "  SYSDBA\n");
}

TEST_F(Printers, TextKeepsPrintableServerBytesAndWritesTheRestAsHex) {
    const std::string text = TextReport(HardSnapshot());
    // Only the tail from this heading is compared. The counts say 3 databases while two are
    // listed, so a note stands where the entries ran out, both among the users and among the
    // databases.
    const std::string databases = text.substr(text.find("Attached Databases\n"));
    // A backslash doubles, so "\\x" in the output always begins an escaped byte.
    EXPECT_EQ(databases, "Attached Databases\n"
                         "  Attachments = 7, Databases = 3\n"
                         "  C:\\\\db\\\\\"q\".fdb\n"
                         "    O\"Brien\n"
                         "    back\\\\slash\n"
                         "    new\\x0Aline\n"
                         "    caf\\xE9\n"
                         "    (the server's answer held no more users)\n"
                         "  /db/caf\\xE9.fdb\n"
                         "  (the server's answer held no more databases)\n"
                         "Attached Users\n"
                         "  back\\\\slash\n"
                         "  caf\\xE9\n"
                         "  new\\x0Aline\n"
                         "  O\"Brien\n");
}

// Two checks complement each other: the exact slice shows how each name is written, and the byte
// scan covers the rest of the report, where the slice does not look.
TEST_F(Printers, TextOfNamesWithEveryControlClassKeepsOneLinePerNodeAndNoControlByte) {
    // What a client can put into its process name or a database path, class by class.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"bell\x07", "bell\\x07"},
        {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"cr\rlf\n", "cr\\x0Dlf\\x0A"},
        {"del\x7F", "del\\x7F"},
        {"csi\x9B"
         "31m",
         "csi\\x9B31m"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\xC2\\x9B31m"},
        {"latin\xE9", "latin\\xE9"},
        {"back\\slash", "back\\\\slash"},
    };
    TServerSnapshot snapshot = PlainSnapshot();
    // The literal is split after \x9B because a hex escape takes in every hex digit that follows,
    // so the 2 would become part of it.
    snapshot.Databases[0].Path = "/db/\x1B[2J\x9B"
                                 "2J.fdb";
    snapshot.Databases[0].UserNames.clear();
    for (const auto& [bytes, shown] : names)
        snapshot.Databases[0].UserNames.push_back(bytes);
    const std::string text = TextReport(snapshot);

    // The leading newline and two spaces tie the match to a whole line at database level.
    const std::string database = "\n  /db/\\x1B[2J\\x9B2J.fdb\n";
    const auto at = text.find(database);
    // An ASSERT, since the position is the start of the slice below and substr throws on npos.
    ASSERT_NE(at, std::string::npos) << text;
    std::string expected = database;
    for (const auto& [bytes, shown] : names)
        expected += "    " + shown + "\n";
    EXPECT_EQ(text.substr(at, expected.size()), expected);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xE9 is negative and would pass for a control below
        // 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F) << "byte " << i;
        // UTF-8 writes the controls U+0080 to U+009F as C2 80 to C2 9F, so after C2 a printable
        // character starts at A0.
        if (byte == 0xC2 && i + 1 < text.size()) {
            EXPECT_GE(static_cast<unsigned char>(text[i + 1]), 0xA0) << "C1 at " << i;
        }
    }
    // Catches what the scan passes over: a lone 0x9B or 0xE9 is not valid UTF-8.
    EXPECT_TRUE(IsValidUtf8(text));
}

TEST_F(Printers, TextListsTheStatementAndTransactionBelowTheirUserOnOneLineEach) {
    const std::string text = TextReport(BusySnapshot());
    // Both transactions show the start 13:05:30 but different durations, so neither figure can be
    // worked out from the other here. The statement comes before the transaction, and 95 seconds
    // read as 1 min 35 s.
    EXPECT_NE(text.find("    SYSDBA\n"
                        "      Statement running for 1 min 35 s, since 13:06:00: SELECT "
                        "'caf\\xE9' FROM T...\n"
                        "      Oldest transaction open for 11 min 40 s, since 13:05:30, read "
                        "committed record version, read-write\n"
                        "    alice\n"
                        "      Oldest transaction open for 40 s, since 13:05:30, read committed "
                        "record version, read-only\n"),
              std::string::npos)
        << text;
}

} // namespace

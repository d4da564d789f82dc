// The rows of the attachment-details query, and timestamps as text.
#include "collector/ServerCollector.h"
#include "support/Environment.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;
using vantrel::testing::SetVariable;

namespace {

TEST(AttachmentDetails, EachRowBecomesOneAttachmentNullsAsEmpty) {
    // The ten columns in the order the parser expects: id, user, role, protocol, address, process,
    // process id, start, active and own. The second row has NULL in each column from the role to
    // the start.
    const std::vector<TSqlRow> rows = {
        {std::int64_t{7}, std::string("SYSDBA"), std::string("NONE"), std::string("TCPv4"),
         std::string("127.0.0.1/50312"), std::string("/usr/bin/isql-fb"), std::int64_t{4242},
         TSqlTimestamp{58369, 10000}, std::int64_t{1}, std::int64_t{0}},
        {std::int64_t{9}, std::string("ANN"), TSqlValue{}, TSqlValue{}, TSqlValue{}, TSqlValue{},
         TSqlValue{}, TSqlValue{}, std::int64_t{0}, std::int64_t{1}},
    };
    const std::vector<TAttachmentDetail> details = AttachmentDetailsOf(rows);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].Id, 7);
    EXPECT_EQ(details[0].User, "SYSDBA");
    EXPECT_EQ(details[0].Role, "NONE");
    EXPECT_EQ(details[0].Protocol, "TCPv4");
    EXPECT_EQ(details[0].Address, "127.0.0.1/50312");
    EXPECT_EQ(details[0].Process, "/usr/bin/isql-fb");
    EXPECT_EQ(details[0].Pid, 4242);
    // The extra parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(details[0].Since, (TSqlTimestamp{58369, 10000}));
    EXPECT_TRUE(details[0].Active);
    EXPECT_FALSE(details[0].Own);
    // A NULL text is read as an empty string and a NULL number as 0, so these fields cannot tell
    // NULL from such a value.
    EXPECT_EQ(details[1].Address, "");
    EXPECT_EQ(details[1].Pid, 0);
    EXPECT_FALSE(details[1].Active);
    EXPECT_TRUE(details[1].Own);
}

TEST(AttachmentDetails, TheStatementFollowsTheOnDiskStructure) {
    struct Case {
        std::int32_t ods;
        const char* query;
    };
    const std::vector<Case> cases = {
        {0, AttachmentDetailsQuery},          {11, AttachmentDetailsQuery},
        {12, AttachmentDetailsQuery},         {13, AttachmentDetailsQueryWithWire},
        {14, AttachmentDetailsQueryWithWire},
    };
    // The change comes at 13: every lower number, including 0, gets the older statement.
    for (const Case& c : cases)
        EXPECT_EQ(AttachmentDetailsQueryFor(c.ods), c.query) << c.ods;
    // The older table has none of the newer columns, and the newer reads the start as a time
    // without a zone.
    EXPECT_EQ(std::string(AttachmentDetailsQuery).find("WIRE"), std::string::npos);
    EXPECT_NE(std::string(AttachmentDetailsQueryWithWire).find("CAST(MON$TIMESTAMP AS TIMESTAMP)"),
              std::string::npos);
}

TEST(AttachmentDetails, TheWireColumnsOfNewerServersAreReadNullsStayAbsent) {
    TSqlRow base = {std::int64_t{7},      std::string("SYSDBA"),       std::string("NONE"),
                    std::string("TCPv4"), std::string("127.0.0.1/1"),  std::string("/bin/x"),
                    std::int64_t{1},      TSqlTimestamp{58369, 10000}, std::int64_t{0},
                    std::int64_t{0}};
    // Ten columns and the seven wire columns after them make a row of 17.
    TSqlRow wide = base;
    for (TSqlValue value :
         {TSqlValue{std::string("db1")}, TSqlValue{std::string("ann")},
          TSqlValue{std::string("Srp256")}, TSqlValue{std::string("LI-V3.0.11 Firebird 3.0")},
          TSqlValue{true}, TSqlValue{false}, TSqlValue{std::string("ChaCha64")}})
        wide.push_back(value);
    TSqlRow nulls = base;
    // Widens the row to 17 with default values, which stand for NULL: the shape of a newer server
    // that has nothing to report.
    nulls.resize(17);

    // Rows of both widths go into one call, so the width is judged for each row and not for the
    // whole result.
    const auto details = AttachmentDetailsOf({base, wide, nulls});
    ASSERT_EQ(details.size(), 3u);
    EXPECT_FALSE(details[0].AuthMethod);
    EXPECT_FALSE(details[0].WireEncrypted);
    EXPECT_EQ(details[1].RemoteHost, "db1");
    EXPECT_EQ(details[1].RemoteOsUser, "ann");
    EXPECT_EQ(details[1].AuthMethod, "Srp256");
    EXPECT_EQ(details[1].ClientVersion, "LI-V3.0.11 Firebird 3.0");
    // Present and true, while the compression in the next line is present and false. Neither may
    // be mistaken for an absent value.
    EXPECT_EQ(details[1].WireEncrypted, true);
    EXPECT_EQ(details[1].WireCompressed, false);
    EXPECT_EQ(details[1].WireCryptPlugin, "ChaCha64");
    EXPECT_EQ(details[1].Since, (TSqlTimestamp{58369, 10000}));
    EXPECT_FALSE(details[2].RemoteHost);
    EXPECT_FALSE(details[2].WireEncrypted);
    EXPECT_FALSE(details[2].WireCryptPlugin);

    // A number where a BOOLEAN belongs is a row of another shape.
    TSqlRow numberForFlag = wide;
    // Columns 0 to 9 are the common ones, 10 to 13 are host, system user, method and client
    // version, so 14 is the encryption flag.
    numberForFlag[14] = std::int64_t{1};
    EXPECT_EQ(RaisedBy([&] { AttachmentDetailsOf({numberForFlag}); }),
              ClientErrorRaised(95, "Unexpected Output buffer value"));
}

TEST(AttachmentDetails, ARowOfAnotherShapeRaises95) {
    const auto bad = ClientErrorRaised(95, "Unexpected Output buffer value");
    EXPECT_EQ(RaisedBy([] { AttachmentDetailsOf({{std::int64_t{1}}}); }), bad);
    // Has the right width of ten, so it is not the number of columns that gets this row refused,
    // as it was with the row before.
    TSqlRow textForNumber(10, TSqlValue{});
    textForNumber[0] = std::string("x");
    EXPECT_EQ(RaisedBy([&] { AttachmentDetailsOf({textForNumber}); }), bad);
}

TEST(Timestamp, AsIso8601AndTimeOfDay) {
    // The first number counts days from 17 November 1858 and may be negative; the second counts
    // ten-thousandths of a second since midnight. 863999999 is 86399.9999 seconds and is cut to
    // 23:59:59, not rounded up into the next day.
    const std::vector<std::pair<TSqlTimestamp, const char*>> cases = {
        {{0, 0}, "1858-11-17T00:00:00"},
        {{51544, 0}, "2000-01-01T00:00:00"},
        {{51603, 0}, "2000-02-29T00:00:00"},
        {{58369, 10000}, "2018-09-08T00:00:01"},
        {{61040, 863999999}, "2025-12-31T23:59:59"},
        {{-678575, 0}, "0001-01-01T00:00:00"},
    };
    for (const auto& [stamp, text] : cases)
        EXPECT_EQ(Iso8601(stamp), text) << text;
    // 12 * 3600 + 34 * 60 + 56 is 45296 seconds.
    EXPECT_EQ(TimeOfDay({0, 45296 * 10000u}), "12:34:56");
}

TEST(AttachmentDetails, StatementsAndTransactionsJoinTheirAttachmentsByNumber) {
    std::vector<TAttachmentDetail> attachments(3);
    attachments[0].Id = 4;
    attachments[1].Id = 7;
    attachments[2].Id = 9;
    // Each row names its attachment first, then the state, the text, the start and the age in
    // seconds. The rows are not in the order of the attachments, so joining them by position would
    // fail. The row for 12 finds no partner and is dropped without an error.
    AddStatementsOf(
        attachments,
        {{std::int64_t{9}, std::int64_t{2}, std::string("SELECT 1"), TSqlTimestamp{58369, 20000},
          std::int64_t{75}},
         {std::int64_t{4}, std::int64_t{1}, std::string("UPDATE T SET A = 1"),
          TSqlTimestamp{58369, 10000}, std::int64_t{-1}},
         // An attachment that came after the attachments were read.
         {std::int64_t{12}, std::int64_t{1}, std::string("x"), TSqlTimestamp{}, std::int64_t{1}}});
    // These rows hold the attachment, the transaction's number, the start, the age, the isolation
    // mode and the read-only flag.
    AddTransactionsOf(attachments, {{std::int64_t{7}, std::int64_t{301}, TSqlTimestamp{58369, 5},
                                     std::int64_t{900}, std::int64_t{1}, std::int64_t{1}},
                                    {std::int64_t{9}, std::int64_t{305}, TSqlTimestamp{58369, 6},
                                     std::int64_t{80}, std::int64_t{4}, std::int64_t{0}}});
    ASSERT_TRUE(attachments[0].Statement);
    EXPECT_EQ(attachments[0].Statement->Text, "UPDATE T SET A = 1");
    EXPECT_FALSE(attachments[0].Statement->Stalled);
    // A clock a moment behind never makes an age below nothing.
    EXPECT_EQ(attachments[0].Statement->Seconds, 0);
    EXPECT_EQ(attachments[0].Statement->Since, (TSqlTimestamp{58369, 10000}));
    // Attachment 4 has a statement but no transaction row and 7 has it the other way round, so the
    // two parts are filled independently.
    EXPECT_FALSE(attachments[0].OldestTransaction);
    EXPECT_FALSE(attachments[1].Statement);
    ASSERT_TRUE(attachments[1].OldestTransaction);
    EXPECT_EQ(attachments[1].OldestTransaction->Id, 301);
    EXPECT_EQ(attachments[1].OldestTransaction->Seconds, 900);
    EXPECT_EQ(attachments[1].OldestTransaction->Isolation, 1);
    EXPECT_TRUE(attachments[1].OldestTransaction->ReadOnly);
    ASSERT_TRUE(attachments[2].Statement);
    // The state 2 in this row is what marks the statement as stalled; the 1 in the row for
    // attachment 4 does not.
    EXPECT_TRUE(attachments[2].Statement->Stalled);
    EXPECT_EQ(attachments[2].Statement->Seconds, 75);
    ASSERT_TRUE(attachments[2].OldestTransaction);
    EXPECT_FALSE(attachments[2].OldestTransaction->ReadOnly);
    // The largest age over all attachments: 75 out of 0 and 75, and 900 out of 900 and 80.
    EXPECT_EQ(LongestStatementSeconds(attachments), 75);
    EXPECT_EQ(OldestTransactionSeconds(attachments), 900);
    // Without any attachment there is no age at all, which differs from an age of 0.
    EXPECT_EQ(LongestStatementSeconds({}), std::nullopt);
    EXPECT_EQ(OldestTransactionSeconds({}), std::nullopt);

    const auto bad = ClientErrorRaised(95, "Unexpected Output buffer value");
    EXPECT_EQ(RaisedBy([&] { AddStatementsOf(attachments, {{std::int64_t{4}}}); }), bad);
    // Five NULL columns where a transaction row has six.
    EXPECT_EQ(RaisedBy([&] { AddTransactionsOf(attachments, {TSqlRow(5)}); }), bad);
    // The width is right and attachment 4 exists, so only the text in place of the seconds can be
    // the reason for the refusal.
    TSqlRow textForSeconds = {std::int64_t{4}, std::int64_t{1}, std::string("x"), TSqlTimestamp{},
                              std::string("5")};
    EXPECT_EQ(RaisedBy([&] { AddStatementsOf(attachments, {textForSeconds}); }), bad);
}

TEST(AttachmentDetails, AStatementsTextIsCutAfterItsFirstCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string kept;
        bool cut;
    };
    const std::string euro = "\xE2\x82\xAC";
    // With a limit of 2, "a", the euro sign and "bc" keep 1 + 3 = 4 bytes. In the last case the
    // first two bytes start a sequence that "x" breaks off, so they count as two characters and
    // use up the limit.
    const std::vector<Case> cases = {
        {"", 3, "", false},
        {"abc", 3, "abc", false},
        {"abcd", 3, "abc", true},
        // Characters, not bytes: a three-byte character counts once and is never split.
        {euro + euro + euro, 3, euro + euro + euro, false},
        {euro + euro + euro + "x", 3, euro + euro + euro, true},
        {"a" + euro + "bc", 2, "a" + euro, true},
        // Bytes outside UTF-8 count one each, and a sequence cut short is one byte each.
        {"\xFF\xFE\xFD", 2, "\xFF\xFE", true},
        {"\xE2\x82x", 2, "\xE2\x82", true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so the function has to set it in both
        // directions; leaving it alone would fail.
        bool cut = !c.cut;
        EXPECT_EQ(FirstCharacters(c.text, c.limit, cut), c.kept) << c.text;
        EXPECT_EQ(cut, c.cut) << c.text;
    }
}

TEST(AttachmentDetails, TheThreeStatementsFollowTheOnDiskStructureAndLeaveTheMonitorOut) {
    // 12 and 13 are the two sides of the change. The order of the three statements is fixed:
    // attachments, running statements, oldest transactions.
    const auto older = DetailsQueriesFor(12);
    const auto newer = DetailsQueriesFor(13);
    ASSERT_EQ(older.size(), 3u);
    ASSERT_EQ(newer.size(), 3u);
    EXPECT_EQ(older[0], AttachmentDetailsQuery);
    EXPECT_EQ(older[1], RunningStatementsQuery);
    EXPECT_EQ(older[2], OldestTransactionsQuery);
    EXPECT_EQ(newer[0], AttachmentDetailsQueryWithWire);
    EXPECT_EQ(newer[1], RunningStatementsQueryWithZone);
    EXPECT_EQ(newer[2], OldestTransactionsQueryWithZone);
    // The first statement of each set is left out of this loop. The monitor's own attachment is
    // still listed there, marked as its own, and only its statements and transactions are hidden.
    // The age is worked out on the server, so the clock of the monitor's machine has no part in
    // it.
    for (const std::string_view query : {older[1], older[2], newer[1], newer[2]}) {
        EXPECT_NE(query.find("MON$ATTACHMENT_ID <> CURRENT_CONNECTION"), std::string::npos);
        EXPECT_NE(query.find("DATEDIFF(SECOND FROM MON$TIMESTAMP TO CURRENT_TIMESTAMP)"),
                  std::string::npos);
    }
    EXPECT_EQ(std::string_view(RunningStatementsQuery).find("CAST(MON$TIMESTAMP AS TIMESTAMP)"),
              std::string::npos);
    // The cast column keeps a name of its own, STARTED.
    EXPECT_NE(std::string_view(RunningStatementsQueryWithZone)
                  .find("CAST(MON$TIMESTAMP AS TIMESTAMP) AS STARTED"),
              std::string::npos);
    EXPECT_NE(std::string_view(OldestTransactionsQueryWithZone)
                  .find("CAST(MON$TIMESTAMP AS TIMESTAMP) AS STARTED"),
              std::string::npos);
}

TEST(AttachmentDetails, IsolationsAndDurationsInWords) {
    // A mode without a name is shown by its number and raises no error.
    const std::vector<std::pair<std::int32_t, const char*>> isolations = {
        {0, "snapshot table stability"},        {1, "snapshot"},
        {2, "read committed record version"},   {3, "read committed no record version"},
        {4, "read committed read consistency"}, {9, "isolation 9"},
    };
    for (const auto& [mode, text] : isolations)
        EXPECT_EQ(IsolationText(mode), text) << mode;
    // Two neighbouring units are shown and the rest is cut off: 100000 seconds are 1 day and 13600
    // seconds, so 3 hours, with 2800 seconds dropped. A second unit of zero is still written, and
    // a negative age counts as 0.
    const std::vector<std::pair<std::int64_t, const char*>> durations = {
        {-3, "0 s"},         {0, "0 s"},          {59, "59 s"},
        {60, "1 min 0 s"},   {303, "5 min 3 s"},  {3599, "59 min 59 s"},
        {3600, "1 h 0 min"}, {7500, "2 h 5 min"}, {86400, "1 d 0 h"},
        {100000, "1 d 3 h"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(WarningThresholds, WholeSecondsUpToAYearOrTheVariableIsNamedInTheRefusal) {
    // Zero is allowed here. The largest value, 31536000, is 365 days of 86400 seconds, and one
    // second more is refused below.
    EXPECT_EQ(ParseThreshold("VANTREL_SLOW_STATEMENT", "0"), 0);
    EXPECT_EQ(ParseThreshold("VANTREL_SLOW_STATEMENT", "5"), 5);
    EXPECT_EQ(ParseThreshold("VANTREL_OLD_TRANSACTION", "31536000"), 31536000);
    for (const char* bad : {"", "-1", "1.5", " 5", "5s", "31536001", "999999999", "x"}) {
        try {
            ParseThreshold("VANTREL_OLD_TRANSACTION", bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& error) {
            // The name in the message is the one passed to the call, so the user learns which of
            // the two variables to correct.
            EXPECT_STREQ(error.what(), "VANTREL_OLD_TRANSACTION must be a whole number of seconds "
                                       "from 0 to 31536000");
        }
    }
    SetVariable("VANTREL_SLOW_STATEMENT", nullptr);
    SetVariable("VANTREL_OLD_TRANSACTION", nullptr);
    // The defaults are one minute for a statement and ten minutes for a transaction.
    EXPECT_EQ(ThresholdsFromEnvironment().SlowStatementSeconds, 60);
    EXPECT_EQ(ThresholdsFromEnvironment().OldTransactionSeconds, 600);
    SetVariable("VANTREL_SLOW_STATEMENT", "2");
    SetVariable("VANTREL_OLD_TRANSACTION", "3");
    EXPECT_EQ(ThresholdsFromEnvironment().SlowStatementSeconds, 2);
    EXPECT_EQ(ThresholdsFromEnvironment().OldTransactionSeconds, 3);
    // One bad variable is enough to raise the error, although the other still holds a valid 3.
    SetVariable("VANTREL_SLOW_STATEMENT", "soon");
    EXPECT_THROW(ThresholdsFromEnvironment(), EConvertError);
    // Clears both again, so that later tests in this process start from the defaults.
    SetVariable("VANTREL_SLOW_STATEMENT", nullptr);
    SetVariable("VANTREL_OLD_TRANSACTION", nullptr);
}

} // namespace

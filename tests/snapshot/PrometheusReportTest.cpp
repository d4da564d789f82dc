// The Prometheus output on fixed snapshots: exact text, escaped labels, details and locales.
#include "headless/PrometheusReport.h"

#include "ReportSamples.h"

#include "base/Utf8.h"
#include "headless/TextReport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Turns fixed sample snapshots into Prometheus text and looks for whole lines in it, or compares
// the entire output where layout matters. Label values pass through escaping and replacement
// first, and values that end up alike are added into one series, which several tests check with
// counts. Others check what must be absent: series for databases without details, and anything
// that identifies a single attachment. The writer tests show that PrometheusReport and
// PrometheusDownReport give the same text as a TPrometheusWriter filled by the matching Write
// function.
TEST_F(GermanLocale, PrometheusAndTextWriteThePoint) {
    const TCollectionTimes times{fixedTimes.CollectedAt, 1234.5678};
    const std::string metrics = PrometheusReport(DetailedSnapshotForLocale(), times, "");
    // The leading line feed keeps the HELP and TYPE lines from matching, and the trailing one
    // rules out further digits after the rounded 1234.568.
    EXPECT_NE(metrics.find("\nvantrel_collect_seconds 1234.568\n"), std::string::npos) << metrics;
    // An empty server name leaves out the server label, and with no other label the braces go too.
    EXPECT_NE(PrometheusDownReport(times, "").find("\nvantrel_collect_seconds 1234.568\n"),
              std::string::npos);
    EXPECT_NE(metrics.find("\nvantrel_attachments 5\n"), std::string::npos) << metrics;
    const std::string text = TextReport(DetailedSnapshotForLocale());
    EXPECT_NE(text.find("Attachments = 5, Databases = 2\n"), std::string::npos) << text;
}

// Users are counted in two ways. vantrel_users ignores case, so SYSDBA, alice, ALICE, BOB and BOB
// give 3, while the series by user keep each spelling and count repeats, so BOB has 2 in b.fdb.
// The per-database counts 2 and 3 add up to the server's 5. The service version is padded to
// "0002" here, where the JSON has the number 2.
TEST_F(Printers, PrometheusOfAPlainServerIsExactlyThis) {
    EXPECT_EQ(PrometheusReport(PlainSnapshot(), fixedTimes, "db1.example"),
              R"(# HELP vantrel_up Whether the server answered and the snapshot was collected.
# TYPE vantrel_up gauge
vantrel_up{server="db1.example"} 1
# HELP vantrel_collect_seconds Seconds the collection took, attach to detach.
# TYPE vantrel_collect_seconds gauge
vantrel_collect_seconds{server="db1.example"} 0.123
# HELP vantrel_complete Whether every list was whole and every database could be read.
# TYPE vantrel_complete gauge
vantrel_complete{server="db1.example"} 1
# HELP vantrel_server_info The server's version texts; the value is always 1.
# TYPE vantrel_server_info gauge
vantrel_server_info{server="db1.example",version="LI-V3.0.11.33637 Firebird 3.0",implementation="Firebird/Linux/AMD/Intel/x64",service_version="0002"} 1
# HELP vantrel_attachments Attachments the server reports.
# TYPE vantrel_attachments gauge
vantrel_attachments{server="db1.example"} 5
# HELP vantrel_databases Databases the server reports.
# TYPE vantrel_databases gauge
vantrel_databases{server="db1.example"} 2
# HELP vantrel_users Distinct user names over all attached databases.
# TYPE vantrel_users gauge
vantrel_users{server="db1.example"} 3
# HELP vantrel_database_readable Whether the database's users could be read.
# TYPE vantrel_database_readable gauge
vantrel_database_readable{server="db1.example",database="/db/a.fdb"} 1
vantrel_database_readable{server="db1.example",database="/db/b.fdb"} 1
# HELP vantrel_database_attachments Attachments to the database, the monitor's own included.
# TYPE vantrel_database_attachments gauge
vantrel_database_attachments{server="db1.example",database="/db/a.fdb"} 2
vantrel_database_attachments{server="db1.example",database="/db/b.fdb"} 3
# HELP vantrel_database_user_attachments Attachments to the database by user.
# TYPE vantrel_database_user_attachments gauge
vantrel_database_user_attachments{server="db1.example",database="/db/a.fdb",user="SYSDBA"} 1
vantrel_database_user_attachments{server="db1.example",database="/db/a.fdb",user="alice"} 1
vantrel_database_user_attachments{server="db1.example",database="/db/b.fdb",user="ALICE"} 1
vantrel_database_user_attachments{server="db1.example",database="/db/b.fdb",user="BOB"} 2
)");
}

TEST_F(Printers, PrometheusEscapesLabelsAndNeverRepeatsASeries) {
    TServerSnapshot snapshot = HardSnapshot();
    // Two names that differ only in bytes outside UTF-8 show the same label value.
    snapshot.Databases[0].UserNames.push_back("caf\xE8");
    const std::string text = PrometheusReport(snapshot, fixedTimes, "");
    // In the output each backslash of the path is doubled and each quote gains one, so the
    // backslash and quote before q become three backslashes and a quote.
    const std::string quoted = "database=\"C:\\\\db\\\\\\\"q\\\".fdb\"";
    // The sample's four names and the added one make 5 attachments; the bytes E9 and E8 both turn
    // into U+FFFD, so the two caf names share one series with the value 2. The last three literals
    // are wrapped in std::string because a braced list in a range-for needs elements of one type.
    for (const std::string& line : {
             "vantrel_database_attachments{" + quoted + "} 5\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"O\\\"Brien\"} 1\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"back\\\\slash\"} 1\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"new\\nline\"} 1\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"caf\xEF\xBF\xBD\"} 2\n",
             std::string("vantrel_database_readable{database=\"/db/caf\xEF\xBF\xBD.fdb\"} 0\n"),
             std::string("vantrel_complete 0\n"),
             std::string("vantrel_up 1\n"),
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No counts for the database that could not be read.
    EXPECT_EQ(text.find("vantrel_database_attachments{database=\"/db/caf"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(text));
}

TEST_F(Printers, PrometheusLabelsCarryNoControlByteAndSharedLabelsAddUp) {
    TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Databases[0].Path = "/db/\x1B[2J.fdb";
    // Each control character becomes one U+FFFD, also U+0085 with its two bytes C2 85, so the
    // three names starting with a add up to 3. The line feed is escaped instead of replaced and
    // keeps its own series. All five names still count as attachments.
    snapshot.Databases[0].UserNames = {"a\x01", "a\x02", "a\xC2\x85", "b\x7F", "new\nline"};
    const std::string text = PrometheusReport(snapshot, fixedTimes, "srv\x07");
    const std::string r = "\xEF\xBF\xBD";
    const std::string labels = "server=\"srv" + r + "\",database=\"/db/" + r + "[2J.fdb\"";
    for (const std::string& line : {
             "vantrel_database_attachments{" + labels + "} 5\n",
             "vantrel_database_user_attachments{" + labels + ",user=\"a" + r + "\"} 3\n",
             "vantrel_database_user_attachments{" + labels + ",user=\"b" + r + "\"} 1\n",
             "vantrel_database_user_attachments{" + labels + ",user=\"new\\nline\"} 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const char c : text) {
        // Where char is signed, the bytes of U+FFFD are negative and would pass for control bytes
        // below 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F) << text;
    }
    // The loop above cannot catch this control character, since both its bytes lie above 0x7F.
    EXPECT_EQ(text.find("\xC2\x85"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(text));
}

TEST_F(Printers, PrometheusCountsUnencryptedAttachmentsOnlyWhereTheServerReportsTheWire) {
    TServerSnapshot snapshot = DetailedSnapshot();
    // The sample leaves WireEncrypted unset, so the whole family is missing; a 0 would claim that
    // every attachment is encrypted.
    const std::string older = PrometheusReport(snapshot, fixedTimes, "");
    EXPECT_EQ(older.find("unencrypted"), std::string::npos);
    snapshot.Databases[0].Attachments[0].WireEncrypted = false;
    snapshot.Databases[0].Attachments[1].WireEncrypted = true;
    snapshot.Databases[0].Attachments[1].WireCryptPlugin = "ChaCha64";
    // Copied after WireEncrypted was set to false, so the copy is unencrypted too: of three
    // attachments two count, giving the 2 below.
    TAttachmentDetail another = snapshot.Databases[0].Attachments[0];
    another.Id = 20;
    snapshot.Databases[0].Attachments.push_back(another);
    const std::string newer = PrometheusReport(snapshot, fixedTimes, "");
    EXPECT_NE(newer.find("# TYPE vantrel_database_attachments_unencrypted gauge\n"),
              std::string::npos);
    EXPECT_NE(newer.find("vantrel_database_attachments_unencrypted{database=\"/db/a.fdb\"} 2\n"),
              std::string::npos)
        << newer;
    EXPECT_EQ(newer.find("vantrel_database_attachments_unencrypted{database=\"/db/b.fdb\""),
              std::string::npos);
}

TEST_F(Printers, PrometheusWithDetailsCountsAttachmentsByStateOnly) {
    const std::string text = PrometheusReport(DetailedSnapshot(), fixedTimes, "");
    for (const char* line : {
             "# TYPE vantrel_database_attachments_by_state gauge\n",
             "vantrel_database_attachments_by_state{database=\"/db/a.fdb\",state=\"active\"} 1\n",
             "vantrel_database_attachments_by_state{database=\"/db/a.fdb\",state=\"idle\"} 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No series for the database without details, and no address or process labels at all.
    EXPECT_EQ(text.find("by_state{database=\"/db/b.fdb\""), std::string::npos);
    EXPECT_EQ(text.find("isql-fb"), std::string::npos);
    // The sample does hold this address. As a label, an address with its port would start a new
    // series for each new connection.
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(PrometheusReport(PlainSnapshot(), fixedTimes, "").find("by_state"),
              std::string::npos);
}

TEST(PrometheusWriter, AnotherProgramAddsItsOwnFamiliesWithTheSameRules) {
    // The literal is split because a \x escape takes in every hex digit that follows; unsplit, the
    // 1 would become part of the escape.
    TPrometheusWriter out("db\x1B"
                          "1");
    WritePrometheusReport(out, PlainSnapshot(), fixedTimes);
    out.Family("vantrel_scrape_duration_seconds", "Seconds the scrape took.");
    // The writer puts its server label before the caller's labels and rounds to three decimals, so
    // 0.0126 becomes 0.013.
    out.Seconds("vantrel_scrape_duration_seconds", {{"path", "/metrics"}}, 0.0126);
    // Result() is called on the moved writer, so this must be its last use; Text() below needs no
    // move.
    EXPECT_EQ(std::move(out).Result(),
              PrometheusReport(PlainSnapshot(), fixedTimes,
                               "db\x1B"
                               "1") +
                  "# HELP vantrel_scrape_duration_seconds Seconds the scrape took.\n"
                  "# TYPE vantrel_scrape_duration_seconds gauge\n"
                  "vantrel_scrape_duration_seconds{server=\"db\xEF\xBF\xBD"
                  "1\",path=\"/metrics\"} "
                  "0.013\n");
    TPrometheusWriter down("");
    WritePrometheusDownReport(down, fixedTimes);
    EXPECT_EQ(down.Text(), PrometheusDownReport(fixedTimes, ""));
}

// The counts are left out, not written as 0, because a 0 would read as a server that answered and
// had no attachments.
TEST(PrometheusDown, OnlyUpZeroAndTheTimeItTook) {
    EXPECT_EQ(PrometheusDownReport(fixedTimes, ""),
              "# HELP vantrel_up Whether the server answered and the snapshot was collected.\n"
              "# TYPE vantrel_up gauge\n"
              "vantrel_up 0\n"
              "# HELP vantrel_collect_seconds Seconds the collection took, attach to detach.\n"
              "# TYPE vantrel_collect_seconds gauge\n"
              "vantrel_collect_seconds 0.123\n");
}

TEST_F(Printers, PrometheusGivesPerDatabaseOnlyTheLongestStatementAndOldestTransaction) {
    TServerSnapshot snapshot = BusySnapshot();
    std::string text = PrometheusReport(snapshot, fixedTimes, "");
    for (const char* line : {
             "# TYPE vantrel_database_longest_statement_seconds gauge\n",
             "vantrel_database_longest_statement_seconds{database=\"/db/a.fdb\"} 95\n",
             "# TYPE vantrel_database_oldest_transaction_seconds gauge\n",
             "vantrel_database_oldest_transaction_seconds{database=\"/db/a.fdb\"} 700\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No statement text, no series per attachment, none for a database without details.
    EXPECT_EQ(text.find("SELECT"), std::string::npos);
    EXPECT_EQ(text.find("longest_statement_seconds{database=\"/db/b.fdb\""), std::string::npos);
    // 301 is the transaction's id. The bare digits are searched for in the whole output, so any
    // sample number containing them would fail here too.
    EXPECT_EQ(text.find("301"), std::string::npos);
    // Nothing running: 0, not a missing series.
    snapshot.Databases[0].Attachments[0].Statement.reset();
    // Both attachments have an open transaction, so both must be cleared before the oldest age can
    // drop to 0; the loop takes references so that the snapshot itself changes.
    for (TAttachmentDetail& attachment : snapshot.Databases[0].Attachments)
        attachment.OldestTransaction.reset();
    text = PrometheusReport(snapshot, fixedTimes, "");
    EXPECT_NE(text.find("vantrel_database_longest_statement_seconds{database=\"/db/a.fdb\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("vantrel_database_oldest_transaction_seconds{database=\"/db/a.fdb\"} 0\n"),
              std::string::npos);
    // Without details the family is absent altogether, unlike the 0 for a database whose details
    // show nothing running.
    EXPECT_EQ(PrometheusReport(PlainSnapshot(), fixedTimes, "").find("longest_statement"),
              std::string::npos);
}

} // namespace

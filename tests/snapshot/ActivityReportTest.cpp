// What each attachment costs and who holds the oldest active transaction, in the text, JSON and
// Prometheus outputs of a snapshot read with details.
#include "headless/JsonReport.h"
#include "headless/PrometheusReport.h"
#include "headless/TextReport.h"

#include "ReportSamples.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The detailed snapshot whose first attachment (12) has counted its work, holds the oldest
// active transaction and was seen by a cycle before; the database counted its own records.
TServerSnapshot CostlySnapshot() {
    TServerSnapshot snapshot = DetailedSnapshot();
    snapshot.Details = true;
    TDatabaseSnapshot& database = snapshot.Databases[0];
    database.Health.OldestActive = 301;
    database.Health.NextTransaction = 20301;
    TAttachmentDetail& isql = database.Attachments[0];
    isql.User = "new\nline";
    isql.Counters.PageReads = 120;
    isql.Counters.PageWrites = 4;
    isql.Counters.PageFetches = 9000;
    isql.Counters.PageMarks = 2;
    isql.Counters.Records = {5000, 40, 1, 2, 3, 0, 0, 0, 7, std::nullopt};
    isql.Counters.MemoryUsed = 65536;
    isql.Counters.MemoryAllocated = 131072;
    isql.Rates.PageReads = 1.5;
    isql.Rates.Records.SequentialReads = 250;
    isql.Rates.Records.Inserts = 0.5;
    isql.Rates.Records.Updates = 0.25;
    isql.Rates.Records.Deletes = 0;
    isql.OldestTransaction = TTransactionDetail{301, {60431, 0}, 700, 1, false};
    isql.HoldsOldestActive = true;
    database.OldestActiveAttachment = 12;
    database.RecordCounters = {800000, 1200, 30, 20, 10, 0, 0, 0, 0, 0};
    return snapshot;
}

TEST_F(Printers, TextListsEachAttachmentsCostBelowItAndTheHolderEscaped) {
    const std::string text = TextReport(CostlySnapshot(), 10000);
    for (const char* line : {
             "    new\\x0Aline\n",
             "      Pages: 120 read, 4 written, 9000 fetched, 2 marked\n",
             "      Records: 5000 read sequentially, 40 read through an index, 1 inserted, 2 "
             "updated, 3 deleted, 0 backed out, 0 purged, 0 expunged, 7 lock waits\n",
             "      Memory: 64.0 KiB used, 128.0 KiB allocated\n",
             "      Per second: 1.5 page reads, 250.0 sequential reads, 0.8 changes\n",
             "      Holds the database's oldest active transaction\n",
             "      Oldest active transaction 301 is held by attachment 12 (new\\x0Aline, "
             "127.0.0.1/40001, /usr/bin/isql-fb (321)), open for 11 min 40 s\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The gap warning names the holder too; the monitor's own attachment counted nothing here.
    EXPECT_NE(text.find("cleaned up. It is held by attachment 12.\n"), std::string::npos);
    EXPECT_EQ(text.find("Holds the database's oldest active transaction", text.find("alice")),
              std::string::npos);
    EXPECT_EQ(text.find("new\nline"), std::string::npos);
}

TEST_F(Printers, JsonGivesEachAttachmentsCountersAndTheHolderPerDatabase) {
    const QJsonObject json = ParsedJson(JsonReport(CostlySnapshot(), fixedTimes));
    const QJsonArray databases = json["databases"].toArray();
    const QJsonObject a = databases[0].toObject();
    EXPECT_EQ(a["oldest_active_attachment"].toInt(), 12);
    const QJsonArray attachments = a["attachments"].toArray();
    const QJsonObject isql = attachments[0].toObject();
    EXPECT_TRUE(isql["holds_oldest_active"].toBool());
    const QJsonObject counters = isql["counters"].toObject();
    struct Case {
        const char* key;
        std::optional<double> value;
    };
    const std::vector<Case> cases = {
        {"page_reads", 120},
        {"page_writes", 4},
        {"page_fetches", 9000},
        {"page_marks", 2},
        {"sequential_reads", 5000},
        {"indexed_reads", 40},
        {"inserts", 1},
        {"updates", 2},
        {"deletes", 3},
        {"backouts", 0},
        {"purges", 0},
        {"expunges", 0},
        {"lock_waits", 7},
        {"conflicts", std::nullopt},
        {"memory_used_bytes", 65536},
        {"memory_allocated_bytes", 131072},
    };
    EXPECT_EQ(counters.size(), static_cast<qsizetype>(cases.size()));
    for (const Case& c : cases) {
        ASSERT_TRUE(counters.contains(c.key)) << c.key;
        if (c.value)
            EXPECT_EQ(counters[c.key].toDouble(), *c.value) << c.key;
        else
            EXPECT_TRUE(counters[c.key].isNull()) << c.key;
    }
    // The monitor's own attachment counted nothing: every counter null, and it holds nothing.
    const QJsonObject own = attachments[1].toObject();
    EXPECT_FALSE(own["holds_oldest_active"].toBool());
    for (const Case& c : cases)
        EXPECT_TRUE(own["counters"].toObject()[c.key].isNull()) << c.key;

    // Null when none of the snapshot holds it; the database whose details failed has it null too.
    TServerSnapshot unheld = CostlySnapshot();
    unheld.Databases[0].OldestActiveAttachment.reset();
    const QJsonArray plain = ParsedJson(JsonReport(unheld, fixedTimes))["databases"].toArray();
    ASSERT_TRUE(plain[0].toObject().contains("oldest_active_attachment"));
    EXPECT_TRUE(plain[0].toObject()["oldest_active_attachment"].isNull());
    EXPECT_TRUE(plain[1].toObject()["oldest_active_attachment"].isNull());
    // Without details there is nothing to say.
    const QJsonArray without =
        ParsedJson(JsonReport(PlainSnapshot(), fixedTimes))["databases"].toArray();
    EXPECT_FALSE(without[0].toObject().contains("oldest_active_attachment"));
}

TEST_F(Printers, PrometheusAddsTheDatabasesRecordCountersAndNothingPerAttachment) {
    TServerSnapshot snapshot = CostlySnapshot();
    std::string text = PrometheusReport(snapshot, fixedTimes, "");
    EXPECT_NE(text.find("# HELP vantrel_database_record_reads_total Records read since the "
                        "database was opened, by a natural scan or through an index.\n"
                        "# TYPE vantrel_database_record_reads_total counter\n"
                        "vantrel_database_record_reads_total{database=\"/db/a.fdb\",kind="
                        "\"sequential\"} 800000\n"
                        "vantrel_database_record_reads_total{database=\"/db/a.fdb\",kind="
                        "\"indexed\"} 1200\n"),
              std::string::npos);
    EXPECT_NE(text.find("# TYPE vantrel_database_record_changes_total counter\n"
                        "vantrel_database_record_changes_total{database=\"/db/a.fdb\",kind="
                        "\"insert\"} 30\n"
                        "vantrel_database_record_changes_total{database=\"/db/a.fdb\",kind="
                        "\"update\"} 20\n"
                        "vantrel_database_record_changes_total{database=\"/db/a.fdb\",kind="
                        "\"delete\"} 10\n"),
              std::string::npos);
    // The database without details has no series; no attachment's counter appears anywhere.
    EXPECT_EQ(text.find("record_reads_total{database=\"/db/b.fdb\""), std::string::npos);
    EXPECT_EQ(text.find("5000"), std::string::npos);
    EXPECT_EQ(text.find("9000"), std::string::npos);
    EXPECT_EQ(text.find("attachment=\""), std::string::npos);

    // Two paths that share a label give the first one's series, never the same series twice.
    TDatabaseSnapshot twin = snapshot.Databases[0];
    twin.Path = "/db/a.fdb";
    twin.RecordCounters.SequentialReads = 1;
    snapshot.Databases.push_back(twin);
    text = PrometheusReport(snapshot, fixedTimes, "");
    const std::string series =
        "vantrel_database_record_reads_total{database=\"/db/a.fdb\",kind=\"sequential\"}";
    EXPECT_EQ(text.find(series), text.rfind(series));

    // Neither family without details, nor for a server that counts none of them.
    EXPECT_EQ(PrometheusReport(PlainSnapshot(), fixedTimes, "").find("record_"), std::string::npos);
    EXPECT_EQ(PrometheusReport(DetailedSnapshot(), fixedTimes, "").find("record_"),
              std::string::npos);
}

} // namespace

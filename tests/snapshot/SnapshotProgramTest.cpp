// One run of vantrel-snapshot over a given collection: what it prints where, and its exit code.
#include "snapshot/SnapshotProgram.h"

#include "model/SnapshotSamples.h"

#include "client/IB.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <stdexcept>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The program name goes first, as in the argument list that main gets, so Args({}) is a run
// without options and not an empty list.
QStringList Args(std::initializer_list<const char*> options) {
    QStringList arguments{QStringLiteral("vantrel-snapshot")};
    for (const char* option : options)
        arguments << QString::fromUtf8(option);
    return arguments;
}

// A password in the environment, as every run that collects needs one.
const TEnvironment withPassword{std::nullopt, std::string("pw")};

// Stands in for the collecting step: the returned function notes the settings it is called with
// and hands back a copy of the prepared collection. `seen` is kept as a bare pointer, so the
// caller's variable must outlive the run; null means that the settings are not wanted.
TCollect Giving(TCollection collection, TConnectionSettings* seen = nullptr) {
    return [collection, seen](const TConnectionSettings& settings) {
        if (seen != nullptr)
            *seen = settings;
        return collection;
    };
}

TCollection Collected(TServerSnapshot snapshot) {
    TCollection collection;
    collection.Snapshot = std::move(snapshot);
    collection.Times.CollectedAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    collection.Times.Seconds = 0.5;
    return collection;
}

// The failure travels inside the collection instead of being thrown by the collecting function.
// The snapshot is empty, but the times are filled in, because the Prometheus down report is built
// from them.
TCollection Refused() {
    TCollection collection = Collected({});
    collection.Failure =
        std::make_exception_ptr(EIBClientError(17, "Your user name and password are not defined."));
    return collection;
}

class SnapshotRun : public ::testing::Test {
protected:
    // The default locale belongs to the whole process, so TearDown sets it to C again for the
    // tests that follow.
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(SnapshotRun, ExitCodeAndStreamsFollowTheCollection) {
    TServerSnapshot cut = PlainSnapshot();
    cut.Databases[1].UserNamesComplete = false;
    TServerSnapshot failedDatabase = PlainSnapshot();
    failedDatabase.Databases[0].FailureText = "no permission for read-write access";
    TServerSnapshot failedDetails = PlainSnapshot();
    // The escape byte must not reach the terminal raw: the expected message holds a backslash, an
    // x, a 1 and a B in its place. The hex escape in this literal ends at the bracket, which is no
    // hex digit.
    failedDetails.Databases[1].DetailsFailureText = "Data type\x1B[31munknown";
    TCollection detachFailed = Collected(PlainSnapshot());
    // Detaching comes after the snapshot is complete, so its failure is reported on the error
    // stream but leaves the exit code at ExitComplete.
    detachFailed.DetachFailure = std::make_exception_ptr(std::runtime_error("connection lost"));
    struct Case {
        const char* what;
        TCollection collection;
        int exitCode;
        bool printed;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"complete", Collected(PlainSnapshot()), ExitComplete, true, ""},
        {"cut user list", Collected(cut), ExitIncomplete, true,
         "vantrel-snapshot: /db/b.fdb: the server's answer held no more users\n"},
        {"failed database", Collected(failedDatabase), ExitIncomplete, true,
         "vantrel-snapshot: /db/a.fdb could not be read: no permission for read-write access\n"},
        {"details not read", Collected(failedDetails), ExitIncomplete, true,
         "vantrel-snapshot: /db/b.fdb: no details: Data type\\x1B[31munknown\n"},
        {"detach failed", detachFailed, ExitComplete, true,
         "vantrel-snapshot: detaching afterwards failed: connection lost\n"},
        {"login refused", Refused(), ExitUnreachable, false,
         "vantrel-snapshot: Your user name and password are not defined.\n"},
    };
    for (const Case& c : cases) {
        for (const char* format : {"text", "json", "prometheus"}) {
            const TRunResult run =
                RunSnapshot(Args({"--format", format}), withPassword, Giving(c.collection));
            EXPECT_EQ(run.ExitCode, c.exitCode) << c.what << " " << format;
            EXPECT_EQ(run.Err, c.err) << c.what << " " << format;
            // After a refused login text and JSON leave the output stream empty, while Prometheus
            // still gets a report that says the server is down.
            if (c.printed)
                EXPECT_FALSE(run.Out.empty()) << c.what << " " << format;
            else if (std::string(format) == "prometheus")
                EXPECT_EQ(run.Out, PrometheusDownReport(c.collection.Times, ""));
            else
                EXPECT_EQ(run.Out, "") << c.what << " " << format;
        }
    }
}

// The expected texts come from calling the printers directly, so this checks which printer runs
// and with which arguments, not what a report looks like. Without --format the text printer is
// used.
TEST_F(SnapshotRun, EachFormatPrintsItsPrinterOfTheCollectedSnapshot) {
    const TCollection collection = Collected(PlainSnapshot());
    EXPECT_EQ(RunSnapshot(Args({}), withPassword, Giving(collection)).Out,
              TextReport(collection.Snapshot));
    EXPECT_EQ(RunSnapshot(Args({"--format", "json"}), withPassword, Giving(collection)).Out,
              JsonReport(collection.Snapshot, collection.Times));
    EXPECT_EQ(RunSnapshot(Args({"--format", "prometheus", "--protocol", "tcp", "--server", "db1"}),
                          withPassword, Giving(collection))
                  .Out,
              PrometheusReport(collection.Snapshot, collection.Times, "db1"));
}

// User and password come from the environment, the rest from the options. CollectConnections is
// named by neither and so must keep its default.
TEST_F(SnapshotRun, TheCollectionGetsTheSettingsOfTheCommandLine) {
    TConnectionSettings seen;
    const TRunResult run = RunSnapshot(
        Args({"--protocol", "tcp", "--server", "db1", "--connect-timeout", "3"}),
        {std::string("alice"), std::string("pw")}, Giving(Collected(PlainSnapshot()), &seen));
    EXPECT_EQ(run.ExitCode, ExitComplete);
    EXPECT_EQ(seen.Protocol, TProtocol::TCP);
    EXPECT_EQ(seen.ServerName, "db1");
    EXPECT_EQ(seen.UserName, "alice");
    EXPECT_EQ(seen.Password.Reveal(), "pw");
    EXPECT_EQ(seen.ConnectTimeout, 3);
    EXPECT_EQ(seen.CollectConnections, DefaultCollectConnections());
}

TEST_F(SnapshotRun, TheGapWarningReadAtStartReachesTheTextAndTheJson) {
    TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Details = true;
    snapshot.Databases[0].Health.OldestActive = 100;
    snapshot.Databases[0].Health.NextTransaction = 200;
    const TCollection collection = Collected(snapshot);
    // A gap of 100 warns at 25 and not at the default.
    ASSERT_NE(TextReport(snapshot, 25), TextReport(snapshot));
    // These two inequalities give the equalities below their force: if the threshold changed
    // nothing in a report, a run that ignored it would pass as well.
    ASSERT_NE(JsonReport(snapshot, collection.Times, 25), JsonReport(snapshot, collection.Times));
    TEnvironment environment = withPassword;
    environment.GapWarning = "25";
    EXPECT_EQ(RunSnapshot(Args({}), environment, Giving(collection)).Out, TextReport(snapshot, 25));
    EXPECT_EQ(RunSnapshot(Args({"--format", "json"}), environment, Giving(collection)).Out,
              JsonReport(snapshot, collection.Times, 25));
}

} // namespace

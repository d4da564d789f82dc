// vantrel-exporter as a service manager runs it: refusals exit at once and repeat nothing, a
// taken address exits 1, SIGTERM ends it with 0.
#include "support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

using namespace vantrel::testing;

namespace {

// Never to appear in anything the program writes: part of every file name and argument.
constexpr char secret[] = "Sekr3t-pw";

struct TOutcome {
    bool Finished = false;
    int ExitCode = -1;
    std::string Err;
};

void Start(QProcess& process, const QStringList& arguments, const QString& callTimeout = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    environment.remove(QStringLiteral("VANTREL_CALL_TIMEOUT"));
    if (!callTimeout.isNull())
        environment.insert(QStringLiteral("VANTREL_CALL_TIMEOUT"), callTimeout);
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(VANTREL_EXPORTER_PROGRAM), arguments);
}

TOutcome Finish(QProcess& process, int limit) {
    TOutcome outcome;
    outcome.Finished = process.waitForFinished(limit);
    if (!outcome.Finished) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.Err = process.readAllStandardError().toStdString();
    return outcome;
}

TEST(ExporterProcess, RefusalsExitTwoAndRepeatNothingGiven) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString() + "/" + secret;
    const std::string fifo = base + "-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string shared = base + "-shared";
    std::ofstream(shared) << "pw\n";
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    const std::string empty = base + "-empty";
    std::ofstream(empty) << "\n";
    ASSERT_EQ(chmod(empty.c_str(), 0600), 0);

    struct Case {
        QStringList arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--password-file", QString::fromStdString(fifo)},
         "--password-file must name a regular file"},
        {{"--password-file", QString::fromStdString(shared)}, "chmod 600"},
        {{"--password-file", QString::fromStdString(empty)}, "--password-file"},
        {{"--password-file", "/dev/zero"}, "--password-file must name a regular file"},
        {{"--listen", secret}, "--listen takes ADDRESS:PORT"},
        {{"-pSekr3t-pw"}, "unknown option"},
        {{"--password", secret}, "the password is never taken from the command line"},
        {{"--protocol", secret}, "--protocol takes"},
        {{"--format", "text"}, "unknown option"},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        QProcess process;
        Start(process, c.arguments);
        const TOutcome run = Finish(process, 10000);
        ASSERT_TRUE(run.Finished) << what;
        EXPECT_EQ(run.ExitCode, 2) << what;
        EXPECT_EQ(run.Err.rfind("vantrel-exporter: ", 0), 0u) << what << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.says), std::string::npos) << what << ": " << run.Err;
        EXPECT_EQ(run.Err.find(secret), std::string::npos) << what << ": " << run.Err;
    }
}

TEST(ExporterProcess, ABadCallBoundExitsTwoAtStartSayingWhatIsExpected) {
    for (const QString& value : {QStringLiteral("abc"), QStringLiteral("-1"), QStringLiteral("1.5"),
                                 QStringLiteral("86401"), QStringLiteral("")}) {
        QProcess process;
        Start(process, {"--listen", "127.0.0.1:0"}, value);
        const TOutcome run = Finish(process, 10000);
        ASSERT_TRUE(run.Finished) << value.toStdString();
        EXPECT_EQ(run.ExitCode, 2) << value.toStdString();
        EXPECT_EQ(run.Err.rfind("vantrel-exporter: VANTREL_CALL_TIMEOUT must be a whole ", 0), 0u)
            << value.toStdString() << ": " << run.Err;
    }
}

TEST(ExporterProcess, ATakenAddressExitsOneAndSigtermEndsAServingExporterWithZero) {
    std::uint16_t port = 0;
    int taken = ListenOnLoopback(0, 1, port, "taken port");
    QProcess refused;
    Start(refused, {"--listen", QString::fromStdString("127.0.0.1:" + std::to_string(port))});
    const TOutcome run = Finish(refused, 10000);
    CloseQuietly(taken);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("vantrel-exporter: cannot listen"), std::string::npos) << run.Err;

    QProcess serving;
    Start(serving, {"--listen", "127.0.0.1:0"});
    std::string said;
    while (said.find("serving /metrics on port") == std::string::npos &&
           serving.waitForReadyRead(5000))
        said += serving.readAllStandardError().toStdString();
    ASSERT_NE(said.find("serving /metrics on port"), std::string::npos) << said;
    serving.terminate();
    const TOutcome stopped = Finish(serving, 5000);
    ASSERT_TRUE(stopped.Finished);
    EXPECT_EQ(stopped.ExitCode, 0) << stopped.Err;
}

} // namespace

// The ending signals as a service manager or a terminal sends them to a running window.
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

namespace {

struct Ended {
    bool finished = false;
    int exitCode = -1;
    qint64 ms = 0;
};

// Starts the helper in `mode`, waits for it to be ready, sends `signal`, waits for its end.
Ended SendTo(const char* mode, int signal) {
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(VANTREL_SIGNAL_HELPER), {QString::fromLatin1(mode)});
    Ended ended;
    if (!helper.waitForStarted(10000))
        return ended;
    std::string said;
    while (said.find("ready") == std::string::npos && helper.waitForReadyRead(20000))
        said += helper.readAllStandardOutput().toStdString();
    if (said.find("ready") == std::string::npos) {
        helper.kill();
        helper.waitForFinished(10000);
        return ended;
    }
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(helper.processId()), signal);
    ended.finished = helper.waitForFinished(20000);
    ended.ms = clock.elapsed();
    if (!ended.finished) {
        helper.kill();
        helper.waitForFinished(10000);
        return ended;
    }
    ended.exitCode = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -2;
    return ended;
}

TEST(EndingSignals, EachEndsAConnectedWindowAsExitDoesWhateverTheLibrarysHandlers) {
    struct Case {
        const char* mode;
        int signal;
    };
    const std::vector<Case> cases = {
        {"idle", SIGTERM},  {"polling", SIGTERM}, {"polling", SIGINT}, {"polling", SIGHUP},
        {"stuck", SIGTERM}, {"stuck", SIGINT},    {"stuck", SIGHUP},   {"box", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
        const Ended ended = SendTo(c.mode, c.signal);
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.exitCode, 128 + c.signal);
        // Reported, never asserted: the machine's load decides the exact figure.
        std::printf("%s, signal %d: ended after %lld ms\n", c.mode, c.signal,
                    static_cast<long long>(ended.ms));
    }
}

} // namespace

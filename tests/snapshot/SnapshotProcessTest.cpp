// The vantrel-snapshot program as cron runs it: refused password files and arguments, and output
// that cannot be written.
#include "headless/SnapshotOptions.h"
#include "snapshot/SnapshotProgram.h"
#include "support/LoopbackSockets.h"
#include "support/SilentListener.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Never to appear in anything the program writes: part of every file name and argument.
constexpr char secret[] = "Sekr3t-pw";

// The starting values describe a run that did not end in time: Finished stays false, ExitCode
// stays -1 and both texts stay empty.
struct TOutcome {
    bool Finished = false;
    qint64 Milliseconds = 0;
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs the program without any login in its environment, allowing it `limit` ms.
TOutcome RunProgram(const QStringList& arguments, const QProcessEnvironment& extra = {},
                    const QString& outputFile = {}, int limit = 2000) {
    QProcess process;
    // The rest of the test's own environment is kept. The login variables are removed first and
    // the extras inserted afterwards, so a developer's own login cannot change a result while a
    // row can still set ISC_USER or ISC_PASSWORD itself.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    for (const QString& name : extra.keys())
        environment.insert(name, extra.value(name));
    process.setProcessEnvironment(environment);
    // With a file set, Qt sends the output there and Out comes back empty.
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    QElapsedTimer clock;
    clock.start();
    // The arguments are passed one by one without a shell, so spaces and quotes in them need no
    // escaping.
    process.start(QStringLiteral(VANTREL_SNAPSHOT_PROGRAM), arguments);
    TOutcome outcome;
    // False both when the limit passes and when the program could not be started.
    outcome.Finished = process.waitForFinished(limit);
    outcome.Milliseconds = clock.elapsed();
    // The killed process is waited for, so that none is left running when the QProcess goes out of
    // scope.
    if (!outcome.Finished) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    // exitCode() has a meaning only after a normal exit. A program that died by a signal is
    // reported as -2, which no exit status, 0 to 255, can equal.
    outcome.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.Out = process.readAllStandardOutput().toStdString();
    outcome.Err = process.readAllStandardError().toStdString();
    return outcome;
}

// Returns void because ASSERT_EQ needs that; a failure ends this function and not the test that
// called it. The mode is set by chmod, since a umask would strip bits such as the write bit for
// others in 0602.
void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

const std::string groupOrOthers = "--password-file names a file that group or others may read "
                                  "or write: let only its owner use it (chmod 600)";
const std::string notRegular =
    "--password-file must name a regular file, not a directory, FIFO, socket or device";

// Every file made here has the secret in its name and many have it in their content, so a message
// that quoted either would be caught by the search at the end of the loop.
TEST(SnapshotProcess, RefusedPasswordFilesExitTwoAtOnceSayingWhatToFixAndNothingOfTheirs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // path("world") gives "Sekr3t-pw-world" inside the temporary directory.
    const auto path = [&](const char* name) {
        return dir
            .filePath(QString::fromLatin1(secret) + QLatin1Char('-') + QString::fromLatin1(name))
            .toStdString();
    };
    // A usable first line, so the files with wide rights are refused for their mode alone.
    const std::string good = std::string(secret) + "\n";
    // Apart from 0644, each mode adds a single bit to 0600: 0640 reading by the group, 0620
    // writing by the group, 0602 writing by others. A check that forgot one of them would let its
    // file through.
    WriteFile(path("world"), good, 0644);
    WriteFile(path("group-read"), good, 0640);
    WriteFile(path("group-write"), good, 0620);
    WriteFile(path("others-write"), good, 0602);
    WriteFile(path("empty"), "", 0600);
    // The password stands on the second line, which must not be used in place of the empty first
    // one.
    WriteFile(path("empty-line"), "\n" + good, 0600);
    WriteFile(path("crlf-only"), "\r\n", 0600);
    // 10 bytes of password line and 1015 of filler make 1025, one past the limit. The first line
    // is valid, so the size alone refuses the file.
    WriteFile(path("big"), good + std::string(1025 - good.size(), 'z'), 0600);
    // One byte past the longest password, in a file of 257 bytes that stays well under the size
    // limit.
    WriteFile(path("long"), std::string(256, 'x') + "\n", 0600);
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever; the
    // time limit of RunProgram turns such a hang into a failure.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    // The link leads to a device without an end: what counts is the file reached and not the name
    // given.
    ASSERT_EQ(symlink("/dev/zero", path("zero-link").c_str()), 0);

    struct Case {
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {path("world"), groupOrOthers},
        {path("group-read"), groupOrOthers},
        {path("group-write"), groupOrOthers},
        {path("others-write"), groupOrOthers},
        {path("fifo"), notRegular},
        {path("folder"), notRegular},
        {"/dev/zero", notRegular},
        {"/dev/null", notRegular},
        {path("zero-link"), notRegular},
        {path("empty"),
         "--password-file names a file whose first line is empty: it should hold the password"},
        {path("empty-line"),
         "--password-file names a file whose first line is empty: it should hold the password"},
        {path("crlf-only"),
         "--password-file names a file whose first line is empty: it should hold the password"},
        {path("big"), "--password-file names a file of more than 1024 bytes: it should hold the "
                      "password on its first line"},
        {path("long"), "--password-file names a file whose first line is longer than 255 bytes, "
                       "the longest password the server takes"},
        {path("missing"),
         "--password-file names a file that cannot be opened (No such file or directory)"},
    };
    for (const Case& c : cases) {
        const TOutcome run = RunProgram({"--password-file", QString::fromStdString(c.file)});
        // Stops at the first hang, so that a program that blocks does not cost the limit again for
        // each remaining row.
        ASSERT_TRUE(run.Finished) << c.file << " still running after 2 s";
        EXPECT_EQ(run.ExitCode, ExitUsage) << c.file;
        EXPECT_EQ(run.Out, "") << c.file;
        EXPECT_EQ(run.Err, "vantrel-snapshot: " + c.message + "\n") << c.file;
        EXPECT_EQ(run.Err.find(secret), std::string::npos) << c.file;
    }
}

// The same refusals seen from outside the process, with the addition of logins that are too long
// in the environment.
TEST(SnapshotProcess, RefusedArgumentsAndLoginsExitTwoWithoutRepeatingThem) {
    // 9 + 250 = 259 bytes, past the limit of 255 for a name and for a password alike.
    const std::string longText = std::string(secret) + std::string(250, 'L');
    QProcessEnvironment longUser;
    longUser.insert(QStringLiteral("ISC_USER"), QString::fromStdString(longText));
    QProcessEnvironment longPassword;
    longPassword.insert(QStringLiteral("ISC_PASSWORD"), QString::fromStdString(longText));
    struct Case {
        QStringList arguments;
        QProcessEnvironment environment;
        std::string message;
    };
    // In all rows but the last no password is set, yet the message names the other problem: a
    // missing password is reported after bad arguments and after a user name that is too long.
    const std::vector<Case> cases = {
        {{"-pSekr3t-pw"}, {}, "unknown option"},
        {{"--password", secret}, {}, "the password is never taken from the command line"},
        {{"--format", secret}, {}, "--format takes text, json or prometheus"},
        {{"--protocol", secret}, {}, "--protocol takes local, namedpipe, spx or tcp"},
        {{"--connect-timeout", secret}, {}, "--connect-timeout takes whole seconds"},
        {{secret}, {}, "this program takes no arguments besides options"},
        {{"--user", QString::fromStdString(longText)},
         {},
         "--user takes a name of at most 255 bytes"},
        {{}, longUser, "ISC_USER holds a name longer than 255 bytes"},
        {{}, longPassword, "ISC_PASSWORD holds more than 255 bytes"},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        const TOutcome run = RunProgram(c.arguments, c.environment);
        ASSERT_TRUE(run.Finished) << what;
        EXPECT_EQ(run.ExitCode, ExitUsage) << what;
        EXPECT_EQ(run.Out, "") << what;
        // Just the start is compared, so a row can give a message without its closing advice.
        EXPECT_EQ(run.Err.rfind("vantrel-snapshot: " + c.message, 0), 0u)
            << what << ": " << run.Err;
        EXPECT_EQ(run.Err.find(secret), std::string::npos) << what << ": " << run.Err;
    }
}

// The listener takes connections but does not answer. A program that tried to attach would still
// be waiting when the 2 s limit ends, since the connect bound is 60 s.
TEST(SnapshotProcess, WithoutAPasswordItExitsTwoBeforeAnyConnectionNamingBothWaysToGiveOne) {
    vantrel::testing::SilentListener silent;
    const QString server = QStringLiteral("127.0.0.1/%1").arg(silent.Port());
    for (const char* format : {"text", "json", "prometheus"}) {
        // Neither ISC_PASSWORD nor --password-file; a silent server would hold an attach for
        // the whole connect bound.
        const TOutcome run = RunProgram({"--protocol", "tcp", "--server", server, "--format",
                                         format, "--connect-timeout", "60"});
        ASSERT_TRUE(run.Finished) << format << ": still running after 2 s";
        EXPECT_EQ(run.ExitCode, ExitUsage) << format;
        EXPECT_EQ(run.Out, "") << format;
        EXPECT_EQ(run.Err, "vantrel-snapshot: no password given: set ISC_PASSWORD in the "
                           "environment or give --password-file FILE\n")
            << format;
    }
    // The exit code alone would not show whether a connection was made first; the listener's count
    // does, over all three formats.
    EXPECT_EQ(silent.Accepted(), 0);
}

TEST(SnapshotProcess, AServerNotReachedExitsOneWithTheLibrarysWordsAfterTheProgramsName) {
    // A port nobody listens on: the library's refusal comes at once.
    std::uint16_t port = 0;
    // The call fills in `port`, and the socket is closed before the program runs, so the
    // connection is refused and not held open.
    int closed = vantrel::testing::ListenOnLoopback(0, 1, port, "closed port");
    vantrel::testing::CloseQuietly(closed);
    // Without a password the run would end with ExitUsage before it tried to connect.
    QProcessEnvironment password;
    password.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("pw"));
    // The limit is 30 s and not the usual 2 s, because this run goes as far as the library's
    // attempt to attach.
    const TOutcome run =
        RunProgram({"--protocol", "tcp", "--server", QStringLiteral("127.0.0.1/%1").arg(port)},
                   password, {}, 30000);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, ExitUnreachable) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("vantrel-snapshot: ", 0), 0u) << run.Err;
    // Asks for some text between the prefix and the line break without fixing the library's
    // wording.
    EXPECT_GT(run.Err.size(), std::string("vantrel-snapshot: \n").size()) << run.Err;
}

TEST(SnapshotProcess, AFullStandardOutputExitsOneWithAMessage) {
    for (const QStringList& arguments : {QStringList{"--version"}, QStringList{"--help"}}) {
        // Every write to /dev/full fails with "No space left on device", so even these runs, which
        // need no server, must notice that their text was lost.
        const TOutcome full = RunProgram(arguments, {}, QStringLiteral("/dev/full"));
        ASSERT_TRUE(full.Finished);
        EXPECT_EQ(full.ExitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(full.Err, "vantrel-snapshot: standard output could not be written (No space "
                            "left on device)\n");
        // The same arguments with a device that accepts everything: exit code 0 here shows that
        // the failed output, and not the option, caused the 1 above.
        const TOutcome fine = RunProgram(arguments, {}, QStringLiteral("/dev/null"));
        EXPECT_EQ(fine.ExitCode, 0);
        EXPECT_EQ(fine.Err, "");
    }
}

// unique_ptr does not call its deleter for a null pointer, so a failed tmpfile or fopen reaches
// the ASSERT without an fclose on null.
struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// After DeliverRun the position stands at the end of what was written. rewind flushes pending
// output and goes back to the start, which a stream open for both needs between writing and
// reading. The file stays open and still belongs to the caller.
std::string Content(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char chunk[256];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file))
        text.append(chunk, got);
    return text;
}

// Calls DeliverRun in this process with streams of its own, twice for each row: once with an
// output that works and once with a full one.
TEST(DeliverRun, KeepsTheRunsExitCodeUnlessStandardOutputFails) {
    struct Case {
        int exitCode;
        std::string out;
    };
    // Large enough to pass the stream's buffer, so the write itself fails too.
    const std::vector<Case> cases = {{ExitComplete, "snapshot\n"},
                                     {ExitIncomplete, std::string(100000, 's')},
                                     {ExitUnreachable, "vantrel_up 0\n"}};
    for (const Case& c : cases) {
        // The note is never empty, so the checks also show that the run's own messages are
        // delivered whether or not the output fails.
        const TRunResult run{c.exitCode, c.out, "vantrel-snapshot: a note\n"};
        // tmpfile opens for reading and writing, which lets Content read the text back, and the
        // file vanishes once closed.
        const TFile out(std::tmpfile());
        const TFile err(std::tmpfile());
        ASSERT_TRUE(out && err);
        EXPECT_EQ(DeliverRun(run, out.get(), err.get()), c.exitCode);
        EXPECT_EQ(Content(out.get()), c.out);
        EXPECT_EQ(Content(err.get()), run.Err);

        // The 9 bytes of the first row fit in the stream's buffer, so their loss may show only
        // when it is flushed. The code of the run gives way to ExitUnreachable, even for a run
        // that was complete.
        const TFile full(std::fopen("/dev/full", "w"));
        const TFile fullErr(std::tmpfile());
        ASSERT_TRUE(full && fullErr);
        EXPECT_EQ(DeliverRun(run, full.get(), fullErr.get()), ExitUnreachable);
        // The order matters: the run's own note comes first and the failed output is reported
        // after it.
        EXPECT_EQ(Content(fullErr.get()),
                  run.Err + "vantrel-snapshot: standard output could not be written (No space "
                            "left on device)\n");
    }
}

TEST(SnapshotProcess, EachEndingSignalEndsItDuringACallWhateverTheLibrarysHandlers) {
    // The client library is loaded and inside its attach to a server that never answers, so
    // its own handlers are in place; the connect time-out is far away.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A new listener for each signal, so the count of connections starts from 0 every time.
        vantrel::testing::SilentListener silent;
        QProcess process;
        // The password gets the run past its login check, and a call bound of 0 means none. With a
        // connect time-out of 600 s, nothing but the signal should end the program within the wait
        // below.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("pw"));
        environment.insert(QStringLiteral("VANTREL_CALL_TIMEOUT"), QStringLiteral("0"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VANTREL_SNAPSHOT_PROGRAM),
                      {"--protocol", "tcp", "--server",
                       QStringLiteral("127.0.0.1/%1").arg(silent.Port()), "--connect-timeout",
                       "600"});
        ASSERT_TRUE(process.waitForStarted(10000));
        // Waits up to 2000 x 10 ms = 20 s for the connection. A signal sent earlier could arrive
        // before the library is inside its attach, and the test would prove less.
        for (int i = 0; i < 2000 && silent.Accepted() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(silent.Accepted(), 1);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        // The result is kept so that a program which ignored the signal is killed and waited for
        // before the ASSERT leaves the test.
        const bool finished = process.waitForFinished(30000);
        if (!finished) {
            process.kill();
            process.waitForFinished(10000);
        }
        ASSERT_TRUE(finished);
        // A normal exit, although a signal caused it: the program ends itself with 128 plus the
        // signal's number, as shells report it, for example 143 for SIGTERM (15) and 130 for
        // SIGINT (2).
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + signal);
        EXPECT_EQ(process.readAllStandardError().toStdString(),
                  "vantrel-snapshot: ended by signal " + std::to_string(signal) + "\n");
    }
}

} // namespace

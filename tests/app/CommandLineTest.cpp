// The window program's --help and --version: the reply, and the program itself without a display.
#include "app/CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

// The vector comes by value, so putting the program name in front leaves the caller's list as it
// was, and the cases hold only what a user would type after the name.
std::optional<TCommandLineReply> Reply(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "vantrel");
    return ReplyToCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, HelpAndVersionAreAnsweredAndEveryOtherCommandLineStartsTheWindow) {
    // Must outlive the table below, which keeps bare pointers into this string.
    const std::string version = std::string("vantrel ") + ProgramVersion() + "\n";
    struct Case {
        std::vector<const char*> arguments;
        const char* starts; // what the reply begins with; nothing: the window starts
    };
    // With both options given, help wins even though --version comes first. An option still counts
    // after other arguments, while near misses such as --versions or -help start the window.
    const std::vector<Case> cases = {
        {{"--version"}, version.c_str()},
        {{"--help"}, "Usage: vantrel [--help | --version]"},
        {{"--version", "--help"}, "Usage: vantrel"},
        {{"-platform", "offscreen", "--version"}, version.c_str()},
        {{}, nullptr},
        {{"-platform", "offscreen"}, nullptr},
        {{"--versions"}, nullptr},
        {{"-help"}, nullptr},
        {{"version"}, nullptr},
    };
    for (const Case& test : cases) {
        std::string line;
        for (const char* argument : test.arguments)
            line += std::string(argument) + " ";
        const auto reply = Reply(test.arguments);
        if (test.starts == nullptr) {
            EXPECT_FALSE(reply.has_value()) << line;
            continue;
        }
        // Stops the test here, since the checks below dereference the reply.
        ASSERT_TRUE(reply.has_value()) << line;
        EXPECT_EQ(reply->ExitCode, 0) << line;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(reply->Out.rfind(test.starts, 0), 0u) << line << reply->Out;
        EXPECT_EQ(reply->Out.back(), '\n') << line;
    }
}

// With no display of any kind the program still answers and opens nothing.
TEST(CommandLine, TheProgramPrintsItsVersionAndHelpWithoutADisplay) {
    // A copy for the child process alone; the test's own environment keeps its display variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    const auto run = [&](const char* argument) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VANTREL_PROGRAM), {QString::fromLatin1(argument)});
        // A program that opened a window instead of answering would not exit, so the wait is
        // bounded at 30 s. EXPECT is used because ASSERT cannot return from a lambda that yields a
        // string.
        EXPECT_TRUE(process.waitForFinished(30000)) << argument;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << argument;
        EXPECT_EQ(process.exitCode(), 0) << argument;
        // Even a warning about the missing display fails the test.
        EXPECT_EQ(process.readAllStandardError().toStdString(), "") << argument;
        return process.readAllStandardOutput().toStdString();
    };
    const std::string version = run("--version");
    EXPECT_EQ(version, std::string("vantrel ") + ProgramVersion() + "\n");
    const std::string help = run("--help");
    EXPECT_EQ(help.rfind("Usage: vantrel", 0), 0u) << help;
    EXPECT_NE(help.find("--version"), std::string::npos);
}

} // namespace

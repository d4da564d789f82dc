// The vantrel program: the build's default password, the window's start-up, then the program's end.
#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "app/Startup.h"
#include "base/TerminationSignals.h"

#include "DefaultPassword.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Answered before anything of Qt exists, so they need no display.
    if (const auto reply = vantrel::ReplyToCommandLine(argc, argv)) {
        std::fputs(reply->Out.c_str(), stdout);
        return std::fflush(stdout) == 0 ? reply->ExitCode : 1;
    }
    // Before any thread starts, so every thread keeps them for the one that waits for them.
    vantrel::TTerminationSignals::Block();
    // Only this program holds the build's password; every test and helper linking the window
    // starts with an empty box. The array ends in the literal's zero, not part of the password.
    vantrel::SetDefaultPassword(QString::fromUtf8(
        kDefaultPasswordUtf8, static_cast<qsizetype>(sizeof kDefaultPasswordUtf8) - 1));
    return vantrel::EndVantrel(vantrel::RunVantrel(argc, argv));
}

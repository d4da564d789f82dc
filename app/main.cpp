// The vantrel program: the build's default password, the window's start-up, then the program's end.
#include "app/AppSettings.h"
#include "app/Startup.h"
#include "base/TerminationSignals.h"

#include "DefaultPassword.h"

int main(int argc, char** argv) {
    // Before any thread starts, so every thread keeps them for the one that waits for them.
    vantrel::TTerminationSignals::Block();
    // Only this program holds the build's password; every test and helper linking the window
    // starts with an empty box. The array ends in the literal's zero, not part of the password.
    vantrel::SetDefaultPassword(QString::fromUtf8(
        kDefaultPasswordUtf8, static_cast<qsizetype>(sizeof kDefaultPasswordUtf8) - 1));
    return vantrel::EndVantrel(vantrel::RunVantrel(argc, argv));
}

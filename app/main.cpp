// The vantrel program: the window's start-up, then the client library is let go.
#include "app/Startup.h"
#include "client/IBIntf.h"

int main(int argc, char** argv) {
    const int exitCode = vantrel::RunVantrel(argc, argv);
    // Only after the window and every component are gone.
    vantrel::UnloadClientLibrary();
    return exitCode;
}

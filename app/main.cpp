// The vantrel program: the window's start-up, then the client library is let go.
#include "app/ServerWorker.h"
#include "app/Startup.h"
#include "client/IBIntf.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int exitCode = vantrel::RunVantrel(argc, argv);
    if (vantrel::TServerWorker::Running() > 0) {
        // A call that never returned is abandoned: nothing may unload the library under it or
        // run the library's own exit code beside it. Ending the process closes its sockets,
        // and the server frees the attachment.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    // Only after the window and every component are gone.
    vantrel::UnloadClientLibrary();
    return exitCode;
}

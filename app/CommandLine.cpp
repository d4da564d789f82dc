// The window program's --help and --version: plain text, no display needed.
#include "app/CommandLine.h"

#include <string_view>

namespace vantrel {

namespace {

// Answers --help and --version from fixed text before any window exists. ReplyToCommandLine reads
// the arguments and returns either the text with exit code 0 or nothing, in which case the caller
// goes on to start the window. The defaults quoted in the help are plain text, so they must be
// changed here by hand when the real ones change.
constexpr char helpText[] =
    "Usage: vantrel [--help | --version] [Qt options]\n"
    "\n"
    "Vantrel watches a Firebird (InterBase-compatible) server in one window: its version and\n"
    "configuration, every attached database with its attachments, and every attached user,\n"
    "refreshed on a polling timer. The server, user and password are typed into the window.\n"
    "\n"
    "Options:\n"
    "  --help     print this text and exit\n"
    "  --version  print the program's version and exit\n"
    "Any other argument goes to Qt (for example -platform xcb).\n"
    "\n"
    "Environment, read when the window opens:\n"
    "  VANTREL_CALL_TIMEOUT         seconds one client call may take (60; 0 for no bound)\n"
    "  VANTREL_SLOW_STATEMENT       seconds past which a statement is a warning (60)\n"
    "  VANTREL_OLD_TRANSACTION      seconds past which a transaction is a warning (600)\n"
    "  VANTREL_GAP_WARNING          transaction gap past which a database is a warning (10000)\n"
    "  VANTREL_COLLECT_CONNECTIONS  databases a cycle reads side by side (1 to 16; 8)\n"
    "\n"
    "The headless programs are vantrel-snapshot and vantrel-exporter.\n";

} // namespace

const char* ProgramVersion() {
    return VANTREL_VERSION;
}

std::optional<TCommandLineReply> ReplyToCommandLine(int argc, const char* const* argv) {
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        // Building a string_view from a null pointer is undefined, so null entries are passed
        // over.
        if (argv[i] == nullptr)
            continue;
        const std::string_view argument(argv[i]);
        // Only an exact match counts; "--help=all" is left for Qt.
        help = help || argument == "--help";
        version = version || argument == "--version";
    }
    // Tested after the whole scan, so "--version --help" still prints the help.
    if (help)
        return TCommandLineReply{helpText, 0};
    if (version)
        return TCommandLineReply{std::string("vantrel ") + ProgramVersion() + "\n", 0};
    return std::nullopt;
}

} // namespace vantrel

// The window program's own command line: --help and --version, answered before any window.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

/// What the program prints and returns instead of starting the window.
struct TCommandLineReply {
    std::string Out;
    int ExitCode = 0;
};

/// The reply to `--help` or `--version` anywhere on the command line (`--help` first when both
/// are given); nothing for any other command line, which goes to the window and Qt as before.
/// Reads no display, no environment and no file.
std::optional<TCommandLineReply> ReplyToCommandLine(int argc, const char* const* argv);

/// The program's version as `--version` and the About box say it.
const char* ProgramVersion();

} // namespace vantrel

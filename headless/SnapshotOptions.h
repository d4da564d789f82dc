// The headless programs' command line and environment, read once at start into their settings.
#pragma once

#include "collector/ConnectionSettings.h"
#include "collector/DatabaseHealth.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

/// The exit codes of vantrel-snapshot.
enum TExitCode : int {
    ExitComplete = 0,
    ExitUnreachable = 1,
    ExitUsage = 2,
    ExitIncomplete = 3,
};

enum class TOutputFormat { Text, Json, Prometheus };

/// The environment variables the programs read, as they were at start; unset ones empty.
struct TEnvironment {
    std::optional<std::string> IscUser;
    std::optional<std::string> IscPassword;
    /// VANTREL_CALL_TIMEOUT.
    std::optional<std::string> CallTimeout = std::nullopt;
    /// VANTREL_COLLECT_CONNECTIONS.
    std::optional<std::string> CollectConnections = std::nullopt;
    /// VANTREL_GAP_WARNING.
    std::optional<std::string> GapWarning = std::nullopt;
};

/// The call bound VANTREL_CALL_TIMEOUT holds, DefaultCallTimeout when it is unset; a bad value
/// raises EConvertError as ParseCallTimeout does.
std::int32_t CallTimeoutIn(const TEnvironment& environment);
/// The number VANTREL_COLLECT_CONNECTIONS holds, the build's when it is unset; a bad value
/// raises EConvertError as ParseCollectConnections does.
int CollectConnectionsIn(const TEnvironment& environment);
/// The threshold VANTREL_GAP_WARNING holds, DefaultGapWarning when it is unset; a bad value
/// raises EConvertError as ParseGapWarning does.
std::int64_t GapWarningIn(const TEnvironment& environment);

/// What a run does once its command line is read.
enum class TParseOutcome { Run, Help, Version, UsageError };

/// Everything a run of vantrel-snapshot takes from its command line and environment, read once
/// at start.
struct TParsedOptions {
    TParseOutcome Outcome = TParseOutcome::UsageError;
    /// Complete, password included, when Outcome is Run.
    TConnectionSettings Settings;
    TOutputFormat Format = TOutputFormat::Text;
    /// VANTREL_CALL_TIMEOUT: seconds a single call may take, 0 for no bound.
    std::int32_t CallTimeout = DefaultCallTimeout;
    /// VANTREL_GAP_WARNING: the transaction gap that earns a database a warning.
    std::int64_t GapWarning = DefaultGapWarning;
    /// The help or version text, or what was wrong with the command line. Never holds a
    /// password or any argument that is not an option's name.
    std::string Message;
};

/// The longest user name and password a parameter block carries (one length byte).
inline constexpr std::size_t LongestLoginText = 255;
/// The largest password file read.
inline constexpr std::size_t LargestPasswordFile = 1024;

/// A password file's first line, or what is wrong with the file.
struct TPasswordFileRead {
    std::optional<std::string> Password;
    /// What to fix, naming only --password-file, never the file's name; empty when read.
    std::string Problem;
};

/// Reads the password from the first line of the file at `path` (a CR before its line feed
/// dropped). Refused: what cannot be opened, anything but a regular file (a FIFO or device
/// is neither waited on nor read), a file that group or others may read or write, one over
/// LargestPasswordFile bytes, an empty first line, or one over LongestLoginText bytes. The
/// read buffer is wiped before returning.
TPasswordFileRead ReadPasswordFile(const std::string& path);

/// What a failed QCommandLineParser::parse says, naming only the program's own options.
std::string ParseErrorText(const QCommandLineParser& parser);

/// The options of every program that reaches a server: --protocol, --server, --user,
/// --password-file, --connect-timeout and --details, and the spellings of a password option
/// that are taken only to be refused.
class TConnectionOptions {
public:
    TConnectionOptions();

    void AddTo(QCommandLineParser& parser) const;

    /// Whether the command line tried to give a password (after a successful parse).
    bool PasswordGiven(const QCommandLineParser& parser) const;

    /// Fills `settings` from a parsed command line and the environment: the protocol, server,
    /// user (--user, else ISC_USER, else SYSDBA), password (--password-file, else
    /// ISC_PASSWORD; one of them is needed), connect timeout and details; CollectConnections
    /// is left as it is. Returns what was wrong (without the program's name), or nothing when
    /// all is well.
    std::optional<std::string> Read(const QCommandLineParser& parser,
                                    const TEnvironment& environment,
                                    TConnectionSettings& settings) const;

private:
    QCommandLineOption server_;
    QCommandLineOption protocol_;
    QCommandLineOption user_;
    QCommandLineOption passwordFile_;
    QCommandLineOption timeout_;
    QCommandLineOption details_;
    QCommandLineOption refused_;
};

/// What a program says when a password is tried on its command line.
extern const char* const PasswordHelp;
/// What a program says when neither ISC_PASSWORD nor --password-file gives a password.
extern const char* const MissingPasswordHelp;

/// The variables of this process's environment that the programs read: the one place that reads
/// the environment, once at start.
TEnvironment ProcessEnvironment();

/// A command line read no further: a usage error (its message without the program's name),
/// or the help or version text.
struct TEarlyOutcome {
    TParseOutcome Outcome = TParseOutcome::UsageError;
    std::string Message;
};

/// The steps every program that reaches a server shares once its options are on `parser`:
/// parse, refuse a password option or a positional argument, answer --help and --version.
/// Nothing when the program reads on.
std::optional<TEarlyOutcome>
ReadSharedOptions(QCommandLineParser& parser, const QStringList& arguments,
                  const TConnectionOptions& connection, const QCommandLineOption& help,
                  const QCommandLineOption& version, const char* programName);

/// Reads `environment`'s bounds (VANTREL_CALL_TIMEOUT, VANTREL_GAP_WARNING,
/// VANTREL_COLLECT_CONNECTIONS), then `arguments` (the program's name first). The password comes
/// from --password-file (its first line) or else from ISC_PASSWORD, never from the command
/// line: an option that tries to give it is refused, and so is a run without either.
TParsedOptions ParseOptions(const QStringList& arguments, const TEnvironment& environment);

} // namespace vantrel

// The command line of vantrel-snapshot: options, their checks and where the password comes from.
#pragma once

#include "collector/ServerCollector.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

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

/// The environment variables the program reads.
struct TEnvironment {
    std::optional<std::string> IscUser;
    std::optional<std::string> IscPassword;
};

/// What a run does once its command line is read.
enum class TParseOutcome { Run, Help, Version, UsageError };

struct TParsedOptions {
    TParseOutcome Outcome = TParseOutcome::UsageError;
    /// Complete, password included, when Outcome is Run.
    TConnectionSettings Settings;
    TOutputFormat Format = TOutputFormat::Text;
    /// The help or version text, or what was wrong with the command line. Never holds a
    /// password or any argument that is not an option's name.
    std::string Message;
};

/// The options every headless program takes to reach the server and log in: --protocol,
/// --server, --user, --password-file, --connect-timeout and --details, and the password
/// options that are only taken to be refused.
class TConnectionOptions {
public:
    TConnectionOptions();
    /// Adds them to `parser`.
    void AddTo(QCommandLineParser& parser) const;
    /// Whether the command line tried to give a password (after a successful parse).
    bool PasswordGiven(const QCommandLineParser& parser) const;
    /// Fills `settings` (password included) from the parsed command line and the environment;
    /// on a usage error, what was wrong, naming no argument that is not an option's name.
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

/// What a failed QCommandLineParser::parse says, with a pointer to --help.
std::string ParseErrorText(const QCommandLineParser& parser);

/// Reads `arguments` (the program's name first). The password comes from --password-file (its
/// first line) or else from ISC_PASSWORD, never from the command line: an option that tries
/// to give it is refused.
TParsedOptions ParseOptions(const QStringList& arguments, const TEnvironment& environment);

} // namespace vantrel

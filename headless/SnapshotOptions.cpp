// Reading the command line (QCommandLineParser), the environment and the password file.
#include "headless/SnapshotOptions.h"

#include "base/Exception.h"
#include "base/Wipe.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantrel {

// Turns arguments, environment variables and an optional password file into settings for a run, or
// into a message that ends the program early. ParseOptions drives it: environment bounds first,
// then option declarations, then ReadSharedOptions for refusals, help and version, and last the
// format and TConnectionOptions::Read. Problems travel as returned text, which Refused turns into
// a usage error; exceptions are caught just around the environment bounds. The option objects in
// TConnectionOptions serve both to declare the options and to look up their values, so AddTo has
// to come before parsing and Read after it.
const char* const PasswordHelp =
    "the password is never taken from the command line: set ISC_PASSWORD in the environment "
    "or give --password-file FILE";
const char* const MissingPasswordHelp =
    "no password given: set ISC_PASSWORD in the environment or give --password-file FILE";

namespace {

constexpr char programName[] = "vantrel-snapshot";

// Names people try for a password on a command line, here and in the server's own tools.
const QStringList refusedPasswordOptions = {"password", "passwd", "pass", "pas", "pwd", "p"};

// Adds the program name and the line end, so callers pass the bare sentence: "--user needs a name"
// becomes "vantrel-snapshot: --user needs a name" and a newline. The other fields keep their
// defaults, so Outcome has to be looked at before the settings.
TParsedOptions Refused(const std::string& message) {
    TParsedOptions parsed;
    parsed.Outcome = TParseOutcome::UsageError;
    parsed.Message = std::string(programName) + ": " + message + "\n";
    return parsed;
}

// Usage errors take the way through Refused for its prefix and newline, which requires that
// TOptions can be made from a TParsedOptions. Help and version texts are passed on unchanged.
template <typename TOptions> TOptions Ended(TEarlyOutcome early) {
    if (early.Outcome == TParseOutcome::UsageError)
        return Refused(early.Message);
    TOptions parsed;
    parsed.Outcome = early.Outcome;
    parsed.Message = std::move(early.Message);
    return parsed;
}

// Case does not matter here: "TCP" and "tcp" give the same protocol. An unknown name gives
// nullopt, which Read turns into its message.
std::optional<TProtocol> ProtocolNamed(const QString& name) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("local"))
        return TProtocol::Local;
    if (lower == QLatin1String("namedpipe"))
        return TProtocol::NamedPipe;
    if (lower == QLatin1String("spx"))
        return TProtocol::SPX;
    if (lower == QLatin1String("tcp"))
        return TProtocol::TCP;
    return std::nullopt;
}

const char* ProtocolName(TProtocol protocol) {
    switch (protocol) {
    // Local leaves the switch for the shared return below, which also gives a value outside the
    // enumerators a name.
    case TProtocol::Local:
        break;
    case TProtocol::NamedPipe:
        return "namedpipe";
    case TProtocol::SPX:
        return "spx";
    case TProtocol::TCP:
        return "tcp";
    }
    return "local";
}

// Unlike protocol names, these are compared exactly, so "JSON" is not accepted.
std::optional<TOutputFormat> FormatNamed(const QString& name) {
    if (name == QLatin1String("text"))
        return TOutputFormat::Text;
    if (name == QLatin1String("json"))
        return TOutputFormat::Json;
    if (name == QLatin1String("prometheus"))
        return TOutputFormat::Prometheus;
    return std::nullopt;
}

// Leaves Password unset, which is how TConnectionOptions::Read recognises a failure.
TPasswordFileRead FileProblem(std::string problem) {
    TPasswordFileRead read;
    read.Problem = std::move(problem);
    return read;
}

// Owns an open file descriptor.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~TFileDescriptor() {
        // A failed open leaves a negative number here, and there is nothing to close then.
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // A copy would close the same descriptor number a second time, by when it may belong to
    // another file.
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return descriptor_; }

private:
    int descriptor_;
};

} // namespace

// Gives back either a password or a problem. The checks work on the open descriptor, not on the
// path, so the file that was checked is the file that is read even if the path is replaced in
// between.
TPasswordFileRead ReadPasswordFile(const std::string& path) {
    // Non-blocking, so a FIFO without a writer cannot hold the open; fstat then refuses it
    // before any read, as it refuses a device.
    const TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        return FileProblem(std::string("--password-file names a file that cannot be opened (") +
                           std::strerror(errno) + ")");
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        return FileProblem(std::string("--password-file names a file that cannot be read (") +
                           std::strerror(errno) + ")");
    if (!S_ISREG(status.st_mode))
        return FileProblem("--password-file must name a regular file, not a directory, FIFO, "
                           "socket or device");
    // One of these four bits is enough to refuse: mode 0640 fails on the group's read bit, while
    // 0600 passes.
    if ((status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0)
        return FileProblem("--password-file names a file that group or others may read or "
                           "write: let only its owner use it (chmod 600)");
    // A file of exactly the limit passes. Checking the size here refuses a large file before any
    // of it is read.
    if (status.st_size > static_cast<off_t>(LargestPasswordFile))
        return FileProblem("--password-file names a file of more than 1024 bytes: it should "
                           "hold the password on its first line");

    // One byte more than allowed tells a file that grew since fstat.
    std::array<char, LargestPasswordFile + 1> buffer{};
    std::size_t length = 0;
    int readError = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until end of file, an
    // error or a full buffer. A full buffer means length is LargestPasswordFile + 1, which the
    // check after the loop reports as too large.
    while (length < buffer.size()) {
        const ssize_t got = ::read(file.Get(), buffer.data() + length, buffer.size() - length);
        // A signal came before any byte was read; length has not moved, so the same read is simply
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Kept aside because later calls may change errno before the message is made.
            readError = errno;
            break;
        }
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    TPasswordFileRead read;
    const std::string_view content(buffer.data(), length);
    // Without a newline find gives npos and substr takes the whole content. For "abc\r\nxyz" the
    // line is first "abc\r" and then, with one carriage return dropped, "abc"; spaces stay part of
    // the password.
    std::string_view line = content.substr(0, content.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The order matters: after a read error or with too large a file the buffer holds only part of
    // the content, so those cases are settled before the line itself is judged.
    if (readError != 0)
        read.Problem = std::string("--password-file names a file that cannot be read (") +
                       std::strerror(readError) + ")";
    else if (length > LargestPasswordFile)
        read.Problem = "--password-file names a file of more than 1024 bytes: it should hold "
                       "the password on its first line";
    else if (line.empty())
        read.Problem = "--password-file names a file whose first line is empty: it should hold "
                       "the password";
    else if (line.size() > LongestLoginText)
        read.Problem = "--password-file names a file whose first line is longer than 255 bytes, "
                       "the longest password the server takes";
    else
        read.Password = std::string(line);
    // Has to follow the copy into read.Password, since content and line are only views of this
    // buffer. The branches above set read instead of returning, so that they all come through
    // here.
    WipeMemory(buffer.data(), buffer.size());
    return read;
}

std::string ParseErrorText(const QCommandLineParser& parser) {
    // The parser's own text quotes an unknown option, which may be a password typed after -p.
    if (!parser.unknownOptionNames().isEmpty())
        return "unknown option (--help lists the options; a password goes in ISC_PASSWORD or "
               "--password-file FILE)";
    // What is left names an option the parser knows: a missing or unexpected value.
    return parser.errorText().toStdString() + " (--help lists the options)";
}

// Only the protocol has a parser default, so value() gives "local" when the option is absent. The
// defaults for user, password and timeout are applied in Read, which asks isSet first.
TConnectionOptions::TConnectionOptions()
    : server_(QStringLiteral("server"), QStringLiteral("The server's name (not for local)."),
              QStringLiteral("NAME")),
      protocol_(
          QStringLiteral("protocol"),
          QStringLiteral("How to reach the server: local, namedpipe, spx or tcp (default local)."),
          QStringLiteral("PROTOCOL"), QStringLiteral("local")),
      user_(QStringLiteral("user"),
            QStringLiteral("The user to log in as (default ISC_USER, else SYSDBA)."),
            QStringLiteral("NAME")),
      passwordFile_(QStringLiteral("password-file"),
                    QStringLiteral("Reads the password from the first line of FILE, a file "
                                   "only its owner may read (default ISC_PASSWORD)."),
                    QStringLiteral("FILE")),
      timeout_(QStringLiteral("connect-timeout"),
               QStringLiteral("Seconds each attach waits for the server (default %1; 0 leaves "
                              "the client library's own limit).")
                   .arg(DefaultConnectTimeout()),
               QStringLiteral("SECONDS")),
      details_(QStringLiteral("details"),
               QStringLiteral(
                   "Also reads every attachment of each database from its monitoring table.")),
      // Taken only to be refused: a value given with them is read and dropped, never shown.
      refused_(refusedPasswordOptions, QString(), QStringLiteral("PASSWORD")) {
    // Hidden options are still parsed, so these names reach PasswordGiven instead of failing as
    // unknown.
    refused_.setFlags(QCommandLineOption::HiddenFromHelp);
}

void TConnectionOptions::AddTo(QCommandLineParser& parser) const {
    parser.addOptions({server_, protocol_, user_, passwordFile_, timeout_, details_, refused_});
}

// The refused names all belong to one option, so a single isSet covers them.
bool TConnectionOptions::PasswordGiven(const QCommandLineParser& parser) const {
    return parser.isSet(refused_);
}

// Returns nullopt on success, otherwise the message. Settings are filled in along the way, so
// after a failure they may be partly changed and should be dropped.
std::optional<std::string> TConnectionOptions::Read(const QCommandLineParser& parser,
                                                    const TEnvironment& environment,
                                                    TConnectionSettings& settings) const {
    const auto protocol = ProtocolNamed(parser.value(protocol_));
    if (!protocol)
        return "--protocol takes local, namedpipe, spx or tcp";
    settings.Protocol = *protocol;
    settings.ServerName = parser.value(server_).toStdString();
    // A local connection may go without a server name. With "--protocol tcp" alone the message is
    // "--protocol tcp needs --server NAME".
    if (settings.Protocol != TProtocol::Local && settings.ServerName.empty())
        return std::string("--protocol ") + ProtocolName(settings.Protocol) +
               " needs --server NAME";

    settings.ConnectTimeout = DefaultConnectTimeout();
    if (parser.isSet(timeout_)) {
        bool number = false;
        const int seconds = parser.value(timeout_).toInt(&number);
        // toInt clears number for text such as "5s" and for values that do not fit an int, so the
        // flag is checked along with the range. 0 is allowed.
        if (!number || seconds < 0 || seconds > 9999)
            return "--connect-timeout takes whole seconds from 0 to 9999";
        settings.ConnectTimeout = seconds;
    }
    settings.Details = parser.isSet(details_);

    // The option wins over ISC_USER, and that over SYSDBA. An empty ISC_USER counts as unset, but
    // an empty --user counts as given and is refused below.
    if (parser.isSet(user_))
        settings.UserName = parser.value(user_).toStdString();
    else if (environment.IscUser && !environment.IscUser->empty())
        settings.UserName = *environment.IscUser;
    else
        settings.UserName = "SYSDBA";
    if (settings.UserName.empty())
        return "--user needs a name";
    // The size is in bytes of UTF-8, not characters, so "é" counts as two. The message names the
    // source the user has to correct.
    if (settings.UserName.size() > LongestLoginText)
        return parser.isSet(user_) ? "--user takes a name of at most 255 bytes"
                                   : "ISC_USER holds a name longer than 255 bytes";

    if (parser.isSet(passwordFile_)) {
        TPasswordFileRead read = ReadPasswordFile(parser.value(passwordFile_).toStdString());
        // A bad password file ends the reading even when ISC_PASSWORD is set; there is no fallback
        // from one to the other.
        if (!read.Password)
            return read.Problem;
        settings.Password = TSecret(std::move(*read.Password));
    } else if (environment.IscPassword) {
        if (environment.IscPassword->size() > LongestLoginText)
            return "ISC_PASSWORD holds more than 255 bytes, more than the server takes";
        settings.Password = TSecret(*environment.IscPassword);
    } else {
        // Said here, before any attach, rather than left to the server's refusal, which does
        // not tell what is missing.
        return MissingPasswordHelp;
    }
    return std::nullopt;
}

// An unset variable gives the default, while one that is set, even to an empty text, goes to the
// parser. ParseOptions calls this and the next two functions inside its try block.
std::int32_t CallTimeoutIn(const TEnvironment& environment) {
    return environment.CallTimeout ? ParseCallTimeout(*environment.CallTimeout)
                                   : DefaultCallTimeout;
}

int CollectConnectionsIn(const TEnvironment& environment) {
    return environment.CollectConnections ? ParseCollectConnections(*environment.CollectConnections)
                                          : DefaultCollectConnections();
}

std::int64_t GapWarningIn(const TEnvironment& environment) {
    return environment.GapWarning ? ParseGapWarning(*environment.GapWarning) : DefaultGapWarning;
}

TEnvironment ProcessEnvironment() {
    // Keeps unset (nullopt) apart from set but empty (an empty string), which the readers of
    // TEnvironment depend on. The text is copied because later changes to the environment may
    // invalidate getenv's pointer.
    const auto variable = [](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    };
    TEnvironment environment;
    environment.IscUser = variable("ISC_USER");
    environment.IscPassword = variable("ISC_PASSWORD");
    environment.CallTimeout = variable("VANTREL_CALL_TIMEOUT");
    environment.CollectConnections = variable("VANTREL_COLLECT_CONNECTIONS");
    environment.GapWarning = variable("VANTREL_GAP_WARNING");
    return environment;
}

// Returns nullopt when the run should go on. The refusals come before help and version, so
// "--password x --help" ends with the password message and not with the help text.
std::optional<TEarlyOutcome>
ReadSharedOptions(QCommandLineParser& parser, const QStringList& arguments,
                  const TConnectionOptions& connection, const QCommandLineOption& help,
                  const QCommandLineOption& version, const char* programName) {
    // parse only reports failure, whereas QCommandLineParser::process would print and exit by
    // itself; this way the caller decides what to do with the outcome.
    if (!parser.parse(arguments))
        return TEarlyOutcome{TParseOutcome::UsageError, ParseErrorText(parser)};
    if (connection.PasswordGiven(parser))
        return TEarlyOutcome{TParseOutcome::UsageError, PasswordHelp};
    // The message does not repeat the argument, since a stray word may be a password, and it says
    // where a password belongs.
    if (!parser.positionalArguments().isEmpty())
        return TEarlyOutcome{TParseOutcome::UsageError,
                             "this program takes no arguments besides options; " +
                                 std::string(PasswordHelp) + " (--help lists the options)"};
    // Asked before version, so giving both shows the help.
    if (parser.isSet(help))
        return TEarlyOutcome{TParseOutcome::Help, parser.helpText().toStdString()};
    if (parser.isSet(version))
        return TEarlyOutcome{TParseOutcome::Version,
                             std::string(programName) + " " +
                                 QCoreApplication::applicationVersion().toStdString() + "\n"};
    return std::nullopt;
}

TParsedOptions ParseOptions(const QStringList& arguments, const TEnvironment& environment) {
    TParsedOptions parsed;
    // Before the command line, so a bad bound stops even a run that asks only for --help.
    try {
        parsed.CallTimeout = CallTimeoutIn(environment);
        parsed.GapWarning = GapWarningIn(environment);
        parsed.Settings.CollectConnections = CollectConnectionsIn(environment);
    } catch (const Exception& error) {
        // Starts from fresh options, so bounds already stored in parsed are not carried along.
        return Refused(error.Message());
    }

    QCommandLineParser parser;
    // "-user" and "-password" as the server's tools spell them are long options too.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Prints one snapshot of an InterBase-compatible server: its version and configuration, "
        "every attached database with its users, and all attached users.\n\n"
        "The password comes from ISC_PASSWORD or --password-file, never from the command "
        "line.\n\nExit codes: 0 complete, 1 server not reached, login refused or output not "
        "written, 2 bad usage, 3 printed but some list was cut or some database could not be "
        "read."));
    const QCommandLineOption help({"h", "help"}, QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the program's version."));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("Output: text, json or prometheus (default text)."),
        QStringLiteral("FORMAT"), QStringLiteral("text"));
    const TConnectionOptions connection;
    // Options have to be declared before ReadSharedOptions parses the arguments; one that is not
    // declared would count as unknown.
    parser.addOptions({help, version});
    connection.AddTo(parser);
    parser.addOption(format);

    // Help and version end here, before the other values are checked: "--help --format xml" still
    // shows the help, and no password file is opened.
    if (auto early = ReadSharedOptions(parser, arguments, connection, help, version, programName))
        return Ended<TParsedOptions>(std::move(*early));

    const auto formatValue = FormatNamed(parser.value(format));
    if (!formatValue)
        return Refused("--format takes text, json or prometheus");
    parsed.Format = *formatValue;
    // Comes last because it may open the password file; a wrong format is reported without
    // touching that file.
    if (const auto problem = connection.Read(parser, environment, parsed.Settings))
        return Refused(*problem);
    // Set only once every check has passed, so Run means that the format and the settings are
    // complete.
    parsed.Outcome = TParseOutcome::Run;
    return parsed;
}

} // namespace vantrel

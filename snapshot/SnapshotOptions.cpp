// Reading vantrel-snapshot's command line with QCommandLineParser.
#include "snapshot/SnapshotOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <fstream>
#include <limits>

namespace vantrel {

namespace {

// Turns the arguments and environment values into an outcome, an output format and connection
// settings. ParseOptions registers the options, parses, and then checks in a fixed order: syntax,
// refused password options, stray arguments, help, version, format and finally the connection
// values. The first check that applies decides the result, and errors come back as a usage message
// instead of being printed here. TConnectionOptions holds the connection options; its AddTo must
// run before the parse, and PasswordGiven and Read after it.
constexpr char programName[] = "vantrel-snapshot";

// Names people try for a password on a command line, here and in the server's own tools.
const QStringList refusedPasswordOptions = {"password", "passwd", "pass", "pas", "pwd", "p"};

// Adds the program name and the line end, so callers pass the bare text: "--user needs a name"
// becomes "vantrel-snapshot: --user needs a name" and a newline.
TParsedOptions Refused(std::string message) {
    TParsedOptions parsed;
    parsed.Outcome = TParseOutcome::UsageError;
    parsed.Message = std::string(programName) + ": " + message + "\n";
    return parsed;
}

// Letter case is ignored, so "TCP" and "tcp" are the same; an unknown name gives no value, and
// Read turns that into its message.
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

// Unlike the protocol names, these must match exactly: "JSON" is refused.
std::optional<TOutputFormat> FormatNamed(const QString& name) {
    if (name == QLatin1String("text"))
        return TOutputFormat::Text;
    if (name == QLatin1String("json"))
        return TOutputFormat::Json;
    if (name == QLatin1String("prometheus"))
        return TOutputFormat::Prometheus;
    return std::nullopt;
}

// The first line of the file, without its line end; nothing when it cannot be read.
std::optional<std::string> FirstLine(const QString& fileName) {
    // Binary mode leaves the line end as it stands in the file; the carriage return of a Windows
    // line end is removed below.
    std::ifstream file(fileName.toStdString(), std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string line;
    // An empty file fails this read but also reaches the end of the file, so it counts as an empty
    // first line, not as an error.
    if (!std::getline(file, line) && !file.eof())
        return std::nullopt;
    if (file.bad())
        return std::nullopt;
    // Removes one carriage return at most; spaces at the end stay, since they may belong to the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

// Shared by the two refusals that may concern a password: the refused options and the stray
// arguments.
const char* const PasswordHelp =
    "the password is never taken from the command line: set ISC_PASSWORD in the environment "
    "or give --password-file FILE";

// Meaningful only after the parser's parse has returned false.
std::string ParseErrorText(const QCommandLineParser& parser) {
    return parser.errorText().toStdString() + " (--help lists the options)";
}

// Protocol carries its default inside the option, so its value is never missing. User, password
// file and time-out have none, because Read must tell whether they were given before it turns to
// the environment or the built-in default.
TConnectionOptions::TConnectionOptions()
    : server_(QStringLiteral("server"), QStringLiteral("The server's name (not for local)."),
              QStringLiteral("NAME")),
      protocol_(QStringLiteral("protocol"),
                QStringLiteral(
                    "How to reach the server: local, namedpipe, spx or tcp (default local)."),
                QStringLiteral("PROTOCOL"), QStringLiteral("local")),
      user_(QStringLiteral("user"),
            QStringLiteral("The user to log in as (default ISC_USER, else SYSDBA)."),
            QStringLiteral("NAME")),
      passwordFile_(
          QStringLiteral("password-file"),
          QStringLiteral("Reads the password from the first line of FILE (default ISC_PASSWORD)."),
          QStringLiteral("FILE")),
      timeout_(QStringLiteral("connect-timeout"),
               QStringLiteral("Seconds each attach waits for the server (default %1; 0 leaves the "
                              "client library's own limit).")
                   .arg(DefaultConnectTimeout()),
               QStringLiteral("SECONDS")),
      details_(QStringLiteral("details"),
               QStringLiteral(
                   "Also reads every attachment of each database from its monitoring table.")),
      // Taken only to be refused: a value given with them is read and dropped, never shown.
      refused_(refusedPasswordOptions, QString(), QStringLiteral("PASSWORD")) {
    refused_.setFlags(QCommandLineOption::HiddenFromHelp);
}

void TConnectionOptions::AddTo(QCommandLineParser& parser) const {
    // Option names must stay distinct across all options of one parser. The refused list already
    // takes "p", so it is not free as a short form of protocol or password-file.
    parser.addOptions({server_, protocol_, user_, passwordFile_, timeout_, details_, refused_});
}

bool TConnectionOptions::PasswordGiven(const QCommandLineParser& parser) const {
    // One option carries all the refused spellings, so this single test covers each of them.
    return parser.isSet(refused_);
}

// Returns the error text, or nothing on success. Settings are written as the checks proceed, so
// after an error they are partly filled and must not be used.
std::optional<std::string> TConnectionOptions::Read(const QCommandLineParser& parser,
                                                    const TEnvironment& environment,
                                                    TConnectionSettings& settings) const {
    const auto protocolValue = ProtocolNamed(parser.value(protocol_));
    if (!protocolValue)
        return "unknown protocol \"" + parser.value(protocol_).toStdString() +
               "\" (local, namedpipe, spx or tcp)";
    settings.Protocol = *protocolValue;
    settings.ServerName = parser.value(server_).toStdString();
    // Every protocol except local needs a name to reach; "--protocol TCP" alone is answered with
    // "--protocol tcp needs --server NAME".
    if (settings.Protocol != TProtocol::Local && settings.ServerName.empty())
        return "--protocol " + parser.value(protocol_).toLower().toStdString() +
               " needs --server NAME";

    settings.ConnectTimeout = DefaultConnectTimeout();
    if (parser.isSet(timeout_)) {
        bool number = false;
        const int seconds = parser.value(timeout_).toInt(&number);
        // The flag catches text that is no whole number, such as "5s" or "1.5". The bounds
        // themselves are valid: 0 and 9999 pass, -1 and 10000 do not.
        if (!number || seconds < 0 || seconds > 9999)
            return std::string("--connect-timeout takes whole seconds from 0 to 9999");
        settings.ConnectTimeout = seconds;
    }
    settings.CollectConnections = DefaultCollectConnections();
    settings.Details = parser.isSet(details_);

    // An explicit option wins over ISC_USER, and an empty ISC_USER counts as not set.
    if (parser.isSet(user_))
        settings.UserName = parser.value(user_).toStdString();
    else if (environment.IscUser && !environment.IscUser->empty())
        settings.UserName = *environment.IscUser;
    else
        settings.UserName = "SYSDBA";
    // Only an empty --user value can get here, as both other sources give a name. It is refused
    // rather than replaced by the default, so nobody logs in under a name they did not choose.
    if (settings.UserName.empty())
        return std::string("--user needs a name");

    // The file wins over ISC_PASSWORD, and an unreadable file is an error even when the variable
    // is set. With neither source, Password keeps the value it had.
    if (parser.isSet(passwordFile_)) {
        const QString fileName = parser.value(passwordFile_);
        const auto password = FirstLine(fileName);
        if (!password)
            return "cannot read the password file \"" + fileName.toStdString() + "\"";
        settings.Password = *password;
    } else if (environment.IscPassword) {
        settings.Password = *environment.IscPassword;
    }
    return std::nullopt;
}

TParsedOptions ParseOptions(const QStringList& arguments, const TEnvironment& environment) {
    QCommandLineParser parser;
    // "-user" and "-password" as the server's tools spell them are long options too.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Prints one snapshot of an InterBase-compatible server: its version and configuration, "
        "every attached database with its users, and all attached users.\n\n"
        "The password comes from ISC_PASSWORD or --password-file, never from the command "
        "line.\n\nExit codes: 0 complete, 1 server not reached or login refused, 2 bad usage, "
        "3 printed but some list was cut or some database could not be read."));
    const QCommandLineOption help({"h", "help"}, QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the program's version."));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("Output: text, json or prometheus (default text)."),
        QStringLiteral("FORMAT"), QStringLiteral("text"));
    const TConnectionOptions connection;
    parser.addOptions({help, version});
    connection.AddTo(parser);
    parser.addOption(format);

    // Qt's parse only reports failure, while its process would print and end the program; the
    // caller here gets an outcome for every case.
    if (!parser.parse(arguments))
        return Refused(ParseErrorText(parser));
    // Comes before help and version, so a refused password option is answered with the password
    // text even next to --help.
    if (connection.PasswordGiven(parser))
        return Refused(PasswordHelp);
    // The message does not repeat the argument, since a stray word may be a password.
    if (!parser.positionalArguments().isEmpty())
        return Refused("this program takes no arguments besides options; " +
                       std::string(PasswordHelp) + " (--help lists the options)");

    TParsedOptions parsed;
    // Help and version are answered before any value is checked, so "--help --format xml" still
    // shows the help. With both given, help wins.
    if (parser.isSet(help)) {
        parsed.Outcome = TParseOutcome::Help;
        parsed.Message = parser.helpText().toStdString();
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.Outcome = TParseOutcome::Version;
        parsed.Message = std::string(programName) + " " +
                         QCoreApplication::applicationVersion().toStdString() + "\n";
        return parsed;
    }

    const auto formatValue = FormatNamed(parser.value(format));
    if (!formatValue)
        return Refused("unknown format \"" + parser.value(format).toStdString() +
                       "\" (text, json or prometheus)");
    parsed.Format = *formatValue;

    // A failed Read leaves `parsed` half filled; it is dropped here for a fresh refusal, so those
    // settings never reach the caller.
    if (const auto error = connection.Read(parser, environment, parsed.Settings))
        return Refused(*error);
    // Set only after every check has passed.
    parsed.Outcome = TParseOutcome::Run;
    return parsed;
}

} // namespace vantrel

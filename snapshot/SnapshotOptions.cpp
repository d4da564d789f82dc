// Reading vantrel-snapshot's command line with QCommandLineParser.
#include "snapshot/SnapshotOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <fstream>
#include <limits>

namespace vantrel {

namespace {

constexpr char programName[] = "vantrel-snapshot";
constexpr char passwordHelp[] =
    "the password is never taken from the command line: set ISC_PASSWORD in the environment "
    "or give --password-file FILE";

// Names people try for a password on a command line, here and in the server's own tools.
const QStringList refusedPasswordOptions = {"password", "passwd", "pass", "pas", "pwd", "p"};

TParsedOptions Refused(std::string message) {
    TParsedOptions parsed;
    parsed.Outcome = TParseOutcome::UsageError;
    parsed.Message = std::string(programName) + ": " + message + "\n";
    return parsed;
}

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
    std::ifstream file(fileName.toStdString(), std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string line;
    if (!std::getline(file, line) && !file.eof())
        return std::nullopt;
    if (file.bad())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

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
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The server's name (not for local)."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"),
        QStringLiteral("How to reach the server: local, namedpipe, spx or tcp (default local)."),
        QStringLiteral("PROTOCOL"), QStringLiteral("local"));
    const QCommandLineOption user(
        QStringLiteral("user"),
        QStringLiteral("The user to log in as (default ISC_USER, else SYSDBA)."),
        QStringLiteral("NAME"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("Reads the password from the first line of FILE (default ISC_PASSWORD)."),
        QStringLiteral("FILE"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("Output: text, json or prometheus (default text)."),
        QStringLiteral("FORMAT"), QStringLiteral("text"));
    const QCommandLineOption timeout(
        QStringLiteral("connect-timeout"),
        QStringLiteral("Seconds each attach waits for the server (default %1; 0 leaves the "
                       "client library's own limit).")
            .arg(DefaultConnectTimeout()),
        QStringLiteral("SECONDS"));
    const QCommandLineOption details(
        QStringLiteral("details"),
        QStringLiteral("Also reads every attachment of each database from its monitoring table."));
    // Taken only to be refused: a value given with them is read and dropped, never shown.
    QCommandLineOption refused(refusedPasswordOptions, QString(), QStringLiteral("PASSWORD"));
    refused.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(
        {help, version, server, protocol, user, passwordFile, format, timeout, details, refused});

    if (!parser.parse(arguments))
        return Refused(parser.errorText().toStdString() + " (--help lists the options)");
    if (parser.isSet(refused))
        return Refused(passwordHelp);
    if (!parser.positionalArguments().isEmpty())
        return Refused("this program takes no arguments besides options; " +
                       std::string(passwordHelp) + " (--help lists the options)");

    TParsedOptions parsed;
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

    TConnectionSettings& settings = parsed.Settings;
    const auto protocolValue = ProtocolNamed(parser.value(protocol));
    if (!protocolValue)
        return Refused("unknown protocol \"" + parser.value(protocol).toStdString() +
                       "\" (local, namedpipe, spx or tcp)");
    settings.Protocol = *protocolValue;
    settings.ServerName = parser.value(server).toStdString();
    if (settings.Protocol != TProtocol::Local && settings.ServerName.empty())
        return Refused("--protocol " + parser.value(protocol).toLower().toStdString() +
                       " needs --server NAME");

    const auto formatValue = FormatNamed(parser.value(format));
    if (!formatValue)
        return Refused("unknown format \"" + parser.value(format).toStdString() +
                       "\" (text, json or prometheus)");
    parsed.Format = *formatValue;

    settings.ConnectTimeout = DefaultConnectTimeout();
    if (parser.isSet(timeout)) {
        bool number = false;
        const int seconds = parser.value(timeout).toInt(&number);
        if (!number || seconds < 0 || seconds > 9999)
            return Refused("--connect-timeout takes whole seconds from 0 to 9999");
        settings.ConnectTimeout = seconds;
    }
    settings.CollectConnections = DefaultCollectConnections();
    settings.Details = parser.isSet(details);

    if (parser.isSet(user))
        settings.UserName = parser.value(user).toStdString();
    else if (environment.IscUser && !environment.IscUser->empty())
        settings.UserName = *environment.IscUser;
    else
        settings.UserName = "SYSDBA";
    if (settings.UserName.empty())
        return Refused("--user needs a name");

    if (parser.isSet(passwordFile)) {
        const QString fileName = parser.value(passwordFile);
        const auto password = FirstLine(fileName);
        if (!password)
            return Refused("cannot read the password file \"" + fileName.toStdString() + "\"");
        settings.Password = *password;
    } else if (environment.IscPassword) {
        settings.Password = *environment.IscPassword;
    }
    parsed.Outcome = TParseOutcome::Run;
    return parsed;
}

} // namespace vantrel

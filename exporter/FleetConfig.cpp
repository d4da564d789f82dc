// Reading the auth modules' YAML file with yaml-cpp: every key checked, every password from a
// file only its owner may read.
#include "exporter/FleetConfig.h"

#include "base/TextEscape.h"
#include "headless/SnapshotOptions.h"

#include <yaml-cpp/yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace vantrel {

namespace {

// Reads a YAML file into login modules, all or nothing. ReadFleetConfig gets the text from
// ReadConfigText, checks the top level and has ReadModule build a module from each entry, reading
// its password file on the way. A mistake is thrown as a TProblem, mostly through Refuse, which
// puts the line number in front; ReadFleetConfig catches it and returns the text in place of a
// configuration. ProbeSettings joins a finished module and a target into connection settings.
struct TProblem {
    std::string Text;
};

// "line N: " for a node the parser placed.
std::string At(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    if (mark.line < 0)
        return "";
    return "line " + std::to_string(mark.line + 1) + ": ";
}

[[noreturn]] void Refuse(const YAML::Node& node, const std::string& text) {
    throw TProblem{At(node) + text};
}

// A key with nothing after it is null, not a scalar, and is refused here. Callers first make sure
// the key is there, since yaml-cpp throws its own exception when asked for the type of a missing
// node.
std::string Scalar(const YAML::Node& node, const std::string& key) {
    if (!node.IsScalar())
        Refuse(node, key + " must be a single value");
    return node.as<std::string>();
}

// Compares the text instead of using as<bool>(), which would also take words such as yes and on.
bool Flag(const YAML::Node& node, const std::string& key) {
    const std::string text = Scalar(node, key);
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    Refuse(node, key + " must be true or false");
}

// Callers have checked that the node is a map. A key that is itself a list or a map is read as "",
// which is in none of the known lists, so it is refused too.
void OnlyKnownKeys(const YAML::Node& map, const std::string& where,
                   const std::vector<std::string>& known) {
    std::set<std::string> seen;
    for (const auto& entry : map) {
        const std::string key = entry.first.IsScalar() ? entry.first.as<std::string>() : "";
        // The parser keeps both of a repeated key; which one counts is never left to chance.
        if (!seen.insert(key).second)
            Refuse(entry.first, where + ": " + TextEscaped(key) + " is given twice");
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            std::string list;
            for (const std::string& name : known)
                list += (list.empty() ? "" : ", ") + name;
            Refuse(entry.first, where + ": unknown key " + TextEscaped(key) + " (" + where +
                                    " takes " + list + ")");
        }
    }
}

// Keeps the slash so that a name can be appended directly: "/etc/x/fleet.yml" gives "/etc/x/".
// "fleet.yml" gives "", which leaves relative names to the working directory.
std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ReadConfigText(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. fstat then asks
    // the open descriptor, so the checks and the read concern the same file even if the path is
    // replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw TProblem{std::string("cannot be opened (") + std::strerror(errno) + ")"};
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    std::string text;
    if (regular && status.st_size <= static_cast<off_t>(LargestConfigFile)) {
        // One byte more than the limit: a file that grew after fstat fills it and is refused below
        // instead of being cut short.
        text.resize(LargestConfigFile + 1);
        std::size_t length = 0;
        while (length < text.size()) {
            const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            length += static_cast<std::size_t>(got);
        }
        text.resize(length);
    }
    ::close(fd);
    if (!regular)
        throw TProblem{"is not a regular file"};
    // A file already too large at fstat was not read and left the text empty, so both sizes are
    // tested.
    if (text.size() > LargestConfigFile || status.st_size > static_cast<off_t>(LargestConfigFile))
        throw TProblem{"is larger than 1 MiB"};
    return text;
}

// isalnum follows the locale and may accept bytes from 0x80 up, so those are ruled out separately.
// Names that pass are put into messages unescaped.
bool UsableModuleName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-') ||
            static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Throws at the first problem, so a module that is returned is complete. A missing key has no line
// of its own; the complaint then points at the map that lacks it.
TAuthModule ReadModule(const std::string& name, const YAML::Node& node, const std::string& folder) {
    const std::string where = "auth_modules." + name;
    if (!node.IsMap())
        Refuse(node, where + " must be a map of type, userpass, options and allowed_targets");
    OnlyKnownKeys(node, where, {"type", "userpass", "options", "allowed_targets"});
    TAuthModule module;
    module.ConnectTimeout = DefaultConnectTimeout();

    if (!node["type"] || Scalar(node["type"], where + ".type") != "userpass")
        Refuse(node["type"] ? node["type"] : node, where + ".type must be userpass");
    const YAML::Node login = node["userpass"];
    if (!login || !login.IsMap())
        Refuse(login ? login : node, where + ".userpass must be a map of username and "
                                             "password_file");
    OnlyKnownKeys(login, where + ".userpass", {"username", "password_file"});
    if (!login["username"])
        Refuse(login, where + ".userpass needs a username");
    module.UserName = Scalar(login["username"], where + ".userpass.username");
    if (module.UserName.empty() || module.UserName.size() > LongestLoginText)
        Refuse(login["username"], where + ".userpass.username must be 1 to 255 bytes");
    if (!login["password_file"])
        Refuse(login, where + ".userpass needs a password_file (passwords are read from files "
                              "only)");
    std::string file = Scalar(login["password_file"], where + ".userpass.password_file");
    if (file.empty())
        Refuse(login["password_file"], where + ".userpass.password_file is empty");
    // A relative password file is looked up beside the configuration: "pw" in /etc/x/fleet.yml
    // means /etc/x/pw.
    if (file.front() != '/')
        file = folder + file;
    TPasswordFileRead read = ReadPasswordFile(file);
    if (!read.Password) {
        // The reader's words name the command-line option; here the key is what to fix.
        std::string problem = read.Problem;
        constexpr std::string_view option = "--password-file ";
        if (problem.starts_with(option))
            problem.erase(0, option.size());
        Refuse(login["password_file"], where + ".userpass.password_file " + problem);
    }
    module.Password = TSecret(std::move(*read.Password));

    // Without options the defaults stay. An "options:" with nothing after it is present but null,
    // so it is refused, not taken as absent.
    if (const YAML::Node options = node["options"]) {
        if (!options.IsMap())
            Refuse(options, where + ".options must be a map");
        OnlyKnownKeys(options, where + ".options",
                      {"protocol", "connect_timeout", "details", "users"});
        if (options["protocol"] &&
            Scalar(options["protocol"], where + ".options.protocol") != "tcp")
            Refuse(options["protocol"], where + ".options.protocol must be tcp: a probe's target "
                                                "is a host and port");
        if (const YAML::Node timeout = options["connect_timeout"]) {
            const std::string text = Scalar(timeout, where + ".options.connect_timeout");
            // -1 marks text that is not a number. The length is checked before stoi, which throws
            // on overflow: "30" gives 30 and "0" is allowed, while "", "-1", "1.5" and "10000"
            // stay at -1 and are refused.
            int seconds = -1;
            if (!text.empty() && text.size() <= 4 &&
                text.find_first_not_of("0123456789") == std::string::npos)
                seconds = std::stoi(text);
            if (seconds < 0 || seconds > 9999)
                Refuse(timeout, where + ".options.connect_timeout takes whole seconds from 0 to "
                                        "9999");
            module.ConnectTimeout = seconds;
        }
        if (options["details"])
            module.Details = Flag(options["details"], where + ".options.details");
        if (options["users"])
            module.PerUserSeries = Flag(options["users"], where + ".options.users");
    }

    // There is no default: a missing, null or empty list is refused, so allowing every target has
    // to be written out.
    const YAML::Node targets = node["allowed_targets"];
    if (!targets || !targets.IsSequence() || targets.size() == 0)
        Refuse(targets ? targets : node,
               where + ".allowed_targets must list the HOST:PORT patterns this login may be sent "
                       "to (\"*\" allows every target)");
    for (const auto& entry : targets) {
        const std::string pattern = Scalar(entry, where + ".allowed_targets");
        if (!UsableTargetPattern(pattern))
            Refuse(entry, where + ".allowed_targets: " + TextEscaped(pattern) +
                              " is not a pattern of printable characters without spaces");
        module.AllowedTargets.push_back(pattern);
    }
    return module;
}

} // namespace

// AllowedTargets is not consulted here, and neither it nor PerUserSeries is carried over; a caller
// that needs them takes them from the module.
TConnectionSettings ProbeSettings(const TAuthModule& module, const TProbeTarget& target,
                                  int collectConnections) {
    TConnectionSettings settings;
    settings.Protocol = TProtocol::TCP;
    settings.ServerName = target.ServerName();
    settings.UserName = module.UserName;
    settings.Password = module.Password;
    settings.ConnectTimeout = module.ConnectTimeout;
    settings.CollectConnections = collectConnections;
    settings.Details = module.Details;
    return settings;
}

std::variant<TFleetConfig, std::string> ReadFleetConfig(const std::string& path) {
    try {
        std::string text;
        try {
            text = ReadConfigText(path);
        } catch (const TProblem& problem) {
            throw TProblem{"the file " + problem.Text};
        }
        const YAML::Node root = YAML::Load(text);
        // An empty file loads as a null node and is refused here.
        if (!root.IsMap())
            throw TProblem{"the file must be a map with auth_modules"};
        OnlyKnownKeys(root, "the file", {"auth_modules"});
        const YAML::Node modules = root["auth_modules"];
        if (!modules || !modules.IsMap() || modules.size() == 0)
            Refuse(modules ? modules : root, "auth_modules must name at least one module");
        TFleetConfig config;
        for (const auto& entry : modules) {
            const std::string name = entry.first.IsScalar() ? entry.first.as<std::string>() : "";
            if (!UsableModuleName(name))
                Refuse(entry.first, "auth_modules: " + TextEscaped(name) +
                                        " is not a name of 1 to 64 letters, digits, '_' and '-'");
            // Checked before ReadModule, so a repeated module's password file is not opened;
            // emplace alone would silently keep the first entry.
            if (config.Modules.count(name) != 0)
                Refuse(entry.first, "auth_modules: " + name + " is given twice");
            config.Modules.emplace(name, ReadModule(name, entry.second, Folder(path)));
        }
        return config;
    } catch (const TProblem& problem) {
        // Only TProblem and yaml-cpp's exceptions become text; others, such as std::bad_alloc,
        // pass through to the caller.
        return problem.Text;
    } catch (const YAML::Exception& error) {
        return std::string("not valid YAML: ") + TextEscaped(error.what());
    }
}

} // namespace vantrel

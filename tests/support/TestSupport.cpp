// The shared test helpers.
#include "TestSupport.h"

#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace vantrel::testing {

// Chooses which client library the tests load and reads the description of a real server from a
// file of KEY=value lines. The switching functions unload the current library before they set the
// next file name. The server helpers work on the map read from that file and derive a tool's
// command, a port or a database name from it.
std::string FakeLibraryPath(FakeFlavour flavour) {
    switch (flavour) {
    case FakeFlavour::Generation6:
        return VANTREL_FAKE_CLIENT6;
    case FakeFlavour::Generation5:
        return VANTREL_FAKE_CLIENT5;
    case FakeFlavour::WithoutServiceQuery:
        return VANTREL_FAKE_CLIENT_NOQUERY;
    }
    return {};
}

void UseFakeClient(FakeFlavour flavour) {
    UnloadClientLibrary();
    SetClientLibraryFileName(FakeLibraryPath(flavour));
    fakeclient::Reset();
}

void UseRealClient() {
    UnloadClientLibrary();
    SetClientLibraryFileName(VANTREL_REAL_CLIENT);
}

std::optional<std::map<std::string, std::string>> ServerSettings() {
    const char* path = std::getenv("VANTREL_SERVER_ENV");
    // An empty variable counts as unset.
    if (path == nullptr || *path == '\0')
        return std::nullopt;
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::map<std::string, std::string> settings;
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || line.empty() || line[0] == '#')
            continue;
        // Splits at the first "=", so "A=b=c" stores "b=c" under "A". Nothing is trimmed, and a
        // repeated key keeps its last value.
        settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

std::string ServerTool(const std::map<std::string, std::string>& server, const std::string& tool) {
    // "isql-fb" needs its own case because the general rule would give "FB_ISQL-FB"; "fbsvcmgr"
    // becomes "FB_FBSVCMGR".
    const std::string key = tool == "isql-fb" ? "FB_ISQL" : "FB_" + [&] {
        std::string upper = tool;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }();
    const auto found = server.find(key);
    return found != server.end() && !found->second.empty() ? found->second : tool;
}

std::uint16_t ServerPort(const std::map<std::string, std::string>& server) {
    // at throws std::out_of_range when the settings lack FB_HOST.
    const std::string& host = server.at("FB_HOST");
    const auto slash = host.find('/');
    // "db/3051" gives 3051 and plain "db" gives 3050.
    return slash == std::string::npos
               ? std::uint16_t{3050}
               : static_cast<std::uint16_t>(std::stoi(host.substr(slash + 1)));
}

std::string ServerDatabaseName(const std::map<std::string, std::string>& server,
                               const std::string& path) {
    // A port in FB_HOST stays in the name: "db/3051" with "/data/t.fdb" gives
    // "db/3051:/data/t.fdb".
    return server.at("FB_HOST") + ":" + path;
}

bool RunningInCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

} // namespace vantrel::testing

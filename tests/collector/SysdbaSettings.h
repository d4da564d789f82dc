// The collector's settings for the test server's SYSDBA over TCP, as the server tests use them.
#pragma once

#include "collector/ServerCollector.h"

#include <map>
#include <string>

namespace vantrel::testing {

inline TConnectionSettings SysdbaSettings(const std::map<std::string, std::string>& server) {
    TConnectionSettings settings;
    settings.Protocol = TProtocol::TCP;
    settings.ServerName = server.at("FB_HOST");
    settings.UserName = server.at("FB_SYSDBA_USER");
    settings.Password = TSecret(server.at("FB_SYSDBA_PASSWORD"));
    settings.ConnectTimeout = DefaultConnectTimeout();
    settings.CollectConnections = DefaultCollectConnections();
    return settings;
}

} // namespace vantrel::testing

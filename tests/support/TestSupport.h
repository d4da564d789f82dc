// Helpers shared by the tests: the fake client library's flavours and the real server's settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantrel::testing {

enum class FakeFlavour { Generation6, Generation5, WithoutServiceQuery };

/// The file of a fake client library flavour.
std::string FakeLibraryPath(FakeFlavour flavour);

/// Unloads whatever client library is loaded, points the loader at the fake flavour and
/// resets the fake's scripts and records. The next component creation loads it.
void UseFakeClient(FakeFlavour flavour = FakeFlavour::Generation6);

/// Unloads the client library and points the loader back at the real one.
void UseRealClient();

/// The settings the server set-up script wrote (VANTREL_SERVER_ENV names the file), or
/// nothing when no server was set up.
std::optional<std::map<std::string, std::string>> ServerSettings();

/// True when running under CI, where a missing server is a failure, not a skip.
bool RunningInCI();

/// The command that runs the server's own `tool` ("isql-fb", "fbsvcmgr"): the tool of the
/// server's version the settings name (FB_ISQL, FB_FBSVCMGR), else the host's.
std::string ServerTool(const std::map<std::string, std::string>& server, const std::string& tool);

/// The TCP port of the settings' server: the one after "/" in FB_HOST, else the default 3050.
std::uint16_t ServerPort(const std::map<std::string, std::string>& server);

/// The name that reaches `path` on the settings' server over TCP.
std::string ServerDatabaseName(const std::map<std::string, std::string>& server,
                               const std::string& path);

} // namespace vantrel::testing

/// Loads the server settings into `settings`, or skips the test (fails it under CI).
#define VANTREL_REQUIRE_SERVER(settings)                                                           \
    do {                                                                                           \
        auto loaded_ = ::vantrel::testing::ServerSettings();                                       \
        if (!loaded_) {                                                                            \
            if (::vantrel::testing::RunningInCI())                                                 \
                FAIL() << "The Firebird test server is not set up (VANTREL_SERVER_ENV)";           \
            GTEST_SKIP() << "No Firebird test server (set VANTREL_SERVER_ENV)";                    \
        }                                                                                          \
        settings = *loaded_;                                                                       \
    } while (false)

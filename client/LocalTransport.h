// How the Local protocol reaches the server on each platform, kept in one place.
#pragma once

#include <string>

namespace vantrel {

enum class TTargetPlatform { Windows, Posix };

/// The platform this build runs on.
constexpr TTargetPlatform BuildPlatform() {
#ifdef _WIN32
    return TTargetPlatform::Windows;
#else
    return TTargetPlatform::Posix;
#endif
}

/// The service manager's name for the Local protocol. On POSIX a name without a host is
/// served by an embedded engine that checks no password, so Local goes through localhost.
std::string LocalServiceManagerName(TTargetPlatform platform = BuildPlatform());

/// The database name for the Local protocol and a path the server reported.
std::string LocalDatabaseName(const std::string& path, TTargetPlatform platform = BuildPlatform());

} // namespace vantrel

// The login dialog hook: the application supplies the dialog, the components ask through it.
#pragma once

#include <functional>
#include <string>

namespace vantrel {

/// Shows a login dialog for `target` (a server or database name) with the current user
/// name; returns false when the user cancels, true with the entered user name and password.
using TLoginDialog =
    std::function<bool(const std::string& target, std::string& userName, std::string& password)>;

/// Installs the process-wide dialog; an empty function removes it.
void SetLoginDialog(TLoginDialog dialog);

/// Runs the installed dialog; without one the login is refused (returns false).
bool RunLoginDialog(const std::string& target, std::string& userName, std::string& password);

} // namespace vantrel

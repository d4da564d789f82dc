// The build's settings that the window shows: the default password and the web address.
#pragma once

#include <QString>

namespace vantrel {

/// The initial text of the password box: what the program set with SetDefaultPassword,
/// empty otherwise (tests and helpers linking the window hold no password).
QString DefaultPassword();

/// Sets the initial text of the password box; the vantrel program passes the build's own.
void SetDefaultPassword(const QString& password);

/// The web address shown and opened by the About box, from the build setting.
QString WebAddressSetting();

} // namespace vantrel

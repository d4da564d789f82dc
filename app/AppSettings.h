// The build's settings that the window shows: the default password and the web address.
#pragma once

#include <QString>

namespace vantrel {

/// The initial text of the password box, from the build setting; empty unless given.
QString DefaultPassword();

/// The web address shown and opened by the About box, from the build setting.
QString WebAddressSetting();

} // namespace vantrel

// Pure parts of the window's listing: the protocol of each drop-down item; the user union.
#pragma once

#include "model/UserUnion.h"
#include "services/IBServices.h"

namespace vantrel {

/// The protocol of each item of the window's protocol drop-down, by item index.
TProtocol ProtocolOfItem(int itemIndex);

} // namespace vantrel

// The protocol of each item of the window's protocol drop-down.
#include "app/UserListing.h"

namespace vantrel {

TProtocol ProtocolOfItem(int itemIndex) {
    switch (itemIndex) {
    case 0:
        return TProtocol::Local;
    case 1:
        return TProtocol::NamedPipe;
    case 2:
        return TProtocol::SPX;
    default:
        return TProtocol::TCP;
    }
}

} // namespace vantrel

// The protocol of each drop-down item and the sorted, case-blind union of user names.
#include "app/UserListing.h"

#include <QLocale>

#include <algorithm>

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

TUserUnion::TUserUnion() : collator_(QLocale()) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

bool TUserUnion::Add(const QString& name) {
    const auto less = [this](const QString& a, const QString& b) {
        return collator_.compare(a, b) < 0;
    };
    const auto at = std::lower_bound(names_.begin(), names_.end(), name, less);
    if (at != names_.end() && collator_.compare(*at, name) == 0)
        return false;
    names_.insert(at, name);
    return true;
}

} // namespace vantrel

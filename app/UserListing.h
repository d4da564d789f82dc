// Pure parts of the window's listing: the protocol of each drop-down item, the user union.
#pragma once

#include "services/IBServices.h"

#include <QCollator>
#include <QString>
#include <QStringList>

#include <string>

namespace vantrel {

/// The protocol of each item of the window's protocol drop-down, by item index.
TProtocol ProtocolOfItem(int itemIndex);

/// The user names of one refresh cycle: kept sorted, each name once, names equal when they
/// compare equal ignoring case by the user's locale collation; the first spelling stays.
class TUserUnion {
public:
    TUserUnion();

    /// Adds `name` unless an equal name is present; returns whether it was added.
    bool Add(const QString& name);
    const QStringList& Names() const { return names_; }

private:
    QCollator collator_;
    QStringList names_;
};

} // namespace vantrel

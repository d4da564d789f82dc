// The union of every database's user names, as the window lists it and the snapshot prints it.
#pragma once

#include <QCollator>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vantrel {

/// The user names of one refresh cycle: kept sorted, each name once, names equal when they
/// compare equal ignoring case by the user's locale collation; the first spelling stays.
///
/// Names are compared as the window shows them (UTF-8, an invalid byte read as U+FFFD); a name
/// that is not valid UTF-8 equals only the same bytes, so two 8-bit names that show alike stay
/// two. The bytes the server sent for the first spelling are kept beside each name.
class TUserUnion {
public:
    TUserUnion();

    /// Adds `name` unless an equal name is present; returns whether it was added.
    bool Add(const QString& name);
    /// Adds a name as the server sent it, bytes and all; returns whether it was added.
    bool AddBytes(const std::string& bytes);

    /// The names in their order.
    const QStringList& Names() const { return names_; }
    /// The bytes of each name, in the order of Names().
    const std::vector<std::string>& Bytes() const { return bytes_; }

private:
    bool Insert(const QString& name, std::string bytes);

    QCollator collator_;
    QStringList names_;
    std::vector<std::string> bytes_;
};

} // namespace vantrel

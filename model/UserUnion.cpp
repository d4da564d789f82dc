// The sorted, case-blind union of user names.
#include "model/UserUnion.h"

#include <QLocale>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vantrel {

TUserUnion::TUserUnion() : collator_(QLocale()) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

bool TUserUnion::Add(const QString& name) {
    return Insert(name, name.toStdString());
}

bool TUserUnion::AddBytes(const std::string& bytes) {
    return Insert(QString::fromStdString(bytes), bytes);
}

bool TUserUnion::Insert(const QString& name, std::string bytes) {
    const auto less = [this](const QString& a, const QString& b) {
        return collator_.compare(a, b) < 0;
    };
    const auto at = std::lower_bound(names_.begin(), names_.end(), name, less);
    if (at != names_.end() && collator_.compare(*at, name) == 0)
        return false;
    const auto index = std::distance(names_.begin(), at);
    names_.insert(at, name);
    bytes_.insert(bytes_.begin() + index, std::move(bytes));
    return true;
}

} // namespace vantrel

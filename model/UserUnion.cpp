// The sorted, case-blind union of user names.
#include "model/UserUnion.h"

#include "base/Utf8.h"

#include <QLocale>

#include <cstddef>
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
    // A name that is not valid UTF-8 shows U+FFFD in place of its bytes, so different names
    // can show alike: those are told apart, and ordered among equals, by their bytes.
    const bool valid = IsValidUtf8(bytes);
    const auto order = [&](std::size_t index) {
        const int compared = collator_.compare(names_[static_cast<qsizetype>(index)], name);
        if (compared != 0)
            return compared;
        if (valid && IsValidUtf8(bytes_[index]))
            return 0;
        return bytes_[index] < bytes ? -1 : (bytes_[index] == bytes ? 0 : 1);
    };
    std::size_t low = 0;
    std::size_t high = bytes_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (order(middle) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < bytes_.size() && order(low) == 0)
        return false;
    names_.insert(static_cast<qsizetype>(low), name);
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(low), std::move(bytes));
    return true;
}

} // namespace vantrel

// The parameter list shared by the service and database components.
#include "base/StringList.h"

#include "base/Exception.h"

#include <algorithm>

namespace vantrel {

// Keeps the lines in a vector and changes them in a fixed order: check the index where there is
// one, call the changing handler, alter the vector, call the change handler. A bad index therefore
// throws before the watcher hears of anything, and a refusal by the changing handler leaves the
// lines untouched.
const std::string& TStringList::operator[](int index) const {
    CheckIndex(index, Count() - 1);
    return lines_[static_cast<std::size_t>(index)];
}

std::string TStringList::Text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += "\n";
    }
    return text;
}

int TStringList::Add(const std::string& line) {
    Changing();
    lines_.push_back(line);
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int index, const std::string& line) {
    // The limit is Count() here, not Count() - 1, so inserting just past the last line appends.
    CheckIndex(index, Count());
    Changing();
    lines_.insert(lines_.begin() + index, line);
    Changed();
}

void TStringList::Put(int index, const std::string& line) {
    CheckIndex(index, Count() - 1);
    Changing();
    lines_[static_cast<std::size_t>(index)] = line;
    Changed();
}

void TStringList::Delete(int index) {
    // On an empty list the limit is -1, so each index is refused.
    CheckIndex(index, Count() - 1);
    Changing();
    lines_.erase(lines_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    if (lines_.empty())
        return;
    Changing();
    lines_.clear();
    Changed();
}

void TStringList::Assign(const TStringList& other) {
    // Self-assignment notifies nobody; assigning equal lines from another list still does.
    if (&other == this)
        return;
    Changing();
    lines_ = other.lines_;
    Changed();
}

int TStringList::IndexOf(const std::string& line) const {
    const auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

void TStringList::Changing() const {
    // Calling an empty std::function would throw, so an unwatched list skips it.
    if (onChanging_)
        onChanging_();
}

void TStringList::Changed() const {
    if (onChange_)
        onChange_();
}

void TStringList::CheckIndex(int index, int limit) const {
    if (index < 0 || index > limit)
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace vantrel

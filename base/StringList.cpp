// The parameter list shared by the service and database components.
#include "base/StringList.h"

#include "base/Exception.h"
#include "base/Wipe.h"

#include <algorithm>

namespace vantrel {

// Keeps text lines in a vector and wipes the strings it discards. Edits that take an index check
// it first; then Changing runs, whose handler may throw while the lines are still untouched, and
// Changed follows once the new content is in place. Insert, Delete, Assign and MakeRoom fill a
// second vector, wipe the old one and move the new one in, so the vector never shifts or
// reallocates strings by itself.
TStringList::~TStringList() {
    WipeLines(lines_);
}

const std::string& TStringList::operator[](int index) const {
    CheckIndex(index, Count() - 1);
    return lines_[static_cast<std::size_t>(index)];
}

std::string TStringList::Text() const {
    std::string text;
    // The last line gets its line feed too: "a" and "b" give "a\nb\n", and an empty list gives an
    // empty text.
    for (const auto& line : lines_) {
        text += line;
        text += "\n";
    }
    return text;
}

int TStringList::Add(const std::string& line) {
    Changing();
    MakeRoom();
    lines_.push_back(line);
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int index, const std::string& line) {
    // Count() itself is allowed here, so a line can go in after the last one.
    CheckIndex(index, Count());
    Changing();
    // Shifting lines in place would leave parts of them behind; the list is rebuilt instead.
    std::vector<std::string> rebuilt;
    // Reserving the final size avoids a reallocation halfway, which could leave unwiped copies of
    // lines in freed memory.
    rebuilt.reserve(lines_.size() + 1);
    rebuilt.insert(rebuilt.end(), lines_.begin(), lines_.begin() + index);
    rebuilt.push_back(line);
    rebuilt.insert(rebuilt.end(), lines_.begin() + index, lines_.end());
    WipeLines(lines_);
    lines_ = std::move(rebuilt);
    Changed();
}

void TStringList::Put(int index, const std::string& line) {
    CheckIndex(index, Count() - 1);
    Changing();
    std::string& old = lines_[static_cast<std::size_t>(index)];
    // Without the wipe, a shorter new line could leave the tail of the old one in the buffer.
    WipeString(old);
    old = line;
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index, Count() - 1);
    Changing();
    std::vector<std::string> rebuilt;
    rebuilt.reserve(lines_.size());
    rebuilt.insert(rebuilt.end(), lines_.begin(), lines_.begin() + index);
    rebuilt.insert(rebuilt.end(), lines_.begin() + index + 1, lines_.end());
    WipeLines(lines_);
    lines_ = std::move(rebuilt);
    Changed();
}

void TStringList::Clear() {
    if (lines_.empty())
        return;
    Changing();
    WipeLines(lines_);
    Changed();
}

void TStringList::Assign(const TStringList& other) {
    if (&other == this)
        return;
    Changing();
    // Copying before the wipe means that a failed allocation throws with the old lines still
    // there.
    std::vector<std::string> copy = other.lines_;
    WipeLines(lines_);
    lines_ = std::move(copy);
    Changed();
}

int TStringList::IndexOf(const std::string& line) const {
    const auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

void TStringList::MakeRoom() {
    if (lines_.size() < lines_.capacity())
        return;
    // A short line lives inside its string, so moving it to a new buffer leaves a copy behind.
    std::vector<std::string> grown;
    // Starting from an empty list, repeated Add calls take the capacity through 4, 8 and 16.
    grown.reserve(std::max<std::size_t>(4, lines_.capacity() * 2));
    for (auto& line : lines_)
        grown.push_back(line);
    WipeLines(lines_);
    lines_ = std::move(grown);
}

void TStringList::WipeLines(std::vector<std::string>& lines) noexcept {
    for (auto& line : lines)
        WipeString(line);
    lines.clear();
}

void TStringList::Changing() const {
    if (onChanging_)
        onChanging_();
}

void TStringList::Changed() const {
    if (onChange_)
        onChange_();
}

// `limit` is inclusive: reading an empty list passes -1, so every index is refused.
void TStringList::CheckIndex(int index, int limit) const {
    if (index < 0 || index > limit)
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace vantrel

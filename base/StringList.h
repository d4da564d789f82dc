// An ordered list of text lines that reports every change before and after it happens.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

/// Ordered text lines. An owner that watches its list gives two handlers when it builds
/// it: the changing handler runs before every change of the content and may throw to refuse
/// it (the list then stays as it was); the change handler runs after. They are fixed for the
/// list's life, so whoever is handed the list can change its lines but not its handlers.
class TStringList {
public:
    using Handler = std::function<void()>;

    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}
    /// An empty list watched by its owner through the two handlers.
    TStringList(Handler onChanging, Handler onChange)
        : onChanging_(std::move(onChanging)), onChange_(std::move(onChange)) {}
    /// Copies the other list's lines only; the copy is watched by nobody.
    TStringList(const TStringList& other) : lines_(other.lines_) {}
    /// Copies the other list's lines only; the handlers stay this list's own.
    TStringList& operator=(const TStringList& other) {
        Assign(other);
        return *this;
    }
    /// Lines may hold a password: every line the list lets go of is wiped first.
    ~TStringList();

    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }
    /// Bounds-checked read; throws EStringListError for an index outside the list.
    const std::string& operator[](int index) const;
    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Text() const;

    int Add(const std::string& line);
    void Insert(int index, const std::string& line);
    void Put(int index, const std::string& line);
    void Delete(int index);
    /// Clearing an empty list is no change and notifies nobody.
    void Clear();
    void Assign(const TStringList& other);
    /// Index of the first line equal to `line`, or -1.
    int IndexOf(const std::string& line) const;

private:
    void Changing() const;
    void Changed() const;
    void CheckIndex(int index, int limit) const;
    /// Room for one more line; the lines a reallocation leaves behind are wiped.
    void MakeRoom();
    static void WipeLines(std::vector<std::string>& lines) noexcept;

    std::vector<std::string> lines_;
    Handler onChanging_;
    Handler onChange_;
};

using TStrings = TStringList;

} // namespace vantrel

// A small set over an enumeration, for option and flag sets.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vantrel {

/// Set of members of the enumeration E (at most 32 members, values 0 to 31).
template <class E> class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E member : members)
            Include(member);
    }
    constexpr void Include(E member) { bits_ |= Bit(member); }
    constexpr void Exclude(E member) { bits_ &= ~Bit(member); }
    constexpr bool Contains(E member) const { return (bits_ & Bit(member)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TSet, TSet) = default;

private:
    static constexpr std::uint32_t Bit(E member) {
        return std::uint32_t{1} << static_cast<std::uint32_t>(member);
    }
    std::uint32_t bits_ = 0;
};

} // namespace vantrel

// Parameter lines and item encodings shared by the service and database parameter blocks.
#include "client/ParameterItems.h"

#include "base/Convert.h"
#include "client/IB.h"

#include <algorithm>
#include <cstddef>

namespace vantrel {

namespace {
// Turns one parameter line into a binary block item: the line is split at its equals sign, its
// name becomes a lookup key, and its value is appended behind a code and a length byte. Nothing is
// kept between calls. The split parts are views into the caller's text, so that text must outlive
// them.
constexpr std::size_t longestTextValue = 255;
} // namespace

TParameterLine SplitParameterLine(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return {};
    TParameterLine split{line.substr(0, equals), line.substr(equals + 1), false};
    // An empty name also counts as blank, so "=x" is marked although it has an equals sign.
    split.blank = std::all_of(split.name.begin(), split.name.end(),
                              [](char c) { return static_cast<unsigned char>(c) <= 32; });
    return split;
}

std::string ParameterKey(std::string_view name, std::string_view prefix) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The match runs on the lowered name, so the prefix must be given in lower case.
    if (key.starts_with(prefix))
        key.erase(0, prefix.size());
    return key;
}

void AppendIntegerItem(std::vector<std::uint8_t>& block, std::uint8_t code,
                       const std::string& value) {
    // Conversion comes before the insert, so bad text leaves the block unchanged. The value -2 is
    // stored as FE FF FF FF.
    const auto number = static_cast<std::uint32_t>(StrToInt(value));
    block.insert(block.end(), {code, 4, static_cast<std::uint8_t>(number & 0xFF),
                               static_cast<std::uint8_t>((number >> 8) & 0xFF),
                               static_cast<std::uint8_t>((number >> 16) & 0xFF),
                               static_cast<std::uint8_t>((number >> 24) & 0xFF)});
}

void AppendTextItem(std::vector<std::uint8_t>& block, std::uint8_t code, std::string_view value) {
    // Checked before the first byte is appended, so a refused value leaves no partial item.
    // Exactly 255 bytes still pass.
    if (value.size() > longestTextValue)
        RaiseClientError(ClientError::StringTooLong, {static_cast<long long>(value.size()),
                                                      static_cast<int>(longestTextValue)});
    block.push_back(code);
    block.push_back(static_cast<std::uint8_t>(value.size()));
    block.insert(block.end(), value.begin(), value.end());
}

} // namespace vantrel

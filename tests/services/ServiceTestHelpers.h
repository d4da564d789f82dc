// Helpers of the service tests: reply bytes in the service manager's layout and client-error
// checks (through the shared Raised helper).
#pragma once

#include "client/IB.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

/// Appends reply pieces in the layout the service manager uses.
class ReplyBytes {
public:
    ReplyBytes& Byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    /// A four-byte signed integer.
    ReplyBytes& Int(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<std::uint8_t>(bits >> shift));
        return *this;
    }
    /// A two-byte length, then the text.
    ReplyBytes& Text(const std::string& text) {
        return Length(static_cast<std::uint16_t>(text.size())).Raw(text);
    }
    ReplyBytes& Length(std::uint16_t length) {
        bytes_.push_back(static_cast<std::uint8_t>(length & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(length >> 8));
        return *this;
    }
    ReplyBytes& Raw(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    /// An item tag followed by its text.
    ReplyBytes& Item(std::uint8_t tag, const std::string& text) { return Byte(tag).Text(text); }

    operator std::vector<std::uint8_t>() const { return bytes_; }
    const std::vector<std::uint8_t>& Get() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

/// Runs `action` and checks that it raises client error `number` with exactly `message`.
template <class F>
void ExpectClientError(F&& action, int number, const std::string& message,
                       const std::string& context = {}) {
    EXPECT_EQ(RaisedBy(std::forward<F>(action)), ClientErrorRaised(number, message)) << context;
}

inline const std::string unexpectedOutput = "Unexpected Output buffer value";

} // namespace vantrel::testing

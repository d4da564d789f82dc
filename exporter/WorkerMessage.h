// The messages between vantrel-exporter and its worker processes: a small versioned frame whose
// lengths are checked on arrival, read as outside input.
#pragma once

#include "base/Exception.h"
#include "headless/Collection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

/// The version both sides speak; a frame of another version is refused.
inline constexpr std::uint8_t WorkerMessageVersion = 1;
/// Magic, version, kind, two zero bytes and the payload's length.
inline constexpr std::size_t WorkerHeaderSize = 12;
/// The largest request payload: a login and a server's name, with room to spare.
inline constexpr std::uint32_t LargestWorkerRequest = 4096;
/// The largest answer payload; a server with thousands of attachments read in detail fits.
inline constexpr std::uint32_t LargestWorkerAnswer = 16u << 20;

enum class TWorkerMessageKind : std::uint8_t { Request = 1, Answer = 2 };

/// A frame or payload that is not what the format allows; its message says what was wrong.
class EWorkerMessage : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EWorkerMessage"; }
};

/// One collection asked of a worker.
struct TWorkerRequest {
    /// Repeated in the answer, so an answer to another request is never taken for this one.
    std::uint64_t Id = 0;
    TConnectionSettings Settings;
    /// Seconds a single call may go without progress before the worker gives it up; 0: no bound.
    std::int32_t CallTimeout = 0;
};

/// What a worker answers.
struct TWorkerAnswer {
    std::uint64_t Id = 0;
    /// The collection; failures arrive as Exception with the worker's message.
    TCollection Collection;
    /// A call the worker gave up on is still inside the client library: the worker is done for.
    bool CallStillOut = false;
};

/// The frame header's bytes for a payload of `length`.
std::array<std::uint8_t, WorkerHeaderSize> WorkerFrameHeader(TWorkerMessageKind kind,
                                                             std::uint32_t length);

/// The payload length a header announces; raises EWorkerMessage for another magic, version or
/// kind, nonzero reserved bytes, or a length above `largest`.
std::uint32_t ReadWorkerFrameHeader(std::span<const std::uint8_t> header,
                                    TWorkerMessageKind expected, std::uint32_t largest);

/// Whole frames, header included. The request's bytes hold the password: wipe them once sent.
std::vector<std::uint8_t> EncodeWorkerRequest(const TWorkerRequest& request);
std::vector<std::uint8_t> EncodeWorkerAnswer(const TWorkerAnswer& answer);

/// The payloads (without the header). Raise EWorkerMessage for anything the format does not
/// allow: a length past the end, a count the remaining bytes cannot hold, a value out of range,
/// bytes left over. Never read past `payload`.
TWorkerRequest DecodeWorkerRequest(std::span<const std::uint8_t> payload);
TWorkerAnswer DecodeWorkerAnswer(std::span<const std::uint8_t> payload);

} // namespace vantrel

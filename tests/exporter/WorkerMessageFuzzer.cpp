// Fuzz target: arbitrary bytes as a worker's frame header, answer and request; whatever decodes
// must encode back to the same bytes.
#include "exporter/WorkerMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace vantrel;

namespace {

// The first byte chooses the subject; the rest is its input.
enum Subject : std::uint8_t { Header, Answer, Request };

std::span<const std::uint8_t> PayloadOf(const std::vector<std::uint8_t>& frame) {
    return std::span(frame).subspan(WorkerHeaderSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case Header:
            if (ReadWorkerFrameHeader(input.first(std::min<std::size_t>(input.size(), 12)),
                                      TWorkerMessageKind::Answer, 1000) > 1000)
                __builtin_trap();
            break;
        case Answer: {
            const TWorkerAnswer answer = DecodeWorkerAnswer(input);
            // A second trip gives the bytes of the first: nothing is read but what was written.
            const std::vector<std::uint8_t> again = EncodeWorkerAnswer(answer);
            const TWorkerAnswer back = DecodeWorkerAnswer(PayloadOf(again));
            if (EncodeWorkerAnswer(back) != again)
                __builtin_trap();
            break;
        }
        case Request: {
            const TWorkerRequest request = DecodeWorkerRequest(input);
            const std::vector<std::uint8_t> again = EncodeWorkerRequest(request);
            if (!std::equal(input.begin(), input.end(), PayloadOf(again).begin(),
                            PayloadOf(again).end()))
                __builtin_trap();
            break;
        }
        }
    } catch (const EWorkerMessage&) {
    }
    return 0;
}

// The worker's loop: read a request frame, collect, write the answer frame.
#include "exporter/WorkerMain.h"

#include "base/Wipe.h"
#include "client/IBIntf.h"
#include "collector/Cycle.h"
#include "exporter/WorkerMessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

namespace vantrel {

namespace {

enum class TRead { Done, Closed, Failed };

TRead ReadAll(int fd, std::span<std::uint8_t> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return got == 0 ? TRead::Closed : TRead::Failed;
        } else if (errno != EINTR) {
            return TRead::Failed;
        }
    }
    return TRead::Done;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

void Say(const std::string& line) {
    const std::string text = "vantrel-exporter worker: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int ServeWorkerRequests(int channel, const TWorkerCollect& collect,
                        const std::function<bool()>& callStillOut) {
    for (;;) {
        std::array<std::uint8_t, WorkerHeaderSize> header{};
        const TRead headed = ReadAll(channel, header);
        if (headed == TRead::Closed)
            return 0;
        if (headed == TRead::Failed) {
            Say("the request's header was cut short");
            return 2;
        }
        TWorkerRequest request;
        std::vector<std::uint8_t> payload;
        try {
            payload.resize(
                ReadWorkerFrameHeader(header, TWorkerMessageKind::Request, LargestWorkerRequest));
            const TRead read = ReadAll(channel, payload);
            if (read != TRead::Done) {
                WipeBytes(payload);
                Say("the request was cut short");
                return 2;
            }
            request = DecodeWorkerRequest(payload);
            WipeBytes(payload);
        } catch (const EWorkerMessage& error) {
            WipeBytes(payload);
            Say("a request was refused: " + error.Message());
            return 2;
        }
        TWorkerAnswer answer;
        answer.Id = request.Id;
        answer.Collection = collect(request.Settings, request.CallTimeout);
        request.Settings.Password.Clear();
        answer.CallStillOut = callStillOut && callStillOut();
        std::vector<std::uint8_t> frame;
        try {
            frame = EncodeWorkerAnswer(answer);
        } catch (const EWorkerMessage& error) {
            // Too large to send: the exporter hears of the failure, not of the snapshot.
            TWorkerAnswer failed;
            failed.Id = answer.Id;
            failed.CallStillOut = answer.CallStillOut;
            failed.Collection.Times = answer.Collection.Times;
            failed.Collection.Failure = std::make_exception_ptr(Exception(error.Message()));
            frame = EncodeWorkerAnswer(failed);
        }
        if (!WriteAll(channel, frame))
            return 1;
        if (answer.CallStillOut)
            return 4;
    }
}

TCollection CollectInWorker(const TConnectionSettings& settings, std::int32_t callTimeout) {
    return CollectOnce(settings, callTimeout);
}

void AwaitCallsGivenUp() {
    // Nothing tells of a given-up call's return; a worker has nothing else to do meanwhile.
    while (BoundedCyclesRunning() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::jthread EndWithTheExporter() {
    // The parent-death signal would not do: it follows the thread that started the worker, not
    // the exporter.
    return std::jthread([] {
        pollfd hangup{WorkerChannel, POLLRDHUP, 0};
        for (;;) {
            if (::poll(&hangup, 1, -1) > 0 &&
                (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
                std::_Exit(0);
        }
    });
}

void RunWorkerProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    const std::jthread watcher = EndWithTheExporter();
    const int code = ServeWorkerRequests(WorkerChannel, CollectInWorker,
                                         [] { return BoundedCyclesRunning() > 0; });
    // Its server's next connection waits for this one: the exporter starts none while it lasts.
    if (code == 4)
        AwaitCallsGivenUp();
    // A call given up on may still be inside the library: neither unload it nor run the exit
    // handlers it may be in the middle of.
    if (BoundedCyclesRunning() == 0)
        UnloadClientLibrary();
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace vantrel

// A worker process for the tests: the exporter's worker loop over the fake client library, whose
// answers depend on the host a request names.
#include "exporter/WorkerMain.h"
#include "exporter/WorkerMessage.h"

#include "client/IBIntf.h"
#include "collector/Cycle.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace vantrel;

namespace {

// The result is dropped on purpose. MSG_NOSIGNAL turns a closed channel into an error return
// instead of a signal.
void Send(const std::vector<std::uint8_t>& bytes) {
    [[maybe_unused]] const ssize_t sent =
        ::send(WorkerChannel, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The host part of "HOST/PORT".
std::string HostOf(const TConnectionSettings& settings) {
    // Without a slash, find gives npos and the whole name is the host.
    return settings.ServerName.substr(0, settings.ServerName.find('/'));
}

// The host picks the fault. A host not named here gets a plain scripted collection, and
// "malformed" and "oversized" go on to one after their bad bytes.
TCollection Collect(const TConnectionSettings& settings, std::int32_t callTimeout) {
    fakeclient::Reset();
    const std::string host = HostOf(settings);
    if (host == "abort")
        std::abort();
    if (host == "malformed") {
        const std::vector<std::uint8_t> garbage = {'H', 'T', 'T', 'P', '/', '1',
                                                   '.', '1', ' ', '2', '0', '0'};
        Send(garbage);
    }
    if (host == "oversized") {
        // The header announces one byte more than the largest answer allowed.
        const auto header = WorkerFrameHeader(TWorkerMessageKind::Answer, LargestWorkerAnswer + 1);
        Send(std::vector<std::uint8_t>(header.begin(), header.end()));
    }
    if (host == "stuck" || host == "giveup")
        fakeclient::Hold("isc_service_attach");
    if (host == "slow")
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (host == "grow") {
        // Resident memory the worker keeps, as a leaking library's would.
        static std::vector<std::vector<char>> kept;
        // Each request adds 8 MiB, filled so that the pages are really resident: three requests
        // keep 24 MiB.
        kept.emplace_back(8u << 20, 'x');
    }
    vantrel::testing::FakeServer server;
    server.attachments = 2;
    server.databases = {{"/db/" + host + ".fdb", {"SYSDBA", settings.UserName}}};
    server.databasePrefix = settings.ServerName + ":";
    vantrel::testing::ScriptCycle(server);
    return CollectInWorker(settings, callTimeout);
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    vantrel::testing::UseFakeClient();
    // The thread object is named because a temporary jthread would be joined at once.
    const std::jthread watcher = EndWithTheExporter();
    const int code =
        ServeWorkerRequests(WorkerChannel, Collect, [] { return BoundedCyclesRunning() > 0; });
    if (code == 4)
        AwaitCallsGivenUp();
    // _Exit runs no destructors, so neither the watcher thread nor a call that is still held can
    // delay the end.
    std::_Exit(code);
}

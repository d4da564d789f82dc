// /metrics through the exposer's server: its request hook answers with the program's own text.
#include "exporter/MetricsEndpoint.h"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/exposer.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace vantrel {

namespace {

// The hook is a plain function and the exposer keeps its server's own pointer as the hook's
// context, so the pages are found by the port a request came in on: one endpoint per port.
std::mutex pagesMutex;
std::map<int, std::shared_ptr<const TMetricsEndpoint::TPage>> pages;

std::shared_ptr<const TMetricsEndpoint::TPage> PageFor(int port) {
    const std::lock_guard lock(pagesMutex);
    const auto found = pages.find(port);
    return found == pages.end() ? nullptr : found->second;
}

// The server formats the Date header with gmtime, whose buffer all threads share.
std::mutex headerMutex;

void SendError(mg_connection* connection, int status, const char* text) {
    const std::lock_guard lock(headerMutex);
    mg_send_http_error(connection, status, "%s", text);
}

int Answer(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    if (request == nullptr)
        return 0;
    const auto page = PageFor(request->server_port);
    // Not registered yet: the server's own answer, a 404.
    if (!page)
        return 0;
    const std::string_view path = request->local_uri != nullptr ? request->local_uri : "";
    const std::string_view method = request->request_method != nullptr ? request->request_method : "";
    if (path != "/metrics") {
        SendError(connection, 404, "Only /metrics is served here.\n");
        return 404;
    }
    if (method != "GET" && method != "HEAD") {
        SendError(connection, 405, "/metrics answers GET and HEAD.\n");
        return 405;
    }
    std::string body;
    try {
        body = (*page)();
    } catch (...) {
        SendError(connection, 500, "The page could not be made.\n");
        return 500;
    }
    {
        const std::lock_guard lock(headerMutex);
        mg_send_http_ok(connection, ExpositionContentType, static_cast<long long>(body.size()));
    }
    if (method == "GET")
        mg_write(connection, body.data(), body.size());
    return 200;
}

// No exception may leave the hook into the server's C code.
int AnswerRequest(mg_connection* connection) {
    try {
        return Answer(connection);
    } catch (...) {
        return 0;
    }
}

const CivetCallbacks& Callbacks() {
    static const CivetCallbacks callbacks = [] {
        CivetCallbacks hooks;
        hooks.begin_request = AnswerRequest;
        return hooks;
    }();
    return callbacks;
}

} // namespace

TMetricsEndpoint::TMetricsEndpoint(const std::string& address, TPage page, std::size_t threads) {
    try {
        FExposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", address, "num_threads",
                                     std::to_string(threads)},
            &Callbacks());
    } catch (const std::exception&) {
        throw std::runtime_error("cannot listen on that address: it is taken or not this "
                                 "machine's");
    }
    const std::vector<int> ports = FExposer->GetListeningPorts();
    if (ports.size() != 1 || ports.front() <= 0 || ports.front() > 65535)
        throw std::runtime_error("the server did not report the one port it listens on");
    FPort = static_cast<std::uint16_t>(ports.front());
    const std::lock_guard lock(pagesMutex);
    if (!pages.emplace(ports.front(), std::make_shared<const TPage>(std::move(page))).second)
        throw std::runtime_error("another endpoint already serves this port");
}

TMetricsEndpoint::~TMetricsEndpoint() {
    // The server's threads end first, so no request still holds the page.
    FExposer.reset();
    const std::lock_guard lock(pagesMutex);
    pages.erase(FPort);
}

} // namespace vantrel

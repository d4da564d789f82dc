// What the exporter's server tests share: free ports, started programs, and queries of a real
// Prometheus server's API.
#pragma once

#include "exporter/HttpGet.h"
#include "support/LoopbackSockets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace vantrel::testing {

using namespace std::chrono_literals;

// A port nobody listens on now, for a program that takes its port from the command line.
inline std::uint16_t FreePort() {
    std::uint16_t port = 0;
    int socket = ListenOnLoopback(0, 1, port, "free port");
    CloseQuietly(socket);
    return port;
}

inline std::string UrlEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

// A program the test started, stopped with SIGTERM when the test ends.
class TStartedProgram {
public:
    TStartedProgram() = default;
    TStartedProgram(const TStartedProgram&) = delete;
    TStartedProgram& operator=(const TStartedProgram&) = delete;
    ~TStartedProgram() { Stop(); }

    QProcess Process;

    /// The exit code after SIGTERM; -1 when it did not end normally within 10 s.
    int Stop() {
        if (Process.state() == QProcess::NotRunning)
            return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
        Process.terminate();
        if (!Process.waitForFinished(10000)) {
            Process.kill();
            Process.waitForFinished(5000);
            return -1;
        }
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }
};

// A real Prometheus on `port` with the configuration `dir`/prometheus.yml, its data and log
// (`dir`/prometheus.log) in `dir`; false when it did not start.
inline bool StartPrometheus(TStartedProgram& prometheus, const std::string& dir,
                            std::uint16_t port) {
    prometheus.Process.setStandardOutputFile(QString::fromStdString(dir + "/prometheus.log"));
    prometheus.Process.setStandardErrorFile(QString::fromStdString(dir + "/prometheus.log"));
    prometheus.Process.start(
        QStringLiteral("prometheus"),
        {QString::fromStdString("--config.file=" + dir + "/prometheus.yml"),
         QString::fromStdString("--storage.tsdb.path=" + dir + "/data"),
         QString::fromStdString("--web.listen-address=127.0.0.1:" + std::to_string(port)),
         "--log.level=warn"});
    return prometheus.Process.waitForStarted(10000);
}

// What Prometheus wrote to its log so far, for a failure's message.
inline std::string PrometheusLog(const std::string& dir) {
    std::ifstream file(dir + "/prometheus.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The value of the one series a query finds, once Prometheus has it.
inline std::optional<double> QueryOne(std::uint16_t prometheusPort, const std::string& query) {
    const THttpAnswer answer = HttpGet(prometheusPort, "/api/v1/query?query=" + UrlEncoded(query));
    if (answer.Status != 200)
        return std::nullopt;
    const QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body)).object();
    const QJsonArray result = document["data"].toObject()["result"].toArray();
    if (document["status"].toString() != QLatin1String("success") || result.size() != 1)
        return std::nullopt;
    return result[0].toObject()["value"].toArray()[1].toString().toDouble();
}

inline std::optional<double> AwaitQuery(std::uint16_t prometheusPort, const std::string& query) {
    for (int attempt = 0; attempt < 120; ++attempt) {
        if (const auto value = QueryOne(prometheusPort, query))
            return value;
        std::this_thread::sleep_for(500ms);
    }
    return std::nullopt;
}

} // namespace vantrel::testing

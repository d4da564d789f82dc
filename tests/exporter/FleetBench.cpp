// The fleet benchmark: 10,000 collections through one exporter against a real server (its own
// memory, the workers' memory, the client library kept out of it), and 200 probes over 20
// targets at once, one of them silent (deadlines, one worker for the silent target, 503 beyond
// the bound, nothing left behind). Run by scripts/bench-fleet.sh, never by ctest.
#include "exporter/HttpGet.h"
#include "exporter/ProcessFiles.h"
#include "support/LatencyProxy.h"
#include "support/SilentListener.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel::testing;
using TClock = std::chrono::steady_clock;

namespace {

// An empty variable counts as unset. std::exit does not destroy local objects, but both scenarios
// call this before they start the exporter, so no child process is left running.
std::string Require(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        std::fprintf(stderr, "fleet-bench: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

// The exporter under measurement.
class TExporter {
public:
    // The constructor returns once the port is known, so a caller can send requests straight away.
    // If no port is announced, it prints what the exporter said and ends the benchmark with code
    // 1.
    TExporter(const std::string& program, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The exporter must take its passwords from the modules' files, so one inherited from the
        // shell is removed.
        environment.remove(QStringLiteral("ISC_PASSWORD"));
        process_.setProcessEnvironment(environment);
        process_.setReadChannel(QProcess::StandardError);
        process_.start(QString::fromStdString(program), arguments);
        std::string said;
        static const QRegularExpression serving(QStringLiteral("on port ([0-9]+)\n"));
        QRegularExpressionMatch match;
        // Output is gathered until the line with the port is complete. A wait of 10 seconds
        // without new output, or the end of the process, stops the loop.
        while (!(match = serving.match(QString::fromStdString(said))).hasMatch() &&
               process_.waitForReadyRead(10000))
            said += process_.readAllStandardError().toStdString();
        if (!match.hasMatch()) {
            std::fprintf(stderr, "fleet-bench: the exporter did not start: %s\n", said.c_str());
            std::exit(1);
        }
        Port = static_cast<std::uint16_t>(match.captured(1).toUInt());
    }
    // The exporter gets 10 seconds to end by itself before it is killed. The last wait collects
    // the process, so that process_ is not destroyed while its child still runs.
    ~TExporter() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    // QProcess gives 0 when the process is not running, so the figures taken through this id need
    // a live exporter.
    int Pid() const { return static_cast<int>(process_.processId()); }
    std::uint16_t Port = 0;

private:
    QProcess process_;
};

std::string PasswordFile(const std::string& dir, const std::string& name,
                         const std::string& password) {
    // The stream below is a temporary and is closed before the mode changes. Mode 0600 is
    // required, because the configuration reader refuses a password file that group or others may
    // read.
    const std::string path = dir + "/" + name;
    std::ofstream(path) << password << "\n";
    ::chmod(path.c_str(), 0600);
    return path;
}

// The text starts at an indent of two spaces, so several modules can be appended one after another
// under a single auth_modules key. The connect timeout of 3 seconds lies below the 5 second scrape
// timeout that the burst sends.
std::string Module(const std::string& name, const std::string& passwordFile) {
    return "  " + name + ":\n    type: userpass\n    userpass: {username: SYSDBA, password_file: " +
           passwordFile + "}\n    options: {connect_timeout: 3}\n    allowed_targets: [\"*\"]\n";
}

// The probes run one after another, so growth in the serving process is not blurred by parallel
// requests. The return value is the exit code: 0 for a pass, 1 for a failure.
int Memory(const std::string& program, int collections) {
    QTemporaryDir dir;
    const std::string config = dir.path().toStdString() + "/fleet.yml";
    std::ofstream(config) << "auth_modules:\n"
                          << Module("fb3", PasswordFile(dir.path().toStdString(), "fb3.pw",
                                                        Require("FB3_PASSWORD")));
    // An interval of 0 makes each probe a collection of its own; otherwise a probe could be served
    // the result of a recent one, and the count would mean little.
    TExporter exporter(program, {"--config.file", QString::fromStdString(config), "--listen",
                                 "127.0.0.1:0", "--collection.min-interval", "0"});
    const std::string probe = "/probe?target=localhost:3050&auth_module=fb3";
    // Growth is measured from here, so that what the process allocates once does not count as a
    // leak. 10000 collections give a warm-up of 1000, and 500 give 50.
    const int warmUp = std::min(1000, collections / 10);
    long afterWarmUp = 0;
    long largestWorkers = 0;
    int failed = 0;
    int databases = -1;
    const auto started = TClock::now();
    for (int i = 0; i < collections; ++i) {
        const THttpAnswer answer = HttpGet(exporter.Port, probe);
        if (answer.Status != 200 || answer.Body.find("\nvantrel_up 1\n") == std::string::npos)
            ++failed;
        // The number is taken from the first answer that holds it, and -1 means that none has yet.
        // The 19 is the length of the text searched for: a newline, 17 letters and underscores,
        // and a space. stoi stops at the end of the line.
        if (databases < 0) {
            const auto at = answer.Body.find("\nvantrel_databases ");
            if (at != std::string::npos)
                databases = std::stoi(answer.Body.substr(at + 19));
        }
        if (i + 1 == warmUp)
            afterWarmUp = ResidentKiB(exporter.Pid());
        // Workers come and go, so their memory is sampled at every 50th probe and the largest sum
        // is kept. It is the peak of the samples and may miss a short one between them.
        if (i % 50 == 0) {
            long workers = 0;
            for (const int child : Children(exporter.Pid()))
                workers += ResidentKiB(child);
            largestWorkers = std::max(largestWorkers, workers);
        }
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - started).count();
    // The memory is read before the request for the exporter's own page, so that this request does
    // not add to the figure.
    const long atEnd = ResidentKiB(exporter.Pid());
    const std::string own = HttpGet(exporter.Port, "/metrics").Body;
    // Returns the value of one series, or "?" when the page lacks it. In "\nfoo 12\n" the match is
    // at 0, the value starts at 0 + 3 + 2 = 5, and its length is 7 - 0 - 3 - 2 = 2, which gives
    // "12".
    const auto figure = [&](const std::string& series) {
        const auto at = own.find("\n" + series + " ");
        return at == std::string::npos
                   ? std::string("?")
                   : own.substr(at + series.size() + 2,
                                own.find('\n', at + 1) - at - series.size() - 2);
    };
    std::printf("memory: %d collections of %d databases in %.1f s (%d failed)\n", collections,
                databases, seconds, failed);
    std::printf("memory: serving process %ld KiB after %d, %ld KiB after %d: %+ld KiB\n",
                afterWarmUp, warmUp, atEnd, collections, atEnd - afterWarmUp);
    std::printf("memory: workers at most %ld KiB together (limit %d MiB each, one alive)\n",
                largestWorkers, 256);
    std::printf("memory: workers started %s, recycled %s, over memory %s\n",
                figure("vantrel_exporter_workers_started_total").c_str(),
                figure("vantrel_exporter_worker_replacements_total{reason=\"recycled\"}").c_str(),
                figure("vantrel_exporter_worker_replacements_total{reason=\"memory\"}").c_str());
    // The client library belongs in the worker processes, so finding it mapped in the serving
    // process fails the run whatever the memory figures are.
    const bool mapped = MapsClientLibrary(exporter.Pid());
    std::printf("memory: client library in the serving process's maps: %s\n",
                mapped ? "yes" : "no");
    // The pass needs no failed probe and less than 1 MiB of growth after the warm-up. The workers'
    // memory, their replacements and the speed are printed but not judged.
    const bool ok = failed == 0 && !mapped && atEnd - afterWarmUp < 1024;
    std::printf("memory: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

// The proxies and the silent listener are created before the exporter and so are destroyed after
// it, which keeps the targets in place for as long as the exporter may connect to them.
int Burst(const std::string& program) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string config = folder + "/fleet.yml";
    std::ofstream(config) << "auth_modules:\n"
                          << Module("fb3", PasswordFile(folder, "fb3.pw", Require("FB3_PASSWORD")))
                          << Module("fb4", PasswordFile(folder, "fb4.pw", Require("FB4_PASSWORD")));
    // Nineteen names of the two servers (the servers themselves and proxies in front of them)
    // and one that never answers.
    struct TTarget {
        std::string Name;
        std::string Module;
        bool Silent = false;
    };
    std::vector<TTarget> targets = {{"localhost:3050", "fb3"}, {"localhost:3051", "fb4"}};
    std::vector<std::unique_ptr<LatencyProxy>> proxies;
    for (int i = 0; i < 17; ++i) {
        // Even numbers stand for the server on port 3050 and odd ones for port 3051, and the
        // module chosen below must follow the same rule because the two servers have separate
        // passwords. This gives 9 and 8 proxies.
        const bool four = i % 2 == 1;
        proxies.push_back(std::make_unique<LatencyProxy>(std::chrono::nanoseconds(0), "127.0.0.1",
                                                         four ? 3051 : 3050));
        targets.push_back(
            {"127.0.0.1:" + std::to_string(proxies.back()->Port()), four ? "fb4" : "fb3"});
    }
    SilentListener silent;
    // The silent target must stay the last entry: the loops below find its probes by the remainder
    // 19 of 20.
    targets.push_back({"127.0.0.1:" + std::to_string(silent.Port()), "fb3", true});

    TExporter exporter(program,
                       {"--config.file", QString::fromStdString(config), "--listen", "127.0.0.1:0",
                        "--collection.min-interval", "0", "--probe.max-concurrency", "8"});
    const std::string pid = std::to_string(exporter.Pid());
    // One probe of each live target first, so the figures before are those of a serving exporter.
    for (const TTarget& target : targets)
        if (!target.Silent)
            HttpGet(exporter.Port,
                    "/probe?target=" + target.Name + "&auth_module=" + target.Module);
    // These are the baseline for the checks at the end, so they are read after the first probes
    // and before the burst starts its threads.
    const int threadsBefore = Entries("/proc/" + pid + "/task");
    const int descriptorsBefore = Entries("/proc/" + pid + "/fd");

    constexpr int probes = 200;
    constexpr double timeout = 5.0;
    struct TResult {
        int Status = 0;
        double Seconds = 0;
        bool Up = false;
        bool Silent = false;
    };
    // The vector has its full size before a thread starts, and each thread writes just its own
    // element, so no lock is needed.
    std::vector<TResult> results(probes);
    const auto run = [&](int i) {
        // Targets are handed out in turn: 200 probes over 20 targets give 10 each, and probes 19,
        // 39 and so on up to 199 go to the silent one.
        const TTarget& target = targets[static_cast<std::size_t>(i) % targets.size()];
        const THttpAnswer answer =
            HttpGetAt("127.0.0.1", exporter.Port,
                      "/probe?target=" + target.Name + "&auth_module=" + target.Module,
                      "X-Prometheus-Scrape-Timeout-Seconds: 5\r\n", 10000);
        results[static_cast<std::size_t>(i)] = {
            answer.Status, answer.Seconds,
            answer.Body.find("\nvantrel_up 1\n") != std::string::npos, target.Silent};
    };
    // The silent target's probes first, so that its collection holds a worker all through the
    // burst; then every other probe at once.
    std::vector<std::thread> threads;
    const int silentEvery = static_cast<int>(targets.size());
    for (int i = silentEvery - 1; i < probes; i += silentEvery)
        threads.emplace_back(run, i);
    // Waits, for about 5 seconds of pauses at most, until the exporter reports one busy worker.
    // The silent target's ten probes are expected to share that worker. If the line is not seen,
    // the burst goes ahead anyway.
    for (int i = 0; i < 500; ++i) {
        if (HttpGet(exporter.Port, "/metrics").Body.find("\nvantrel_exporter_workers_busy 1\n") !=
            std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The count must equal the number of threads started below, or they would wait for ever: 200 -
    // 200 / 20 = 190.
    std::barrier start(probes - probes / silentEvery);
    for (int i = 0; i < probes; ++i)
        if (i % silentEvery != silentEvery - 1)
            threads.emplace_back([&, i] {
                // The threads wait here until the last one has been created, so that the probes
                // leave together instead of one by one as threads start.
                start.arrive_and_wait();
                run(i);
            });
    // The results may be read after the join alone, and the barrier has to outlive the threads
    // that wait on it.
    for (std::thread& thread : threads)
        thread.join();

    std::map<int, int> byStatus;
    double slowestLive = 0;
    double slowestSilent = 0;
    double slowestBusy = 0;
    int liveUp = 0;
    int late = 0;
    for (const TResult& result : results) {
        ++byStatus[result.Status];
        if (result.Seconds > timeout)
            ++late;
        // The status is tested first, so a 503 for the silent target counts as a busy answer and
        // not as a slow silent one. Lateness is counted above for all kinds.
        if (result.Status == 503)
            slowestBusy = std::max(slowestBusy, result.Seconds);
        else if (result.Silent)
            slowestSilent = std::max(slowestSilent, result.Seconds);
        else {
            slowestLive = std::max(slowestLive, result.Seconds);
            liveUp += result.Up ? 1 : 0;
        }
    }
    std::printf("burst: %d probes over %zu targets at once, 5 s scrape timeout, 8 workers\n",
                probes, targets.size());
    for (const auto& [status, count] : byStatus)
        std::printf("burst: status %d: %d\n", status, count);
    std::printf("burst: live targets up in %d answers, slowest %.3f s; the silent target's "
                "slowest %.3f s; 503 within %.3f s; past the deadline: %d\n",
                liveUp, slowestLive, slowestSilent, slowestBusy, late);
    std::vector<double> live;
    for (const TResult& result : results)
        if (!result.Silent && result.Status == 200)
            live.push_back(result.Seconds);
    std::sort(live.begin(), live.end());
    // An empty list has no element to index. With 190 live answers the median is element 95 and
    // the 90th percentile element 171 of the sorted times.
    if (!live.empty())
        std::printf("burst: live answers: median %.3f s, 90th percentile %.3f s (a second more "
                    "is a connection the listening queue dropped and the client sent again)\n",
                    live[live.size() / 2], live[live.size() * 9 / 10]);
    std::printf("burst: connections the silent target saw: %d\n", silent.Accepted());

    // What the burst leaves once its workers are idle or gone: the silent target's worker ends
    // at its deadline, so its grace is waited out.
    // Each idle worker keeps its channel and its process descriptor. The HTTP library closes
    // the sockets of finished connections when its listening thread next wakes, so a request
    // of /metrics comes first.
    int threadsAfter = 0;
    int descriptorsAfter = 0;
    int workers = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        HttpGet(exporter.Port, "/metrics");
        threadsAfter = Entries("/proc/" + pid + "/task");
        descriptorsAfter = Entries("/proc/" + pid + "/fd");
        workers = static_cast<int>(Children(exporter.Pid()).size());
        // The result is accepted after six rounds, or 3 seconds, at the earliest, and the loop
        // gives up after 20 rounds. Two descriptors are allowed per worker alive: with 30 before
        // and 3 workers, up to 36 pass.
        if (i >= 5 && descriptorsAfter <= descriptorsBefore + 2 * workers)
            break;
    }
    std::printf("burst: serving process threads %d before, %d after; descriptors %d before, %d "
                "after (with %d idle workers' channels)\n",
                threadsBefore, threadsAfter, descriptorsBefore, descriptorsAfter, workers);
    // An optional listing for someone tracing leftover descriptors. sed cuts the number from names
    // such as "socket:[123]", so that uniq counts them by kind.
    if (std::getenv("FLEET_BENCH_SHOW_FDS") != nullptr)
        std::system(("ls -l /proc/" + pid +
                     "/fd | awk '{print $NF}' | sed 's/[0-9]*]$//' | "
                     "sort | uniq -c")
                        .c_str());
    // At most one connection to the silent target shows that its probes shared a collection. A 503
    // does not fail the run, but a status of 0 does. Indexing the map adds a missing 0 entry,
    // which is harmless here as the statuses have been printed already.
    const bool ok = late == 0 && silent.Accepted() <= 1 && byStatus[0] == 0 &&
                    threadsAfter <= threadsBefore &&
                    descriptorsAfter <= descriptorsBefore + 2 * workers;
    std::printf("burst: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

// Exit code 2 means a wrong call or a missing variable, which keeps it apart from 1, a failed
// start or verdict.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s EXPORTER memory [COLLECTIONS] | EXPORTER burst\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const std::string scenario = argv[2];
    if (scenario == "memory")
        return Memory(program, argc > 3 ? std::atoi(argv[3]) : 10000);
    if (scenario == "burst")
        return Burst(program);
    std::fprintf(stderr, "fleet-bench: unknown scenario %s\n", scenario.c_str());
    return 2;
}

// Probes through worker processes over the fake client library: the target's page, the refusals
// before anything is sent, one collection per target and module, 503 at the bound, and reloads.
#include "exporter/FleetProbes.h"

#include "headless/PrometheusWriter.h"
#include "support/SilentListener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

using TClock = std::chrono::steady_clock;

// Every pool in these tests starts its workers with this command. Arguments begins with the
// program's own name, as argv does, and the environment listed holds a PATH and no login.
TWorkerCommand FakeWorker() {
    TWorkerCommand command;
    command.Program = VANTREL_FAKE_WORKER;
    command.Arguments = {"vantrel-fake-worker"};
    command.Environment = {"PATH=/usr/bin:/bin"};
    return command;
}

TAuthModule Module(std::vector<std::string> allowed) {
    TAuthModule module;
    module.UserName = "MONITOR";
    module.Password = TSecret("pw");
    module.ConnectTimeout = 5;
    module.AllowedTargets = std::move(allowed);
    return module;
}

// The two modules share one login and differ in allowed_targets alone, so a different answer for
// the same target comes from that list. any takes every target, narrow just hosts such as
// fb1.example.net on port 3050.
TFleetConfig Config() {
    TFleetConfig config;
    config.Modules.emplace("any", Module({"*"}));
    config.Modules.emplace("narrow", Module({"fb*.example.net:3050"}));
    return config;
}

// The interval is zero unless a test asks for one, so a repeated probe collects again instead of
// being served an earlier result. The sharing test passes 60s to get the opposite.
TProbeOptions Options(std::chrono::milliseconds minInterval = 0ms) {
    TProbeOptions options;
    options.MinInterval = minInterval;
    options.CallTimeout = 0;
    return options;
}

// Collects the lines that TFleetProbes logs. Several tests run probes on other threads through
// std::async, so both the writer and the reader take the mutex, and Logged returns a copy that
// stays valid after the lock is gone.
class ExporterProcessProbes : public ::testing::Test {
protected:
    std::vector<std::string> Logged() {
        const std::lock_guard lock(logMutex_);
        return log_;
    }
    // The returned function holds this, so it must not outlive the fixture. The tests keep their
    // TFleetProbes as a local of the test body, which ends before the fixture is destroyed.
    TFleetProbes::TLog Log() {
        return [this](const std::string& line) {
            const std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
    }

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

bool Has(const TProbeAnswer& answer, const std::string& text) {
    return answer.Body.find(text) != std::string::npos;
}

// Gives the exporter's figures about itself, apart from any target's page. Result is called on an
// rvalue, so the writer is given up here and not used again.
std::string OwnFamilies(const TFleetProbes& probes) {
    TPrometheusWriter out("");
    probes.WriteOwnFamilies(out);
    return std::move(out).Result();
}

TEST_F(ExporterProcessProbes, AProbeServesTheTargetsFamiliesWithoutAServerLabel) {
    TWorkerPool pool(FakeWorker(), {});
    TFleetProbes probes(Config(), "", pool, Options(), Log());
    const TProbeAnswer answer = probes.Probe("srv:3051", "any", "10");
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    EXPECT_EQ(answer.ContentType, "text/plain; version=0.0.4; charset=utf-8");
    // The newline in front ties the match to the start of a line, so a HELP or TYPE line cannot
    // satisfy it, and the one behind ties the value, so 1 is not found in 10.
    EXPECT_TRUE(Has(answer, "\nvantrel_up 1\n")) << answer.Body;
    EXPECT_TRUE(Has(answer, "\nvantrel_database_attachments{database=\"/db/srv.fdb\"} 2\n"))
        << answer.Body;
    // The sample is matched up to the space before its value, because the duration differs from
    // run to run.
    EXPECT_TRUE(Has(answer, "# TYPE vantrel_probe_duration_seconds gauge\n"
                            "vantrel_probe_duration_seconds "));
    EXPECT_FALSE(Has(answer, "server=")) << answer.Body;
    EXPECT_FALSE(Has(answer, "vantrel_database_user_attachments"));
    EXPECT_TRUE(Has(answer, "\nvantrel_users 2\n")) << answer.Body;
    EXPECT_NE(OwnFamilies(probes).find("vantrel_exporter_probes_total{auth_module=\"any\","
                                       "result=\"success\"} 1\n"),
              std::string::npos)
        << OwnFamilies(probes);
}

TEST_F(ExporterProcessProbes, AMissingOrUnusableTargetOrModuleGets400InPlainText) {
    TWorkerPool pool(FakeWorker(), {});
    TFleetProbes probes(Config(), "", pool, Options(), Log());
    struct Case {
        std::optional<std::string> target;
        std::optional<std::string> module;
        const char* says;
    };
    // An absent parameter (nullopt) and one given empty ("") must get the same answer. The last
    // two cases carry markup in the target and in the module name for the check on '<' below.
    const std::vector<Case> cases = {
        {std::nullopt, "any", "target=HOST:PORT is missing"},
        {"", "any", "target=HOST:PORT is missing"},
        {"srv", std::nullopt, "auth_module=NAME is missing"},
        {"srv", "", "auth_module=NAME is missing"},
        {"srv:3050:/etc/passwd", "any", "target: the port must be"},
        {"<script>", "any", "target: the host must be"},
        {"srv", "<b>nobody</b>", "auth_module: no module of that name is configured"},
    };
    for (const Case& c : cases) {
        const TProbeAnswer answer = probes.Probe(c.target, c.module, "");
        EXPECT_EQ(answer.Status, 400) << c.says;
        EXPECT_EQ(answer.ContentType, "text/plain; charset=utf-8");
        EXPECT_NE(answer.Body.find(c.says), std::string::npos) << answer.Body;
        // The refusal must not repeat what was asked for: with <script> as the target, a body that
        // quoted it would contain '<'.
        EXPECT_EQ(answer.Body.find('<'), std::string::npos) << answer.Body;
    }
    // Refusals come before the pool is used, so no worker process exists yet. The seven cases
    // above make the counter below 7.
    EXPECT_EQ(pool.Figures().Started, 0);
    EXPECT_NE(OwnFamilies(probes).find("vantrel_exporter_probe_bad_requests_total 7\n"),
              std::string::npos);
}

TEST_F(ExporterProcessProbes, ATargetTheModuleMayNotBeSentToGets403AndNothingIsSent) {
    // A real listening port lets the test check at the network's end that nothing arrived, and not
    // just that the answer was 403.
    vantrel::testing::SilentListener standIn;
    TWorkerPool pool(FakeWorker(), {});
    TFleetProbes probes(Config(), "", pool, Options(), Log());
    const std::string target = "127.0.0.1:" + std::to_string(standIn.Port());
    const TProbeAnswer answer = probes.Probe(target, "narrow", "");
    EXPECT_EQ(answer.Status, 403);
    EXPECT_EQ(answer.Body, "auth_module narrow may not be sent to this target: its "
                           "allowed_targets do not name it\n");
    // The host fits fb*.example.net but the port is 3051 and not 3050, so the port takes part in
    // the match. With the refusal above, this makes the two counted as forbidden below.
    EXPECT_EQ(probes.Probe("fb1.example.net:3051", "narrow", "").Status, 403);
    EXPECT_EQ(pool.Figures().Started, 0);
    EXPECT_EQ(standIn.Accepted(), 0);
    EXPECT_NE(OwnFamilies(probes).find("vantrel_exporter_probes_total{auth_module=\"narrow\","
                                       "result=\"forbidden\"} 2\n"),
              std::string::npos);
    // A target without a port is taken as port 3050, so this one fits the pattern that refused
    // 3051.
    EXPECT_EQ(probes.Probe("fb1.example.net", "narrow", "").Status, 200);
}

TEST_F(ExporterProcessProbes, ProbesOfOneTargetAtOnceShareOneCollectionAndTheIntervalReusesIt) {
    TWorkerPool pool(FakeWorker(), {});
    TFleetProbes probes(Config(), "", pool, Options(60s), Log());
    std::vector<std::future<TProbeAnswer>> running;
    // Whichever way the five threads interleave, one collection must do: a probe that comes during
    // it waits for its result, and one that comes after it falls within the 60 s interval.
    for (int i = 0; i < 5; ++i)
        running.push_back(
            std::async(std::launch::async, [&] { return probes.Probe("slow", "any", "10"); }));
    std::vector<std::string> bodies;
    for (auto& probe : running) {
        const TProbeAnswer answer = probe.get();
        ASSERT_EQ(answer.Status, 200);
        EXPECT_TRUE(Has(answer, "\nvantrel_up 1\n")) << answer.Body;
        // Cuts the page from the first vantrel_up line up to the vantrel_probe lines, because the
        // probe's own duration and a leading comment about reuse may differ between answers.
        // Without a vantrel_up line find gives npos, and substr then throws and fails the test.
        const auto families = answer.Body.find("# HELP vantrel_up");
        bodies.push_back(
            answer.Body.substr(families, answer.Body.find("# HELP vantrel_probe") - families));
    }
    for (const std::string& body : bodies)
        EXPECT_EQ(body, bodies.front());
    EXPECT_EQ(pool.Figures().Started, 1);
    // This probe starts after the others have ended, so it can share nothing in progress and must
    // say in its first line that the result is an earlier one.
    const TProbeAnswer reused = probes.Probe("slow", "any", "10");
    EXPECT_EQ(reused.Body.rfind("# The result of the collection that finished ", 0), 0u)
        << reused.Body;
    // Another module is another login: its own collection.
    EXPECT_TRUE(Has(probes.Probe("slow", "narrow", "10"), "\n")) << "answered";
    EXPECT_TRUE(Has(probes.Probe("fb1.example.net", "narrow", "10"), "\nvantrel_up 1\n"));
}

TEST_F(ExporterProcessProbes, ASilentTargetAnswersUpZeroByTheDeadlineAndDelaysNoOtherTarget) {
    TWorkerPool pool(FakeWorker(), {});
    TFleetProbes probes(Config(), "", pool, Options(), Log());
    const auto started = TClock::now();
    // A scraper's timeout of 2 s less the default offset of 0.5 s leaves the 1.5 s that the
    // messages below name.
    auto silent = std::async(std::launch::async, [&] { return probes.Probe("stuck", "any", "2"); });
    // Waits up to 5 s (500 times 10 ms) for the silent probe to hold a worker. Without this the
    // second probe might run first and show nothing about delay.
    for (int i = 0; i < 500 && pool.Figures().Busy == 0; ++i)
        std::this_thread::sleep_for(10ms);
    const TProbeAnswer other = probes.Probe("srv", "any", "2");
    EXPECT_TRUE(Has(other, "\nvantrel_up 1\n")) << other.Body;
    // Not delayed by the silent one: answered while that one still waits for its deadline.
    EXPECT_EQ(silent.wait_for(0s), std::future_status::timeout);
    const TProbeAnswer answer = silent.get();
    const auto took = TClock::now() - started;
    // The lower bound shows that the answer came from the deadline, and not from a target that
    // failed quickly.
    EXPECT_GE(took, 1500ms);
    // The deadline is 1.5 s; the slack is for a loaded machine, far below a stuck worker's wait.
    EXPECT_LT(took, 4s);
    // A target that cannot be collected is still a successful scrape: the status stays 200 and
    // vantrel_up 0 carries the news.
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(Has(answer, "\nvantrel_up 0\n")) << answer.Body;
    EXPECT_TRUE(Has(answer, "# The collection failed: the collection did not end within 1.5 s: "
                            "its worker process was ended\n"))
        << answer.Body;
    const auto logged = Logged();
    // Exactly one line: the failed probe is logged and the successful one of srv is not.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "vantrel-exporter: any stuck:3050: vantrel_up 0: the collection did not "
                         "end within 1.5 s: its worker process was ended\n");
}

TEST_F(ExporterProcessProbes, AWorkerThatAbortsGivesUpZeroWithTheReasonAndTheNextProbeWorks) {
    TWorkerPool pool(FakeWorker(), {});
    TFleetProbes probes(Config(), "", pool, Options(), Log());
    const TProbeAnswer crashed = probes.Probe("abort", "any", "10");
    EXPECT_EQ(crashed.Status, 200);
    EXPECT_TRUE(Has(crashed, "\nvantrel_up 0\n"));
    EXPECT_TRUE(Has(crashed, "# The collection failed: the worker process was ended by signal 6 "
                             "(SIGABRT) before it answered\n"))
        << crashed.Body;
    // The pool and the probes are the same as before the crash, so this needs a new worker in
    // place of the one that aborted.
    EXPECT_TRUE(Has(probes.Probe("srv", "any", "10"), "\nvantrel_up 1\n"));
    TPrometheusWriter out("");
    WriteWorkerFamilies(out, pool.Figures());
    EXPECT_NE(out.Text().find("vantrel_exporter_worker_replacements_total{reason=\"crashed\"} 1\n"),
              std::string::npos)
        << out.Text();
}

TEST_F(ExporterProcessProbes, BeyondTheBoundAProbeGets503AtOnce) {
    TWorkerLimits limits;
    limits.MaxWorkers = 1;
    TWorkerPool pool(FakeWorker(), limits);
    TFleetProbes probes(Config(), "", pool, Options(), Log());
    auto silent = std::async(std::launch::async, [&] { return probes.Probe("stuck", "any", "2"); });
    for (int i = 0; i < 500 && pool.Figures().Busy == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // Without the one worker being held, the 503 expected next would have no cause, so the test
    // stops here.
    ASSERT_EQ(pool.Figures().Busy, 1);
    // This probe could wait 9.5 s, longer than the silent one lasts, so a pool that queued it
    // would answer 200 in the end. The 503 shows that it does not queue.
    const TProbeAnswer busy = probes.Probe("srv", "any", "10");
    // At once: the only worker is still held by the silent probe when the refusal comes.
    EXPECT_EQ(silent.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(busy.Status, 503);
    EXPECT_EQ(busy.ContentType, "text/plain; charset=utf-8");
    EXPECT_EQ(silent.get().Status, 200);
    // The worker held by the silent probe was ended at its deadline, and its place must be free
    // again.
    EXPECT_EQ(probes.Probe("srv", "any", "10").Status, 200);
    EXPECT_NE(OwnFamilies(probes).find("vantrel_exporter_probes_total{auth_module=\"any\","
                                       "result=\"busy\"} 1\n"),
              std::string::npos);
}

TEST_F(ExporterProcessProbes, AReloadWithABadFileKeepsTheConfigurationInForceAndSaysSo) {
    std::string folder = (std::filesystem::temp_directory_path() / "probes-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string password = folder + "/pw";
    std::ofstream(password) << "pw\n";
    ::chmod(password.c_str(), 0600);
    const std::string path = folder + "/fleet.yml";
    // Each call replaces the whole file, and the temporary stream is closed when the statement
    // ends, so a Reload that follows reads complete text.
    const auto write = [&](const std::string& modules) {
        std::ofstream(path) << "auth_modules:\n" << modules;
    };
    const auto module = [&](const std::string& name) {
        return "  " + name +
               ":\n    type: userpass\n    userpass: {username: M, password_file: " + password +
               "}\n    allowed_targets: [\"*\"]\n";
    };
    write(module("first"));
    auto config = ReadFleetConfig(path);
    ASSERT_TRUE(std::holds_alternative<TFleetConfig>(config));
    TWorkerPool pool(FakeWorker(), {});
    // The path goes in beside the configuration already read from it, because Reload takes no
    // argument and reads the file again from there.
    TFleetProbes probes(std::move(std::get<TFleetConfig>(config)), path, pool, Options(), Log());
    EXPECT_EQ(probes.Probe("srv", "first", "10").Status, 200);

    write(module("second") + "    timeout: 3\n");
    EXPECT_FALSE(probes.Reload());
    EXPECT_EQ(probes.Probe("srv", "first", "10").Status, 200);
    EXPECT_EQ(probes.Probe("srv", "second", "10").Status, 400);
    std::string own = OwnFamilies(probes);
    EXPECT_NE(own.find("vantrel_exporter_config_last_reload_successful 0\n"), std::string::npos);
    EXPECT_NE(own.find("vantrel_exporter_config_reloads_total{result=\"failure\"} 1\n"),
              std::string::npos);
    auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "vantrel-exporter: --config.file " + path +
                             " was not reloaded, the configuration in force stays: line 6: "
                             "auth_modules.second: unknown key timeout (auth_modules.second "
                             "takes type, userpass, options, allowed_targets)\n");

    write(module("second"));
    EXPECT_TRUE(probes.Reload());
    EXPECT_EQ(probes.Probe("srv", "second", "10").Status, 200);
    // A good reload replaces the modules and does not merge them, so first is gone.
    EXPECT_EQ(probes.Probe("srv", "first", "10").Status, 400);
    own = OwnFamilies(probes);
    EXPECT_NE(own.find("vantrel_exporter_config_last_reload_successful 1\n"), std::string::npos);
    EXPECT_NE(own.find("vantrel_exporter_config_reloads_total{result=\"success\"} 1\n"),
              std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST(ProbeDeadline, TheScrapersTimeoutLessTheOffsetOrTheDefault) {
    const auto now = TClock::now();
    TProbeOptions options;
    // Both the deadline and the difference use the same now, so the time the test itself takes
    // does not enter the result.
    const auto in = [&](const std::string& header) {
        return std::chrono::duration<double>(ProbeDeadline(header, now, options) - now).count();
    };
    EXPECT_DOUBLE_EQ(in("10"), 9.5);
    // Taking off the usual 0.5 s would leave 0.1 s; the deadline is 0.3 s instead, half of the
    // header's value.
    EXPECT_DOUBLE_EQ(in("0.6"), 0.3);
    // A huge value is cut: 299.5 is 300 less the offset of 0.5.
    EXPECT_DOUBLE_EQ(in("1e9"), 299.5);
    // A header that cannot be used gives a flat 10 s with no offset taken off. The number must be
    // the whole text, so "10s" and " 10" count as unusable too.
    for (const char* unusable : {"", "abc", "-1", "0", "nan", "inf", "10s", " 10"})
        EXPECT_DOUBLE_EQ(in(unusable), 10.0) << unusable;
}

} // namespace

// vantrel-exporter's options for many servers and its workers: what they give, what is refused.
#include "exporter/ExporterProgram.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Puts the program name ahead of the options, as argv does, so Args({}) is a list of one entry and
// not an empty list.
QStringList Args(std::initializer_list<std::string> options) {
    QStringList arguments{QStringLiteral("vantrel-exporter")};
    for (const std::string& option : options)
        arguments << QString::fromStdString(option);
    return arguments;
}

// Gives each test a new folder holding a password file and a valid fleet.yml with one module,
// prod. Tests may add files of their own there, since the whole folder goes in TearDown.
class FleetOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the six X in place, so it needs a mutable string, and
        // pattern is the folder's name only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "options-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        const std::string password = folder_ + "/pw";
        std::ofstream(password) << "Sekr3t-pw\n";
        ::chmod(password.c_str(), 0600);
        // The module names its password file as plain pw, while the file lies in folder_. The
        // module test therefore also shows that a relative name is resolved against the
        // configuration file's folder.
        config_ = folder_ + "/fleet.yml";
        std::ofstream(config_) << "auth_modules:\n  prod:\n    type: userpass\n    userpass: "
                                  "{username: MON, password_file: pw}\n    allowed_targets: "
                                  "[\"*.example.net:3050\"]\n";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string folder_;
    std::string config_;
};

TEST_F(FleetOptions, WorkersHaveDefaultsThatTheOptionsChange) {
    const TExporterOptions defaults = ParseExporterOptions(Args({}), {std::nullopt, "pw"});
    ASSERT_EQ(defaults.Outcome, TParseOutcome::Run) << defaults.Message;
    EXPECT_EQ(defaults.Workers.MaxWorkers, 8);
    EXPECT_EQ(defaults.Workers.MaxCollections, 1000);
    // The option counts mebibytes and the field bytes: the default 256 becomes 256 * 2^20 =
    // 268435456, and the 64 given below becomes 67108864.
    EXPECT_EQ(defaults.Workers.MaxResidentBytes, std::uint64_t{256} << 20);
    EXPECT_EQ(defaults.ProbeTimeoutOffset, 500ms);
    EXPECT_FALSE(defaults.ConfigFile.has_value());

    const TExporterOptions given =
        ParseExporterOptions(Args({"--probe.max-concurrency", "3", "--worker.max-collections", "20",
                                   "--worker.max-memory", "64", "--probe.timeout-offset", "1.25"}),
                             {std::nullopt, "pw"});
    ASSERT_EQ(given.Outcome, TParseOutcome::Run) << given.Message;
    EXPECT_EQ(given.Workers.MaxWorkers, 3);
    EXPECT_EQ(given.Workers.MaxCollections, 20);
    EXPECT_EQ(given.Workers.MaxResidentBytes, std::uint64_t{64} << 20);
    // The offset may carry a fraction of a second: 1.25 becomes 1250 ms.
    EXPECT_EQ(given.ProbeTimeoutOffset, 1250ms);
}

TEST_F(FleetOptions, AConfigurationFileGivesItsModulesAndNeedsNoPasswordOfItsOwn) {
    // Neither of the two values passed beside the arguments is set, so the password can come from
    // nowhere but the module's file.
    const TExporterOptions fleet =
        ParseExporterOptions(Args({"--config.file", config_}), {std::nullopt, std::nullopt});
    ASSERT_EQ(fleet.Outcome, TParseOutcome::Run) << fleet.Message;
    EXPECT_EQ(fleet.ConfigFile, config_);
    ASSERT_EQ(fleet.Fleet.Modules.count("prod"), 1u);
    // The password file ends in a newline, which must not become part of the password.
    EXPECT_EQ(fleet.Fleet.Modules.at("prod").Password.Reveal(), "Sekr3t-pw");
}

TEST_F(FleetOptions, WhatTheOptionsCannotUseIsRefusedSayingWhatIsExpected) {
    std::ofstream(folder_ + "/bad.yml") << "auth_modules:\n  prod:\n    type: tls\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // A number must be the whole text, so 8x and 1e3 are refused, and limits are tried from just
    // outside, as with 0, 15 and 61. nan has its own case because it compares false with both
    // limits: a check written as x < 0 || x > 60 would let it through.
    const std::vector<Case> cases = {
        {{"--probe.max-concurrency", "0"}, "--probe.max-concurrency takes a whole number from 1"},
        {{"--probe.max-concurrency", "257"}, "--probe.max-concurrency takes"},
        {{"--probe.max-concurrency", "8x"}, "--probe.max-concurrency takes"},
        {{"--worker.max-collections", "0"}, "--worker.max-collections takes"},
        {{"--worker.max-collections", "-5"}, "--worker.max-collections takes"},
        {{"--worker.max-memory", "15"}, "--worker.max-memory takes whole mebibytes from 16"},
        {{"--worker.max-memory", "1e3"}, "--worker.max-memory takes"},
        {{"--probe.timeout-offset", "-0.5"}, "--probe.timeout-offset takes seconds from 0 to 60"},
        {{"--probe.timeout-offset", "nan"}, "--probe.timeout-offset takes"},
        {{"--probe.timeout-offset", "61"}, "--probe.timeout-offset takes"},
        {{"--config.file", "/nonexistent.yml"},
         "--config.file /nonexistent.yml: the file cannot be opened"},
        {{"--config.file", folder_ + "/bad.yml"},
         "--config.file " + folder_ + "/bad.yml: line 3: auth_modules.prod.type must be userpass"},
        {{"--config.file", config_, "--server", "db1"},
         "--server belongs to the single-server mode: with --config.file, each auth module holds "
         "its login and options"},
        {{"--config.file", config_, "--password-file", config_}, "--password-file belongs to"},
        {{"--config.file", config_, "--details"}, "--details belongs to"},
        {{"--config.file", config_, "--collector.users"}, "--collector.users belongs to"},
    };
    for (const Case& c : cases) {
        QStringList arguments{QStringLiteral("vantrel-exporter")};
        for (const std::string& argument : c.arguments)
            arguments << QString::fromStdString(argument);
        // A password is given every time, so that its absence cannot be what a case trips over.
        const TExporterOptions parsed = ParseExporterOptions(arguments, {std::nullopt, "pw"});
        EXPECT_EQ(parsed.Outcome, TParseOutcome::UsageError) << c.says;
        // rfind with position 0 looks at the start alone, so this is a prefix test: says may stop
        // early, as in "--worker.max-memory takes", and the rest of the message stays free.
        EXPECT_EQ(parsed.Message.rfind("vantrel-exporter: " + c.says, 0), 0u) << parsed.Message;
        EXPECT_EQ(parsed.Message.find("Sekr3t-pw"), std::string::npos) << parsed.Message;
    }
}

} // namespace

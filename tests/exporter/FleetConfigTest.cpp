// The auth modules' file: what it gives, and what it refuses with the key to fix.
#include "exporter/FleetConfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vantrel;

namespace {

// Each test gets a folder of its own holding two password files. The configurations name them
// without a path and are written to the same folder, so the reader has to look beside the
// configuration file.
class FleetConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, and afterwards that
        // string is the real path. folder_ must be set before the first Write, which builds its
        // path from it.
        std::string pattern = (std::filesystem::temp_directory_path() / "fleet-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The file ends with a newline, while the test expects the password "s3cret" without it.
        Write("production.pw", "s3cret\n", 0600);
        // Mode 0640 lets the group read the file, which is the one thing that sets it apart from
        // the good one and the reason it must be refused.
        Write("shared.pw", "s3cret\n", 0640);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The mode is set explicitly because the one a new file gets depends on the umask. A second
    // call with the same name replaces the text, as the loop over the cases relies on.
    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::string folder_;
};

// The first module sets its options, and the second leaves them out to show the defaults. The
// second also uses the inline map style, so both ways of writing a map are read.
constexpr char goodFile[] = R"(auth_modules:
  production:
    type: userpass
    userpass:
      username: MONITOR
      password_file: production.pw
    options:
      protocol: tcp
      connect_timeout: 7
      details: true
      users: true
    allowed_targets: ["fb*.example.net:3050", "db-?.example.org:3050"]
  plain:
    type: userpass
    userpass: {username: SYSDBA, password_file: production.pw}
    allowed_targets: ["*"]
)";

TEST_F(FleetConfig, AGoodFileGivesEachModuleItsLoginOptionsAndTargets) {
    const auto read = ReadFleetConfig(Write("good.yml", goodFile));
    // The message is fetched just when the assertion fails. Done always, std::get would throw on a
    // good result, which holds no string.
    ASSERT_TRUE(std::holds_alternative<TFleetConfig>(read)) << std::get<std::string>(read);
    const TFleetConfig& config = std::get<TFleetConfig>(read);
    ASSERT_EQ(config.Modules.size(), 2u);
    const TAuthModule& production = config.Modules.at("production");
    EXPECT_EQ(production.UserName, "MONITOR");
    EXPECT_EQ(production.Password.Reveal(), "s3cret");
    EXPECT_EQ(production.ConnectTimeout, 7);
    EXPECT_TRUE(production.Details);
    EXPECT_TRUE(production.PerUserSeries);
    EXPECT_EQ(production.AllowedTargets,
              (std::vector<std::string>{"fb*.example.net:3050", "db-?.example.org:3050"}));
    const TAuthModule& plain = config.Modules.at("plain");
    // Nothing is set for this module, so the general default must apply and not the 7 of its
    // neighbour.
    EXPECT_EQ(plain.ConnectTimeout, DefaultConnectTimeout());
    EXPECT_FALSE(plain.Details);

    // The target has no port, so 3050 is filled in. It is written with a colon in a probe and with
    // a slash in the server name handed to the client: "fb1.example.net" becomes
    // "fb1.example.net/3050".
    const TProbeTarget target = std::get<TProbeTarget>(ParseProbeTarget("fb1.example.net"));
    const TConnectionSettings settings = ProbeSettings(production, target, 4);
    EXPECT_EQ(settings.Protocol, TProtocol::TCP);
    EXPECT_EQ(settings.ServerName, "fb1.example.net/3050");
    EXPECT_EQ(settings.UserName, "MONITOR");
    EXPECT_EQ(settings.Password.Reveal(), "s3cret");
    EXPECT_EQ(settings.ConnectTimeout, 7);
    EXPECT_EQ(settings.CollectConnections, 4);
    EXPECT_TRUE(settings.Details);
}

TEST_F(FleetConfig, WhatTheFileMustNotHoldIsRefusedNamingTheKey) {
    const std::string login = "    type: userpass\n    userpass: {username: M, password_file: "
                              "production.pw}\n";
    const std::string targets = "    allowed_targets: [\"*\"]\n";
    // The name identifies the case in a failure, and says is a part of the message that must
    // appear, not the whole of it.
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // A new case should break one rule at a time, or another refusal may come first. The "other
    // type" case leaves out the login and the targets as well, and so also fixes that the type is
    // complained about before them.
    const std::vector<Case> cases = {
        {"unknown top key", "auth_module:\n  a: {}\n",
         "line 1: the file: unknown key auth_module (the file takes auth_modules)"},
        {"no modules", "auth_modules: {}\n", "auth_modules must name at least one module"},
        {"not a map", "- a\n", "the file must be a map"},
        {"bad name", "auth_modules:\n  \"a b\":\n" + login + targets, "is not a name of"},
        {"unknown module key", "auth_modules:\n  a:\n" + login + targets + "    timeout: 5\n",
         "line 6: auth_modules.a: unknown key timeout (auth_modules.a takes type, userpass, "
         "options, allowed_targets)"},
        {"other type", "auth_modules:\n  a:\n    type: tls\n",
         "auth_modules.a.type must be "
         "userpass"},
        {"misspelt password key",
         "auth_modules:\n  a:\n    type: userpass\n    userpass: {username: M, pasword_file: "
         "x}\n" +
             targets,
         "auth_modules.a.userpass: unknown key pasword_file"},
        {"password in the file",
         "auth_modules:\n  a:\n    type: userpass\n    userpass: {username: M, password: x}\n" +
             targets,
         "unknown key password"},
        {"no password file",
         "auth_modules:\n  a:\n    type: userpass\n    userpass: {username: M}\n" + targets,
         "needs a password_file"},
        {"shared password file",
         "auth_modules:\n  a:\n    type: userpass\n    userpass: {username: M, password_file: "
         "shared.pw}\n" +
             targets,
         "line 4: auth_modules.a.userpass.password_file names a file that group or others may "
         "read or write: let only its owner use it (chmod 600)"},
        {"missing password file",
         "auth_modules:\n  a:\n    type: userpass\n    userpass: {username: M, password_file: "
         "none.pw}\n" +
             targets,
         "auth_modules.a.userpass.password_file names a file that cannot be opened"},
        {"no targets", "auth_modules:\n  a:\n" + login, "auth_modules.a.allowed_targets must list"},
        {"empty targets", "auth_modules:\n  a:\n" + login + "    allowed_targets: []\n",
         "allowed_targets must list"},
        {"target with a space",
         "auth_modules:\n  a:\n" + login + "    allowed_targets: [\"a b\"]\n", "is not a pattern"},
        {"local protocol",
         "auth_modules:\n  a:\n" + login + targets + "    options: {protocol: local}\n",
         "options.protocol must be tcp"},
        {"timeout word",
         "auth_modules:\n  a:\n" + login + targets + "    options: {connect_timeout: 10s}\n",
         "options.connect_timeout takes whole seconds"},
        {"details yes", "auth_modules:\n  a:\n" + login + targets + "    options: {details: yes}\n",
         "options.details must be true or false"},
        {"unknown option", "auth_modules:\n  a:\n" + login + targets + "    options: {role: X}\n",
         "auth_modules.a.options: unknown key role"},
        {"broken YAML", "auth_modules: [\n", "not valid YAML"},
        {"module twice", "auth_modules:\n  a:\n" + login + targets + "  a:\n" + login + targets,
         "line 6: auth_modules: a is given twice"},
        {"key twice", "auth_modules:\n  a:\n" + login + targets + targets,
         "line 6: auth_modules.a: allowed_targets is given twice"},
    };
    for (const Case& c : cases) {
        const auto read = ReadFleetConfig(Write("case.yml", c.text));
        // This must be an assertion that ends the test, since the next line would throw if the
        // file had been accepted.
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.name;
        const std::string& said = std::get<std::string>(read);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
        // A refusal may name the key and the file's fault but must not carry the password read
        // from a file.
        EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
    }
    // If one of these reads were to succeed, std::get would throw and the test would fail, so no
    // separate check of the variant is needed.
    const auto missing = ReadFleetConfig(folder_ + "/absent.yml");
    EXPECT_NE(std::get<std::string>(missing).find("the file cannot be opened"), std::string::npos);
    // A directory exists and so needs its own message, apart from the one for a file that cannot
    // be opened.
    const auto directory = ReadFleetConfig(folder_);
    EXPECT_EQ(std::get<std::string>(directory), "the file is not a regular file");
    // The file is one byte over the limit and consists of a YAML comment. Its size has to be the
    // reason given, rather than the missing map.
    const auto big = ReadFleetConfig(Write("big.yml", std::string(LargestConfigFile + 1, '#')));
    EXPECT_EQ(std::get<std::string>(big), "the file is larger than 1 MiB");
}

} // namespace

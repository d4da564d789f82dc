// A probe's target as callers write it, and an auth module's allowed targets.
#include "exporter/ProbeTarget.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Each row feeds one spelling to the parser and pins two outputs: Key() joins host and port with a
// colon, ServerName() with a slash. Letter case, the separator used and a left-out port must not
// matter, so that one server has one key.
TEST(ProbeTarget, TheFormsCallersWriteGiveOneKeyAndServerName) {
    struct Case {
        const char* text;
        const char* key;
        const char* server;
    };
    // A missing port becomes 3050, and IPv6 text is shortened and lower-cased with its brackets
    // kept: "[0:0:0:0:0:0:0:1]/3051" gives the key "[::1]:3051", the same as "[::1]:3051" does.
    const Case cases[] = {
        {"fb1.example.net", "fb1.example.net:3050", "fb1.example.net/3050"},
        {"FB1.Example.NET:3051", "fb1.example.net:3051", "fb1.example.net/3051"},
        {"fb1.example.net/3051", "fb1.example.net:3051", "fb1.example.net/3051"},
        {"127.0.0.1", "127.0.0.1:3050", "127.0.0.1/3050"},
        {"db_2-a:65535", "db_2-a:65535", "db_2-a/65535"},
        {"[::1]", "[::1]:3050", "[::1]/3050"},
        {"[::1]:3051", "[::1]:3051", "[::1]/3051"},
        {"[0:0:0:0:0:0:0:1]/3051", "[::1]:3051", "[::1]/3051"},
        {"[2001:DB8::7]:1", "[2001:db8::7]:1", "[2001:db8::7]/1"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseProbeTarget(c.text);
        // The parser returns either a target or a refusal text. ASSERT leaves the test here, since
        // std::get on the wrong alternative would throw.
        ASSERT_TRUE(std::holds_alternative<TProbeTarget>(parsed)) << c.text;
        const TProbeTarget& target = std::get<TProbeTarget>(parsed);
        EXPECT_EQ(target.Key(), c.key) << c.text;
        EXPECT_EQ(target.ServerName(), c.server) << c.text;
    }
}

TEST(ProbeTarget, AnythingElseIsRefusedWithoutRepeatingIt) {
    struct Case {
        std::string text;
        const char* says;
    };
    // Several rows sit just past a limit: port 65536 is one above the 16-bit range, and a label of
    // 64 letters is one over DNS's 63. The row with a NUL gives its length of 7 explicitly, as
    // otherwise the string would end at "host", losing the bytes under test.
    const std::vector<Case> cases = {
        {"", "empty"},
        {"host:", "port must be"},
        {"host:0", "port must be"},
        {"host:65536", "port must be"},
        {"host:+1", "port must be"},
        {"host:3050:/db/x.fdb", "port must be"},
        {"host/gds_db", "port must be"},
        {"host:123456", "port must be"},
        {":3050", "the host must be"},
        {"-host", "the host must be"},
        {"a..b", "the host must be"},
        {"host.", "the host must be"},
        {"ho st", "the host must be"},
        {"h\xc3\xa9te", "the host must be"},
        {"host\n", "the host must be"},
        {"user@host", "the host must be"},
        {"localhost:service_mgr", "port must be"},
        {std::string(64, 'a') + ".net", "the host must be"},
        {std::string(254, 'a'), "the host must be"},
        {"[::1", "lacks its ']'"},
        {"[fe80::1%eth0]", "not an IPv6 address"},
        {"[127.0.0.1]", "not an IPv6 address"},
        {"[::1]x", "followed by"},
        {"[::1]:", "port must be"},
        {std::string("host\0:1", 7), "the host must be"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseProbeTarget(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
        const std::string& said = std::get<std::string>(parsed);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.text << ": " << said;
        // The empty text must be skipped, because find("") succeeds at position 0 in every message
        // and the check would fail.
        if (c.text.size() > 3) {
            EXPECT_EQ(said.find(c.text), std::string::npos) << said;
        }
    }
}

// Patterns are matched against the normalized host:port and must cover it whole.
// "db-a.example.org/3050" therefore meets the pattern written with a colon, while
// "db-ab.example.org" fails because '?' takes exactly one character.
TEST(ProbeTarget, AllowedTargetsAreShellPatternsOverHostAndPort) {
    const std::vector<std::string> patterns = {"fb*.example.net:3050", "db-?.example.org:3050",
                                               // Brackets make a class, as in a shell:
                                               // an IPv6 address's are escaped.
                                               "\\[::1\\]:*"};
    struct Case {
        const char* target;
        bool allowed;
    };
    const Case cases[] = {
        {"fb1.example.net", true},
        {"FB7.EXAMPLE.NET:3050", true},
        {"fb1.example.net:3051", false},
        {"fb1.example.net.evil.org", false},
        {"evil.org", false},
        {"db-a.example.org/3050", true},
        {"db-ab.example.org", false},
        {"[::1]:3051", true},
        {"[::2]:3051", false},
        // Unescaped, "[::1]" is one character of ':' and '1'.
        {"1", false},
        {"localhost", false},
    };
    for (const Case& c : cases) {
        // No ASSERT is needed first: a target that did not parse makes std::get throw, which fails
        // the test.
        const TProbeTarget target = std::get<TProbeTarget>(ParseProbeTarget(c.target));
        EXPECT_EQ(TargetAllowed(patterns, target), c.allowed) << c.target;
    }
    const TProbeTarget any = std::get<TProbeTarget>(ParseProbeTarget("any.host"));
    // An empty list allows nothing; allowing every target takes an explicit "*".
    EXPECT_FALSE(TargetAllowed({}, any));
    EXPECT_TRUE(TargetAllowed({"*"}, any));
    const TProbeTarget one = std::get<TProbeTarget>(ParseProbeTarget("[::1]"));
    // Without escapes the brackets match a single ':' or '1', so the pattern cannot match the key
    // "[::1]:3050", which starts with '['.
    EXPECT_FALSE(TargetAllowed({"[::1]:3050"}, one));
    // Empty patterns and those holding a space or tab are unusable, while classes, '*' and '?' may
    // be combined freely.
    EXPECT_FALSE(UsableTargetPattern(""));
    EXPECT_FALSE(UsableTargetPattern("a b"));
    EXPECT_FALSE(UsableTargetPattern("a\tb"));
    EXPECT_TRUE(UsableTargetPattern("[a-c]*.net:30[45]?"));
}

} // namespace

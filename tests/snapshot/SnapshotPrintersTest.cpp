// The text, JSON and Prometheus outputs on fixed snapshots, and the escaping under them.
#include "headless/SnapshotPrinters.h"

#include "model/SnapshotSamples.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <clocale>
#include <cstdint>
#include <limits>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The quarter second shows up as ".250Z" in JSON, and 0.1234 as 0.123, so both the milliseconds
// and the rounding are visible in the expected outputs.
const TCollectionTimes fixedTimes{QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 250), Qt::UTC),
                                  0.1234};

// Qt's default locale here groups thousands with commas. A report that formatted a number through
// the default locale would show it, and TearDown returns to the C locale for the tests that
// follow.
class Printers : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// Uses EXPECT because a function with a result cannot stop the test. After a parse error the
// object is empty, so later lookups fail as well, below the parser's own message.
QJsonObject ParsedJson(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

// Turns a "_hex" value of the JSON output back into the raw bytes, which can then be compared with
// what the server sent.
std::string FromHex(const QString& hex) {
    return QByteArray::fromHex(hex.toLatin1()).toStdString();
}

// A plain snapshot whose first database was read in detail, with a pid past a thousand.
TServerSnapshot DetailedSnapshotForLocale() {
    // The seven-digit id and pid would be written as 1.234.567 by a German format, which smaller
    // numbers would not reveal.
    TServerSnapshot snapshot = PlainSnapshot();
    TAttachmentDetail attachment;
    attachment.Id = 1234567;
    attachment.User = "SYSDBA";
    attachment.Process = "/usr/bin/isql-fb";
    attachment.Pid = 1234567;
    attachment.Since = {60431, 0};
    snapshot.Databases[0].DetailsRead = true;
    snapshot.Databases[0].Attachments = {attachment};
    return snapshot;
}

// A broken sequence is replaced byte by byte and not as a whole: the overlong E0 80 AF gives three
// replacement characters, a cut C3 gives one. The text after a bad byte is read normally again.
TEST(Utf8, WellFormedSequencesPassAndEveryOtherByteBecomesOneReplacement) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string shown;
    };
    // The UTF-8 form of the replacement character U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    // A literal is split where a letter such as "a" follows a hex escape, since the compiler would
    // take it as another hex digit. Texts holding a zero byte are given with their length;
    // otherwise they would end at it.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"SYSDBA", true, "SYSDBA"},
        {"\xC3\xA9mile", true, "\xC3\xA9mile"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"caf\xE9", false, "caf" + r},
        {"\xC3", false, r},                         // cut sequence
        {"\xC0\xAF", false, r + r},                 // overlong
        {"\xE0\x80\xAF", false, r + r + r},         // overlong of three bytes
        {"\xED\xA0\x80", false, r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r}, // past U+10FFFF
        {"\xFF"
         "a\xC3\xA9",
         false, r + "a\xC3\xA9"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    // The two functions have to agree: text reported as valid comes back unchanged, and all other
    // text differs.
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(ValidUtf8(c.bytes), c.shown) << c.bytes;
    }
}

TEST(Escaping, JsonStringsAndPrometheusLabelValues) {
    // One input with its form in both outputs. Where JSON can name a character by an escape, it
    // keeps its identity; a label has escapes only for the quote, the backslash and the line feed,
    // so other controls turn into U+FFFD there.
    struct Case {
        std::string bytes;
        std::string json;
        std::string label;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"plain", "\"plain\"", "\"plain\""},
        {"O\"Brien", "\"O\\\"Brien\"", "\"O\\\"Brien\""},
        {"C:\\db\\a.fdb", "\"C:\\\\db\\\\a.fdb\"", "\"C:\\\\db\\\\a.fdb\""},
        {"new\nline", "\"new\\nline\"", "\"new\\nline\""},
        // A label carries no control character: each becomes U+FFFD, the line feed is escaped.
        {"tab\there\r", "\"tab\\there\\r\"", "\"tab\xEF\xBF\xBDhere\xEF\xBF\xBD\""},
        {std::string("nul\0\x1F", 5), "\"nul\\u0000\\u001f\"", "\"nul\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"esc\x1B[2Jdel\x7F", "\"esc\\u001b[2Jdel\x7F\"", "\"esc\xEF\xBF\xBD[2Jdel\xEF\xBF\xBD\""},
        // C1 controls go escaped in JSON too, never as raw UTF-8.
        {"csi\xC2\x9B" "0m nbsp\xC2\xA0", "\"csi\\u009b0m nbsp\xC2\xA0\"",
         "\"csi\xEF\xBF\xBD" "0m nbsp\xC2\xA0\""},
        {"nel\xC2\x85", "\"nel\\u0085\"", "\"nel\xEF\xBF\xBD\""},
        // A name that reads reversed: the override is escaped, replaced in a label.
        {"report\xE2\x80\xAE" "exe.fdb", "\"report\\u202eexe.fdb\"",
         "\"report\xEF\xBF\xBD" "exe.fdb\""},
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "\"zero\\u200bwidth\\ufeff\"",
         "\"zero\xEF\xBF\xBDwidth\xEF\xBF\xBD\""},
        // Neighbours of the list pass as they are.
        {"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1\xEF\xBB\xBE",
         "\"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1\xEF\xBB\xBE\"",
         "\"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1\xEF\xBB\xBE\""},
        {"raw c1 \x9B", "\"raw c1 \xEF\xBF\xBD\"", "\"raw c1 \xEF\xBF\xBD\""},
        {"\xC3\xA9", "\"\xC3\xA9\"", "\"\xC3\xA9\""},
        {"caf\xE9", "\"caf\xEF\xBF\xBD\"", "\"caf\xEF\xBF\xBD\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // JsonString is given text that ValidUtf8 has already repaired, whereas
        // PrometheusLabelValue below takes the raw bytes and repairs them itself.
        EXPECT_EQ(JsonString(ValidUtf8(c.bytes)), c.json) << c.bytes;
        EXPECT_EQ(PrometheusLabelValue(c.bytes), c.label) << c.bytes;
    }
}

TEST(TextEscaping, EveryByteThatIsNotPrintableIsWrittenAsHex) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string shown;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"printable ASCII", "SYSDBA /db/a.fdb ~", "SYSDBA /db/a.fdb ~"},
        {"backslash", "C:\\db", "C:\\\\db"},
        {"backslash before x", "\\x41", "\\\\x41"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"BEL, ESC sequence", "\x07\x1B[31mred", "\\x07\\x1B[31mred"},
        {"tab, CR, LF", "\t\r\n", "\\x09\\x0D\\x0A"},
        {"unit separator", "\x1F", "\\x1F"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"raw C1 CSI and NEL", "\x9B" "2J\x85", "\\x9B2J\\x85"},
        {"C1 in UTF-8", "\xC2\x9B" "2J\xC2\x80\xC2\x9F", "\\xC2\\x9B2J\\xC2\\x80\\xC2\\x9F"},
        {"first character past C1", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
        {"three and four bytes", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"Latin-1 byte", "caf\xE9", "caf\\xE9"},
        {"cut sequence", "\xE2\x82", "\\xE2\\x82"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"FF", "\xFF", "\\xFF"},
        {"right-to-left override", "report\xE2\x80\xAE" "exe.fdb", "report\\u{202E}exe.fdb"},
        {"Arabic letter mark", "a\xD8\x9C" "b", "a\\u{061C}b"},
        {"byte order mark", "\xEF\xBB\xBFname", "\\u{FEFF}name"},
        {"line separator", "one\xE2\x80\xA8two", "one\\u{2028}two"},
        {"neighbours of the list", "\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1",
         "\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(TextEscaped(c.bytes), c.shown) << c.what;
}

// Builds both the input and the expected output from the code point, so each listed character is
// checked in all four escapers without a table of bytes.
TEST(TextEscaping, EveryCharacterThatChangesHowTextReadsIsMarkedInEachOutput) {
    // The bidirectional controls, the zero-width characters and the separators.
    const std::vector<char32_t> listed = {0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028,
                                          0x2029, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2060,
                                          0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF};
    // Covers two- and three-byte sequences, which is all the list needs; it is not meant for ASCII
    // or for code points above FFFF. For 061C, c >> 6 is 18 hex and the low six bits are 1C,
    // giving D8 9C. For 202E the bytes are E2 80 AE.
    const auto utf8 = [](char32_t c) {
        std::string bytes;
        if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
        } else {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        bytes += static_cast<char>(0x80 | (c & 0x3F));
        return bytes;
    };
    // Writes exactly four digits from the top nibble down, so 061C keeps its leading zero, as the
    // JSON escape requires.
    const auto hex = [](char32_t c, bool upper) {
        std::string digits;
        for (int shift = 12; shift >= 0; shift -= 4)
            digits += (upper ? "0123456789ABCDEF" : "0123456789abcdef")[(c >> shift) & 0xF];
        return digits;
    };
    for (const char32_t c : listed) {
        // Names the character in the output of any failure within this round.
        SCOPED_TRACE(hex(c, true));
        const std::string bytes = "a" + utf8(c) + "b";
        EXPECT_TRUE(IsInvisibleFormatting(c));
        EXPECT_EQ(TextEscaped(bytes), "a\\u{" + hex(c, true) + "}b");
        EXPECT_EQ(MessageEscaped(bytes), "a\\u{" + hex(c, true) + "}b");
        EXPECT_EQ(JsonString(bytes), "\"a\\u" + hex(c, false) + "b\"");
        EXPECT_EQ(PrometheusLabelValue(bytes), "\"a\xEF\xBF\xBD"
                                               "b\"");
    }
    // Code points just outside the listed ranges, such as 200A before 200B and 206A after 2069,
    // plus the no-break space. They would fail if a range were widened by one.
    for (const char32_t c : {0x061Bu, 0x200Au, 0x202Fu, 0x2065u, 0x206Au, 0xFEFEu, 0xA0u})
        EXPECT_FALSE(IsInvisibleFormatting(c)) << hex(c, true);
}

// Line breaks are the one difference from the escaping of names: the library separates its
// messages with CR LF, and that pair becomes a plain line feed.
TEST(TextEscaping, MessagesKeepTheLibrarysLinesAndEscapeEverythingElse) {
    EXPECT_EQ(MessageEscaped("Unable to complete network request to host \"x\x1B]0;t\x07\".\r\n"
                             "Failed to establish a connection."),
              "Unable to complete network request to host \"x\\x1B]0;t\\x07\".\n"
              "Failed to establish a connection.");
    // A line feed or carriage return on its own is not such a separator and is escaped, so text
    // inside a message cannot start a line of its own.
    EXPECT_EQ(MessageEscaped("one\nline\r"), "one\\x0Aline\\x0D");
    EXPECT_EQ(MessageEscaped(""), "");
}

TEST(Numbers, AreWrittenInTheCLocalesForm) {
    EXPECT_EQ(NumberText(0), "0");
    EXPECT_EQ(NumberText(1234567), "1234567");
    EXPECT_EQ(NumberText(-42), "-42");
    // The smallest value has no positive counterpart in 64 bits, so a formatter that negates first
    // would overflow on it.
    EXPECT_EQ(NumberText(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(SecondsText(0.1234), "0.123");
    // Rounded to three decimals, 1234.5678 gives 1234.568, with a point and without grouping.
    EXPECT_EQ(SecondsText(1234.5678), "1234.568");
    // Negative times and, below, a value that is no number are written as zero, so each report
    // still holds a valid number.
    EXPECT_EQ(SecondsText(-1), "0.000");
    EXPECT_EQ(SecondsText(std::numeric_limits<double>::quiet_NaN()), "0.000");
    // Fixed notation is kept even here, giving a text of over 300 digits; an exponent form would
    // begin with "1e". Only the first two are compared, since later digits follow the binary
    // value.
    EXPECT_EQ(SecondsText(1e300).substr(0, 2), "10");
}

// The locale cron and many desktops give: a decimal comma and a point for thousands.
class GermanLocale : public ::testing::Test {
protected:
    // Both locales are changed, because the C library's formatting follows setlocale and Qt's
    // follows QLocale. If the system lacks the locale, the assertion keeps the test body from
    // running, since it would prove nothing.
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "de_DE.UTF-8 is not generated (scripts/test-locale.sh makes it)";
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // Both settings hold for the whole process, so they are put back for the next test.
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
};

TEST_F(GermanLocale, JsonParsesWithItsNumbers) {
    // Large enough to need a thousands separator as well as a decimal one: German form would be
    // 1.234,568.
    const TCollectionTimes times{fixedTimes.CollectedAt, 1234.5678};
    TServerSnapshot snapshot = DetailedSnapshotForLocale();
    const std::string text = JsonReport(snapshot, times);
    const QJsonObject json = ParsedJson(text);
    // Parsing alone is not enough, as a misplaced point could still give a valid number; the value
    // is compared too.
    EXPECT_EQ(json["collect_seconds"].toDouble(), 1234.568) << text;
    EXPECT_EQ(json["attachments"].toInt(), 5);
    EXPECT_EQ(json["databases"]
                  .toArray()[0]
                  .toObject()["attachments"]
                  .toArray()[0]
                  .toObject()["pid"]
                  .toInt(),
              1234567);
    EXPECT_EQ(text.find(','), text.find(",\n")) << "a comma inside a number:\n" << text;
}

TEST_F(GermanLocale, PrometheusAndTextWriteThePoint) {
    const TCollectionTimes times{fixedTimes.CollectedAt, 1234.5678};
    const std::string metrics = PrometheusReport(DetailedSnapshotForLocale(), times, "");
    // The line feed on both sides makes this a match of a whole line, so the HELP and TYPE lines
    // naming the same metric do not count.
    EXPECT_NE(metrics.find("\nvantrel_collect_seconds 1234.568\n"), std::string::npos) << metrics;
    EXPECT_NE(PrometheusDownReport(times, "").find("\nvantrel_collect_seconds 1234.568\n"),
              std::string::npos);
    EXPECT_NE(metrics.find("\nvantrel_attachments 5\n"), std::string::npos) << metrics;
    const std::string text = TextReport(DetailedSnapshotForLocale());
    EXPECT_NE(text.find("Attachments = 5, Databases = 2\n"), std::string::npos) << text;
}

// Compared as a whole, so order and indentation are fixed too. "BOB" is attached twice to
// /db/b.fdb and listed twice there, but once below "Attached Users". There "alice" and "ALICE" are
// merged into one entry and the order ignores case, which gives alice, BOB, SYSDBA.
TEST_F(Printers, TextIsTheWindowsTreeIndentedTwoSpacesPerLevel) {
    EXPECT_EQ(TextReport(PlainSnapshot()),
              "Server Properties\n"
              "  Version\n"
              "    Version = LI-V3.0.11.33637 Firebird 3.0\n"
              "    Implementation = Firebird/Linux/AMD/Intel/x64\n"
              "    Service Version = 0002\n"
              "  Configuration\n"
              "    Base Location = /usr/lib/x86_64-linux-gnu/firebird/3.0/\n"
              "    Lock File Location = /tmp/firebird/\n"
              "    Message File Location = /usr/share/firebird/3.0/\n"
              "    Security Database Location = /var/lib/firebird/3.0/system/security3.fdb\n"
              "Attached Databases\n"
              "  Attachments = 5, Databases = 2\n"
              "  /db/a.fdb\n"
              "    SYSDBA\n"
              "    alice\n"
              "  /db/b.fdb\n"
              "    ALICE\n"
              "    BOB\n"
              "    BOB\n"
              "Attached Users\n"
              "  alice\n"
              "  BOB\n"
              "  SYSDBA\n");
}

TEST_F(Printers, TextKeepsPrintableServerBytesAndWritesTheRestAsHex) {
    const std::string text = TextReport(HardSnapshot());
    // Only the part from the database heading on is compared. The sample counts three databases
    // but names two, and its first user list is cut, so the notes about more entries appear on
    // both levels.
    const std::string databases = text.substr(text.find("Attached Databases\n"));
    // A backslash doubles, so "\\x" in the output always begins an escaped byte.
    EXPECT_EQ(databases, "Attached Databases\n"
                         "  Attachments = 7, Databases = 3\n"
                         "  C:\\\\db\\\\\"q\".fdb\n"
                         "    O\"Brien\n"
                         "    back\\\\slash\n"
                         "    new\\x0Aline\n"
                         "    caf\\xE9\n"
                         "    (the server's answer held no more users)\n"
                         "  /db/caf\\xE9.fdb\n"
                         "  (the server's answer held no more databases)\n"
                         "Attached Users\n"
                         "  back\\\\slash\n"
                         "  caf\\xE9\n"
                         "  new\\x0Aline\n"
                         "  O\"Brien\n");
}

// The names arrive as a client chose them. Escaping is what keeps one name on one line: "cr\rlf\n"
// written raw would break the tree and could imitate other nodes.
TEST_F(Printers, TextOfNamesWithEveryControlClassKeepsOneLinePerNodeAndNoControlByte) {
    // What a client can put into its process name or a database path, class by class.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"bell\x07", "bell\\x07"},
        {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"cr\rlf\n", "cr\\x0Dlf\\x0A"},
        {"del\x7F", "del\\x7F"},
        {"csi\x9B"
         "31m",
         "csi\\x9B31m"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\xC2\\x9B31m"},
        {"latin\xE9", "latin\\xE9"},
        {"back\\slash", "back\\\\slash"},
    };
    TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Databases[0].Path = "/db/\x1B[2J\x9B"
                                 "2J.fdb";
    // The sample's own users are removed, so that the block below the path consists of just the
    // names from the table.
    snapshot.Databases[0].UserNames.clear();
    for (const auto& [bytes, shown] : names)
        snapshot.Databases[0].UserNames.push_back(bytes);
    const std::string text = TextReport(snapshot);

    // The line feed and two spaces in front tie the match to a database node at its proper level.
    const std::string database = "\n  /db/\\x1B[2J\\x9B2J.fdb\n";
    const auto at = text.find(database);
    // Stops here if the path is not found, because substr below would throw on npos.
    ASSERT_NE(at, std::string::npos) << text;
    std::string expected = database;
    // The users are expected in the order in which they were added; only the separate list of all
    // users is sorted.
    for (const auto& [bytes, shown] : names)
        expected += "    " + shown + "\n";
    EXPECT_EQ(text.substr(at, expected.size()), expected);
    // Goes over the whole report and not just the block above, since the names appear again below
    // "Attached Users". The line feed is the one control byte allowed.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F) << "byte " << i;
        // In UTF-8 the C1 controls are C2 followed by 80 to 9F, so after C2 only A0 and above may
        // come, as in C2 A0, the no-break space.
        if (byte == 0xC2 && i + 1 < text.size()) {
            EXPECT_GE(static_cast<unsigned char>(text[i + 1]), 0xA0) << "C1 at " << i;
        }
    }
    EXPECT_TRUE(IsValidUtf8(text));
}

// The path is escaped as a name and the reason as a message: the CR LF in the reason stays a line
// break, while the bell after "Error" becomes \x07. The second database was read, but its list of
// users was cut, so it gets the note on the server's answer in place of a reason.
TEST_F(Printers, IncompletePartsEscapeThePathAndTheReason) {
    TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Databases[0].Path = "/db/\x1B[2J.fdb";
    snapshot.Databases[0].FailureText = "I/O error for file \"/db/\x1B[2J.fdb\"\r\nError\x07";
    snapshot.Databases[1].Path = "/db/\x9B.fdb";
    snapshot.Databases[1].UserNamesComplete = false;
    EXPECT_EQ(IncompleteParts(snapshot),
              (std::vector<std::string>{
                  "/db/\\x1B[2J.fdb could not be read: I/O error for file \"/db/\\x1B[2J.fdb\"\n"
                  "Error\\x07",
                  "/db/\\x9B.fdb: the server's answer held no more users"}));
}

// Compares the bytes, so key order, indentation and the final line feed are fixed, which a parsed
// comparison would not notice. The service version is the number 2 here, where the text output
// writes 0002.
TEST_F(Printers, JsonOfAPlainServerIsExactlyThis) {
    EXPECT_EQ(JsonReport(PlainSnapshot(), fixedTimes), R"({
  "server": {
    "version": "LI-V3.0.11.33637 Firebird 3.0",
    "implementation": "Firebird/Linux/AMD/Intel/x64",
    "service_version": 2
  },
  "configuration": {
    "base_location": "/usr/lib/x86_64-linux-gnu/firebird/3.0/",
    "lock_file_location": "/tmp/firebird/",
    "message_file_location": "/usr/share/firebird/3.0/",
    "security_database_location": "/var/lib/firebird/3.0/system/security3.fdb"
  },
  "attachments": 5,
  "database_count": 2,
  "databases": [
    {
      "path": "/db/a.fdb",
      "dialect": 3,
      "users": [
        "SYSDBA",
        "alice"
      ],
      "complete": true,
      "error": null
    },
    {
      "path": "/db/b.fdb",
      "dialect": 1,
      "users": [
        "ALICE",
        "BOB",
        "BOB"
      ],
      "complete": true,
      "error": null
    }
  ],
  "databases_complete": true,
  "users": [
    "alice",
    "BOB",
    "SYSDBA"
  ],
  "collected_at": "2024-05-01T12:00:00.250Z",
  "collect_seconds": 0.123,
  "complete": true
}
)");
}

TEST_F(Printers, JsonOfHardNamesIsValidAndKeepsEveryByte) {
    // Kept in a variable because the error bytes are compared with the sample's own text further
    // down.
    const TServerSnapshot snapshot = HardSnapshot();
    const QJsonObject json = ParsedJson(JsonReport(snapshot, fixedTimes));
    const QJsonArray databases = json["databases"].toArray();
    // The array holds the databases that were named, two, although the sample counts three;
    // databases_complete below tells a reader of the difference.
    ASSERT_EQ(databases.size(), 2);

    const QJsonObject quoted = databases[0].toObject();
    EXPECT_EQ(quoted["path"].toString().toStdString(), "C:\\db\\\"q\".fdb");
    // The hex key exists only beside a text that had to be repaired; this path is valid UTF-8 and
    // is complete without it.
    EXPECT_FALSE(quoted.contains("path_hex"));
    EXPECT_EQ(
        quoted["users"].toArray().toVariantList(),
        QVariantList({"O\"Brien", "back\\slash", "new\nline", QString::fromUtf8("caf\uFFFD")}));
    // This array runs parallel to "users": index 3 in both is the same person's name, once
    // repaired and once as bytes. Names that needed no repair have null in their place, which
    // keeps the indexes aligned.
    const QJsonArray hex = quoted["users_hex"].toArray();
    ASSERT_EQ(hex.size(), 4);
    EXPECT_TRUE(hex[0].isNull() && hex[1].isNull() && hex[2].isNull());
    EXPECT_EQ(FromHex(hex[3].toString()), "caf\xE9");
    EXPECT_EQ(quoted["complete"], false);
    // A cut list makes the database incomplete but is not an error, so "error" stays null.
    EXPECT_TRUE(quoted["error"].isNull());

    const QJsonObject broken = databases[1].toObject();
    EXPECT_EQ(FromHex(broken["path_hex"].toString()), "/db/caf\xE9.fdb");
    // For a database that could not be read the dialect is unknown and given as null, not as a
    // number.
    EXPECT_TRUE(broken["dialect"].isNull());
    EXPECT_EQ(broken["users"].toArray().size(), 0);
    EXPECT_EQ(broken["complete"], false);
    // The hex form returns the whole message byte for byte, including those that "error" can only
    // show as U+FFFD.
    EXPECT_EQ(FromHex(broken["error_hex"].toString()), snapshot.Databases[1].FailureText);
    EXPECT_TRUE(broken["error"].toString().startsWith("I/O error during \"open\""));

    EXPECT_EQ(json["databases_complete"], false);
    EXPECT_EQ(json["complete"], false);
    EXPECT_EQ(json["attachments"], 7);
    const QJsonArray usersHex = json["users_hex"].toArray();
    // The list over all databases follows the same scheme. It is sorted, so the repaired name is
    // second, after "back\slash".
    ASSERT_EQ(usersHex.size(), 4);
    EXPECT_EQ(FromHex(usersHex[1].toString()), "caf\xE9");
}

// A cut or failure within one database makes both that database and the whole report incomplete; a
// cut list of databases affects only the report, as the databases that were named are whole.
TEST_F(Printers, JsonCompletenessFollowsEveryCutAndFailure) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since none of the lambdas in the table captures
        // anything.
        void (*change)(TServerSnapshot&);
        bool complete;
        bool firstComplete;
    };
    const std::vector<Case> cases = {
        {"whole", [](TServerSnapshot&) {}, true, true},
        {"database list cut", [](TServerSnapshot& s) { s.DatabasePathsComplete = false; }, false,
         true},
        {"user list cut", [](TServerSnapshot& s) { s.Databases[0].UserNamesComplete = false; },
         false, false},
        {"database failed", [](TServerSnapshot& s) { s.Databases[0].FailureText = "lost"; }, false,
         false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh sample, so changes do not add up.
        TServerSnapshot snapshot = PlainSnapshot();
        c.change(snapshot);
        const QJsonObject json = ParsedJson(JsonReport(snapshot, fixedTimes));
        EXPECT_EQ(json["complete"].toBool(), c.complete) << c.what;
        EXPECT_EQ(json["databases"].toArray()[0].toObject()["complete"].toBool(), c.firstComplete)
            << c.what;
        // The list of reasons and the flag have to agree: it is empty exactly when the report
        // calls itself complete.
        EXPECT_EQ(IncompleteParts(snapshot).empty(), c.complete) << c.what;
    }
}

// Fixes the order of the families and of the labels, with the server label first. Per database the
// users keep their own spelling, so ALICE and alice are separate series, while vantrel_users
// counts them as one and gives 3. Two attachments by BOB become one series with the value 2.
TEST_F(Printers, PrometheusOfAPlainServerIsExactlyThis) {
    EXPECT_EQ(PrometheusReport(PlainSnapshot(), fixedTimes, "db1.example"),
              R"(# HELP vantrel_up Whether the server answered and the snapshot was collected.
# TYPE vantrel_up gauge
vantrel_up{server="db1.example"} 1
# HELP vantrel_collect_seconds Seconds the collection took, attach to detach.
# TYPE vantrel_collect_seconds gauge
vantrel_collect_seconds{server="db1.example"} 0.123
# HELP vantrel_complete Whether every list was whole and every database could be read.
# TYPE vantrel_complete gauge
vantrel_complete{server="db1.example"} 1
# HELP vantrel_server_info The server's version texts; the value is always 1.
# TYPE vantrel_server_info gauge
vantrel_server_info{server="db1.example",version="LI-V3.0.11.33637 Firebird 3.0",implementation="Firebird/Linux/AMD/Intel/x64",service_version="0002"} 1
# HELP vantrel_attachments Attachments the server reports.
# TYPE vantrel_attachments gauge
vantrel_attachments{server="db1.example"} 5
# HELP vantrel_databases Databases the server reports.
# TYPE vantrel_databases gauge
vantrel_databases{server="db1.example"} 2
# HELP vantrel_users Distinct user names over all attached databases.
# TYPE vantrel_users gauge
vantrel_users{server="db1.example"} 3
# HELP vantrel_database_readable Whether the database's users could be read.
# TYPE vantrel_database_readable gauge
vantrel_database_readable{server="db1.example",database="/db/a.fdb"} 1
vantrel_database_readable{server="db1.example",database="/db/b.fdb"} 1
# HELP vantrel_database_attachments Attachments to the database, the monitor's own included.
# TYPE vantrel_database_attachments gauge
vantrel_database_attachments{server="db1.example",database="/db/a.fdb"} 2
vantrel_database_attachments{server="db1.example",database="/db/b.fdb"} 3
# HELP vantrel_database_user_attachments Attachments to the database by user.
# TYPE vantrel_database_user_attachments gauge
vantrel_database_user_attachments{server="db1.example",database="/db/a.fdb",user="SYSDBA"} 1
vantrel_database_user_attachments{server="db1.example",database="/db/a.fdb",user="alice"} 1
vantrel_database_user_attachments{server="db1.example",database="/db/b.fdb",user="ALICE"} 1
vantrel_database_user_attachments{server="db1.example",database="/db/b.fdb",user="BOB"} 2
)");
}

TEST_F(Printers, PrometheusEscapesLabelsAndNeverRepeatsASeries) {
    TServerSnapshot snapshot = HardSnapshot();
    // Two names that differ only in bytes outside UTF-8 show the same label value.
    snapshot.Databases[0].UserNames.push_back("caf\xE8");
    // The empty server name means that no server label is written at all, as the expected lines
    // show.
    const std::string text = PrometheusReport(snapshot, fixedTimes, "");
    // The path C:\db\"q".fdb as a label: each backslash is doubled and each quote gets one in
    // front. The source text here escapes that a second time.
    const std::string quoted = "database=\"C:\\\\db\\\\\\\"q\\\".fdb\"";
    // The sample's four users and the added one make 5 attachments. "caf\xE9" and "caf\xE8" both
    // turn into the same label, so they share one series with the value 2; two samples with equal
    // labels would be invalid for Prometheus.
    for (const std::string& line : {
             "vantrel_database_attachments{" + quoted + "} 5\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"O\\\"Brien\"} 1\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"back\\\\slash\"} 1\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"new\\nline\"} 1\n",
             "vantrel_database_user_attachments{" + quoted + ",user=\"caf\xEF\xBF\xBD\"} 2\n",
             std::string("vantrel_database_readable{database=\"/db/caf\xEF\xBF\xBD.fdb\"} 0\n"),
             std::string("vantrel_complete 0\n"),
             std::string("vantrel_up 1\n"),
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No counts for the database that could not be read.
    EXPECT_EQ(text.find("vantrel_database_attachments{database=\"/db/caf"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(text));
}

TEST_F(Printers, PrometheusLabelsCarryNoControlByteAndSharedLabelsAddUp) {
    TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Databases[0].Path = "/db/\x1B[2J.fdb";
    // The first three names differ only in a control character and therefore share the label "a"
    // plus U+FFFD, with the value 3. The line feed has an escape of its own, so "new\nline" stays
    // distinct.
    snapshot.Databases[0].UserNames = {"a\x01", "a\x02", "a\xC2\x85", "b\x7F", "new\nline"};
    const std::string text = PrometheusReport(snapshot, fixedTimes, "srv\x07");
    const std::string r = "\xEF\xBF\xBD";
    // The server name passes through the same escaping as names from the server, and its label
    // comes first.
    const std::string labels = "server=\"srv" + r + "\",database=\"/db/" + r + "[2J.fdb\"";
    for (const std::string& line : {
             "vantrel_database_attachments{" + labels + "} 5\n",
             "vantrel_database_user_attachments{" + labels + ",user=\"a" + r + "\"} 3\n",
             "vantrel_database_user_attachments{" + labels + ",user=\"b" + r + "\"} 1\n",
             "vantrel_database_user_attachments{" + labels + ",user=\"new\\nline\"} 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F) << text;
    }
    // The loop above looks at single bytes and cannot see a C1 control, whose UTF-8 form has two
    // bytes of 80 hex or more, so it is searched for here.
    EXPECT_EQ(text.find("\xC2\x85"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(text));
}

namespace {

// The plain server with its first database read in detail and the second one refused.
TServerSnapshot DetailedSnapshot() {
    TServerSnapshot snapshot = PlainSnapshot();
    TAttachmentDetail isql;
    isql.Id = 12;
    isql.User = "SYSDBA";
    isql.Role = "NONE";
    isql.Protocol = "TCPv4";
    isql.Address = "127.0.0.1/40001";
    isql.Process = "/usr/bin/isql-fb";
    isql.Pid = 321;
    // A day number and the time of day in ten-thousandths of a second. 13:05:07 is 47107 seconds,
    // or 471070000 units; day 60431 is 1 May 2024, as the expected JSON text shows.
    isql.Since = {60431, (13 * 3600 + 5 * 60 + 7) * 10000u};
    // Starts as a copy, so the role, protocol, address and start time are the same for both; only
    // the fields below differ.
    TAttachmentDetail own = isql;
    own.Id = 14;
    own.User = "alice";
    own.Process = "/usr/bin/vant\"rel";
    own.Pid = 654;
    own.Active = true;
    own.Own = true;
    // The flag says that details were read, apart from the list itself, so a database with no
    // attachments can be told from one never asked.
    snapshot.Databases[0].DetailsRead = true;
    snapshot.Databases[0].Attachments = {isql, own};
    // Here the flag stays unset and only the reason is given, which is the state after a refused
    // query.
    snapshot.Databases[1].DetailsFailureText = "no permission for read/select access";
    return snapshot;
}

} // namespace

TEST_F(Printers, JsonWithDetailsListsEachAttachmentAndWhyDetailsAreMissing) {
    const QJsonObject json = ParsedJson(JsonReport(DetailedSnapshot(), fixedTimes));
    const QJsonArray databases = json["databases"].toArray();
    ASSERT_EQ(databases.size(), 2);
    const QJsonArray attachments = databases[0].toObject()["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject first = attachments[0].toObject();
    EXPECT_EQ(first["id"].toInteger(), 12);
    EXPECT_EQ(first["user"].toString(), "SYSDBA");
    EXPECT_EQ(first["role"].toString(), "NONE");
    EXPECT_EQ(first["protocol"].toString(), "TCPv4");
    EXPECT_EQ(first["address"].toString(), "127.0.0.1/40001");
    EXPECT_EQ(first["process"].toString(), "/usr/bin/isql-fb");
    EXPECT_EQ(first["pid"].toInteger(), 321);
    EXPECT_EQ(first["since"].toString(), "2024-05-01T13:05:07");
    // The first attachment leaves Active at its default, and the output words that as "idle".
    EXPECT_EQ(first["state"].toString(), "idle");
    EXPECT_FALSE(first["own"].toBool());
    const QJsonObject second = attachments[1].toObject();
    EXPECT_EQ(second["process"].toString(), "/usr/bin/vant\"rel");
    EXPECT_EQ(second["state"].toString(), "active");
    EXPECT_TRUE(second["own"].toBool());
    // Details not asked for are absent; details that failed say why.
    EXPECT_FALSE(databases[1].toObject().contains("attachments"));
    EXPECT_EQ(databases[1].toObject()["details_error"].toString(),
              "no permission for read/select access");
    // The plain sample has no details, so the key must be absent altogether; an empty array would
    // claim that nobody is attached.
    EXPECT_FALSE(ParsedJson(JsonReport(PlainSnapshot(), fixedTimes))["databases"]
                     .toArray()[0]
                     .toObject()
                     .contains("attachments"));
}

TEST_F(Printers, JsonAttachmentsCarryTheWireKeysNullWhereTheServerDoesNotReportThem) {
    TServerSnapshot snapshot = DetailedSnapshot();
    // A reference into the vector, valid as long as no attachment is added. The attachment at
    // index 0 is left alone and plays the older server, which reports none of these fields.
    TAttachmentDetail& fb4 = snapshot.Databases[0].Attachments[1];
    fb4.RemoteHost = "db1";
    fb4.RemoteOsUser = "ann";
    fb4.AuthMethod = "Srp256";
    fb4.ClientVersion = "LI-V3.0.11.33637 Firebird 3.0";
    fb4.WireEncrypted = true;
    // False is an answer and has to reach the output as false, unlike a field that was not set.
    fb4.WireCompressed = false;
    fb4.WireCryptPlugin = "ChaCha64";
    const QJsonObject json = ParsedJson(JsonReport(snapshot, fixedTimes));
    const QJsonArray attachments =
        json["databases"].toArray()[0].toObject()["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject older = attachments[0].toObject();
    for (const char* key : {"remote_host", "remote_os_user", "auth_method", "client_version",
                            "wire_encrypted", "wire_compressed", "wire_crypt_plugin"}) {
        // Requires the key itself, with null as its value, so each attachment has the same set of
        // keys whatever the server's age.
        ASSERT_TRUE(older.contains(key)) << key;
        EXPECT_TRUE(older[key].isNull()) << key;
    }
    const QJsonObject newer = attachments[1].toObject();
    EXPECT_EQ(newer["remote_host"].toString(), "db1");
    EXPECT_EQ(newer["remote_os_user"].toString(), "ann");
    EXPECT_EQ(newer["auth_method"].toString(), "Srp256");
    EXPECT_EQ(newer["client_version"].toString(), "LI-V3.0.11.33637 Firebird 3.0");
    EXPECT_EQ(newer["wire_encrypted"], QJsonValue(true));
    // Compared as a JSON value, because toBool() gives false for null and for an absent key as
    // well and would hide the difference.
    EXPECT_EQ(newer["wire_compressed"], QJsonValue(false));
    EXPECT_EQ(newer["wire_crypt_plugin"].toString(), "ChaCha64");
    // Details that could not be read leave the snapshot incomplete.
    EXPECT_FALSE(json["complete"].toBool());
}

TEST_F(Printers, PrometheusCountsUnencryptedAttachmentsOnlyWhereTheServerReportsTheWire) {
    TServerSnapshot snapshot = DetailedSnapshot();
    // Taken before the wire fields are set. Not even the HELP and TYPE lines may appear, since a
    // zero would say that every attachment is encrypted.
    const std::string older = PrometheusReport(snapshot, fixedTimes, "");
    EXPECT_EQ(older.find("unencrypted"), std::string::npos);
    snapshot.Databases[0].Attachments[0].WireEncrypted = false;
    snapshot.Databases[0].Attachments[1].WireEncrypted = true;
    snapshot.Databases[0].Attachments[1].WireCryptPlugin = "ChaCha64";
    // Copied after the first attachment was marked unencrypted, so the copy is unencrypted too and
    // the expected count is 2 of 3.
    TAttachmentDetail another = snapshot.Databases[0].Attachments[0];
    another.Id = 20;
    snapshot.Databases[0].Attachments.push_back(another);
    const std::string newer = PrometheusReport(snapshot, fixedTimes, "");
    EXPECT_NE(newer.find("# TYPE vantrel_database_attachments_unencrypted gauge\n"),
              std::string::npos);
    EXPECT_NE(newer.find("vantrel_database_attachments_unencrypted{database=\"/db/a.fdb\"} 2\n"),
              std::string::npos)
        << newer;
    // The second database has no details, so its count is unknown and it gets no series.
    EXPECT_EQ(newer.find("vantrel_database_attachments_unencrypted{database=\"/db/b.fdb\""),
              std::string::npos);
}

// The detailed sample has one active and one idle attachment, so each state gives a series with
// the value 1.
TEST_F(Printers, PrometheusWithDetailsCountsAttachmentsByStateOnly) {
    const std::string text = PrometheusReport(DetailedSnapshot(), fixedTimes, "");
    for (const char* line : {
             "# TYPE vantrel_database_attachments_by_state gauge\n",
             "vantrel_database_attachments_by_state{database=\"/db/a.fdb\",state=\"active\"} 1\n",
             "vantrel_database_attachments_by_state{database=\"/db/a.fdb\",state=\"idle\"} 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No series for the database without details, and no address or process labels at all.
    EXPECT_EQ(text.find("by_state{database=\"/db/b.fdb\""), std::string::npos);
    // Labels such as a process or an address would create a new series for each client, so neither
    // may appear anywhere in the report.
    EXPECT_EQ(text.find("isql-fb"), std::string::npos);
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(PrometheusReport(PlainSnapshot(), fixedTimes, "").find("by_state"),
              std::string::npos);
}

TEST(PrometheusWriter, AnotherProgramAddsItsOwnFamiliesWithTheSameRules) {
    // The text is split because "\x1B1" would be read as a single hex escape with three digits.
    TPrometheusWriter out("db\x1B"
                          "1");
    WritePrometheusReport(out, PlainSnapshot(), fixedTimes);
    // Family writes the HELP and TYPE lines and therefore has to come before the family's first
    // sample.
    out.Family("vantrel_scrape_duration_seconds", "Seconds the scrape took.");
    // The caller passes only its own label; the writer puts the server label in front, already
    // escaped. The value 0.0126 is rounded to 0.013.
    out.Seconds("vantrel_scrape_duration_seconds", {{"path", "/metrics"}}, 0.0126);
    // Result is called on the moved writer, which is not used again after that; Text(), used
    // below, reads from a writer that stays in place.
    EXPECT_EQ(std::move(out).Result(),
              PrometheusReport(PlainSnapshot(), fixedTimes,
                               "db\x1B"
                               "1") +
                  "# HELP vantrel_scrape_duration_seconds Seconds the scrape took.\n"
                  "# TYPE vantrel_scrape_duration_seconds gauge\n"
                  "vantrel_scrape_duration_seconds{server=\"db\xEF\xBF\xBD"
                  "1\",path=\"/metrics\"} "
                  "0.013\n");
    TPrometheusWriter down("");
    WritePrometheusDownReport(down, fixedTimes);
    EXPECT_EQ(down.Text(), PrometheusDownReport(fixedTimes, ""));
}

TEST(PrometheusDown, OnlyUpZeroAndTheTimeItTook) {
    // A server that is down gets no zero for attachments or databases, which could be read as a
    // server that nobody uses. The empty name again means no server label.
    EXPECT_EQ(PrometheusDownReport(fixedTimes, ""),
              "# HELP vantrel_up Whether the server answered and the snapshot was collected.\n"
              "# TYPE vantrel_up gauge\n"
              "vantrel_up 0\n"
              "# HELP vantrel_collect_seconds Seconds the collection took, attach to detach.\n"
              "# TYPE vantrel_collect_seconds gauge\n"
              "vantrel_collect_seconds 0.123\n");
}

} // namespace

namespace {

// The detailed snapshot with a long statement (text not UTF-8, with a line break) on the first
// attachment and old transactions on both.
TServerSnapshot BusySnapshot() {
    TServerSnapshot snapshot = DetailedSnapshot();
    TStatementDetail statement;
    // The byte E9 is not valid UTF-8 and the line feed would break a line, so the statement
    // exercises both repairs in each output.
    statement.Text = "SELECT 'caf\xE9'\nFROM T";
    statement.TextCut = true;
    // 13:06:00 is 47160 seconds after midnight. The duration below is set on its own and is not
    // calculated from this time.
    statement.Since = {60431, (13 * 3600 + 6 * 60) * 10000u};
    statement.Seconds = 95;
    TTransactionDetail transaction;
    transaction.Id = 301;
    transaction.Since = {60431, (13 * 3600 + 5 * 60 + 30) * 10000u};
    transaction.Seconds = 700;
    transaction.Isolation = 2;
    snapshot.Databases[0].Attachments[0].Statement = statement;
    // A copy is stored, so the changes that follow reach only the second attachment: the first
    // keeps number 301, 700 seconds and read-write.
    snapshot.Databases[0].Attachments[0].OldestTransaction = transaction;
    transaction.Id = 302;
    transaction.Seconds = 40;
    transaction.ReadOnly = true;
    snapshot.Databases[0].Attachments[1].OldestTransaction = transaction;
    return snapshot;
}

} // namespace

// Both keys are in each attachment, with null where nothing runs; the second one has a transaction
// but no statement and shows both cases.
TEST_F(Printers, JsonAttachmentsCarryTheirStatementAndOldestTransactionOrNull) {
    const QJsonObject json = ParsedJson(JsonReport(BusySnapshot(), fixedTimes));
    const QJsonArray attachments =
        json["databases"].toArray()[0].toObject()["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject statement = attachments[0].toObject()["statement"].toObject();
    EXPECT_EQ(statement["text"].toString(), QString::fromUtf8("SELECT 'caf\xEF\xBF\xBD'\nFROM T"));
    // The 20 bytes of the statement as the server gave them: e9 is the byte that "text" shows as
    // U+FFFD, and 0a is the line break.
    EXPECT_EQ(statement["text_hex"].toString(), "53454c4543542027636166e9270a46524f4d2054");
    EXPECT_TRUE(statement["text_cut"].toBool());
    EXPECT_EQ(statement["state"].toString(), "running");
    EXPECT_EQ(statement["since"].toString(), "2024-05-01T13:06:00");
    EXPECT_EQ(statement["seconds"].toInteger(), 95);
    const QJsonObject transaction = attachments[0].toObject()["oldest_transaction"].toObject();
    EXPECT_EQ(transaction["id"].toInteger(), 301);
    EXPECT_EQ(transaction["since"].toString(), "2024-05-01T13:05:30");
    EXPECT_EQ(transaction["seconds"].toInteger(), 700);
    EXPECT_EQ(transaction["isolation"].toString(), "read committed record version");
    EXPECT_EQ(transaction["read_only"], QJsonValue(false));
    ASSERT_TRUE(attachments[1].toObject().contains("statement"));
    EXPECT_TRUE(attachments[1].toObject()["statement"].isNull());
    // Compared with true as a JSON value, which an absent or null key would not match.
    EXPECT_EQ(attachments[1].toObject()["oldest_transaction"].toObject()["read_only"],
              QJsonValue(true));
}

// The text output keeps a statement on one line by writing its line break as a space, and marks a
// cut one with "...". Durations are split into units: 95 seconds are 1 min 35 s and 700 seconds
// are 11 min 40 s. The lines sit one level below the user they belong to, so the two transactions
// cannot be confused.
TEST_F(Printers, TextListsTheStatementAndTransactionBelowTheirUserOnOneLineEach) {
    const std::string text = TextReport(BusySnapshot());
    EXPECT_NE(text.find("    SYSDBA\n"
                        "      Statement running for 1 min 35 s, since 13:06:00: SELECT "
                        "'caf\\xE9' FROM T...\n"
                        "      Oldest transaction open for 11 min 40 s, since 13:05:30, read "
                        "committed record version, read-write\n"
                        "    alice\n"
                        "      Oldest transaction open for 40 s, since 13:05:30, read committed "
                        "record version, read-only\n"),
              std::string::npos)
        << text;
}

TEST_F(Printers, PrometheusGivesPerDatabaseOnlyTheLongestStatementAndOldestTransaction) {
    TServerSnapshot snapshot = BusySnapshot();
    std::string text = PrometheusReport(snapshot, fixedTimes, "");
    // Of the two transactions, 700 and 40 seconds, only the larger value is given for the
    // database. That keeps the number of series tied to the number of databases.
    for (const char* line : {
             "# TYPE vantrel_database_longest_statement_seconds gauge\n",
             "vantrel_database_longest_statement_seconds{database=\"/db/a.fdb\"} 95\n",
             "# TYPE vantrel_database_oldest_transaction_seconds gauge\n",
             "vantrel_database_oldest_transaction_seconds{database=\"/db/a.fdb\"} 700\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No statement text, no series per attachment, none for a database without details.
    EXPECT_EQ(text.find("SELECT"), std::string::npos);
    EXPECT_EQ(text.find("longest_statement_seconds{database=\"/db/b.fdb\""), std::string::npos);
    // The number of a transaction changes all the time and would start a new series with each one,
    // so it may not appear.
    EXPECT_EQ(text.find("301"), std::string::npos);
    // Nothing running: 0, not a missing series.
    snapshot.Databases[0].Attachments[0].Statement.reset();
    // Both attachments lose their transaction; with one left, its age would still be the maximum
    // and the value would not be zero.
    for (TAttachmentDetail& attachment : snapshot.Databases[0].Attachments)
        attachment.OldestTransaction.reset();
    // The details count as read even now, which is why a zero is correct here and an alert on the
    // series keeps working.
    text = PrometheusReport(snapshot, fixedTimes, "");
    EXPECT_NE(text.find("vantrel_database_longest_statement_seconds{database=\"/db/a.fdb\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("vantrel_database_oldest_transaction_seconds{database=\"/db/a.fdb\"} 0\n"),
              std::string::npos);
    // Without details nothing is known about statements, so the family is absent and not zero.
    EXPECT_EQ(PrometheusReport(PlainSnapshot(), fixedTimes, "").find("longest_statement"),
              std::string::npos);
}

// The JSON output on fixed snapshots: exact text, every byte kept, details and locales.
#include "headless/JsonReport.h"

#include "ReportSamples.h"

#include "headless/Completeness.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantList>

#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Runs JsonReport over fixed sample snapshots and checks the result as raw text or parsed through
// ParsedJson. Each test takes a fresh sample and changes only its own copy, so no test depends on
// another having run. One test pins the entire text, layout included, while the parsed checks look
// up single keys and leave order and spacing free. Much of the checking is about how a missing
// value shows: as null, as an absent key or as an empty array.
TEST_F(GermanLocale, JsonParsesWithItsNumbers) {
    // Three decimals are kept, so 1234.5678 becomes 1234.568; German formatting would show as
    // 1.234,568.
    const TCollectionTimes times{fixedTimes.CollectedAt, 1234.5678};
    TServerSnapshot snapshot = DetailedSnapshotForLocale();
    const std::string text = JsonReport(snapshot, times);
    const QJsonObject json = ParsedJson(text);
    EXPECT_EQ(json["collect_seconds"].toDouble(), 1234.568) << text;
    EXPECT_EQ(json["attachments"].toInt(), 5);
    EXPECT_EQ(json["databases"]
                  .toArray()[0]
                  .toObject()["attachments"]
                  .toArray()[0]
                  .toObject()["pid"]
                  .toInt(),
              1234567);
    // Both searches agree only if the first comma in the text ends its line; a decimal comma
    // before it would give the first search a smaller position.
    EXPECT_EQ(text.find(','), text.find(",\n")) << "a comma inside a number:\n" << text;
}

// The users of both databases merge without regard to case: SYSDBA, alice, ALICE, BOB and BOB
// leave three names, sorted as alice, BOB, SYSDBA, while each database's own list keeps its
// repeats. Comparing the whole string also fixes key order, indentation and the final line feed.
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
    const TServerSnapshot snapshot = HardSnapshot();
    const QJsonObject json = ParsedJson(JsonReport(snapshot, fixedTimes));
    const QJsonArray databases = json["databases"].toArray();
    ASSERT_EQ(databases.size(), 2);

    const QJsonObject quoted = databases[0].toObject();
    EXPECT_EQ(quoted["path"].toString().toStdString(), "C:\\db\\\"q\".fdb");
    EXPECT_FALSE(quoted.contains("path_hex"));
    EXPECT_EQ(
        quoted["users"].toArray().toVariantList(),
        QVariantList({"O\"Brien", "back\\slash", "new\nline", QString::fromUtf8("caf\uFFFD")}));
    // Runs parallel to users, with null for each name that is valid UTF-8, so index 3 is the same
    // name in both arrays. A valid path, by contrast, has no path_hex key at all.
    const QJsonArray hex = quoted["users_hex"].toArray();
    ASSERT_EQ(hex.size(), 4);
    EXPECT_TRUE(hex[0].isNull() && hex[1].isNull() && hex[2].isNull());
    EXPECT_EQ(FromHex(hex[3].toString()), "caf\xE9");
    // Incomplete without an error: error stays null, so complete alone tells that something is
    // missing.
    EXPECT_EQ(quoted["complete"], false);
    EXPECT_TRUE(quoted["error"].isNull());

    const QJsonObject broken = databases[1].toObject();
    EXPECT_EQ(FromHex(broken["path_hex"].toString()), "/db/caf\xE9.fdb");
    // A database that could not be read has a null dialect but an empty users array, so a reader
    // can loop over users without testing for null.
    EXPECT_TRUE(broken["dialect"].isNull());
    EXPECT_EQ(broken["users"].toArray().size(), 0);
    EXPECT_EQ(broken["complete"], false);
    EXPECT_EQ(FromHex(broken["error_hex"].toString()), snapshot.Databases[1].FailureText);
    EXPECT_TRUE(broken["error"].toString().startsWith("I/O error during \"open\""));

    EXPECT_EQ(json["databases_complete"], false);
    EXPECT_EQ(json["complete"], false);
    // The server's own count stands: 7, although the lists hold only four names.
    EXPECT_EQ(json["attachments"], 7);
    const QJsonArray usersHex = json["users_hex"].toArray();
    ASSERT_EQ(usersHex.size(), 4);
    EXPECT_EQ(FromHex(usersHex[1].toString()), "caf\xE9");
}

// Each row makes at most one change to a whole snapshot and names two verdicts, the snapshot's and
// its first database's. A cut database list spoils only the former, since the first database
// itself was still read whole.
TEST_F(Printers, JsonCompletenessFollowsEveryCutAndFailure) {
    struct Case {
        const char* what;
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
        // A new sample per row keeps one row's change out of the next.
        TServerSnapshot snapshot = PlainSnapshot();
        c.change(snapshot);
        const QJsonObject json = ParsedJson(JsonReport(snapshot, fixedTimes));
        EXPECT_EQ(json["complete"].toBool(), c.complete) << c.what;
        EXPECT_EQ(json["databases"].toArray()[0].toObject()["complete"].toBool(), c.firstComplete)
            << c.what;
        // The sentences and the JSON flag must agree: no sentence exactly when complete is true.
        EXPECT_EQ(IncompleteParts(snapshot).empty(), c.complete) << c.what;
    }
}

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
    // Carries no zone suffix, unlike collected_at, which ends in Z.
    EXPECT_EQ(first["since"].toString(), "2024-05-01T13:05:07");
    EXPECT_EQ(first["state"].toString(), "idle");
    EXPECT_FALSE(first["own"].toBool());
    const QJsonObject second = attachments[1].toObject();
    EXPECT_EQ(second["process"].toString(), "/usr/bin/vant\"rel");
    EXPECT_EQ(second["state"].toString(), "active");
    EXPECT_TRUE(second["own"].toBool());
    // Details not asked for are absent; details that failed say why.
    EXPECT_FALSE(databases[1].toObject().contains("attachments"));
    // Tells details that failed from details not asked for, since the attachments key is absent in
    // both cases.
    EXPECT_EQ(databases[1].toObject()["details_error"].toString(),
              "no permission for read/select access");
    EXPECT_FALSE(ParsedJson(JsonReport(PlainSnapshot(), fixedTimes))["databases"]
                     .toArray()[0]
                     .toObject()
                     .contains("attachments"));
}

TEST_F(Printers, JsonAttachmentsCarryTheWireKeysNullWhereTheServerDoesNotReportThem) {
    TServerSnapshot snapshot = DetailedSnapshot();
    TAttachmentDetail& fb4 = snapshot.Databases[0].Attachments[1];
    fb4.RemoteHost = "db1";
    fb4.RemoteOsUser = "ann";
    fb4.AuthMethod = "Srp256";
    fb4.ClientVersion = "LI-V3.0.11.33637 Firebird 3.0";
    fb4.WireEncrypted = true;
    fb4.WireCompressed = false;
    fb4.WireCryptPlugin = "ChaCha64";
    const QJsonObject json = ParsedJson(JsonReport(snapshot, fixedTimes));
    const QJsonArray attachments =
        json["databases"].toArray()[0].toObject()["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject older = attachments[0].toObject();
    for (const char* key : {"remote_host", "remote_os_user", "auth_method", "client_version",
                            "wire_encrypted", "wire_compressed", "wire_crypt_plugin"}) {
        // An absent key reads as undefined, for which isNull() is false; checking for the key
        // first tells a missing key from a wrong value.
        ASSERT_TRUE(older.contains(key)) << key;
        EXPECT_TRUE(older[key].isNull()) << key;
    }
    const QJsonObject newer = attachments[1].toObject();
    EXPECT_EQ(newer["remote_host"].toString(), "db1");
    EXPECT_EQ(newer["remote_os_user"].toString(), "ann");
    EXPECT_EQ(newer["auth_method"].toString(), "Srp256");
    EXPECT_EQ(newer["client_version"].toString(), "LI-V3.0.11.33637 Firebird 3.0");
    EXPECT_EQ(newer["wire_encrypted"], QJsonValue(true));
    // toBool() gives false for null too, so only the comparison with QJsonValue(false) tells "not
    // compressed" from "not reported".
    EXPECT_EQ(newer["wire_compressed"], QJsonValue(false));
    EXPECT_EQ(newer["wire_crypt_plugin"].toString(), "ChaCha64");
    // Details that could not be read leave the snapshot incomplete.
    EXPECT_FALSE(json["complete"].toBool());
}

TEST_F(Printers, JsonAttachmentsCarryTheirStatementAndOldestTransactionOrNull) {
    const QJsonObject json = ParsedJson(JsonReport(BusySnapshot(), fixedTimes));
    const QJsonArray attachments =
        json["databases"].toArray()[0].toObject()["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject statement = attachments[0].toObject()["statement"].toObject();
    EXPECT_EQ(statement["text"].toString(), QString::fromUtf8("SELECT 'caf\xEF\xBF\xBD'\nFROM T"));
    // The hex keeps the byte e9 where the text above shows U+FFFD, so the statement can be
    // restored exactly.
    EXPECT_EQ(statement["text_hex"].toString(), "53454c4543542027636166e9270a46524f4d2054");
    EXPECT_TRUE(statement["text_cut"].toBool());
    EXPECT_EQ(statement["state"].toString(), "running");
    EXPECT_EQ(statement["since"].toString(), "2024-05-01T13:06:00");
    EXPECT_EQ(statement["seconds"].toInteger(), 95);
    const QJsonObject transaction = attachments[0].toObject()["oldest_transaction"].toObject();
    EXPECT_EQ(transaction["id"].toInteger(), 301);
    EXPECT_EQ(transaction["since"].toString(), "2024-05-01T13:05:30");
    // The ages come from the snapshot and are not worked out from since: 13:06:00 plus 95 s is
    // 13:07:35, but 13:05:30 plus 700 s is 13:17:10, so no single current time fits both.
    EXPECT_EQ(transaction["seconds"].toInteger(), 700);
    EXPECT_EQ(transaction["isolation"].toString(), "read committed record version");
    EXPECT_EQ(transaction["read_only"], QJsonValue(false));
    ASSERT_TRUE(attachments[1].toObject().contains("statement"));
    EXPECT_TRUE(attachments[1].toObject()["statement"].isNull());
    EXPECT_EQ(attachments[1].toObject()["oldest_transaction"].toObject()["read_only"],
              QJsonValue(true));
}

} // namespace

// The one description of the window's tree: texts, pictures, order, tooltips and cut markers.
#include "model/SnapshotTree.h"

#include "model/SnapshotSamples.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QLocale>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// A node as "picture:text", its children indented below it.
void Flatten(const TTreeNode& node, int depth, std::vector<std::string>& lines) {
    // Two spaces per level, then the picture number and the text; a tooltip follows in brackets
    // only if there is one. A user two levels down with picture 4 gives "    4:SYSDBA".
    lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') +
                    std::to_string(node.Picture) + ":" + node.Text +
                    (node.ToolTip.empty() ? "" : " [" + node.ToolTip + "]"));
    for (const TTreeNode& child : node.Children)
        Flatten(child, depth + 1, lines);
}

std::vector<std::string> Flat(const TSnapshotTree& tree) {
    std::vector<std::string> lines;
    // The list holds pointers, so the three trees are walked in the window's order without being
    // copied.
    for (const TTreeNode* root :
         {&tree.ServerProperties, &tree.AttachedDatabases, &tree.AttachedUsers})
        Flatten(*root, 0, lines);
    return lines;
}

// Pins the default locale to en_US, so that the results do not depend on the machine's settings.
// The default is process-wide, and TearDown therefore sets it to the C locale for the tests that
// follow.
class SnapshotTree : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(SnapshotTree, RootsAloneBeforeTheFirstSnapshotAndForOneWithoutProperties) {
    const std::vector<std::string> roots = {"0:Server Properties", "1:Attached Databases",
                                            "2:Attached Users"};
    EXPECT_EQ(Flat(EmptySnapshotTree()), roots);
    // The sample stays full of databases and users; only the flag changes. This shows that the
    // flag alone decides, and that leftover lists are not displayed.
    TServerSnapshot failed = PlainSnapshot();
    failed.PropertiesFetched = false;
    EXPECT_EQ(Flat(DescribeSnapshot(failed)), roots);
}

TEST_F(SnapshotTree, PlainServerGivesTheWindowsTextsPicturesAndOrder) {
    // A database lists its users as the server gave them, so BOB appears twice under b. The users'
    // root holds each name once, sorted without regard to case: alice and ALICE merge into the
    // spelling met first, giving alice, BOB, SYSDBA.
    const std::vector<std::string> expected = {
        "0:Server Properties",
        "  5:Version",
        "    5:Version = LI-V3.0.11.33637 Firebird 3.0",
        "    5:Implementation = Firebird/Linux/AMD/Intel/x64",
        "    5:Service Version = 0002",
        "  5:Configuration",
        "    5:Base Location = /usr/lib/x86_64-linux-gnu/firebird/3.0/",
        "    5:Lock File Location = /tmp/firebird/",
        "    5:Message File Location = /usr/share/firebird/3.0/",
        "    5:Security Database Location = /var/lib/firebird/3.0/system/security3.fdb",
        "1:Attached Databases",
        "  5:Attachments = 5, Databases = 2",
        "  3:/db/a.fdb",
        "    4:SYSDBA",
        "    4:alice",
        "  3:/db/b.fdb",
        "    4:ALICE",
        "    4:BOB",
        "    4:BOB",
        "2:Attached Users",
        "  4:alice",
        "  4:BOB",
        "  4:SYSDBA",
    };
    EXPECT_EQ(Flat(DescribeSnapshot(PlainSnapshot())), expected);
}

TEST_F(SnapshotTree, CutListsEndInTheirMarkerAndAFailedDatabaseCarriesItsReason) {
    // Each marker is the last child of the list that was cut: the one for users lies inside its
    // database, the one for databases beside the databases. The counts of 7 and 3 are the
    // snapshot's own, although only two databases are listed.
    const std::vector<std::string> expected = {
        "1:Attached Databases",
        "  5:Attachments = 7, Databases = 3",
        "  3:C:\\db\\\"q\".fdb",
        "    4:O\"Brien",
        "    4:back\\slash",
        "    4:new\nline",
        "    4:caf\xE9",
        "    5:(the server's answer held no more users)",
        "  3:/db/caf\xE9.fdb [I/O error during \"open\" operation for file \"/db/caf\xE9.fdb\"]",
        "  5:(the server's answer held no more databases)",
    };
    const TSnapshotTree tree = DescribeSnapshot(HardSnapshot());
    std::vector<std::string> lines;
    Flatten(tree.AttachedDatabases, 0, lines);
    EXPECT_EQ(lines, expected);
}

TEST_F(SnapshotTree, UserUnionKeepsTheBytesOfTheFirstSpelling) {
    TServerSnapshot snapshot = PlainSnapshot();
    // The name ending in byte E9 is not valid UTF-8 and comes twice, and Alice is a third spelling
    // of a user already met in a.fdb as alice.
    snapshot.Databases.push_back(Database("/db/c.fdb", {"caf\xE9", "Alice", "caf\xE9"}, 3));
    const TUserUnion users = UsersOf(snapshot);
    EXPECT_EQ(users.Bytes(), (std::vector<std::string>{"alice", "BOB", "caf\xE9", "SYSDBA"}));
    EXPECT_EQ(users.Names().size(), 4);
    // The display name is lossy: the byte that is not UTF-8 shows as U+FFFD, whose UTF-8 form is
    // EF BF BD. Bytes() keeps the original, so the two lists serve different uses.
    EXPECT_EQ(users.Names().at(2), QString::fromUtf8("caf\xEF\xBF\xBD"));
}

TEST_F(SnapshotTree, UserUnionKeepsEightBitNamesThatShowAlikeApart) {
    struct Case {
        const char* what;
        std::vector<std::string> added;
        std::vector<std::string> kept;
    };
    // A valid UTF-8 name that really contains U+FFFD. On screen it cannot be told from a name
    // whose last byte was replaced.
    const std::string shownAlike = "caf\xEF\xBF\xBD";
    // Names in valid UTF-8 are merged without regard to case, the others only when their bytes are
    // equal. Names that show alike are ordered by their bytes, so E8 comes before E9 and E9 before
    // FC, in whatever order they were added.
    const std::vector<Case> cases = {
        {"two Latin-1 accents", {"caf\xE9", "caf\xE8"}, {"caf\xE8", "caf\xE9"}},
        {"the same bytes twice", {"caf\xE9", "caf\xE9"}, {"caf\xE9"}},
        {"case differs in 8-bit names", {"CAF\xE9", "caf\xE9"}, {"CAF\xE9", "caf\xE9"}},
        {"a real U+FFFD and an 8-bit byte", {shownAlike, "caf\xE9"}, {"caf\xE9", shownAlike}},
        {"valid names still ignore case",
         {"Alice", "ALICE", "caf\xE9", "caf\xE8"},
         {"Alice", "caf\xE8", "caf\xE9"}},
        {"three in any order",
         {"caf\xE9", "caf\xFC", "caf\xE8", "caf\xFC", "caf\xE9"},
         {"caf\xE8", "caf\xE9", "caf\xFC"}},
    };
    for (const Case& c : cases) {
        // A new union for each case, since names of an earlier case would otherwise stay in it.
        TUserUnion users;
        for (const std::string& name : c.added)
            users.AddBytes(name);
        EXPECT_EQ(users.Bytes(), c.kept) << c.what;
        // Both lists must have the same length, or a displayed name would have no bytes that
        // belong to it.
        EXPECT_EQ(static_cast<std::size_t>(users.Names().size()), c.kept.size()) << c.what;
    }
}

TEST(ServiceVersion, UpperCaseHexOfAtLeastFourDigitsReadUnsigned) {
    // Four digits are a minimum: 2 is padded to 0002, while 0x12345 keeps its five. A negative
    // number is shown by its 32-bit pattern, so -1 reads FFFFFFFF and gets no minus sign.
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {0, "0000"},        {2, "0002"},      {0xABC, "0ABC"},
        {0x12345, "12345"}, {-1, "FFFFFFFF"}, {INT32_MIN, "80000000"},
    };
    for (const auto& [version, text] : cases)
        EXPECT_EQ(ServiceVersionText(version), text) << version;
}

} // namespace

namespace {

// The tooltip goes on with the login and the wire on servers that report them.
TEST(AttachmentToolTip, ContinuesWithAuthenticationAndEncryptionWhereReported) {
    vantrel::TAttachmentDetail base;
    base.Address = "127.0.0.1/40001";
    base.Process = "/usr/bin/isql-fb";
    base.Pid = 321;
    // The time counts ten-thousandths of a second since midnight: 45296 s are 12 h 34 min 56 s.
    base.Since = {0, 45296 * 10000u};
    base.Role = "NONE";
    const std::string today = "127.0.0.1/40001, /usr/bin/isql-fb (321), since 12:34:56, idle, NONE";

    // Each optional that is left empty means the server did not report it. For the encryption this
    // makes three states, and "not encrypted" may appear only for a reported false.
    struct Case {
        const char* what;
        std::optional<std::string> auth;
        std::optional<bool> encrypted;
        std::optional<std::string> plugin;
        std::string tail;
    };
    // The parts are independent of each other: a missing login method does not hide the
    // encryption, and a missing plugin only drops the brackets.
    const std::vector<Case> cases = {
        {"an older server", std::nullopt, std::nullopt, std::nullopt, ""},
        {"encrypted", "Srp256", true, "ChaCha64", ", Srp256, encrypted (ChaCha64)"},
        {"not encrypted", "Srp", false, std::nullopt, ", Srp, not encrypted"},
        {"encrypted, the plugin not named", "Srp256", true, std::nullopt, ", Srp256, encrypted"},
        {"no login method", std::nullopt, false, std::nullopt, ", not encrypted"},
    };
    for (const Case& c : cases) {
        // Starts from a fresh copy, so that no field set by one case reaches the next.
        vantrel::TAttachmentDetail attachment = base;
        attachment.AuthMethod = c.auth;
        attachment.WireEncrypted = c.encrypted;
        attachment.WireCryptPlugin = c.plugin;
        EXPECT_EQ(vantrel::AttachmentToolTip(attachment), today + c.tail) << c.what;
    }
}

// What an attachment runs and holds open follows the first line; past a threshold the node
// carries the warning picture and a line says why.
TEST(AttachmentToolTip, TheStatementAndTransactionFollowAndThresholdsWarn) {
    vantrel::TAttachmentDetail base;
    base.User = "ANN";
    base.Address = "127.0.0.1/40001";
    base.Process = "/usr/bin/isql-fb";
    base.Since = {0, 45296 * 10000u};
    // No process id and no role are set, so the line has neither the number in brackets nor a role
    // at its end.
    const std::string first = "127.0.0.1/40001, /usr/bin/isql-fb, since 12:34:56, idle";
    vantrel::TStatementDetail statement;
    // The line break, the tab and the double spaces must each shrink to one space and the final
    // line feed must go, because the tooltip gives the statement a single line.
    statement.Text = "SELECT *\r\n\t FROM  T\n";
    statement.Since = {0, 45300 * 10000u};
    // The duration is taken from this field and not worked out from the start time: 61 s reads as
    // 1 min 1 s, and the transaction's 600 s below as 10 min 0 s.
    statement.Seconds = 61;
    vantrel::TTransactionDetail transaction;
    transaction.Since = {0, 45297 * 10000u};
    transaction.Seconds = 600;
    transaction.Isolation = 1;
    transaction.ReadOnly = true;
    const std::string statementLine =
        "Statement running for 1 min 1 s, since 12:35:00: SELECT * FROM T";
    const std::string transactionLine =
        "Oldest transaction open for 10 min 0 s, since 12:34:57, snapshot, read-only";

    struct Case {
        const char* what;
        bool withStatement;
        bool withTransaction;
        vantrel::TWarningThresholds thresholds;
        std::string rest;
        int picture;
    };
    // The pair holds the statement's threshold and then the transaction's, in seconds. A warning
    // needs a strictly longer time: 61 s against 61 gives none, 61 s against 60 does. Warnings
    // come after both description lines.
    const std::vector<Case> cases = {
        {"nothing running", false, false, {0, 0}, "", TreePicture::User},
        {"both under their thresholds",
         true,
         true,
         {61, 600},
         "\n" + statementLine + "\n" + transactionLine,
         TreePicture::User},
        {"a slow statement",
         true,
         true,
         {60, 600},
         "\n" + statementLine + "\n" + transactionLine +
             "\nWarning: the statement has run longer than 60 s",
         TreePicture::UserWarning},
        {"an old transaction",
         false,
         true,
         {0, 599},
         "\n" + transactionLine + "\nWarning: the transaction has been open longer than 599 s",
         TreePicture::UserWarning},
        {"both",
         true,
         true,
         {1, 2},
         "\n" + statementLine + "\n" + transactionLine +
             "\nWarning: the statement has run longer than 1 s"
             "\nWarning: the transaction has been open longer than 2 s",
         TreePicture::UserWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vantrel::TAttachmentDetail attachment = base;
        if (c.withStatement)
            attachment.Statement = statement;
        if (c.withTransaction)
            attachment.OldestTransaction = transaction;
        EXPECT_EQ(vantrel::AttachmentToolTip(attachment, c.thresholds), first + c.rest);

        vantrel::TServerSnapshot snapshot = PlainSnapshot();
        // With the details read, the user nodes come from the attachments, so the first one is ANN
        // although the sample's user names begin with SYSDBA.
        snapshot.Databases[0].DetailsRead = true;
        snapshot.Databases[0].Attachments = {attachment};
        const vantrel::TSnapshotTree tree = vantrel::DescribeSnapshot(snapshot, c.thresholds);
        // Child 0 of the databases' root is the line with the counts, so the first database is
        // child 1, and its child 0 is the only attachment.
        const vantrel::TTreeNode& user = tree.AttachedDatabases.Children.at(1).Children.at(0);
        EXPECT_EQ(user.Text, "ANN");
        EXPECT_EQ(user.Picture, c.picture);
        EXPECT_EQ(user.ToolTip, first + c.rest);
        // The notes hold one line each for the statement and the transaction; warnings are not
        // among them. In the last case that makes 2 notes, although the tooltip has two warnings
        // as well.
        EXPECT_EQ(user.Notes.size(),
                  static_cast<std::size_t>(c.withStatement) + (c.withTransaction ? 1 : 0));
    }
    // A cut text says so; a stalled statement is called that.
    vantrel::TAttachmentDetail stalled = base;
    stalled.Statement = statement;
    // The flag replaces "running" with "stalled", and TextCut adds the three dots at the end of
    // the text.
    stalled.Statement->Stalled = true;
    stalled.Statement->TextCut = true;
    EXPECT_EQ(vantrel::AttachmentNotes(stalled),
              std::vector<std::string>{
                  "Statement stalled for 1 min 1 s, since 12:35:00: SELECT * FROM T..."});
}

TEST(OldestActiveHolder, TheDatabaseTooltipNamesTheHolderAndTheGapWarningToo) {
    vantrel::TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Details = true;
    // A reference into the snapshot, so the changes made in the loop reach DescribeSnapshot.
    // Adding to snapshot.Databases after this point could leave it dangling.
    vantrel::TDatabaseSnapshot& database = snapshot.Databases[0];
    database.DetailsRead = true;
    database.Health.OldestActive = 40;
    // The gap is 20040 - 40 = 20000, above the 10000 the calls below pass as the threshold.
    database.Health.NextTransaction = 20040;
    // The tooltip shows one decimal, and 12.25 appears there as 12.2.
    database.TransactionsPerSecond = 12.25;
    vantrel::TAttachmentDetail holder;
    holder.Id = 12;
    holder.User = "ANN";
    holder.Address = "127.0.0.1/40001";
    holder.Process = "/usr/bin/isql-fb";
    holder.Pid = 4242;
    // The values are the transaction's number 40, an empty start time, 303 s open (5 min 3 s), the
    // isolation and the read-only flag.
    holder.OldestTransaction = vantrel::TTransactionDetail{40, {}, 303, 1, false};
    holder.HoldsOldestActive = true;
    // With neither address nor process, this attachment must be described as "local" and "unknown
    // process" instead of leaving empty places in the line.
    vantrel::TAttachmentDetail local;
    local.Id = 14;
    local.User = "BOB";
    // The number 41 differs from the oldest active 40 on purpose of the second case: the line
    // takes its number from the database's health and only the duration of 2 s from the holder.
    local.OldestTransaction = vantrel::TTransactionDetail{41, {}, 2, 1, false};
    database.Attachments = {holder, local};

    struct Case {
        const char* what;
        std::optional<std::int64_t> holder;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"held from an address by a process", 12,
         "Oldest active transaction 40 is held by attachment 12 (ANN, 127.0.0.1/40001, "
         "/usr/bin/isql-fb (4242)), open for 5 min 3 s"},
        {"held locally by a process the server does not know", 14,
         "Oldest active transaction 40 is held by attachment 14 (BOB, local, unknown process), "
         "open for 2 s"},
        {"held by none of the snapshot", std::nullopt, ""},
        // A holder id that is not among the attachments says nothing rather than something wrong.
        {"a holder not among the attachments", 99, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This id decides who is named. In the second case the line names attachment 14, although
        // HoldsOldestActive is set on 12.
        database.OldestActiveAttachment = c.holder;
        EXPECT_EQ(vantrel::OldestActiveHolderLine(database), c.line);
        const vantrel::TSnapshotTree tree = vantrel::DescribeSnapshot(snapshot, {}, 10000);
        const vantrel::TTreeNode& node = tree.AttachedDatabases.Children.at(1);
        EXPECT_EQ(node.Picture, TreePicture::DatabaseWarning);
        // The overload for the health gives the bare warning; the one for the database adds the
        // holder's id. It does so for 99 too, where no attachment matches and the holder's own
        // line stays empty.
        const std::string warning =
            vantrel::GapWarningLine(database.Health, 10000) +
            (c.holder ? " It is held by attachment " + std::to_string(*c.holder) + "." : "");
        EXPECT_EQ(vantrel::GapWarningLine(database, 10000), warning);
        // The warning first, then who holds the gap back, in the tooltip and the text lines.
        const std::string expected = warning + (c.line.empty() ? "" : "\n" + c.line);
        // Only the beginning is compared, because further lines such as the transactions begun
        // follow in the tooltip.
        EXPECT_EQ(node.ToolTip.substr(0, expected.size()), expected);
        // The leading line feed makes sure that this text begins a line of its own.
        EXPECT_NE(node.ToolTip.find("\nTransactions begun: 12.2 a second"), std::string::npos);
        const auto& lines = node.Children.back().TextLines;
        // For an empty line the count must be 0: no holder means no entry at all, not a blank one.
        // Otherwise the holder appears exactly once.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), c.line.empty() ? 0 : 1);
    }
    // Under the threshold the warning is gone and the holder's line stays.
    database.OldestActiveAttachment = 12;
    // The gap is now 50 - 40 = 10, far below the threshold, while attachment 12 still holds
    // transaction 40.
    database.Health.NextTransaction = 50;
    EXPECT_EQ(vantrel::GapWarningLine(database, 10000), "");
    const vantrel::TSnapshotTree tree = vantrel::DescribeSnapshot(snapshot, {}, 10000);
    // Searching backwards from position 0 can match only at the very start, so this proves that no
    // warning stands before the holder's line.
    EXPECT_EQ(
        tree.AttachedDatabases.Children.at(1).ToolTip.rfind("Oldest active transaction 40 ", 0),
        0u);
}

} // namespace

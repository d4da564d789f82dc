// The tree of one snapshot: texts, pictures, tooltips and order, in one place.
#include "model/SnapshotTree.h"

#include "base/Format.h"
#include "client/FailureRules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace vantrel {

namespace {

// Notes, TextLines, Attachment, ToolTip and Children start empty; callers fill them in on the
// reference that Add hands back.
TTreeNode Node(std::string text, int picture) {
    TTreeNode node;
    node.Text = std::move(text);
    node.Picture = picture;
    return node;
}

// The reference points into the parent's Children vector, so the next Add to the same parent may
// move the elements and leave it dangling. Callers finish one child, with everything below it,
// before they add its sibling.
TTreeNode& Add(TTreeNode& parent, std::string text, int picture = TreePicture::Item) {
    parent.Children.push_back(Node(std::move(text), picture));
    return parent.Children.back();
}

// The comparison is strict: a statement that has run for exactly the threshold is not slow yet. A
// stalled statement counts like a running one, and an attachment without a statement never does.
bool SlowStatement(const TAttachmentDetail& attachment, const TWarningThresholds& thresholds) {
    return attachment.Statement && attachment.Statement->Seconds > thresholds.SlowStatementSeconds;
}

// Strict as well, and false when no transaction is reported. The warning picture and the tooltip's
// warning line both rest on this test, so they cannot disagree for the same thresholds.
bool OldTransaction(const TAttachmentDetail& attachment, const TWarningThresholds& thresholds) {
    return attachment.OldestTransaction &&
           attachment.OldestTransaction->Seconds > thresholds.OldTransactionSeconds;
}

// A number with one decimal and a point, whatever the locale.
std::string Decimal(double value) {
    // Fixed notation writes out every digit before the point, so a value near the largest double,
    // with over 300 digits, does not fit here. The conversion then reports an error and the text
    // becomes "?".
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    // std::to_chars writes no terminating zero; the end of the text is known from written.ptr
    // alone.
    return written.ec == std::errc{} ? std::string(text, written.ptr) : std::string("?");
}

std::string Count(std::int64_t value) {
    return std::to_string(value);
}

// The newline goes before a line once there is text, so the result has no trailing newline, and an
// empty list gives an empty string, which means no tooltip.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

void DescribeDatabase(TTreeNode& parent, const TDatabaseSnapshot& database, bool details,
                      const TWarningThresholds& thresholds, std::int64_t gapWarning) {
    // The reference stays valid for the whole function because nothing more is added to the parent
    // here, just to the node itself.
    TTreeNode& node = Add(parent, database.Path, TreePicture::Database);
    if (database.DetailsRead) {
        // One node per attachment, in the order of the ids, each saying where it comes from.
        for (const TAttachmentDetail& attachment : database.Attachments) {
            const int picture = AttachmentWarned(attachment, thresholds) ? TreePicture::UserWarning
                                                                         : TreePicture::User;
            // The node's text is the user name alone, so two attachments of one user give two
            // nodes that read the same. The tooltip and the Attachment set below tell them apart.
            TTreeNode& user = Add(node, attachment.User, picture);
            user.ToolTip = AttachmentToolTip(attachment, thresholds);
            user.Notes = AttachmentNotes(attachment);
            user.TextLines = AttachmentCounterLines(attachment);
            // The values are matched to the fields of TAttachmentRef by position. User, address
            // and process are all strings, so swapping two of them, here or in the struct, would
            // still compile and show wrong data in the confirmation.
            user.Attachment = TAttachmentRef{
                database.Path,      attachment.Id,  attachment.User, attachment.Address,
                attachment.Process, attachment.Pid, attachment.Own};
        }
    } else {
        // Without details there is one node per name, with no Attachment, and so nothing that an
        // action could be aimed at.
        for (const std::string& name : database.UserNames)
            Add(node, name, TreePicture::User);
        // A list cut by the server is shown as cut, never passed off as whole.
        if (!database.UserNamesComplete)
            Add(node, CutUsersText);
    }
    // Why a database shows no users: passed over without a box, but not without a word.
    if (!database.FailureText.empty())
        node.ToolTip = FailureSentence(database.FailureText);
    else if (!database.DetailsFailureText.empty())
        node.ToolTip = "No details: " + FailureSentence(database.DetailsFailureText);
    // A database that could not be read keeps its failure sentence as the whole tooltip. One where
    // just the details failed goes on, since its health can still be shown.
    if (!details || !database.FailureText.empty())
        return;
    // The health came with the users; the last line says what matters most at a glance.
    std::vector<std::string> lines;
    // The lines are gathered in order of urgency: warning, holder, figures, then the transaction
    // rate. The same list serves the tooltip and the text output.
    const std::string warning = GapWarningLine(database, gapWarning);
    if (!warning.empty()) {
        node.Picture = TreePicture::DatabaseWarning;
        lines.push_back(warning);
    }
    // The first question when the gap grows: who holds it back.
    if (std::string holder = OldestActiveHolderLine(database); !holder.empty())
        lines.push_back(std::move(holder));
    // The loop keeps the returned vector alive until it ends, so its strings can be moved out
    // instead of copied.
    for (std::string& line : HealthLines(database.Health, database.Rates))
        lines.push_back(std::move(line));
    if (database.TransactionsPerSecond)
        lines.push_back("Transactions begun: " + Decimal(*database.TransactionsPerSecond) +
                        " a second");
    // A server that answered neither the size nor the gap gets no line that says nothing.
    if (database.Health.SizeBytes() || database.Health.TransactionGap())
        Add(node, HealthSummary(database.Health)).TextLines = lines;
    // The tooltip may already hold the reason why details are missing. It has to join the lines
    // before the assignment below overwrites it. The text output's lines were copied earlier and
    // so do not include it.
    if (!node.ToolTip.empty())
        lines.push_back(node.ToolTip);
    node.ToolTip = Joined(lines);
}

} // namespace

// Gives no line, one or two, the statement before the transaction. DescribeDatabase stores them in
// the node's Notes and AttachmentToolTip appends them too, so both outputs use the same wording.
std::vector<std::string> AttachmentNotes(const TAttachmentDetail& attachment) {
    std::vector<std::string> notes;
    if (const auto& statement = attachment.Statement) {
        std::string line = "Statement ";
        line += statement->Stalled ? "stalled" : "running";
        line += " for " + DurationText(statement->Seconds) + ", since " +
                TimeOfDay(statement->Since) + ": " + OneLine(statement->Text);
        // The dots show that the text received is just the beginning of the statement.
        if (statement->TextCut)
            line += "...";
        notes.push_back(std::move(line));
    }
    if (const auto& transaction = attachment.OldestTransaction)
        notes.push_back("Oldest transaction open for " + DurationText(transaction->Seconds) +
                        ", since " + TimeOfDay(transaction->Since) + ", " +
                        IsolationText(transaction->Isolation) +
                        (transaction->ReadOnly ? ", read-only" : ", read-write"));
    return notes;
}

// A figure the server did not report is left out, while a reported zero is printed. The two
// helpers below mark an absent figure with an empty string, which the line helper skips.
std::vector<std::string> AttachmentCounterLines(const TAttachmentDetail& attachment) {
    std::vector<std::string> lines;
    // "Name: 1 a, 2 b" of the figures there are; nothing when none is.
    const auto line = [&](const char* name, const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) {
            if (part.empty())
                continue;
            // The name is written with the first part that is present, so a missing leading figure
            // leaves no stray comma. With reads absent, 5 writes and 20 fetches, the result is
            // "Pages: 5 written, 20 fetched".
            text += text.empty() ? std::string(name) + ": " : std::string(", ");
            text += part;
        }
        if (!text.empty())
            lines.push_back(std::move(text));
    };
    // An absent value becomes an empty string, but 0 becomes "0 read" and stays visible.
    const auto count = [](const std::optional<std::int64_t>& value, const char* what) {
        return value ? Count(*value) + " " + what : std::string();
    };
    const auto rate = [](const std::optional<double>& value, const char* what) {
        return value ? Decimal(*value) + " " + what : std::string();
    };
    const TAttachmentCounters& c = attachment.Counters;
    const TRecordCounters& r = c.Records;
    line("Pages", {count(c.PageReads, "read"), count(c.PageWrites, "written"),
                   count(c.PageFetches, "fetched"), count(c.PageMarks, "marked")});
    line("Records",
         {count(r.SequentialReads, "read sequentially"),
          count(r.IndexedReads, "read through an index"), count(r.Inserts, "inserted"),
          count(r.Updates, "updated"), count(r.Deletes, "deleted"), count(r.Backouts, "backed out"),
          count(r.Purges, "purged"), count(r.Expunges, "expunged"),
          count(r.LockWaits, "lock waits"), count(r.Conflicts, "update conflicts")});
    line("Memory",
         {c.MemoryUsed ? ByteSizeText(*c.MemoryUsed) + " used" : std::string(),
          c.MemoryAllocated ? ByteSizeText(*c.MemoryAllocated) + " allocated" : std::string()});
    // These are speeds, whereas the lines above hold running counts. They are gathered on one line
    // of their own, which is missing altogether when no rate is known.
    const TAttachmentRates& s = attachment.Rates;
    line("Per second",
         {rate(s.PageReads, "page reads"), rate(s.PageWrites, "page writes"),
          rate(s.PageFetches, "page fetches"), rate(s.Records.SequentialReads, "sequential reads"),
          rate(s.Records.IndexedReads, "indexed reads"),
          rate(RecordChangeRate(s.Records), "changes")});
    if (attachment.HoldsOldestActive)
        lines.push_back("Holds the database's oldest active transaction");
    return lines;
}

// Either condition is enough for the warning picture; the tooltip then names which of them
// applies, or both.
bool AttachmentWarned(const TAttachmentDetail& attachment, const TWarningThresholds& thresholds) {
    return SlowStatement(attachment, thresholds) || OldTransaction(attachment, thresholds);
}

// Any kind other than EndAttachment gets the cancel wording, so a new kind needs its own branch
// here. Attachment 42 of user ANNA with no address, process or pid reads "End attachment 42 of
// user ANNA, from local, process unknown?".
std::string ActionQuestion(TAttachmentActionKind kind, const TAttachmentRef& attachment) {
    std::string text = kind == TAttachmentActionKind::EndAttachment
                           ? "End attachment "
                           : "Cancel the statement of attachment ";
    text += std::to_string(attachment.Id) + " of user " + attachment.User + ", from " +
            (attachment.Address.empty() ? std::string("local") : attachment.Address) +
            ", process " +
            (attachment.Process.empty() ? std::string("unknown") : attachment.Process);
    // A pid of 0 stands for an unknown one, and the brackets are left out with it.
    if (attachment.Pid != 0)
        text += " (" + std::to_string(attachment.Pid) + ")";
    text += "?";
    // The second line warns of the loss that comes with ending an attachment; cancelling a
    // statement gets no such line.
    if (kind == TAttachmentActionKind::EndAttachment)
        text += "\nWhat it has not committed is rolled back.";
    return text;
}

std::string OneLine(const std::string& text) {
    std::string line;
    // The result is never longer than the input, so one allocation is enough.
    line.reserve(text.size());
    bool space = false;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below as
        // blanks. The cast keeps the bytes of non-ASCII letters in the text.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F) {
            space = true;
            continue;
        }
        // A run of blanks is only remembered, and written as one space when a visible character
        // follows. Leading and trailing blanks thus vanish: "  SELECT\r\n  1 " becomes "SELECT 1".
        if (space && !line.empty())
            line += ' ';
        space = false;
        line += c;
    }
    return line;
}

// The first line says who and where the attachment is; notes and warnings follow on lines of their
// own. Empty fields are either named in words, such as "local", or left out.
std::string AttachmentToolTip(const TAttachmentDetail& attachment,
                              const TWarningThresholds& thresholds) {
    std::string text = attachment.Address.empty() ? std::string("local") : attachment.Address;
    text +=
        ", " + (attachment.Process.empty() ? std::string("unknown process") : attachment.Process);
    if (attachment.Pid != 0)
        text += " (" + std::to_string(attachment.Pid) + ")";
    text += ", since " + TimeOfDay(attachment.Since);
    text += attachment.Active ? ", active" : ", idle";
    if (!attachment.Role.empty())
        text += ", " + attachment.Role;
    if (attachment.Own)
        text += ", this monitor's own";
    // Only servers that report the wire say how the attachment logged in and travels.
    if (attachment.WireEncrypted) {
        if (attachment.AuthMethod && !attachment.AuthMethod->empty())
            text += ", " + *attachment.AuthMethod;
        // The outer test asks whether encryption was reported at all, this one what was reported.
        // A connection known to be encrypted by an unnamed plugin still reads ", encrypted".
        if (!*attachment.WireEncrypted)
            text += ", not encrypted";
        else if (attachment.WireCryptPlugin && !attachment.WireCryptPlugin->empty())
            text += ", encrypted (" + *attachment.WireCryptPlugin + ")";
        else
            text += ", encrypted";
    }
    for (const std::string& note : AttachmentNotes(attachment))
        text += "\n" + note;
    // The limit is printed rather than the time run, because the statement's note above already
    // gives its duration.
    if (SlowStatement(attachment, thresholds))
        text += "\nWarning: the statement has run longer than " +
                std::to_string(thresholds.SlowStatementSeconds) + " s";
    if (OldTransaction(attachment, thresholds))
        text += "\nWarning: the transaction has been open longer than " +
                std::to_string(thresholds.OldTransactionSeconds) + " s";
    return text;
}

// The roots are matched to the fields of TSnapshotTree by position. DescribeSnapshot starts from
// this tree, so all three roots exist even when nothing could be read.
TSnapshotTree EmptySnapshotTree() {
    return {Node("Server Properties", TreePicture::ServerProperties),
            Node("Attached Databases", TreePicture::AttachedDatabases),
            Node("Attached Users", TreePicture::AttachedUsers)};
}

// Below 1024 the count is exact; from there on it has one decimal. 1,677,722 bytes divide to
// 1638.4 and then to 1.6, giving "1.6 MiB".
std::string ByteSizeText(std::int64_t bytes) {
    if (bytes < 1024)
        return Count(bytes) + (bytes == 1 ? " byte" : " bytes");
    // The list starts at KiB because the value has already been divided once when unit is 0.
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // The second condition keeps the index inside the table, whatever the value.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return Decimal(value) + " " + units[unit];
}

// Either figure may be missing, and is then said to be so. DescribeDatabase adds this line when at
// least one of them is known.
std::string HealthSummary(const TDatabaseHealth& health) {
    const std::optional<std::int64_t> size = health.SizeBytes();
    const std::optional<std::int64_t> gap = health.TransactionGap();
    return "Size = " + (size ? ByteSizeText(*size) : std::string("not reported")) +
           ", Transaction Gap = " + (gap ? Count(*gap) : std::string("not reported"));
}

// A gap equal to the threshold gives no warning, and neither does an unknown gap. The text reads
// OldestActive without a check, so it relies on a gap being present only when that figure is.
std::string GapWarningLine(const TDatabaseHealth& health, std::int64_t gapWarning) {
    const std::optional<std::int64_t> gap = health.TransactionGap();
    if (!gap || *gap <= gapWarning)
        return {};
    return "Warning: " + Count(*gap) + " transactions began since the oldest one still active (" +
           Count(*health.OldestActive) + "), more than " + Count(gapWarning) +
           "; a transaction held open keeps old record versions from being cleaned up.";
}

// The holder is named by its number alone, which works even when that attachment is not in the
// database's list. Without a warning nothing is appended, so an empty result still means no
// warning.
std::string GapWarningLine(const TDatabaseSnapshot& database, std::int64_t gapWarning) {
    std::string line = GapWarningLine(database.Health, gapWarning);
    if (!line.empty() && database.OldestActiveAttachment)
        line += " It is held by attachment " + Count(*database.OldestActiveAttachment) + ".";
    return line;
}

// Unlike the warning, this line needs the attachment's details. If the holder's number matches
// none of the attachments read, the result is empty.
std::string OldestActiveHolderLine(const TDatabaseSnapshot& database) {
    if (!database.OldestActiveAttachment || !database.Health.OldestActive)
        return {};
    const auto holder = std::find_if(database.Attachments.begin(), database.Attachments.end(),
                                     [&](const TAttachmentDetail& attachment) {
                                         return attachment.Id == *database.OldestActiveAttachment;
                                     });
    if (holder == database.Attachments.end())
        return {};
    std::string line = "Oldest active transaction " + Count(*database.Health.OldestActive) +
                       " is held by attachment " + Count(holder->Id) + " (" + holder->User + ", " +
                       (holder->Address.empty() ? std::string("local") : holder->Address) + ", " +
                       (holder->Process.empty() ? std::string("unknown process") : holder->Process);
    if (holder->Pid != 0)
        line += " (" + Count(holder->Pid) + ")";
    line += ")";
    // The age is that of the holder's oldest transaction, and is left out when none was reported
    // for it.
    if (holder->OldestTransaction)
        line += ", open for " + DurationText(holder->OldestTransaction->Seconds);
    return line;
}

// The order of the calls is the order of the lines on screen and in the text output. A database
// that reported nothing gives an empty list.
std::vector<std::string> HealthLines(const TDatabaseHealth& health, const TPageRates& rates) {
    std::vector<std::string> lines;
    const auto figure = [&](const char* name, const std::optional<std::int64_t>& value) {
        if (value)
            lines.push_back(std::string(name) + ": " + Count(*value));
    };
    figure("Oldest interesting transaction", health.OldestInteresting);
    figure("Oldest active transaction", health.OldestActive);
    figure("Oldest snapshot", health.OldestSnapshot);
    figure("Next transaction", health.NextTransaction);
    if (const std::optional<std::int64_t> gap = health.TransactionGap())
        lines.push_back("Transaction gap (next - oldest active): " + Count(*gap));
    figure("Active transactions", health.ActiveTransactions);
    // The page count and page size are read unchecked here, which relies on a size being present
    // only when both are. If just one is known, the other branch still shows it.
    if (const std::optional<std::int64_t> size = health.SizeBytes())
        lines.push_back("Size: " + ByteSizeText(*size) + " (" + Count(*health.Pages) +
                        " pages of " + Count(*health.PageSize) + " bytes)");
    else {
        figure("Pages", health.Pages);
        figure("Page size", health.PageSize);
    }
    // The rate is an addition to the total and is not shown without it. A total of 1200 with a
    // rate of 3.5 ends in "1200 since the database was opened (3.5 a second)".
    const auto traffic = [&](const char* name, const std::optional<std::int64_t>& value,
                             const std::optional<double>& rate) {
        if (!value)
            return;
        std::string line =
            std::string(name) + ": " + Count(*value) + " since the database was opened";
        if (rate)
            line += " (" + Decimal(*rate) + " a second)";
        lines.push_back(std::move(line));
    };
    traffic("Page reads", health.PageReads, rates.Reads);
    traffic("Page writes", health.PageWrites, rates.Writes);
    traffic("Page fetches", health.PageFetches, rates.Fetches);
    traffic("Page marks", health.PageMarks, rates.Marks);
    if (health.CurrentMemory)
        lines.push_back("Memory in use: " + ByteSizeText(*health.CurrentMemory));
    if (health.PeakMemory)
        lines.push_back("Memory at its peak: " + ByteSizeText(*health.PeakMemory));
    // Zero is a real setting, not a missing one, so it is put in words instead of reading "0
    // transactions".
    if (health.SweepInterval)
        lines.push_back(*health.SweepInterval == 0
                            ? std::string("Sweep interval: 0 (no automatic sweep)")
                            : "Sweep interval: " + Count(*health.SweepInterval) + " transactions");
    // The condition tests whether the setting was reported; its value is tested inside. A reported
    // "off" must still give a line. The read-only line below works the same way.
    if (health.ForcedWrites)
        lines.push_back(std::string("Forced writes: ") + (*health.ForcedWrites ? "on" : "off"));
    if (health.ReadOnly)
        lines.push_back(std::string("Read-only: ") + (*health.ReadOnly ? "yes" : "no"));
    figure("On-disk structure", health.OdsMajor);
    return lines;
}

TSnapshotTree DescribeSnapshot(const TServerSnapshot& snapshot,
                               const TWarningThresholds& thresholds, std::int64_t gapWarning) {
    TSnapshotTree tree = EmptySnapshotTree();
    // Without the server's properties the roots stay bare, even if the snapshot holds other data.
    if (!snapshot.PropertiesFetched)
        return tree;

    const TVersionInfo& version = snapshot.Version;
    // All children of this node are added before "Configuration" joins the same parent, since that
    // may move the node and make this reference invalid.
    TTreeNode& versionNode = Add(tree.ServerProperties, "Version");
    Add(versionNode, "Version = " + version.VersionText);
    Add(versionNode, "Implementation = " + version.ImplementationText);
    Add(versionNode, "Service Version = " + ServiceVersionText(version.ServiceApiVersion));

    const TConfigParams& config = snapshot.Configuration;
    TTreeNode& configNode = Add(tree.ServerProperties, "Configuration");
    Add(configNode, "Base Location = " + config.BaseDirectory);
    Add(configNode, "Lock File Location = " + config.LockFileDirectory);
    Add(configNode, "Message File Location = " + config.MessageFileDirectory);
    Add(configNode, "Security Database Location = " + config.SecurityDatabasePath);

    Add(tree.AttachedDatabases, Format("Attachments = %d, Databases = %d",
                                       {snapshot.AttachmentCount, snapshot.DatabaseCount}));
    // The databases keep the snapshot's order, between the line of totals above and the notice of
    // a cut list below.
    for (const TDatabaseSnapshot& database : snapshot.Databases)
        DescribeDatabase(tree.AttachedDatabases, database, snapshot.Details, thresholds,
                         gapWarning);
    if (!snapshot.DatabasePathsComplete)
        Add(tree.AttachedDatabases, CutDatabasesText);

    // One read served both the union and each database's node, so the two agree.
    const TUserUnion users = UsersOf(snapshot);
    // These nodes carry a name and no Attachment, because one user may be attached to several
    // databases.
    for (const std::string& name : users.Bytes())
        Add(tree.AttachedUsers, name, TreePicture::User);
    return tree;
}

// Goes by UserNames and not by the attachments, so a database contributes the same names whether
// or not its details were read.
TUserUnion UsersOf(const TServerSnapshot& snapshot) {
    TUserUnion users;
    for (const TDatabaseSnapshot& database : snapshot.Databases)
        for (const std::string& name : database.UserNames)
            users.AddBytes(name);
    return users;
}

// The cast to unsigned makes a negative version print as its bit pattern: -1 gives "FFFFFFFF" and
// 2 gives "0002". Eight digits and the terminating zero are the most that can occur, so the buffer
// suffices.
std::string ServiceVersionText(std::int32_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(version)));
    return text;
}

} // namespace vantrel

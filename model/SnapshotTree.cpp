// The tree of one snapshot: texts, pictures, tooltips and order, in one place.
#include "model/SnapshotTree.h"

#include "base/Format.h"
#include "client/FailureRules.h"

#include <cstdio>
#include <utility>

namespace vantrel {

namespace {

TTreeNode Node(std::string text, int picture) {
    TTreeNode node;
    node.Text = std::move(text);
    node.Picture = picture;
    return node;
}

TTreeNode& Add(TTreeNode& parent, std::string text, int picture = TreePicture::Item) {
    parent.Children.push_back(Node(std::move(text), picture));
    return parent.Children.back();
}

bool SlowStatement(const TAttachmentDetail& attachment, const TWarningThresholds& thresholds) {
    return attachment.Statement && attachment.Statement->Seconds > thresholds.SlowStatementSeconds;
}

bool OldTransaction(const TAttachmentDetail& attachment, const TWarningThresholds& thresholds) {
    return attachment.OldestTransaction &&
           attachment.OldestTransaction->Seconds > thresholds.OldTransactionSeconds;
}

void DescribeDatabase(TTreeNode& parent, const TDatabaseSnapshot& database,
                      const TWarningThresholds& thresholds) {
    TTreeNode& node = Add(parent, database.Path, TreePicture::Database);
    if (database.DetailsRead) {
        // One node per attachment, in the order of the ids, each saying where it comes from.
        for (const TAttachmentDetail& attachment : database.Attachments) {
            const int picture = AttachmentWarned(attachment, thresholds) ? TreePicture::UserWarning
                                                                         : TreePicture::User;
            TTreeNode& user = Add(node, attachment.User, picture);
            user.ToolTip = AttachmentToolTip(attachment, thresholds);
            user.Notes = AttachmentNotes(attachment);
            user.Attachment = TAttachmentRef{
                database.Path,      attachment.Id,  attachment.User, attachment.Address,
                attachment.Process, attachment.Pid, attachment.Own};
        }
    } else {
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
}

} // namespace

std::vector<std::string> AttachmentNotes(const TAttachmentDetail& attachment) {
    std::vector<std::string> notes;
    if (const auto& statement = attachment.Statement) {
        std::string line = "Statement ";
        line += statement->Stalled ? "stalled" : "running";
        line += " for " + DurationText(statement->Seconds) + ", since " +
                TimeOfDay(statement->Since) + ": " + OneLine(statement->Text);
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

bool AttachmentWarned(const TAttachmentDetail& attachment, const TWarningThresholds& thresholds) {
    return SlowStatement(attachment, thresholds) || OldTransaction(attachment, thresholds);
}

std::string ActionQuestion(TAttachmentActionKind kind, const TAttachmentRef& attachment) {
    std::string text = kind == TAttachmentActionKind::EndAttachment
                           ? "End attachment "
                           : "Cancel the statement of attachment ";
    text += std::to_string(attachment.Id) + " of user " + attachment.User + ", from " +
            (attachment.Address.empty() ? std::string("local") : attachment.Address) +
            ", process " +
            (attachment.Process.empty() ? std::string("unknown") : attachment.Process);
    if (attachment.Pid != 0)
        text += " (" + std::to_string(attachment.Pid) + ")";
    text += "?";
    if (kind == TAttachmentActionKind::EndAttachment)
        text += "\nWhat it has not committed is rolled back.";
    return text;
}

std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    bool space = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F) {
            space = true;
            continue;
        }
        if (space && !line.empty())
            line += ' ';
        space = false;
        line += c;
    }
    return line;
}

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
        if (!*attachment.WireEncrypted)
            text += ", not encrypted";
        else if (attachment.WireCryptPlugin && !attachment.WireCryptPlugin->empty())
            text += ", encrypted (" + *attachment.WireCryptPlugin + ")";
        else
            text += ", encrypted";
    }
    for (const std::string& note : AttachmentNotes(attachment))
        text += "\n" + note;
    if (SlowStatement(attachment, thresholds))
        text += "\nWarning: the statement has run longer than " +
                std::to_string(thresholds.SlowStatementSeconds) + " s";
    if (OldTransaction(attachment, thresholds))
        text += "\nWarning: the transaction has been open longer than " +
                std::to_string(thresholds.OldTransactionSeconds) + " s";
    return text;
}

TSnapshotTree EmptySnapshotTree() {
    return {Node("Server Properties", TreePicture::ServerProperties),
            Node("Attached Databases", TreePicture::AttachedDatabases),
            Node("Attached Users", TreePicture::AttachedUsers)};
}

TSnapshotTree DescribeSnapshot(const TServerSnapshot& snapshot,
                               const TWarningThresholds& thresholds) {
    TSnapshotTree tree = EmptySnapshotTree();
    if (!snapshot.PropertiesFetched)
        return tree;

    const TVersionInfo& version = snapshot.Version;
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
    for (const TDatabaseSnapshot& database : snapshot.Databases)
        DescribeDatabase(tree.AttachedDatabases, database, thresholds);
    if (!snapshot.DatabasePathsComplete)
        Add(tree.AttachedDatabases, CutDatabasesText);

    // One read served both the union and each database's node, so the two agree.
    const TUserUnion users = UsersOf(snapshot);
    for (const std::string& name : users.Bytes())
        Add(tree.AttachedUsers, name, TreePicture::User);
    return tree;
}

TUserUnion UsersOf(const TServerSnapshot& snapshot) {
    TUserUnion users;
    for (const TDatabaseSnapshot& database : snapshot.Databases)
        for (const std::string& name : database.UserNames)
            users.AddBytes(name);
    return users;
}

std::string ServiceVersionText(std::int32_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(version)));
    return text;
}

} // namespace vantrel

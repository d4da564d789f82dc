// The tree that one snapshot makes: the one description the window and the text output share.
#pragma once

#include "collector/AttachmentAction.h"
#include "collector/ServerCollector.h"
#include "model/UserUnion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// The image list index of each kind of node.
namespace TreePicture {
inline constexpr int ServerProperties = 0;
inline constexpr int AttachedDatabases = 1;
inline constexpr int AttachedUsers = 2;
inline constexpr int Database = 3;
inline constexpr int User = 4;
inline constexpr int Item = 5;
/// A database whose transaction gap is above the warning threshold.
inline constexpr int DatabaseWarning = 6;
/// A user whose statement runs, or whose transaction stays open, past its threshold.
inline constexpr int UserWarning = 7;
/// How many pictures the image list holds.
inline constexpr int Count = 8;
} // namespace TreePicture

/// The last child of a list that even the largest answer could not hold whole.
inline constexpr char CutUsersText[] = "(the server's answer held no more users)";
inline constexpr char CutDatabasesText[] = "(the server's answer held no more databases)";

/// The attachment a user node read in detail stands for: what acting on it needs and what the
/// confirmation names.
struct TAttachmentRef {
    std::string DatabasePath;
    std::int64_t Id = 0;
    std::string User;
    std::string Address;
    std::string Process;
    std::int64_t Pid = 0;
    /// The monitor's own, which is never acted on.
    bool Own = false;
};

/// One node of the tree.
struct TTreeNode {
    /// The bytes as the server sent them for names and paths; the program's own texts are ASCII.
    std::string Text;
    int Picture = TreePicture::Item;
    /// Why a database could not be read, or where an attachment read in detail comes from.
    std::string ToolTip;
    /// What an attachment read in detail runs and holds open, a line each: in its tooltip and,
    /// in the text output, below the node.
    std::vector<std::string> Notes;
    /// A user node read in detail: its attachment.
    std::optional<TAttachmentRef> Attachment;
    std::vector<TTreeNode> Children;
    /// Lines the text output prints below the node, one level deeper; the window shows them in
    /// the tooltip instead.
    std::vector<std::string> TextLines;
};

/// The window's three roots and everything below them.
struct TSnapshotTree {
    TTreeNode ServerProperties;
    TTreeNode AttachedDatabases;
    TTreeNode AttachedUsers;
};

/// The three roots without children: what the window shows before its first snapshot.
TSnapshotTree EmptySnapshotTree();

/// The tree of `snapshot`: nothing below the roots unless its properties were fetched. A
/// database read in detail lists one user node per attachment, with the warning picture where
/// one of `thresholds` is passed; the union stays the user names'. With details each database
/// read also gets its health line, and a gap above `gapWarning` the warning picture.
TSnapshotTree DescribeSnapshot(const TServerSnapshot& snapshot,
                               const TWarningThresholds& thresholds = {},
                               std::int64_t gapWarning = DefaultGapWarning);

/// A database's size and transaction gap, as its own line says them.
std::string HealthSummary(const TDatabaseHealth& health);

/// Every figure and rate of a database in plain words, one line each; absent ones are left out.
std::vector<std::string> HealthLines(const TDatabaseHealth& health, const TPageRates& rates);

/// Why a gap is above the threshold, one line; empty when it is not.
std::string GapWarningLine(const TDatabaseHealth& health, std::int64_t gapWarning);
/// The same for a database read, naming the attachment that holds its oldest active transaction
/// when the snapshot knows it.
std::string GapWarningLine(const TDatabaseSnapshot& database, std::int64_t gapWarning);

/// The one line that says who holds a database's oldest active transaction: "Oldest active
/// transaction N is held by attachment ID (USER, ADDRESS, PROCESS (PID)), open for AGE"; empty
/// when the snapshot names no holder.
std::string OldestActiveHolderLine(const TDatabaseSnapshot& database);

/// Bytes as a person reads them: "512 bytes", "1.6 MiB", with a point in every locale.
std::string ByteSizeText(std::int64_t bytes);

/// The tooltip of an attachment read in detail: "address, process (pid), since hh:mm:ss,
/// active|idle, role", and the monitor's own marked as such; then a line for its statement, one
/// for its oldest transaction, and one for each threshold it passes.
std::string AttachmentToolTip(const TAttachmentDetail& attachment,
                              const TWarningThresholds& thresholds = {});

/// The lines for the attachment's statement and its oldest transaction, those it has.
std::vector<std::string> AttachmentNotes(const TAttachmentDetail& attachment);

/// What the attachment has cost, a line each for its pages, records and memory and one for its
/// rates, those it has; and a line when it holds the oldest active transaction. The text output
/// prints them below its node.
std::vector<std::string> AttachmentCounterLines(const TAttachmentDetail& attachment);

/// Whether the attachment's statement or transaction passes one of `thresholds`.
bool AttachmentWarned(const TAttachmentDetail& attachment, const TWarningThresholds& thresholds);

/// The question asked before `kind` is done to `attachment`, naming its number, user, address
/// and process.
std::string ActionQuestion(TAttachmentActionKind kind, const TAttachmentRef& attachment);

/// A statement's text on one line: every run of control characters and spaces becomes one space.
std::string OneLine(const std::string& text);

/// The union of the user names of every database, added in the service's order.
TUserUnion UsersOf(const TServerSnapshot& snapshot);

/// The service API version as shown: unsigned, upper-case hex, at least four digits.
std::string ServiceVersionText(std::int32_t version);

} // namespace vantrel

// Ending an attachment or cancelling its statement, the server's own way, on an attachment of its
// own.
#pragma once

#include "collector/ConnectionSettings.h"

#include <cstdint>
#include <string>

namespace vantrel {

/// What is done to an attachment.
enum class TAttachmentActionKind {
    EndAttachment,   ///< the attachment ends; its next call fails
    CancelStatement, ///< its running or stalled statements are cancelled; it stays
};

/// One action on one attachment of one database, as the window names it.
struct TAttachmentAction {
    TAttachmentActionKind Kind = TAttachmentActionKind::CancelStatement;
    /// The database's path as the server reported it.
    std::string DatabasePath;
    /// MON$ATTACHMENT_ID of the attachment.
    std::int64_t AttachmentId = 0;
};

/// The statements that do it, the program's own fixed texts; the attachment's number is their
/// one parameter.
extern const char EndAttachmentStatement[];
extern const char CancelStatementStatement[];

/// Runs `action` on a fresh attachment to its database with the login of `settings`: the
/// statement for its kind in a transaction of its own, the number passed as a parameter, then
/// the attachment detached. Returns how many rows the server changed: 0 when the attachment
/// had ended already (or, for a cancel, ran no statement). Raises what the attach or the
/// statement raises, a refusal included; nothing stays attached.
std::int64_t RunAttachmentAction(const TConnectionSettings& settings,
                                 const TAttachmentAction& action);

/// What the window says when an action changed nothing.
std::string NothingChangedText(const TAttachmentAction& action);

} // namespace vantrel

// The two actions on an attachment: the statement for each and the attachment that runs it.
#include "collector/AttachmentAction.h"

#include "collector/ServerCollector.h"
#include "database/ChangeStatement.h"
#include "database/IBDatabase.h"

#include <vector>

namespace vantrel {

const char EndAttachmentStatement[] = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?";
// Only what runs or waits on a cursor: cancelling an idle statement would do nothing.
const char CancelStatementStatement[] =
    "DELETE FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = ? AND MON$STATE IN (1, 2)";

std::int64_t RunAttachmentAction(const TConnectionSettings& settings,
                                 const TAttachmentAction& action) {
    TIBDatabase database;
    database.SetLoginPrompt(false);
    database.SetDatabaseName(
        DatabaseNameFor(settings.Protocol, settings.ServerName, action.DatabasePath));
    AddLoginLines(database.Params(), settings);
    database.SetConnected(true);
    const std::vector<std::int64_t> parameters = {action.AttachmentId};
    std::int64_t changed = 0;
    try {
        changed = TChangeStatement::Run(database,
                                        action.Kind == TAttachmentActionKind::EndAttachment
                                            ? EndAttachmentStatement
                                            : CancelStatementStatement,
                                        parameters);
    } catch (...) {
        // The refusal is what counts; the attachment goes without a word.
        try {
            database.DetachForced();
        } catch (...) {
        }
        throw;
    }
    database.SetConnected(false);
    return changed;
}

std::string NothingChangedText(const TAttachmentAction& action) {
    const std::string number = std::to_string(action.AttachmentId);
    return action.Kind == TAttachmentActionKind::EndAttachment
               ? "Attachment " + number + " had ended already."
               : "Attachment " + number + " was running no statement any more.";
}

} // namespace vantrel

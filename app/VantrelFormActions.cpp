// The monitor window's actions on an attachment: the context menu, the question and the report.
#include "app/VantrelForm.h"

#include "app/ErrorBox.h"
#include "app/PlainText.h"
#include "model/SnapshotTree.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>

#include <optional>
#include <utility>

namespace vantrel {

namespace {

// What the window says of a confirmed action it never sent.
QString NotSentText(const TAttachmentAction& action) {
    const QString number = QString::number(action.AttachmentId);
    return action.Kind == TAttachmentActionKind::EndAttachment
               ? QStringLiteral("Attachment %1 was not ended: the refresh it waited for failed.")
                     .arg(number)
               : QStringLiteral("The statement of attachment %1 was not cancelled: the refresh "
                                "it waited for failed.")
                     .arg(number);
}

} // namespace

bool TVantrelFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ClientArea && event->type() == QEvent::Resize) {
        Anchor();
        return QMainWindow::eventFilter(watched, event);
    }
    // Only these two events ask anything of the tree: the filter also sees the ones its
    // destruction sends, when the tree is no scroll area any more.
    if ((event->type() != QEvent::ContextMenu && event->type() != QEvent::KeyPress) ||
        TreeView == nullptr || (watched != TreeView && watched != TreeView->viewport()))
        return QMainWindow::eventFilter(watched, event);
    // Not every platform turns the menu key into a context menu event; where one does, the
    // second menu is not opened.
    if (event->type() == QEvent::KeyPress && watched == TreeView &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Menu) {
        if (QTreeWidgetItem* item = TreeView->currentItem())
            Guarded([&] {
                ShowAttachmentMenu(item, TreeView->viewport()->mapToGlobal(
                                             TreeView->visualItemRect(item).center()));
            });
        return true;
    }
    if (event->type() != QEvent::ContextMenu)
        return QMainWindow::eventFilter(watched, event);
    auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    // The menu key acts on the current node, the mouse on the node under it.
    QTreeWidgetItem* item = menuEvent->reason() == QContextMenuEvent::Keyboard
                                ? TreeView->currentItem()
                                : TreeView->itemAt(TreeView->viewport()->mapFrom(
                                      static_cast<QWidget*>(watched), menuEvent->pos()));
    QPoint at = menuEvent->globalPos();
    if (menuEvent->reason() == QContextMenuEvent::Keyboard && item != nullptr)
        at = TreeView->viewport()->mapToGlobal(TreeView->visualItemRect(item).center());
    Guarded([&] { ShowAttachmentMenu(item, at); });
    return true;
}

void TVantrelFrm::ShowAttachmentMenu(QTreeWidgetItem* item, const QPoint& globalPos) {
    // A user node's menu; the actions work only on an attachment read in detail, never on the
    // monitor's own, and only on a connection that answers. Elsewhere they are shown disabled,
    // with the reason, so a user learns that they exist.
    if (item == nullptr)
        return;
    // A second request for the same node (the menu key, then the platform's own menu event)
    // keeps the menu open; one for another node closes it first, as a click beside it does.
    if (TreeMenu != nullptr && TreeMenu->isVisible()) {
        if (TreeMenu->property("node").toStringList() == TreeNodeKey(item))
            return;
        TreeMenu->close();
    }
    const int kind = item->data(0, ImageIndexRole).toInt();
    if (kind != TreePicture::User && kind != TreePicture::UserWarning)
        return;
    const QVariant index = item->data(0, AttachmentRole);
    const bool read = index.isValid() && index.toULongLong() < NodeAttachments.size();
    QString reason;
    if (!DetailsItem->isChecked())
        reason = QStringLiteral("View > Details shows each attachment and enables these actions.");
    else if (!read && item->parent() == AttachedUsersNode)
        reason = QStringLiteral("A name here can stand for several attachments: the actions are "
                                "on each attachment under its database.");
    else if (!read)
        reason = QStringLiteral("This database's attachments were not read in detail in the "
                                "last cycle; its tooltip says why, or the next cycle reads them.");
    else if (NodeAttachments[index.toULongLong()].Own)
        reason = QStringLiteral("This is the monitor's own attachment, which it does not act on.");
    else if (State.Phase() != TPhase::Polling && State.Phase() != TPhase::Paused)
        return;
    // A copy: the tree may be rebuilt while the question is open.
    const std::optional<TAttachmentRef> attachment =
        read ? std::optional<TAttachmentRef>(NodeAttachments[index.toULongLong()]) : std::nullopt;

    auto* menu = new QMenu(TreeView);
    menu->setObjectName(reason.isEmpty() ? QStringLiteral("AttachmentMenu")
                                         : QStringLiteral("AttachmentHintMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    QAction* end = menu->addAction(QStringLiteral("End Attachment..."));
    end->setObjectName(QStringLiteral("EndAttachmentItem"));
    QAction* cancel = menu->addAction(QStringLiteral("Cancel Statement..."));
    cancel->setObjectName(QStringLiteral("CancelStatementItem"));
    if (!reason.isEmpty()) {
        for (QAction* action : {end, cancel}) {
            action->setEnabled(false);
            action->setToolTip(reason);
            action->setStatusTip(reason);
        }
    } else {
        connect(end, &QAction::triggered, this, [this, attachment] {
            Guarded([&] { ConfirmAction(TAttachmentActionKind::EndAttachment, *attachment); });
        });
        connect(cancel, &QAction::triggered, this, [this, attachment] {
            Guarded([&] { ConfirmAction(TAttachmentActionKind::CancelStatement, *attachment); });
        });
    }
    // The tree waits for the menu: a cycle's result that comes meanwhile is shown after it.
    connect(menu, &QMenu::aboutToHide, this, [this] { TreeMenuClosed(); });
    menu->setProperty("node", TreeNodeKey(item));
    TreeMenu = menu;
    menu->popup(globalPos);
}

void TVantrelFrm::ConfirmAction(TAttachmentActionKind kind, const TAttachmentRef& attachment) {
    // One box at a time; nothing is done without a yes.
    // The names in it are the server's: marked, so none can reverse or hide what is asked.
    if (ErrorBoxOpen() || !AskQuestion(QString::fromLatin1(ApplicationTitle),
                                       MarkInvisibleFormatting(QString::fromStdString(
                                           ActionQuestion(kind, attachment)))))
        return;
    TAttachmentAction action;
    action.Kind = kind;
    action.DatabasePath = attachment.DatabasePath;
    action.AttachmentId = attachment.Id;
    ActionUsers[{action.DatabasePath, action.AttachmentId}] = attachment.User;
    // Behind any confirmed earlier: each is done once, in the order asked for.
    WaitingActions.push_back(std::move(action));
    TryStartAction();
}

void TVantrelFrm::TryStartAction() {
    if (WaitingActions.empty())
        return;
    TEvent act;
    act.Kind = TEventKind::Act;
    act.Now = QDateTime::currentDateTime();
    act.ErrorBoxOpen = ErrorBoxOpen();
    Dispatch(act);
}

void TVantrelFrm::NoteActionDone(const TWorkResult& result) {
    // A refusal, or nothing changed, is the box's; the status line says only what was done.
    ActionReport.clear();
    if (!result.Action || result.ActionFailure || result.ActionChanged == 0)
        return;
    const TAttachmentAction& action = *result.Action;
    const auto user = ActionUsers.find({action.DatabasePath, action.AttachmentId});
    const QString number = QString::number(action.AttachmentId);
    if (action.Kind == TAttachmentActionKind::EndAttachment) {
        ActionReport =
            user != ActionUsers.end()
                ? QStringLiteral("Attachment %1 of %2 ended.")
                      .arg(number, MarkInvisibleFormatting(QString::fromStdString(user->second)))
                : QStringLiteral("Attachment %1 ended.").arg(number);
    } else {
        ActionReport = QStringLiteral("The statement of attachment %1 was cancelled.").arg(number);
    }
    if (user != ActionUsers.end())
        ActionUsers.erase(user);
}

std::optional<QString> TVantrelFrm::ActionWord(const TWorkResult& result) {
    if (!result.Action)
        return std::nullopt;
    if (result.ActionFailure)
        return ExceptionMessage(result.ActionFailure); // a refusal in the server's own words
    if (result.ActionChanged == 0)
        return QString::fromStdString(NothingChangedText(*result.Action));
    return std::nullopt;
}

void TVantrelFrm::SettleWaitingActions(const TEvent& event, TStepOutcome& outcome) {
    if (WaitingActions.empty())
        return;
    const bool answers = State.Phase() == TPhase::Polling || State.Phase() == TPhase::Paused;
    switch (event.Kind) {
    case TEventKind::CycleDone:
        if (!event.Failed) {
            outcome.ActionsTurn = true;
            return;
        }
        break;
    case TEventKind::CallBoundPassed:
        // A left connection's detach held nothing back.
        if (event.ForDetach)
            return;
        break;
    case TEventKind::WorkerNotStarted:
        break;
    case TEventKind::Act:
        // Started, or kept until the cycle out (or the box) is done; a connection that no
        // longer answers keeps none for a later one.
        if (answers)
            return;
        break;
    default:
        return;
    }
    // Never sent, so never done; sending it on some later cycle would surprise whoever asked.
    for (const TAttachmentAction& action : WaitingActions)
        outcome.Messages.push_back(NotSentText(action));
    WaitingActions.clear();
}

} // namespace vantrel

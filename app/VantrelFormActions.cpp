// The monitor window's actions on an attachment: the context menu, the question and the report.
#include "app/VantrelForm.h"

#include "app/ErrorBox.h"
#include "app/PlainText.h"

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
    // Only these two events ask anything of the tree: the filter also sees the ones its
    // destruction sends, when the tree is no scroll area any more.
    if ((event->type() != QEvent::ContextMenu && event->type() != QEvent::KeyPress) ||
        (watched != TreeView && watched != TreeView->viewport()))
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
    // Only a user node read in detail, never the monitor's own, and only on a connection that
    // answers.
    if (item == nullptr || !DetailsItem->isChecked() ||
        (State.Phase() != TPhase::Polling && State.Phase() != TPhase::Paused))
        return;
    const QVariant index = item->data(0, AttachmentRole);
    if (!index.isValid() || index.toULongLong() >= NodeAttachments.size())
        return;
    // A copy: the tree may be rebuilt while the menu or the question is open.
    const TAttachmentRef attachment = NodeAttachments[index.toULongLong()];
    if (attachment.Own)
        return;
    for (const QMenu* open : TreeView->findChildren<QMenu*>(QStringLiteral("AttachmentMenu")))
        if (open->isVisible())
            return;
    auto* menu = new QMenu(TreeView);
    menu->setObjectName(QStringLiteral("AttachmentMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* end = menu->addAction(QStringLiteral("End Attachment..."));
    end->setObjectName(QStringLiteral("EndAttachmentItem"));
    QAction* cancel = menu->addAction(QStringLiteral("Cancel Statement..."));
    cancel->setObjectName(QStringLiteral("CancelStatementItem"));
    connect(end, &QAction::triggered, this, [this, attachment] {
        Guarded([&] { ConfirmAction(TAttachmentActionKind::EndAttachment, attachment); });
    });
    connect(cancel, &QAction::triggered, this, [this, attachment] {
        Guarded([&] { ConfirmAction(TAttachmentActionKind::CancelStatement, attachment); });
    });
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

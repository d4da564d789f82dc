// The monitor window's actions on an attachment: the context menu, the question and the report.
#include "app/VantrelForm.h"

#include "app/ErrorBox.h"
#include "app/PlainText.h"
#include "base/Exception.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>

namespace vantrel {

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
    PendingAction = std::move(action);
    TryStartAction();
}

void TVantrelFrm::TryStartAction() {
    if (!PendingAction)
        return;
    TEvent act;
    act.Kind = TEventKind::Act;
    act.Now = QDateTime::currentDateTime();
    act.ErrorBoxOpen = ErrorBoxOpen();
    Dispatch(act);
    // Not started on a connection that no longer answers: it is not kept for a later one.
    if (State.Phase() != TPhase::Polling && State.Phase() != TPhase::Paused)
        PendingAction.reset();
}

void TVantrelFrm::ReportAction(const TWorkResult& result) {
    // Through the one error box, so it waits its turn behind a box already open.
    if (result.ActionFailure)
        std::rethrow_exception(result.ActionFailure); // a refusal in the server's own words
    if (result.ActionChanged == 0)
        throw Exception(NothingChangedText(*result.Action));
}

} // namespace vantrel

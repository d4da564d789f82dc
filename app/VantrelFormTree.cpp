// The monitor window's tree: the three roots, each cycle's snapshot, and what the user opened.
#include "app/VantrelForm.h"

#include "app/ErrorBox.h"
#include "app/Pictures.h"
#include "app/PlainText.h"
#include "base/ScopeExit.h"

#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <utility>

namespace vantrel {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Removes every child of a root; a node without children is shown collapsed.
void DeleteChildren(QTreeWidgetItem* node) {
    for (QTreeWidgetItem* child : node->takeChildren())
        delete child;
    node->setExpanded(false);
}

QStringList KeyOf(const QTreeWidgetItem* item) {
    return TreeNodeKey(item);
}

void IndexNodes(QTreeWidgetItem* item, std::map<QStringList, QTreeWidgetItem*>& index) {
    index.emplace(KeyOf(item), item);
    for (int i = 0; i < item->childCount(); ++i)
        IndexNodes(item->child(i), index);
}

void CollectExpanded(const QTreeWidgetItem* item, std::set<QStringList>& expanded) {
    if (item->isExpanded())
        expanded.insert(KeyOf(item));
    for (int i = 0; i < item->childCount(); ++i)
        CollectExpanded(item->child(i), expanded);
}

} // namespace

QStringList TreeNodeKey(const QTreeWidgetItem* item) {
    // Each step down from the top of the tree is the key its parent gave it.
    QStringList key;
    for (; item != nullptr; item = item->parent())
        key.prepend(item->data(0, NodeKeyRole).toString());
    return key;
}

QTreeWidgetItem* TVantrelFrm::AddNode(QTreeWidgetItem* parent, const QString& text, int imageIndex,
                                      int occurrence) {
    auto item = std::make_unique<QTreeWidgetItem>(QStringList{text});
    item->setIcon(0, ImageList.at(static_cast<std::size_t>(imageIndex)));
    item->setData(0, ImageIndexRole, imageIndex);
    // Among its siblings a node is its text and how many before it have that text, so a name
    // listed twice keeps its place.
    item->setData(0, NodeKeyRole, text + QChar(0x1F) + QString::number(occurrence));
    QTreeWidgetItem* const added = item.get();
    if (parent != nullptr)
        parent->addChild(item.release());
    else
        TreeView->addTopLevelItem(item.release());
    return added;
}

void TVantrelFrm::ClearTree() {
    // The connection was left: what it gathered goes with it.
    ForgetActivity();
    ClearTreeNodes();
}

void TVantrelFrm::ClearTreeNodes() {
    NodeAttachments.clear();
    DeferredTree.reset();
    ExpandedGroups.clear();
    RebuildingTree = true;
    TreeView->setUpdatesEnabled(false);
    const TScopeExit redraw([this] {
        TreeView->setUpdatesEnabled(true);
        RebuildingTree = false;
    });
    DeleteChildren(ServerPropertiesNode);
    DeleteChildren(AttachedDatabasesNode);
    DeleteChildren(AttachedUsersNode);
}

void TVantrelFrm::ShowBareRoots() {
    CycleArrived(nullptr);
    ShowBareTree();
}

void TVantrelFrm::ApplySnapshot(const TServerSnapshot& snapshot) {
    CycleArrived(&snapshot);
    ShowTree(snapshot);
}

void TVantrelFrm::ShowBareTree() {
    // Not under a menu the user has open: the tree is shown once it closes.
    if (TreeMenuOpen()) {
        DeferredTree.emplace(std::nullopt);
        return;
    }
    // A cycle that got nothing: the bare roots, two of them expanded as after every cycle.
    ClearTreeNodes();
    AttachedDatabasesNode->setExpanded(true);
    AttachedUsersNode->setExpanded(true);
}

void TVantrelFrm::ShowTree(const TServerSnapshot& snapshot) {
    if (TreeMenuOpen()) {
        DeferredTree.emplace(snapshot);
        return;
    }
    DeferredTree.reset();
    const TSnapshotTree tree = DescribeSnapshot(TreeSnapshot(snapshot), Thresholds, GapWarning);

    // What the user opened, picked and scrolled to, by the nodes' keys. The groups of Server
    // Properties are remembered apart, since the cycle closes their root.
    std::set<QStringList> expanded;
    CollectExpanded(AttachedDatabasesNode, expanded);
    CollectExpanded(AttachedUsersNode, expanded);
    const QTreeWidgetItem* current = TreeView->currentItem();
    const bool picked = current != nullptr && current->isSelected();
    const QStringList currentKey = picked ? KeyOf(current) : QStringList();
    const QTreeWidgetItem* top = TreeView->itemAt(0, 0);
    const QStringList topKey = top != nullptr ? KeyOf(top) : QStringList();
    const int vertical = TreeView->verticalScrollBar()->value();
    const int horizontal = TreeView->horizontalScrollBar()->value();

    RebuildingTree = true;
    TreeView->setUpdatesEnabled(false);
    DeleteChildren(ServerPropertiesNode);
    DeleteChildren(AttachedDatabasesNode);
    DeleteChildren(AttachedUsersNode);
    NodeAttachments.clear();
    // The two roots are expanded and the tree redrawn, also when building it fails.
    const TScopeExit expand([this] {
        AttachedDatabasesNode->setExpanded(true);
        AttachedUsersNode->setExpanded(true);
        TreeView->setUpdatesEnabled(true);
        RebuildingTree = false;
    });
    AddNodes(ServerPropertiesNode, tree.ServerProperties.Children);
    AddNodes(AttachedDatabasesNode, tree.AttachedDatabases.Children);
    AddNodes(AttachedUsersNode, tree.AttachedUsers.Children);

    // A group that went away is forgotten.
    std::set<QString> groups;
    for (int i = 0; i < ServerPropertiesNode->childCount(); ++i)
        if (ExpandedGroups.count(ServerPropertiesNode->child(i)->text(0)) != 0)
            groups.insert(ServerPropertiesNode->child(i)->text(0));
    ExpandedGroups = std::move(groups);

    std::map<QStringList, QTreeWidgetItem*> nodes;
    for (QTreeWidgetItem* root : {AttachedDatabasesNode, AttachedUsersNode})
        IndexNodes(root, nodes);
    IndexNodes(ServerPropertiesNode, nodes);
    for (const QStringList& key : expanded)
        if (const auto found = nodes.find(key); found != nodes.end())
            found->second->setExpanded(true);
    AttachedDatabasesNode->setExpanded(true);
    AttachedUsersNode->setExpanded(true);
    // The node picked stays picked; one that went away leaves no selection on another. Picking
    // it again neither scrolls nor opens what the user closed above it.
    const bool autoScroll = TreeView->hasAutoScroll();
    TreeView->setAutoScroll(false);
    const auto again = picked ? nodes.find(currentKey) : nodes.end();
    if (again != nodes.end()) {
        TreeView->setCurrentItem(again->second);
    } else {
        TreeView->setCurrentItem(nullptr);
        TreeView->clearSelection();
    }
    TreeView->setAutoScroll(autoScroll);
    // The same node at the top of the view, or the same distance scrolled when it went away.
    TreeView->doItemsLayout();
    const auto topAgain = nodes.find(topKey);
    if (topAgain != nodes.end())
        TreeView->scrollToItem(topAgain->second, QAbstractItemView::PositionAtTop);
    else
        TreeView->verticalScrollBar()->setValue(vertical);
    TreeView->horizontalScrollBar()->setValue(horizontal);
}

void TVantrelFrm::AddNodes(QTreeWidgetItem* parent, const std::vector<TTreeNode>& nodes) {
    std::map<QString, int> seen;
    for (const TTreeNode& node : nodes) {
        const QString text = Text(node.Text);
        QTreeWidgetItem* item =
            AddNode(parent, text, node.Picture, node.Attachment ? 0 : seen[text]++);
        if (!node.ToolTip.empty())
            item->setToolTip(0, PlainToolTip(Text(node.ToolTip)));
        if (node.Attachment) {
            item->setData(0, AttachmentRole, static_cast<qulonglong>(NodeAttachments.size()));
            // An attachment read in detail is itself, whatever its user's name.
            item->setData(0, NodeKeyRole,
                          QStringLiteral("attachment") + QChar(0x1F) +
                              QString::number(node.Attachment->Id));
            // The monitor's own look apart; the node keeps the user's kind.
            if (node.Attachment->Own && node.Picture == TreePicture::User)
                item->setIcon(0, OwnPicture);
            NodeAttachments.push_back(*node.Attachment);
        }
        AddNodes(item, node.Children);
    }
}

void TVantrelFrm::TreeNodeExpanded(QTreeWidgetItem* item, bool expanded) {
    // Only what the user does is remembered, not the rebuilds of the cycles.
    if (RebuildingTree)
        return;
    if (item->parent() == ServerPropertiesNode) {
        if (expanded)
            ExpandedGroups.insert(item->text(0));
        else
            ExpandedGroups.erase(item->text(0));
        return;
    }
    if (item != ServerPropertiesNode || !expanded)
        return;
    // Opened again: the groups the user had opened open with it.
    RebuildingTree = true;
    const TScopeExit done([this] { RebuildingTree = false; });
    for (int i = 0; i < ServerPropertiesNode->childCount(); ++i) {
        QTreeWidgetItem* group = ServerPropertiesNode->child(i);
        if (ExpandedGroups.count(group->text(0)) != 0)
            group->setExpanded(true);
    }
}

bool TVantrelFrm::TreeMenuOpen() const {
    // A menu whose items are all disabled acts on nothing, so the tree need not wait for it.
    return TreeMenu != nullptr && TreeMenu->isVisible() &&
           TreeMenu->objectName() == QStringLiteral("AttachmentMenu");
}

void TVantrelFrm::TreeMenuClosed() {
    // After the menu's own action, which holds a copy of what it acts on.
    QTimer::singleShot(0, this, [this] {
        Guarded([this] {
            if (!DeferredTree || TreeMenuOpen())
                return;
            const std::optional<TServerSnapshot> snapshot = std::move(*DeferredTree);
            DeferredTree.reset();
            if (snapshot)
                ShowTree(*snapshot);
            else
                ShowBareTree();
        });
    });
}

} // namespace vantrel

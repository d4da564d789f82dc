// The monitor window's tree: the three roots and the filling of each cycle's snapshot.
#include "app/VantrelForm.h"

#include "app/Pictures.h"
#include "app/PlainText.h"
#include "base/ScopeExit.h"

#include <QTreeWidget>

#include <memory>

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

} // namespace

QTreeWidgetItem* TVantrelFrm::AddNode(QTreeWidgetItem* parent, const QString& text,
                                      int imageIndex) {
    auto item = std::make_unique<QTreeWidgetItem>(QStringList{text});
    item->setIcon(0, ImageList.at(static_cast<std::size_t>(imageIndex)));
    item->setData(0, ImageIndexRole, imageIndex);
    QTreeWidgetItem* const added = item.get();
    if (parent != nullptr)
        parent->addChild(item.release());
    else
        TreeView->addTopLevelItem(item.release());
    return added;
}

void TVantrelFrm::ClearTree() {
    NodeAttachments.clear();
    TreeView->setUpdatesEnabled(false);
    const TScopeExit redraw([this] { TreeView->setUpdatesEnabled(true); });
    DeleteChildren(ServerPropertiesNode);
    DeleteChildren(AttachedDatabasesNode);
    DeleteChildren(AttachedUsersNode);
}

void TVantrelFrm::ShowBareRoots() {
    // A cycle that got nothing: the bare roots, two of them expanded as after every cycle.
    ClearTree();
    AttachedDatabasesNode->setExpanded(true);
    AttachedUsersNode->setExpanded(true);
}

void TVantrelFrm::ApplySnapshot(const TServerSnapshot& snapshot) {
    const TSnapshotTree tree = DescribeSnapshot(snapshot, Thresholds, GapWarning);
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
    });
    AddNodes(ServerPropertiesNode, tree.ServerProperties.Children);
    AddNodes(AttachedDatabasesNode, tree.AttachedDatabases.Children);
    AddNodes(AttachedUsersNode, tree.AttachedUsers.Children);
}

void TVantrelFrm::AddNodes(QTreeWidgetItem* parent, const std::vector<TTreeNode>& nodes) {
    for (const TTreeNode& node : nodes) {
        QTreeWidgetItem* item = AddNode(parent, Text(node.Text), node.Picture);
        if (!node.ToolTip.empty())
            item->setToolTip(0, PlainToolTip(Text(node.ToolTip)));
        if (node.Attachment) {
            item->setData(0, AttachmentRole, static_cast<qulonglong>(NodeAttachments.size()));
            NodeAttachments.push_back(*node.Attachment);
        }
        AddNodes(item, node.Children);
    }
}

} // namespace vantrel

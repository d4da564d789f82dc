// Writing the window's tree of one snapshot as indented, escaped lines.
#include "headless/TextReport.h"

#include "base/TextEscape.h"
#include "model/SnapshotTree.h"

namespace vantrel {

namespace {

// Turns one snapshot into indented text by walking three trees depth first. TextReport gets the
// trees from DescribeSnapshot and starts each root at depth 0; PrintNode appends to one shared
// string a node's text, then its notes and text lines one level deeper, then its children. Each
// piece is escaped before its line feed is added, so line breaks come only from here.
void PrintNode(std::string& out, const TTreeNode& node, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += TextEscaped(node.Text);
    out += '\n';
    for (const std::string& note : node.Notes) {
        out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
        out += TextEscaped(note);
        out += '\n';
    }
    for (const std::string& line : node.TextLines) {
        out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
        out += TextEscaped(line);
        out += '\n';
    }
    for (const TTreeNode& child : node.Children)
        PrintNode(out, child, depth + 1);
}

} // namespace

std::string TextReport(const TServerSnapshot& snapshot, std::int64_t gapWarning) {
    const TSnapshotTree tree = DescribeSnapshot(snapshot, {}, gapWarning);
    std::string out;
    for (const TTreeNode* root :
         {&tree.ServerProperties, &tree.AttachedDatabases, &tree.AttachedUsers})
        PrintNode(out, *root, 0);
    return out;
}

} // namespace vantrel

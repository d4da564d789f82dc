// The attachments table's model: one row per attachment of every database, updated in place.
#pragma once

#include "collector/ConnectionSettings.h"
#include "collector/ServerCollector.h"
#include "model/SnapshotTree.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

/// The table's columns, in their order.
enum class TAttachmentColumn : int {
    Database,
    Id,
    User,
    Address,
    Process,
    Since,
    State,
    Statement,
    StatementAge,
    TransactionAge,
    ReadsPerSecond,
    FetchesPerSecond,
    WritesPerSecond,
    SeqReadsPerSecond,
    IdxReadsPerSecond,
    ChangesPerSecond,
    LockWaits,
    Memory,
    // The totals since the attachment began, hidden at start.
    Reads,
    Fetches,
    Writes,
    SeqReads,
    IdxReads,
    Inserts,
    Updates,
    Deletes,
};
inline constexpr int AttachmentColumnCount = 26;

/// The column's header text.
const char* AttachmentColumnName(TAttachmentColumn column);
/// The totals since the attachment began are hidden until the header's menu shows them.
bool AttachmentColumnHiddenAtStart(TAttachmentColumn column);

/// One row: an attachment as the last cycle that read its database described it.
struct TAttachmentRow {
    std::string DatabasePath;
    TAttachmentDetail Attachment;
    /// The database's line naming this attachment as the holder of its oldest active
    /// transaction; empty when it holds none.
    std::string HolderLine;
    /// Each cell's text and raw value, worked out once per update.
    std::vector<QString> Texts;
    std::vector<QVariant> Values;
    QString ToolTip;
    bool Warned = false;
};

/// Every attachment of every database read in detail, one row each, keyed by database and
/// attachment id. Update changes rows in place, removes the ones gone and appends the new ones,
/// so views keep their selection and scroll position; the model is never reset.
///
/// Each cell's Qt::UserRole is its raw value (a number, an age in seconds, a time in seconds
/// since the server's epoch, or the text), which sorting uses; absent figures have none.
class TAttachmentsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TAttachmentsModel(TWarningThresholds thresholds, QObject* parent = nullptr);

    /// The rows of every database `snapshot` read in detail; a database read without them (or
    /// not at all) keeps no rows.
    void Update(const TServerSnapshot& snapshot);
    /// No rows (Disconnect).
    void Clear();

    /// The row's attachment; nullptr outside the rows.
    const TAttachmentRow* RowAt(int row) const;
    /// The row of attachment `id` of `database`, or -1.
    int RowOf(const std::string& database, std::int64_t id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void Describe(TAttachmentRow& row) const;
    void Reindex();

    TWarningThresholds FThresholds;
    std::vector<TAttachmentRow> FRows;
    std::map<std::pair<std::string, std::int64_t>, int> FIndex;
    QIcon FUser;
    QIcon FWarned;
    QIcon FOwn;
};

/// Sorting by the raw values (numbers as numbers, absent ones first) and the filter box and the
/// active-only check over a TAttachmentsModel.
class TAttachmentsFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TAttachmentsFilter(QObject* parent = nullptr);
    /// Rows whose database, user, address, process or statement holds `text`, in any case.
    void SetText(const QString& text);
    /// Only the attachments running a request.
    void SetActiveOnly(bool activeOnly);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString FText;
    bool FActiveOnly = false;
};

/// The selected rows as tab-separated text: a header line of the shown columns' names, then a
/// line per row in the view's order; tabs and line breaks inside a cell become spaces.
QString RowsAsText(const QAbstractItemModel& model, const std::vector<int>& rows,
                   const std::vector<int>& columns);

} // namespace vantrel

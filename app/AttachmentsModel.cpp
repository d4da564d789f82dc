// The attachments table's model: cells, raw values for sorting, the filter and the copied text.
#include "app/AttachmentsModel.h"

#include "app/Pictures.h"
#include "app/PlainText.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>
#include <array>
#include <optional>

namespace vantrel {

namespace {

// Turns server snapshots into table rows and serves them to Qt views, with a proxy that sorts and
// filters them and a function that copies them as text. Update builds fresh rows, has Describe
// work out each cell's text and raw value, then merges them into FRows by database path and
// attachment id. After that, data() only looks things up, so painting and sorting format no cells
// again. The proxy compares the raw values but reads whole rows through RowAt for filtering and
// ties. Changes to FRows end with Reindex, because RowOf answers from FIndex.
constexpr std::array<const char*, AttachmentColumnCount> columnNames = {
    "Database", "Id",          "User",          "Address",         "Process",    "Since",
    "State",    "Statement",   "Statement Age", "Transaction Age", "Reads/s",    "Fetches/s",
    "Writes/s", "Seq Reads/s", "Idx Reads/s",   "Changes/s",       "Lock Waits", "Memory",
    "Reads",    "Fetches",     "Writes",        "Seq Reads",       "Idx Reads",  "Inserts",
    "Updates",  "Deletes"};

// A warned row's background: the pale yellow of the warning sign.
const QColor warnedBackground(255, 244, 196);

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// A rate with one decimal and a point in every locale; nothing when absent.
void Rate(QString& text, QVariant& value, const std::optional<double>& rate) {
    // Returning early leaves the caller's empty text and invalid QVariant, which CompareValues
    // sorts before every figure.
    if (!rate)
        return;
    text = QString::number(*rate, 'f', 1);
    // The value keeps full precision: 1.24 and 1.21 both show as 1.2 but still sort apart.
    value = *rate;
}

void Total(QString& text, QVariant& value, const std::optional<std::int64_t>& total) {
    if (!total)
        return;
    text = QString::number(*total);
    // The cast gives the QVariant the LongLong type, which CompareValues looks for to compare
    // whole numbers exactly instead of as doubles.
    value = static_cast<qlonglong>(*total);
}

void Age(QString& text, QVariant& value, std::int64_t seconds) {
    text = Text(DurationText(seconds));
    value = static_cast<qlonglong>(seconds);
}

void Words(QString& text, QVariant& value, const QString& words) {
    text = words;
    value = words;
}

// The statement's first line, without the spaces around it.
QString FirstLine(const std::string& statement) {
    // Without a line break the search gives npos and substr keeps the whole text; "select
    // 1\r\nfrom t" gives "select 1".
    const std::size_t end = statement.find_first_of("\r\n");
    return Text(statement.substr(0, end)).trimmed();
}

} // namespace

// Names are found by the enum's number, so columnNames must follow the enum's order; at() throws
// for a number outside the table.
const char* AttachmentColumnName(TAttachmentColumn column) {
    return columnNames.at(static_cast<std::size_t>(column));
}

// Relies on the enum's order: Reads and everything after it start hidden, so a column meant to be
// visible at once belongs before Reads.
bool AttachmentColumnHiddenAtStart(TAttachmentColumn column) {
    return static_cast<int>(column) >= static_cast<int>(TAttachmentColumn::Reads);
}

// The icons are made once here and shared by all rows. QPixmap needs a running QGuiApplication, so
// the model can't be built before one exists. The thresholds stay fixed for the model's life.
TAttachmentsModel::TAttachmentsModel(TWarningThresholds thresholds, QObject* parent)
    : QAbstractTableModel(parent), FThresholds(thresholds) {
    const auto icon = [](const QImage& image) { return QIcon(QPixmap::fromImage(image)); };
    FUser = icon(DrawTreePicture(TreePicture::User));
    FWarned = icon(DrawTreePicture(TreePicture::UserWarning));
    FOwn = OwnAttachmentIcon();
}

void TAttachmentsModel::Describe(TAttachmentRow& row) const {
    const TAttachmentDetail& a = row.Attachment;
    const TAttachmentCounters& totals = a.Counters;
    const TAttachmentRates& rates = a.Rates;
    // Both lists start blank at full size, so a cell that no step below fills stays empty and has
    // no raw value.
    row.Texts.assign(AttachmentColumnCount, QString());
    row.Values.assign(AttachmentColumnCount, QVariant());
    // The pair holds references, so assigning to the unpacked text and value writes straight into
    // the row, even though the pair itself is a copy.
    const auto cell = [&](TAttachmentColumn column) -> std::pair<QString&, QVariant&> {
        const auto at = static_cast<std::size_t>(column);
        return {row.Texts[at], row.Values[at]};
    };
    using C = TAttachmentColumn;
    {
        auto [text, value] = cell(C::Database);
        Words(text, value, Text(row.DatabasePath));
    }
    {
        auto [text, value] = cell(C::Id);
        Total(text, value, a.Id);
    }
    {
        auto [text, value] = cell(C::User);
        Words(text, value, Text(a.User));
    }
    {
        auto [text, value] = cell(C::Address);
        Words(text, value, a.Address.empty() ? QStringLiteral("local") : Text(a.Address));
    }
    {
        auto [text, value] = cell(C::Process);
        QString process = a.Process.empty() ? QStringLiteral("unknown") : Text(a.Process);
        // A zero Pid adds nothing. With Pid 4120 an empty process name reads "unknown (4120)".
        if (a.Pid != 0)
            process += QStringLiteral(" (%1)").arg(a.Pid);
        Words(text, value, process);
    }
    {
        auto [text, value] = cell(C::Since);
        text = Text(TimeOfDay(a.Since));
        // The cell shows only a time of day, so the value includes the days to sort correctly
        // across midnight. Days 2 and Fraction 36000000 give 172800 + 3600 = 176400 seconds. Days
        // is widened first so the product can't overflow 32 bits.
        value =
            static_cast<qlonglong>(std::int64_t{a.Since.Days} * 86400 + a.Since.Fraction / 10000);
    }
    {
        auto [text, value] = cell(C::State);
        Words(text, value, a.Active ? QStringLiteral("active") : QStringLiteral("idle"));
    }
    // An idle attachment without a statement leaves both the text and the age cell blank, so it
    // sorts first in either column.
    if (a.Statement) {
        {
            auto [text, value] = cell(C::Statement);
            Words(text, value, FirstLine(a.Statement->Text));
        }
        auto [text, value] = cell(C::StatementAge);
        Age(text, value, a.Statement->Seconds);
    }
    if (a.OldestTransaction) {
        auto [text, value] = cell(C::TransactionAge);
        Age(text, value, a.OldestTransaction->Seconds);
    }
    const auto rate = [&](C column, const std::optional<double>& figure) {
        auto [text, value] = cell(column);
        Rate(text, value, figure);
    };
    rate(C::ReadsPerSecond, rates.PageReads);
    rate(C::FetchesPerSecond, rates.PageFetches);
    rate(C::WritesPerSecond, rates.PageWrites);
    rate(C::SeqReadsPerSecond, rates.Records.SequentialReads);
    rate(C::IdxReadsPerSecond, rates.Records.IndexedReads);
    rate(C::ChangesPerSecond, RecordChangeRate(rates.Records));
    const auto total = [&](C column, const std::optional<std::int64_t>& figure) {
        auto [text, value] = cell(column);
        Total(text, value, figure);
    };
    total(C::LockWaits, totals.Records.LockWaits);
    if (totals.MemoryUsed) {
        auto [text, value] = cell(C::Memory);
        text = Text(ByteSizeText(*totals.MemoryUsed));
        // The raw byte count is kept beside the formatted size, so sorting goes by amount and not
        // by the text.
        value = static_cast<qlonglong>(*totals.MemoryUsed);
    }
    total(C::Reads, totals.PageReads);
    total(C::Fetches, totals.PageFetches);
    total(C::Writes, totals.PageWrites);
    total(C::SeqReads, totals.Records.SequentialReads);
    total(C::IdxReads, totals.Records.IndexedReads);
    total(C::Inserts, totals.Records.Inserts);
    total(C::Updates, totals.Records.Updates);
    total(C::Deletes, totals.Records.Deletes);

    row.Warned = AttachmentWarned(a, FThresholds);
    std::string tip = AttachmentToolTip(a, FThresholds);
    if (!row.HolderLine.empty())
        tip += "\n" + row.HolderLine;
    row.ToolTip = PlainToolTip(Text(tip));
}

void TAttachmentsModel::Update(const TServerSnapshot& snapshot) {
    std::vector<TAttachmentRow> fresh;
    std::map<std::pair<std::string, std::int64_t>, std::size_t> freshIndex;
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        // A database skipped here adds no keys to freshIndex, so the removal pass below drops the
        // rows it had.
        if (!database.DetailsRead)
            continue;
        const std::string holder = OldestActiveHolderLine(database);
        for (const TAttachmentDetail& attachment : database.Attachments) {
            // An id the snapshot lists twice is shown once, as it was first listed.
            if (!freshIndex.emplace(std::make_pair(database.Path, attachment.Id), fresh.size())
                     .second)
                continue;
            TAttachmentRow& row = fresh.emplace_back();
            row.DatabasePath = database.Path;
            row.Attachment = attachment;
            // Must come before Describe, which copies HolderLine into the tooltip; data() later
            // uses a non-empty line as the sign for bold text.
            if (attachment.HoldsOldestActive)
                row.HolderLine = holder;
            Describe(row);
        }
    }

    // Rows gone leave, in runs from the end so the earlier rows keep their numbers.
    for (int last = static_cast<int>(FRows.size()) - 1; last >= 0;) {
        const auto& row = FRows[static_cast<std::size_t>(last)];
        if (freshIndex.count({row.DatabasePath, row.Attachment.Id}) != 0) {
            --last;
            continue;
        }
        // Widens the run upwards while the rows before it are gone too, so each run costs one
        // removal signal. With rows 0 to 4 and 1, 2 and 4 gone, it removes 4 to 4, then 1 to 2.
        int first = last;
        while (first > 0) {
            const auto& before = FRows[static_cast<std::size_t>(first - 1)];
            if (freshIndex.count({before.DatabasePath, before.Attachment.Id}) != 0)
                break;
            --first;
        }
        beginRemoveRows({}, first, last);
        FRows.erase(FRows.begin() + first, FRows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    // The rows that stay take their new figures in place.
    std::vector<bool> taken(fresh.size(), false);
    for (TAttachmentRow& row : FRows) {
        // The removal pass left only rows whose keys are in freshIndex, so at() finds each one.
        // The map has its own copies of the keys, so moving rows out of fresh doesn't disturb it.
        const std::size_t at = freshIndex.at({row.DatabasePath, row.Attachment.Id});
        row = std::move(fresh[at]);
        // Marks the moved-from entry, so that the pass below doesn't append it as a new row.
        taken[at] = true;
    }
    // With no rows the last index would be row -1, which is invalid. Naming no roles tells views
    // that every role may have changed.
    if (!FRows.empty())
        emit dataChanged(index(0, 0),
                         index(static_cast<int>(FRows.size()) - 1, AttachmentColumnCount - 1));
    // The new ones come last, in the snapshot's order.
    std::vector<TAttachmentRow> added;
    for (std::size_t i = 0; i < fresh.size(); ++i)
        if (!taken[i])
            added.push_back(std::move(fresh[i]));
    if (!added.empty()) {
        const int first = static_cast<int>(FRows.size());
        // The range is inclusive: with 3 rows kept and 2 added it announces 3 to 4. The rows may
        // be appended only between the begin and end calls.
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        for (TAttachmentRow& row : added)
            FRows.push_back(std::move(row));
        endInsertRows();
    }
    Reindex();
}

void TAttachmentsModel::Clear() {
    // An empty table would announce the range 0 to -1, which Qt doesn't accept.
    if (FRows.empty())
        return;
    beginRemoveRows({}, 0, static_cast<int>(FRows.size()) - 1);
    FRows.clear();
    endRemoveRows();
    Reindex();
}

// Rebuilds the whole map, since a single removal shifts the number of every row after it.
void TAttachmentsModel::Reindex() {
    FIndex.clear();
    for (std::size_t i = 0; i < FRows.size(); ++i)
        FIndex.emplace(std::make_pair(FRows[i].DatabasePath, FRows[i].Attachment.Id),
                       static_cast<int>(i));
}

// The pointer goes into FRows, so it must not be kept past the next Update or Clear.
const TAttachmentRow* TAttachmentsModel::RowAt(int row) const {
    if (row < 0 || row >= static_cast<int>(FRows.size()))
        return nullptr;
    return &FRows[static_cast<std::size_t>(row)];
}

int TAttachmentsModel::RowOf(const std::string& database, std::int64_t id) const {
    const auto found = FIndex.find({database, id});
    return found != FIndex.end() ? found->second : -1;
}

int TAttachmentsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TAttachmentsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : AttachmentColumnCount;
}

QVariant TAttachmentsModel::data(const QModelIndex& index, int role) const {
    const TAttachmentRow* row = RowAt(index.row());
    if (row == nullptr || index.column() < 0 || index.column() >= AttachmentColumnCount)
        return {};
    const auto column = static_cast<TAttachmentColumn>(index.column());
    const auto at = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return row->Texts[at];
    case Qt::UserRole:
        return row->Values[at];
    case Qt::ToolTipRole:
        // The statement's whole text over its cell, the attachment's description elsewhere.
        if (column == TAttachmentColumn::Statement && row->Attachment.Statement) {
            const TStatementDetail& statement = *row->Attachment.Statement;
            return PlainToolTip(Text(statement.Text + (statement.TextCut ? "..." : "")));
        }
        return row->ToolTip;
    case Qt::DecorationRole:
        if (column != TAttachmentColumn::Database)
            return {};
        // The warning goes first: a warned row shows the warning icon even when the attachment is
        // the program's own.
        if (row->Warned)
            return FWarned;
        return row->Attachment.Own ? FOwn : FUser;
    case Qt::BackgroundRole:
        if (row->Warned)
            return QBrush(warnedBackground);
        return {};
    case Qt::FontRole:
        // The holder of the oldest active transaction stands out.
        if (!row->HolderLine.empty()) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        // Alignment follows the raw value's type: numbers go right, while text and absent figures
        // keep the view's default.
        if (row->Values[at].typeId() == QMetaType::QString || !row->Values[at].isValid())
            return {};
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant TAttachmentsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= AttachmentColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(AttachmentColumnName(static_cast<TAttachmentColumn>(section)));
}

TAttachmentsFilter::TAttachmentsFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(Qt::UserRole);
    // Update changes rows in place, so the proxy has to sort and filter again by itself whenever
    // the source reports new data.
    setDynamicSortFilter(true);
}

void TAttachmentsFilter::SetText(const QString& text) {
    if (text == FText)
        return;
    FText = text;
    invalidateFilter();
}

void TAttachmentsFilter::SetActiveOnly(bool activeOnly) {
    if (activeOnly == FActiveOnly)
        return;
    FActiveOnly = activeOnly;
    invalidateFilter();
}

bool TAttachmentsFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // The filter works only directly over a TAttachmentsModel; with any other source model every
    // row is rejected.
    const auto* model = qobject_cast<const TAttachmentsModel*>(sourceModel());
    const TAttachmentRow* row = model != nullptr ? model->RowAt(sourceRow) : nullptr;
    if (row == nullptr)
        return false;
    if (FActiveOnly && !row->Attachment.Active)
        return false;
    if (FText.isEmpty())
        return true;
    using C = TAttachmentColumn;
    // Matches the text as shown, so typing "local" finds attachments without an address and a
    // process number finds its row.
    for (const C column : {C::Database, C::User, C::Address, C::Process})
        if (row->Texts[static_cast<std::size_t>(column)].contains(FText, Qt::CaseInsensitive))
            return true;
    // The whole statement, not only its first line.
    return row->Attachment.Statement &&
           Text(row->Attachment.Statement->Text).contains(FText, Qt::CaseInsensitive);
}

namespace {

// -1, 0 or 1 as `a` sorts before, with or after `b`: absent figures first, then numbers as
// numbers, then text in any case.
int CompareValues(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid() ? 0 : (a.isValid() ? 1 : -1);
    const bool textA = a.typeId() == QMetaType::QString;
    const bool textB = b.typeId() == QMetaType::QString;
    if (textA || textB) {
        // A text and a number in one comparison put the number first, which keeps the order
        // consistent for mixed values.
        if (textA != textB)
            return textA ? 1 : -1;
        const int order = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
        return a.toLongLong() < b.toLongLong() ? -1 : (a.toLongLong() > b.toLongLong() ? 1 : 0);
    return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
}

} // namespace

// Qt swaps the arguments for a descending sort, so absent figures then come last and ties run
// backwards too.
bool TAttachmentsFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (const int order = CompareValues(left.data(Qt::UserRole), right.data(Qt::UserRole)))
        return order < 0;
    // Equal values keep the attachments in their database's order of ids.
    const auto* model = qobject_cast<const TAttachmentsModel*>(sourceModel());
    const TAttachmentRow* a = model != nullptr ? model->RowAt(left.row()) : nullptr;
    const TAttachmentRow* b = model != nullptr ? model->RowAt(right.row()) : nullptr;
    if (a == nullptr || b == nullptr)
        return false;
    // Two idle rows with equal values are ordered by path and then by id, 7 before 12, so they
    // don't change places between refreshes.
    if (a->DatabasePath != b->DatabasePath)
        return a->DatabasePath < b->DatabasePath;
    return a->Attachment.Id < b->Attachment.Id;
}

// Row and column numbers are those of the model passed in, so a proxy's rows come out in its
// sorted order. Columns Id and User with one row give "Id\tUser\n7\tANNA\n"; no rows give the
// header line alone.
QString RowsAsText(const QAbstractItemModel& model, const std::vector<int>& rows,
                   const std::vector<int>& columns) {
    // Takes its text by value and replaces characters one for one, so "\r\n" becomes two spaces. A
    // tab or line break left in a cell would split it when pasted.
    const auto clean = [](QString text) {
        for (QChar& c : text)
            if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                c = QLatin1Char(' ');
        return text;
    };
    QStringList lines;
    QStringList header;
    for (const int column : columns)
        header << clean(model.headerData(column, Qt::Horizontal).toString());
    lines << header.join(QLatin1Char('\t'));
    for (const int row : rows) {
        QStringList cells;
        for (const int column : columns)
            cells << clean(model.index(row, column).data().toString());
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace vantrel

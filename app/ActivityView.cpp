// The activity view: the graphs drawn from the history, the attachments table and its actions.
#include "app/ActivityView.h"

#include "app/ErrorBox.h"
#include "app/PlainText.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vantrel {

namespace {

// The graphs of the view, in their order, each with the object name a test finds it by.
struct TChartKind {
    THistoryFigure Figure;
    const char* Name;
};
// The order is also the layout: the view's constructor puts entry i at row i / 2 and column i % 2,
// so the seventh entry (i = 6) stands alone at the left of the fourth row.
constexpr std::array<TChartKind, 7> chartKinds = {{
    {THistoryFigure::Attachments, "AttachmentsChart"},
    {THistoryFigure::TransactionsPerSecond, "TransactionsChart"},
    {THistoryFigure::TransactionGap, "GapChart"},
    {THistoryFigure::PageReadsPerSecond, "PageReadsChart"},
    {THistoryFigure::PageWritesPerSecond, "PageWritesChart"},
    {THistoryFigure::PageFetchesPerSecond, "PageFetchesChart"},
    {THistoryFigure::MemoryUsed, "MemoryChart"},
}};

// Colours the lines take in turn, one per database, clear apart on white.
const std::array<QColor, 10> lineColours = {
    QColor(31, 119, 180),  QColor(214, 39, 40),  QColor(44, 160, 44), QColor(148, 103, 189),
    QColor(255, 127, 14),  QColor(23, 190, 207), QColor(140, 86, 75), QColor(227, 119, 194),
    QColor(127, 127, 127), QColor(188, 189, 34)};

constexpr double mebibyte = 1024.0 * 1024.0;

// The shortest stretch of time a graph spans.
constexpr std::int64_t minimumSpanMs = 30'000;

// Figures that count whole things are shown without decimals.
bool Whole(THistoryFigure figure) {
    // The answer decides both the label format of the value axis and the rounding in the hover
    // text, so the two agree. A figure not listed here is shown with a decimal.
    switch (figure) {
    case THistoryFigure::Attachments:
    case THistoryFigure::ActiveAttachments:
    case THistoryFigure::TransactionGap:
    case THistoryFigure::OldestActive:
    case THistoryFigure::ActiveStatements:
        return true;
    default:
        return false;
    }
}

// Taken by the line's position in the list of databases, which the graphs and the legend both
// pass, so a swatch matches its line. Past the tenth line the colours repeat: position 10 has the
// colour of position 0.
QColor LineColour(std::size_t line) {
    return lineColours[line % lineColours.size()];
}

// The empty database name stands for the server's sum, as Redraw passes it for the choice "Server
// total".
QString LineName(const std::string& database) {
    return database.empty() ? QStringLiteral("Server") : QString::fromStdString(database);
}

} // namespace

std::int64_t RangeMs(TActivityRange range) {
    switch (range) {
    case TActivityRange::TenMinutes:
        return std::int64_t{10} * 60 * 1000;
    case TActivityRange::OneHour:
        return std::int64_t{60} * 60 * 1000;
    case TActivityRange::OneDay:
        return std::int64_t{24} * 60 * 60 * 1000;
    }
    // Reached only for a value outside the enumeration, as a cast of a combo box index could give.
    // With a range of zero Draw still spans its shortest stretch.
    return 0;
}

// Works in two steps: a binary search finds the first cycle at or after `fromMs`, then the points
// from there on are thinned to one per stretch. Taking the largest value of a stretch rather than
// an average keeps short peaks visible however long the range is.
TDrawnLine DrawLine(const TActivityHistory& history, const std::string& database,
                    THistoryFigure figure, std::int64_t fromMs, double scale) {
    TDrawnLine line;
    line.Database = database;
    // The first cycle of the range, by the cycles' times, which only grow.
    std::uint64_t low = history.FirstCycle();
    // The search runs over the half-open span from `low` to `high`. If every cycle is older than
    // `fromMs`, `low` ends at EndCycle. A cycle without a time counts as time 0, so for a positive
    // `fromMs` the search moves on past it.
    std::uint64_t high = history.EndCycle();
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (history.CycleTime(middle).value_or(0) < fromMs)
            low = middle + 1;
        else
            high = middle;
    }
    // The division rounds up, so the number of stretches stays within the limit: 720 points give
    // stretches of 1, 721 give stretches of 2 and thus 361 drawn points, 8640 give stretches of
    // 12. Rounding down would let 1439 points through unthinned.
    const std::vector<THistoryPoint> points = history.Line(database, figure, low);
    const std::size_t stretch =
        std::max<std::size_t>(1, (points.size() + MostPointsPerLine - 1) / MostPointsPerLine);
    // Tells whether the last run can be continued. It starts false, so the first value creates a
    // run before `back()` is used on the list.
    bool open = false;
    for (std::size_t first = 0; first < points.size(); first += stretch) {
        const std::size_t end = std::min(points.size(), first + stretch);
        std::optional<THistoryPoint> largest;
        bool broken = false;
        for (std::size_t i = first; i < end; ++i) {
            const THistoryPoint& point = points[i];
            // A missing value or a point that starts a line, anywhere in the stretch, breaks the
            // line before this stretch's point. With a stretch of 3 holding 5, nothing, 7, the one
            // point drawn is 7 and it begins a new run.
            broken = broken || !point.Value || point.StartsLine;
            // The strict comparison keeps the earliest of equal values. The point keeps its own
            // time, not the start of its stretch, so the hover text tells when the peak was.
            if (point.Value && (!largest || *point.Value > *largest->Value))
                largest = point;
        }
        // A stretch without a value draws no point and closes the run, so the next value begins a
        // new one instead of being joined across the gap.
        if (!largest) {
            open = false;
            continue;
        }
        if (!open || broken)
            line.Runs.emplace_back();
        line.Runs.back().emplace_back(static_cast<qreal>(largest->TimeMs), *largest->Value * scale);
        open = true;
    }
    return line;
}

// The view takes the chart it is made with; one set later would leave the view's first behind.
TActivityChart::TActivityChart(THistoryFigure figure, QWidget* parent)
    : QChartView(new QChart(), parent), FFigure(figure) {
    setRenderHint(QPainter::Antialiasing, true);
    setMouseTracking(true);
    setMinimumHeight(170);
    QChart* chart = this->chart();
    chart->setTitle(QString::fromLatin1(HistoryFigureName(figure)));
    chart->setAnimationOptions(QChart::NoAnimation);
    // The view's one legend names the lines: a path on every graph would leave no room.
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    QFont small = chart->titleFont();
    // A font sized in pixels reports a point size of -1; the lower bound keeps the size given here
    // positive and readable in that case too.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
    // Scale and unit belong together: memory comes in bytes and is drawn in MiB, so 5,242,880
    // becomes 5. DrawLine applies the scale, which means the axis, the stored lines and the hover
    // text all work with scaled values.
    FScale = figure == THistoryFigure::MemoryUsed ? 1.0 / mebibyte : 1.0;
    FUnit = figure == THistoryFigure::MemoryUsed ? QStringLiteral("MiB")
                                                 : QString::fromLatin1(HistoryFigureUnit(figure));
    FTime = new QDateTimeAxis(chart);
    FTime->setFormat(QStringLiteral("HH:mm"));
    FTime->setTickCount(4);
    FTime->setLabelsFont(small);
    chart->addAxis(FTime, Qt::AlignBottom);
    FValue = new QValueAxis(chart);
    FValue->setTitleText(FUnit);
    FValue->setTitleFont(small);
    FValue->setLabelsFont(small);
    FValue->setTickCount(3);
    FValue->setLabelFormat(Whole(figure) ? QStringLiteral("%.0f") : QStringLiteral("%.1f"));
    FValue->setMin(0);
    chart->addAxis(FValue, Qt::AlignLeft);
}

// Hands out the series at `index` and creates those lacking up to it. Series are kept for later
// draws rather than removed, and each is attached to the same two axes, without which its points
// would not be placed by the graph's ranges.
QLineSeries* TActivityChart::RunSeries(std::size_t index) {
    while (FRuns.size() <= index) {
        auto* series = new QLineSeries(chart());
        chart()->addSeries(series);
        series->attachAxis(FTime);
        series->attachAxis(FValue);
        FRuns.push_back(series);
    }
    return FRuns[index];
}

void TActivityChart::Draw(const TActivityHistory& history,
                          const std::vector<std::string>& databases, TActivityRange range,
                          std::int64_t nowMs, std::optional<double> threshold) {
    // The range looks back as far as chosen, but no farther than the first cycle held: a new
    // connection's lines fill the graph instead of a sliver at its right edge.
    std::int64_t fromMs = nowMs - RangeMs(range);
    // Without a first cycle the full chosen range stands.
    if (const auto first = history.CycleTime(history.FirstCycle()))
        fromMs = std::max(fromMs, *first);
    // Applied last, so that it also widens what the first cycle has narrowed. With now at
    // 1,000,000 and a first cycle at 990,000 the graph begins at 970,000; with a first cycle at
    // 900,000 it begins there.
    fromMs = std::min(fromMs, nowMs - minimumSpanMs);
    // The lines are kept after drawing because TextAt searches them for the point under the mouse
    // and Lines() hands them out.
    FLines.clear();
    for (const std::string& database : databases)
        FLines.push_back(DrawLine(history, database, FFigure, fromMs, FScale));

    double largest = 0;
    std::size_t used = 0;
    for (std::size_t line = 0; line < FLines.size(); ++line) {
        const QColor colour = LineColour(line);
        for (const std::vector<QPointF>& run : FLines[line].Runs) {
            // A series is picked by the running number of the run, not by database. When a line
            // gains or loses a break, the series after it pass to other runs, so name, pen and
            // visibility are set anew on each draw.
            QLineSeries* series = RunSeries(used++);
            series->replace(QList<QPointF>(run.begin(), run.end()));
            series->setName(LineName(FLines[line].Database));
            series->setPen(QPen(colour, 1.5));
            series->setVisible(true);
            for (const QPointF& point : run)
                largest = std::max(largest, point.y());
        }
    }
    // Series left over from an earlier draw with more runs are emptied as well as hidden:
    // PointCount adds up the whole pool and would otherwise count old points.
    for (std::size_t i = used; i < FRuns.size(); ++i) {
        FRuns[i]->clear();
        FRuns[i]->setVisible(false);
    }
    if (threshold) {
        // Made at the first draw that has a threshold, and held apart from the pool of runs, so
        // the loop above does not clear it and neither PointCount nor TextAt takes it for data.
        if (FThreshold == nullptr) {
            FThreshold = new QLineSeries(chart());
            chart()->addSeries(FThreshold);
            FThreshold->attachAxis(FTime);
            FThreshold->attachAxis(FValue);
            QPen dashed(QColor(200, 120, 0), 1.5, Qt::DashLine);
            FThreshold->setPen(dashed);
        }
        FThreshold->setName(QStringLiteral("Warning above %1").arg(*threshold, 0, 'f', 0));
        FThreshold->replace(QList<QPointF>{{static_cast<qreal>(fromMs), *threshold},
                                           {static_cast<qreal>(nowMs), *threshold}});
        // The axis has to reach the threshold even when the values lie far below it, or the dashed
        // line would fall outside the graph.
        largest = std::max(largest, *threshold);
    }
    FTime->setFormat(range == TActivityRange::TenMinutes ? QStringLiteral("HH:mm:ss")
                                                         : QStringLiteral("HH:mm"));
    FTime->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(nowMs));
    // A tenth of headroom keeps the highest point off the upper edge: a largest value of 50 asks
    // for 55. With nothing but zeros, or no points at all, the axis runs to 1, since a range from
    // 0 to 0 would have no height.
    FValue->setRange(0, largest > 0 ? largest * 1.1 : 1.0);
    // This may move the axis's ends to round numbers, so the label format below has to be chosen
    // afterwards, from the maximum it leaves.
    FValue->applyNiceNumbers();
    // Large values need no decimals, small rates do.
    FValue->setLabelFormat(Whole(FFigure) || FValue->max() >= 100 ? QStringLiteral("%.0f")
                                                                  : QStringLiteral("%.1f"));
}

// Counts the points given to the series after thinning, not the cycles in the history. The two
// points of the threshold line are left out.
int TActivityChart::PointCount() const {
    int count = 0;
    for (const QLineSeries* series : FRuns)
        count += static_cast<int>(series->count());
    return count;
}

QString TActivityChart::TextAt(const QPoint& position) const {
    if (FRuns.empty())
        return {};
    // The mouse position goes from the viewport to the scene and on to the chart, because
    // distances are measured below in the chart's coordinates.
    const QPointF at = chart()->mapFromScene(mapToScene(position));
    // Any series would do for the mapping, as they share both axes; the first is there once
    // something has been drawn.
    const QPointF value = chart()->mapToValue(at, FRuns.front());
    double nearest = 30.0; // pixels: no farther than this from a point
    const TDrawnLine* found = nullptr;
    QPointF point;
    for (const TDrawnLine& line : FLines)
        for (const std::vector<QPointF>& run : line.Runs) {
            // The binary search relies on the points of a run being in order of time, which
            // DrawLine keeps by walking the history forwards.
            auto next = std::lower_bound(run.begin(), run.end(), value.x(),
                                         [](const QPointF& p, double x) { return p.x() < x; });
            // Only the two neighbours in time are measured: the first point at or after the mouse
            // and the one before it. For times 10, 20, 30 and the mouse at 24 these are 30 and 20.
            // The run's end stands for a neighbour that does not exist.
            for (auto candidate : {next, next == run.begin() ? run.end() : next - 1}) {
                if (candidate == run.end())
                    continue;
                const QPointF shown = chart()->mapToPosition(*candidate, FRuns.front());
                const double distance = std::hypot(shown.x() - at.x(), shown.y() - at.y());
                // The limit shrinks with every closer point, so the nearest over all the runs
                // wins; at equal distances the earlier line keeps its place.
                if (distance < nearest) {
                    nearest = distance;
                    found = &line;
                    point = *candidate;
                }
            }
        }
    if (found == nullptr)
        return {};
    const QString time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(point.x()))
                             .toString(QStringLiteral("HH:mm:ss"));
    const QString number = Whole(FFigure) ? QString::number(std::llround(point.y()))
                                          : QString::number(point.y(), 'f', 1);
    return QStringLiteral("%1  %2  %3 %4").arg(time, LineName(found->Database), number, FUnit);
}

void TActivityChart::mouseMoveEvent(QMouseEvent* event) {
    QChartView::mouseMoveEvent(event);
    const QString text = TextAt(event->position().toPoint());
    // Sent for an empty text too, so the view's hover label is cleared as soon as the mouse is no
    // longer near a point.
    emit Hovered(text);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

void TActivityChart::leaveEvent(QEvent* event) {
    QChartView::leaveEvent(event);
    // No mouse move arrives once the mouse is outside, so without this the label would keep the
    // last point's text.
    emit Hovered(QString());
}

TAttachmentsTable::TAttachmentsTable(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("AttachmentsTable"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& position) { Guarded([&] { ShowColumnsMenuAt(position); }); });
}

// View rows are positions after sorting and filtering, while the attachments model counts its own
// rows. A row the filter does not have maps to an invalid index, whose row is -1. Without a filter
// in between the number is returned as it came.
int TAttachmentsTable::SourceRow(int viewRow) const {
    const auto* filter = qobject_cast<const QSortFilterProxyModel*>(model());
    if (filter == nullptr)
        return viewRow;
    return filter->mapToSource(filter->index(viewRow, 0)).row();
}

// Needs a selection model, so a model must have been set; the copy key checks this before calling.
QString TAttachmentsTable::SelectedText() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection lists rows in no promised order; sorted, they are copied from top to bottom as
    // the table shows them.
    std::sort(rows.begin(), rows.end());
    std::vector<int> columns;
    for (int visual = 0; visual < horizontalHeader()->count(); ++visual) {
        // Columns are taken in the header's visual order and hidden ones skipped: with the order
        // 2, 0, 1 and column 0 hidden, the text holds column 2 and then 1.
        const int logical = horizontalHeader()->logicalIndex(visual);
        if (!isColumnHidden(logical))
            columns.push_back(logical);
    }
    return RowsAsText(*model(), rows, columns);
}

void TAttachmentsTable::keyPressEvent(QKeyEvent* event) {
    // Handled before the base class, whose own copy takes only the current cell. The key counts as
    // used even without a selection, and the clipboard then keeps what it had.
    if (event->matches(QKeySequence::Copy)) {
        if (selectionModel() != nullptr && selectionModel()->hasSelection())
            QApplication::clipboard()->setText(SelectedText());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TAttachmentsTable::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened by the keyboard belongs to the current cell, wherever the mouse is, and opens
    // at that cell's centre.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid()
                          ? visualRect(currentIndex()).center()
                          : viewport()->mapFrom(this, event->pos());
    Guarded([&] { ShowMenuAt(at); });
    event->accept();
}

void TAttachmentsTable::ShowMenuAt(const QPoint& position) {
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return;
    // The model may be set directly or behind a filter; either way the row is read from the
    // attachments model itself.
    const auto* filter = qobject_cast<const QSortFilterProxyModel*>(model());
    const auto* rows = filter != nullptr
                           ? qobject_cast<const TAttachmentsModel*>(filter->sourceModel())
                           : qobject_cast<const TAttachmentsModel*>(model());
    const TAttachmentRow* row = rows != nullptr ? rows->RowAt(SourceRow(index.row())) : nullptr;
    if (row == nullptr)
        return;
    // Three answers are told apart: nothing means no menu, an empty text means usable actions, and
    // any other text is the reason shown on disabled ones. If SetWhyNot has not given a function,
    // the answer is nothing and no menu opens.
    const std::optional<QString> reason = FWhyNot ? FWhyNot(*row) : std::optional<QString>();
    if (!reason)
        return;
    // A row outside the selection becomes the only one selected, so the highlight shows which row
    // the menu is for. A row within a larger selection leaves it as it is, yet the actions still
    // concern only the row under the menu.
    if (!selectionModel()->isRowSelected(index.row(), index.parent()))
        selectRow(index.row());
    // A copy: the rows may change while the menu or the question is open.
    const TAttachmentRef attachment{
        row->DatabasePath,       row->Attachment.Id,  row->Attachment.User, row->Attachment.Address,
        row->Attachment.Process, row->Attachment.Pid, row->Attachment.Own};
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("AttachmentsTableMenu"));
    // `popup` returns at once, so the menu outlives this method; it deletes itself when it closes
    // instead of gathering under the table.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    const std::array<std::pair<TAttachmentActionKind, const char*>, 2> items = {
        {{TAttachmentActionKind::EndAttachment, "EndAttachmentItem"},
         {TAttachmentActionKind::CancelStatement, "CancelStatementItem"}}};
    for (const auto& [kind, name] : items) {
        QAction* action = menu->addAction(kind == TAttachmentActionKind::EndAttachment
                                              ? QStringLiteral("End Attachment...")
                                              : QStringLiteral("Cancel Statement..."));
        action->setObjectName(QString::fromLatin1(name));
        // Disabled items remain in the menu to show the reason as a tool tip, and they are not
        // connected to anything.
        if (!reason->isEmpty()) {
            action->setEnabled(false);
            action->setToolTip(*reason);
            action->setStatusTip(*reason);
            continue;
        }
        // Kind and attachment are captured by value, because the local variables are gone by the
        // time an item is chosen. The table only emits the request; carrying it out is left to
        // whoever is connected.
        connect(action, &QAction::triggered, this, [this, kind = kind, attachment] {
            Guarded([&] { emit ActionAsked(kind, attachment); });
        });
    }
    menu->popup(viewport()->mapToGlobal(position));
}

void TAttachmentsTable::ShowColumnsMenuAt(const QPoint& position) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("AttachmentsColumnsMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int column = 0; column < AttachmentColumnCount; ++column) {
        QAction* action = menu->addAction(
            QString::fromLatin1(AttachmentColumnName(static_cast<TAttachmentColumn>(column))));
        action->setCheckable(true);
        // Set before `toggled` is connected, so filling the menu does not itself show or hide a
        // column.
        action->setChecked(!isColumnHidden(column));
        connect(action, &QAction::toggled, this,
                [this, column](bool shown) { setColumnHidden(column, !shown); });
    }
    menu->popup(horizontalHeader()->viewport()->mapToGlobal(position));
}

TActivityView::TActivityView(TWarningThresholds thresholds, std::int64_t gapWarning,
                             QWidget* parent)
    : QWidget(parent), FGapWarning(gapWarning) {
    setObjectName(QStringLiteral("ActivityView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* bar = new QHBoxLayout();
    bar->addWidget(new QLabel(QStringLiteral("Range:"), this));
    FRange = new QComboBox(this);
    FRange->setObjectName(QStringLiteral("ActivityRange"));
    // The order must be that of TActivityRange, since Redraw casts the index to it. Filling the
    // boxes before their signals are connected further down also keeps RedrawAsked from being
    // emitted during construction.
    FRange->addItems(
        {QStringLiteral("10 minutes"), QStringLiteral("1 hour"), QStringLiteral("24 hours")});
    bar->addWidget(FRange);
    bar->addWidget(new QLabel(QStringLiteral("Lines:"), this));
    FLines = new QComboBox(this);
    FLines->setObjectName(QStringLiteral("ActivityLines"));
    // Redraw tests for index 1, the server total; a new entry belongs after these two or the test
    // has to change with it.
    FLines->addItems({QStringLiteral("Each database"), QStringLiteral("Server total")});
    bar->addWidget(FLines);
    FHover = new QLabel(this);
    FHover->setObjectName(QStringLiteral("ActivityHover"));
    // The text holds a database path, so it is shown as plain characters rather than read as
    // markup. The size policy below lets a long one be cut instead of widening the view.
    FHover->setTextFormat(Qt::PlainText);
    FHover->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(FHover, 1);
    layout->addLayout(bar);
    FLegend = new QWidget(this);
    FLegend->setObjectName(QStringLiteral("ActivityLegend"));
    // Long paths are cut, never widen the view.
    FLegend->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    new QHBoxLayout(FLegend);
    FLegend->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FLegend);

    FSplitter = new QSplitter(Qt::Vertical, this);
    FSplitter->setObjectName(QStringLiteral("ActivitySplitter"));
    FSplitter->setChildrenCollapsible(false);
    auto* scroll = new QScrollArea(FSplitter);
    scroll->setObjectName(QStringLiteral("ActivityCharts"));
    scroll->setWidgetResizable(true);
    auto* charts = new QWidget(scroll);
    auto* grid = new QGridLayout(charts);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    for (std::size_t i = 0; i < chartKinds.size(); ++i) {
        auto* chart = new TActivityChart(chartKinds[i].Figure, charts);
        chart->setObjectName(QString::fromLatin1(chartKinds[i].Name));
        connect(chart, &TActivityChart::Hovered, FHover, &QLabel::setText);
        grid->addWidget(chart, static_cast<int>(i / 2), static_cast<int>(i % 2));
        FCharts.push_back(chart);
    }
    scroll->setWidget(charts);
    FSplitter->addWidget(scroll);

    auto* tablePart = new QWidget(FSplitter);
    auto* tableLayout = new QVBoxLayout(tablePart);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    auto* filterBar = new QHBoxLayout();
    FFilter = new QLineEdit(tablePart);
    FFilter->setObjectName(QStringLiteral("ActivityFilter"));
    FFilter->setPlaceholderText(
        QStringLiteral("Filter by database, user, address, process or statement"));
    FFilter->setClearButtonEnabled(true);
    filterBar->addWidget(FFilter, 1);
    FActiveOnly = new QCheckBox(QStringLiteral("Active only"), tablePart);
    FActiveOnly->setObjectName(QStringLiteral("ActiveOnlyCheck"));
    filterBar->addWidget(FActiveOnly);
    tableLayout->addLayout(filterBar);
    FModel = new TAttachmentsModel(thresholds, this);
    FFilterModel = new TAttachmentsFilter(this);
    FFilterModel->setSourceModel(FModel);
    FTable = new TAttachmentsTable(tablePart);
    // Set before the columns are hidden, sorted and sized below: the header has no columns to
    // apply this to until the table has a model.
    FTable->setModel(FFilterModel);
    for (int column = 0; column < AttachmentColumnCount; ++column)
        FTable->setColumnHidden(
            column, AttachmentColumnHiddenAtStart(static_cast<TAttachmentColumn>(column)));
    FTable->sortByColumn(static_cast<int>(TAttachmentColumn::Database), Qt::AscendingOrder);
    // Wide enough for the header, wider for the texts; the numbers need little.
    for (int column = 0; column < AttachmentColumnCount; ++column) {
        using C = TAttachmentColumn;
        const auto kind = static_cast<C>(column);
        // Starts from the header text plus 24 pixels, and the cases below only ever raise it. A
        // Database header 60 pixels wide gives 84, raised to 170.
        int width = FTable->fontMetrics().horizontalAdvance(
                        QString::fromLatin1(AttachmentColumnName(kind))) +
                    24;
        if (kind == C::Database || kind == C::Process || kind == C::Statement)
            width = std::max(width, 170);
        else if (kind == C::User || kind == C::Address)
            width = std::max(width, 100);
        else if (kind == C::Since || kind == C::State)
            width = std::max(
                width, FTable->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 20);
        FTable->setColumnWidth(column, width);
    }
    tableLayout->addWidget(FTable, 1);
    FSplitter->addWidget(tablePart);
    FSplitter->setStretchFactor(0, 3);
    FSplitter->setStretchFactor(1, 2);
    layout->addWidget(FSplitter, 1);

    connect(FFilter, &QLineEdit::textChanged, this,
            [this](const QString& text) { FFilterModel->SetText(text); });
    connect(FActiveOnly, &QCheckBox::toggled, this,
            [this](bool on) { FFilterModel->SetActiveOnly(on); });
    // The view holds no history, so a change of range or lines can only ask for a redraw. The
    // filter controls above act on the filter model directly, as the rows are already there.
    connect(FRange, &QComboBox::currentIndexChanged, this, [this] { emit RedrawAsked(); });
    connect(FLines, &QComboBox::currentIndexChanged, this, [this] { emit RedrawAsked(); });
}

void TActivityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Redraw does nothing while the view is hidden, so cycles that came in meanwhile reach the
    // graphs through this request.
    emit RedrawAsked();
}

void TActivityView::ShowCycle(const TServerSnapshot* snapshot, const TActivityHistory& history) {
    // Without a snapshot, or with one whose properties were not fetched, the table keeps its rows.
    // The graphs are redrawn all the same, so their time axis moves on.
    if (snapshot != nullptr && snapshot->PropertiesFetched)
        FModel->Update(*snapshot);
    Redraw(history);
}

void TActivityView::Redraw(const TActivityHistory& history) {
    // Hidden, nothing is drawn; showing the view draws it from the same history.
    if (!isVisible())
        return;
    // The server total is a list with one empty name, so the graphs and the legend need no case of
    // their own for it.
    const std::vector<std::string> databases =
        FLines->currentIndex() == 1 ? std::vector<std::string>{std::string()} : history.Databases();
    const auto range = static_cast<TActivityRange>(FRange->currentIndex());
    // Read once for all the graphs, so they end at the same moment and can be compared side by
    // side.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    ShowLegend(databases);
    for (TActivityChart* chart : FCharts)
        chart->Draw(history, databases, range, now,
                    chart->Figure() == THistoryFigure::TransactionGap
                        ? std::optional<double>(static_cast<double>(FGapWarning))
                        : std::nullopt);
}

void TActivityView::ShowLegend(const std::vector<std::string>& databases) {
    // Most cycles bring the same databases; the labels are rebuilt only when the list or its order
    // changes.
    if (databases == FLegendLines)
        return;
    FLegendLines = databases;
    // Only direct children are listed, because deleting a widget deletes its own children too, and
    // a nested one in the list would be deleted twice.
    for (QWidget* entry : FLegend->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete entry;
    auto* row = static_cast<QHBoxLayout*>(FLegend->layout());
    // Deleting a label also takes its item out of the layout; this removes what remains, such as
    // the stretch added last time, which is no widget.
    while (QLayoutItem* item = row->takeAt(0))
        delete item;
    // As many as a line of the view holds; the hover names any line.
    constexpr std::size_t most = 8;
    // Ten databases give eight entries and "and 2 more".
    for (std::size_t line = 0; line < std::min(databases.size(), most); ++line) {
        QPixmap swatch(12, 12);
        swatch.fill(LineColour(line));
        auto* colour = new QLabel(FLegend);
        colour->setPixmap(swatch);
        row->addWidget(colour);
        // The path is the server's text: shown as the characters it holds, its start left out
        // when it is long, since paths differ at their end.
        auto* name = new QLabel(FLegend);
        name->setObjectName(QStringLiteral("ActivityLegendEntry"));
        name->setTextFormat(Qt::PlainText);
        const QString text = LineName(databases[line]);
        name->setText(name->fontMetrics().elidedText(text, Qt::ElideLeft, 180));
        // The legend ignores its labels' wish for width, so without a minimum the layout could
        // squeeze a name below its shortened text. The tool tip carries the whole path.
        name->setMinimumWidth(name->sizeHint().width());
        name->setToolTip(PlainToolTip(text));
        row->addWidget(name);
    }
    if (databases.size() > most) {
        auto* more =
            new QLabel(QStringLiteral("and %1 more").arg(databases.size() - most), FLegend);
        row->addWidget(more);
    }
    row->addStretch(1);
}

void TActivityView::Clear(const TActivityHistory& history) {
    // Only the table is emptied here. The graphs and the legend show whatever `history` still
    // holds, so the caller has to clear it first for them to become empty.
    FModel->Clear();
    Redraw(history);
}

} // namespace vantrel

// The activity view: each database's figures as graphs over time and the attachments table.
#pragma once

#include "app/AttachmentsModel.h"
#include "collector/AttachmentAction.h"
#include "model/ActivityHistory.h"

#include <QChartView>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QDateTimeAxis;
class QValueAxis;
class QSplitter;

namespace vantrel {

/// How far back the graphs look.
enum class TActivityRange { TenMinutes, OneHour, OneDay };
/// The range's length in milliseconds.
std::int64_t RangeMs(TActivityRange range);

/// The most points one line shows; a longer range is shown as the largest value of each stretch.
inline constexpr std::size_t MostPointsPerLine = 720;

/// A line as a graph draws it: runs of points, a new run after every break.
struct TDrawnLine {
    std::string Database;
    std::vector<std::vector<QPointF>> Runs;
};

/// The points of `database`'s line of `figure` from `fromMs` on, at most MostPointsPerLine:
/// each stretch of cycles the largest value in it, a stretch without one a break. Values are
/// scaled by `scale` (bytes to MiB).
TDrawnLine DrawLine(const TActivityHistory& history, const std::string& database,
                    THistoryFigure figure, std::int64_t fromMs, double scale = 1.0);

/// One figure's graph: a line per database or the server's sum, a wall-clock time axis, the
/// unit on the value axis; what is under the mouse is told through Hovered.
class TActivityChart : public QChartView {
    Q_OBJECT
public:
    TActivityChart(THistoryFigure figure, QWidget* parent = nullptr);

    THistoryFigure Figure() const { return FFigure; }
    /// Draws the lines from `history` over `range` ending at `nowMs`; `databases` picks them
    /// (each database, or the server's sum when it holds only the empty string). A `threshold`
    /// is drawn as a dashed line across the graph.
    void Draw(const TActivityHistory& history, const std::vector<std::string>& databases,
              TActivityRange range, std::int64_t nowMs,
              std::optional<double> threshold = std::nullopt);
    /// The text for the point nearest `position` (viewport coordinates): time, database and
    /// value with its unit; empty when no line is near.
    QString TextAt(const QPoint& position) const;
    /// How many points the graph holds now, over all its lines.
    int PointCount() const;
    /// The lines drawn, by database ("" for the server), each with its points.
    const std::vector<TDrawnLine>& Lines() const { return FLines; }

signals:
    void Hovered(const QString& text);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLineSeries* RunSeries(std::size_t index);

    THistoryFigure FFigure;
    double FScale = 1.0;
    QString FUnit;
    QDateTimeAxis* FTime = nullptr;
    QValueAxis* FValue = nullptr;
    std::vector<QLineSeries*> FRuns;
    QLineSeries* FThreshold = nullptr;
    std::vector<TDrawnLine> FLines;
};

/// The attachments table: sorting, the filter, the columns menu, the actions and Ctrl+C.
class TAttachmentsTable : public QTableView {
    Q_OBJECT
public:
    explicit TAttachmentsTable(QWidget* parent = nullptr);
    /// Why the actions cannot be used on `row` now; empty when they can; nothing when the
    /// table offers no menu for it at all (no connection that answers).
    using TWhyNot = std::function<std::optional<QString>(const TAttachmentRow& row)>;
    void SetWhyNot(TWhyNot whyNot) { FWhyNot = std::move(whyNot); }
    /// The source row under a view row; -1 for none.
    int SourceRow(int viewRow) const;
    /// The selected rows' text as Ctrl+C copies it.
    QString SelectedText() const;
    /// Opens the context menu of the row at `position` (viewport coordinates).
    void ShowMenuAt(const QPoint& position);
    /// Opens the header's menu that shows and hides the columns.
    void ShowColumnsMenuAt(const QPoint& position);

signals:
    void ActionAsked(TAttachmentActionKind kind, const TAttachmentRef& attachment);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TWhyNot FWhyNot;
};

/// The activity view beside the tree: the range and line choices, the graphs, the filter, the
/// active-only check and the attachments table. It keeps nothing of its own: the graphs are
/// drawn from the window's history and the table from the last cycle, so hiding and showing it,
/// Stop and Resume and outages reset nothing.
class TActivityView : public QWidget {
    Q_OBJECT
public:
    TActivityView(TWarningThresholds thresholds, std::int64_t gapWarning,
                  QWidget* parent = nullptr);

    /// A cycle's result: the table takes its attachments (nothing when it got no snapshot),
    /// and the graphs are drawn anew from `history` if shown.
    void ShowCycle(const TServerSnapshot* snapshot, const TActivityHistory& history);
    /// The graphs drawn anew from `history` (on show, on a change of range or lines).
    void Redraw(const TActivityHistory& history);
    /// Everything gone (Disconnect).
    void Clear(const TActivityHistory& history);

    TAttachmentsModel& Model() { return *FModel; }
    TAttachmentsTable& Table() { return *FTable; }
    const std::vector<TActivityChart*>& Charts() const { return FCharts; }

signals:
    /// The range or the line choice changed, or the view was shown: the window redraws it from
    /// its history.
    void RedrawAsked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowLegend(const std::vector<std::string>& databases);

    std::int64_t FGapWarning;
    QWidget* FLegend = nullptr;
    std::vector<std::string> FLegendLines;
    QComboBox* FRange = nullptr;
    QComboBox* FLines = nullptr;
    QLabel* FHover = nullptr;
    QLineEdit* FFilter = nullptr;
    QCheckBox* FActiveOnly = nullptr;
    QSplitter* FSplitter = nullptr;
    std::vector<TActivityChart*> FCharts;
    TAttachmentsModel* FModel = nullptr;
    TAttachmentsFilter* FFilterModel = nullptr;
    TAttachmentsTable* FTable = nullptr;
};

} // namespace vantrel

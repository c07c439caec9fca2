#pragma once

// The history chart: the weekly readings over a span of time, the pace that ends the
// weekly window at the target, local midnights and the budget day's start. One pure
// renderer paints it into any paint device, so the window and the tests draw the same.

#include "HistoryChartModel.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QImage;
class QPainter;

namespace meterline {

// No reading for longer than this is a gap (the machine slept, or the numbers could not
// be had), and the line breaks there. Refreshes come every five minutes; twenty minutes
// lets up to three missed ones pass without breaking the line, while a sleep or a
// longer outage shows.
inline constexpr double chartGapSeconds = 20 * 60;

struct ChartPalette {
    QColor background, grid, text, line, pace, midnight, dayStart;
};
ChartPalette chartPalette(bool dark);

// Where things go, in logical pixels.
class ChartLayout {
public:
    explicit ChartLayout(const HistoryChartModel &model);
    QRectF plot() const { return m_plot; }
    double x(Instant at) const;
    double y(double util) const;

private:
    QRectF m_plot;
    Instant m_start;
    double m_seconds;
};

// The readings the chart draws: none after the span's end, in time order (as the daily
// budget takes them), and none long before its start.
QList<Reading> chartReadings(const HistoryChartModel &model);

// Local midnights inside the span, from the calendar (a DST day is 23 or 25 hours).
std::vector<Instant> chartMidnights(const HistoryChartModel &model);

// The window that begins a week before the reset, and the one before it when the span
// reaches back into it.
struct PaceSegment {
    Instant from, to;
    double fromUtil, toUtil;
};
std::vector<PaceSegment> paceSegments(const HistoryChartModel &model);

void paintHistoryChart(QPainter &painter, const HistoryChartModel &model);

// size × ratio pixels, carrying the ratio.
QImage renderHistoryChart(const HistoryChartModel &model);

// The reading drawn nearest to `at` (logical pixels) within `reach` pixels across.
std::optional<Reading> readingNear(const HistoryChartModel &model, QPointF at, double reach = 8);

} // namespace meterline

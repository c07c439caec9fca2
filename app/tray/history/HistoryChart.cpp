#include "HistoryChart.h"

#include "TimeText.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace meterline {
namespace {

constexpr double leftMargin = 40;   // the percent labels
constexpr double topMargin = 18;    // the weekday labels
constexpr double bottomMargin = 20; // the clock labels
constexpr double rightMargin = 10;
constexpr double lineWidth = 2;
// How far (logical pixels) the drawn line may stray from a reading: a fifth of its
// width. Readings in tenths of a percent climb in steps smaller than that; drawn one by
// one they would cost the stroker tens of milliseconds and show nothing more.
constexpr double simplifyTolerance = lineWidth / 5;
constexpr double hourTicks[] = {6, 12, 18};

QDateTime localTime(Instant at, const QTimeZone &zone)
{
    const auto ms = static_cast<qint64>(std::floor(unixSeconds(at) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

Instant instantOf(const QDateTime &time)
{
    return instantFromUnixSeconds(static_cast<double>(time.toSecsSinceEpoch()));
}

// A vertical line one logical pixel wide on whole device pixels, so it stays crisp.
void verticalRule(QPainter &painter, double x, double top, double bottom, double ratio, const QColor &colour)
{
    const double left = std::round(x * ratio) / ratio;
    painter.fillRect(QRectF(left, top, 1, bottom - top), colour);
}

void horizontalRule(QPainter &painter, double left, double right, double y, double ratio,
                    const QColor &colour)
{
    const double top = std::round(y * ratio) / ratio;
    painter.fillRect(QRectF(left, top, right - left, 1 / ratio), colour);
}

// The line through `points` with every point left out that lies within `tolerance` of
// the straight segment that replaces it (sleeve fitting, one pass): a minute's readings
// at a few device pixels a minute cost the stroker far more than they show.
std::vector<QPointF> simplified(const std::vector<QPointF> &points, double tolerance)
{
    std::vector<QPointF> kept;
    if (points.empty())
        return kept;
    kept.push_back(points.front());
    QPointF anchor = points.front();
    QPointF previous = anchor;
    double low = -std::numbers::pi,
           high = std::numbers::pi; // the directions from the anchor that every skipped point allows
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF p = points[i];
        QPointF d = p - anchor;
        double distance = std::hypot(d.x(), d.y());
        if (distance <= tolerance) {
            previous = p;
            continue;
        }
        double angle = std::atan2(d.y(), d.x());
        if (angle < low || angle > high) {
            // Outside the sleeve: the previous point is kept and anchors the next one.
            kept.push_back(previous);
            anchor = previous;
            d = p - anchor;
            distance = std::hypot(d.x(), d.y());
            low = -std::numbers::pi;
            high = std::numbers::pi;
            if (distance <= tolerance) {
                previous = p;
                continue;
            }
            angle = std::atan2(d.y(), d.x());
        }
        const double spread = std::asin(std::min(1.0, tolerance / distance));
        low = std::max(low, angle - spread);
        high = std::min(high, angle + spread);
        previous = p;
    }
    if (kept.back() != previous || kept.size() == 1)
        kept.push_back(previous);
    return kept;
}

} // namespace

ChartPalette chartPalette(bool dark)
{
    if (dark)
        return {QColor(0x23, 0x23, 0x23), QColor(0x3A, 0x3A, 0x3A), QColor(0xC8, 0xC8, 0xC8),
                QColor(0x4F, 0xE3, 0xD0), QColor(0x9A, 0xA8, 0xFF), QColor(0x4A, 0x4A, 0x4A),
                QColor(0xE0, 0xA3, 0x3A)};
    return {QColor(0xFB, 0xFB, 0xFB), QColor(0xE2, 0xE2, 0xE2), QColor(0x50, 0x50, 0x50),
            QColor(0x12, 0x9A, 0x8A), QColor(0x4A, 0x5B, 0xD0), QColor(0xCC, 0xCC, 0xCC),
            QColor(0xC0, 0x7A, 0x10)};
}

ChartLayout::ChartLayout(const HistoryChartModel &model)
    : m_plot(leftMargin, topMargin, std::max(1.0, model.size.width() - leftMargin - rightMargin),
             std::max(1.0, model.size.height() - topMargin - bottomMargin)),
      m_start(model.spanStart), m_seconds(std::max(1.0, (model.spanEnd - model.spanStart).count()))
{}

double ChartLayout::x(Instant at) const
{
    return m_plot.left() + (at - m_start).count() / m_seconds * m_plot.width();
}

double ChartLayout::y(double util) const
{
    return m_plot.bottom() - util / 100 * m_plot.height();
}

QList<Reading> chartReadings(const HistoryChartModel &model)
{
    // One reading before the span lets the line enter from the left edge.
    const Instant earliest = model.spanStart - Seconds(chartGapSeconds);
    QList<Reading> readings;
    readings.reserve(model.readings.size());
    for (const Reading &reading : model.readings) {
        if (reading.at <= model.spanEnd && reading.at >= earliest && std::isfinite(reading.util))
            readings.append(reading);
    }
    std::stable_sort(readings.begin(), readings.end(),
                     [](const Reading &a, const Reading &b) { return a.at < b.at; });
    return readings;
}

std::vector<Instant> chartMidnights(const HistoryChartModel &model)
{
    std::vector<Instant> midnights;
    const Calendar &calendar = model.calendar;
    Instant day = calendar.startOfDay(model.spanStart);
    for (int guard = 0; guard < 400; ++guard) {
        if (day > model.spanEnd)
            break;
        if (day >= model.spanStart)
            midnights.push_back(day);
        // Noon of the next day never falls in a DST gap; its day start is the midnight.
        day = calendar.startOfDay(calendar.addingDays(1, day + Seconds(12 * 3600)));
    }
    return midnights;
}

std::vector<PaceSegment> paceSegments(const HistoryChartModel &model)
{
    std::vector<PaceSegment> segments;
    if (!model.weekResetsAt)
        return segments;
    Instant end = *model.weekResetsAt;
    for (int week = 0; week < 3; ++week) {
        const Instant begin = model.calendar.addingDays(-7, end);
        const double seconds = (end - begin).count();
        const Instant from = std::max(begin, model.spanStart);
        const Instant to = std::min(end, model.spanEnd);
        if (from < to && seconds > 0) {
            const auto pace = [&](Instant at) { return model.target * (at - begin).count() / seconds; };
            segments.insert(segments.begin(), {from, to, pace(from), pace(to)});
        }
        if (begin <= model.spanStart)
            break;
        end = begin;
    }
    return segments;
}

void paintHistoryChart(QPainter &painter, const HistoryChartModel &model)
{
    const ChartPalette colours = chartPalette(model.dark);
    const ChartLayout layout(model);
    const QRectF plot = layout.plot();
    const double ratio = model.ratio > 0 ? model.ratio : 1;
    const QTimeZone zone = model.calendar.timeZone();
    const QLocale &locale = model.formats.locale();

    painter.save();
    painter.fillRect(QRectF(QPointF(0, 0), model.size), colours.background);

    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetricsF metrics(font);

    // Percent grid and its labels.
    for (const int percent : {0, 50, 100}) {
        const double y = layout.y(percent);
        horizontalRule(painter, plot.left(), plot.right(), y, ratio, colours.grid);
        painter.setPen(colours.text);
        const QString label = locale.toString(percent) + locale.percent();
        painter.drawText(QRectF(0, y - 8, leftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter, label);
    }

    // Clock labels at six-hour marks of the local day.
    painter.setPen(colours.text);
    const std::vector<Instant> midnights = chartMidnights(model);
    {
        std::vector<Instant> ticks;
        Instant day = model.calendar.startOfDay(model.spanStart);
        for (int guard = 0; guard < 400 && day <= model.spanEnd; ++guard) {
            const QDate date = localTime(day + Seconds(12 * 3600), zone).date();
            for (const double hour : hourTicks)
                ticks.push_back(instantOf(QDateTime(date, QTime(static_cast<int>(hour), 0), zone)));
            day = model.calendar.startOfDay(model.calendar.addingDays(1, day + Seconds(12 * 3600)));
        }
        for (const Instant tick : ticks) {
            if (tick < model.spanStart || tick > model.spanEnd)
                continue;
            const double x = layout.x(tick);
            const QString label = locale.toString(localTime(tick, zone), model.formats.timeFormat());
            const double half = metrics.horizontalAdvance(label) / 2 + 1;
            if (x + half > model.size.width())
                continue; // a label cut off at the edge reads wrong
            painter.drawText(QRectF(x - half, plot.bottom() + 3, 2 * half, bottomMargin - 3),
                             Qt::AlignHCenter | Qt::AlignTop, label);
        }
    }

    // Midnights: a faint rule and the new day's short name.
    for (const Instant midnight : midnights) {
        const double x = layout.x(midnight);
        verticalRule(painter, x, plot.top() - topMargin + 2, plot.bottom(), ratio, colours.midnight);
        painter.setPen(colours.text);
        const QString name =
            locale.toString(localTime(midnight + Seconds(12 * 3600), zone).date(), QStringLiteral("ddd"));
        painter.drawText(QRectF(x + 4, 0, 80, topMargin), Qt::AlignLeft | Qt::AlignVCenter, name);
    }

    painter.setClipRect(plot.adjusted(-lineWidth, -lineWidth, lineWidth, lineWidth));
    painter.setRenderHint(QPainter::Antialiasing, true);

    // The budget day's start: a dashed rule.
    if (model.dayStart && *model.dayStart >= model.spanStart && *model.dayStart <= model.spanEnd) {
        const double x = std::round(layout.x(*model.dayStart) * ratio) / ratio + 0.5;
        QPen pen(colours.dayStart, 1);
        pen.setDashPattern({4, 3});
        painter.setPen(pen);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    // The pace that ends each weekly window at the target.
    painter.setPen(QPen(colours.pace, 1.5, Qt::SolidLine, Qt::FlatCap));
    std::vector<PaceSegment> paces = paceSegments(model);
    for (const PaceSegment &pace : paces) {
        painter.drawLine(QPointF(layout.x(pace.from), layout.y(pace.fromUtil)),
                         QPointF(layout.x(pace.to), layout.y(pace.toUtil)));
    }

    // The readings: one path per run without a gap; a reset between two readings drops
    // to zero at the reset instead of sliding down.
    const QList<Reading> readings = chartReadings(model);
    // The week's first instant, where a reset between two readings puts the drop.
    const bool knowsReset = model.weekResetsAt.has_value();
    const Instant weekStart = knowsReset ? model.calendar.addingDays(-7, *model.weekResetsAt) : Instant();
    std::vector<std::vector<QPointF>> runs; // each drawn as one line; gaps between them
    const auto point = [&](Instant at, double util) { return QPointF(layout.x(at), layout.y(util)); };
    const auto startAt = [&](QPointF at) { runs.push_back({at}); };
    const auto lineTo = [&](QPointF to) { runs.back().push_back(to); };
    for (qsizetype i = 0; i < readings.size(); ++i) {
        const Reading &r = readings[i];
        const QPointF here = point(r.at, r.util);
        if (i == 0) {
            startAt(here);
            continue;
        }
        const Reading &prev = readings[i - 1];
        if (knowsReset && prev.at < weekStart && weekStart <= r.at) {
            // The reset: level to it and straight down when the readings reach it, then on
            // from zero to this reading unless that leg is a gap.
            const QPointF bottom = point(weekStart, 0);
            if ((weekStart - prev.at).count() <= chartGapSeconds) {
                lineTo(point(weekStart, prev.util));
                lineTo(bottom);
            } else {
                startAt(bottom);
            }
            if ((r.at - weekStart).count() > chartGapSeconds)
                startAt(here);
            else
                lineTo(here);
            continue;
        }
        if ((r.at - prev.at).count() > chartGapSeconds)
            startAt(here);
        else
            lineTo(here);
    }

    painter.setPen(QPen(colours.line, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    std::vector<QPointF> dots; // readings alone between gaps
    for (const std::vector<QPointF> &run : runs) {
        if (run.size() == 1) {
            dots.push_back(run.front());
            continue;
        }
        const std::vector<QPointF> line = simplified(run, simplifyTolerance);
        painter.drawPolyline(line.data(), static_cast<int>(line.size()));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.line);
    for (const QPointF &dot : dots)
        painter.drawEllipse(dot, lineWidth * 1.25, lineWidth * 1.25);

    painter.setClipping(false);
    if (!model.paceLabel.isEmpty() && !paces.empty()) {
        const PaceSegment &last = paces.back();
        const QPointF end(layout.x(last.to), layout.y(last.toUtil));
        painter.setPen(colours.pace);
        const double width = metrics.horizontalAdvance(model.paceLabel) + 2;
        painter.drawText(QRectF(end.x() - width, end.y() - 18, width, 16), Qt::AlignRight | Qt::AlignBottom,
                         model.paceLabel);
    }
    painter.restore();
}

QImage renderHistoryChart(const HistoryChartModel &model)
{
    const double ratio = model.ratio > 0 ? model.ratio : 1;
    QImage image(static_cast<int>(std::ceil(model.size.width() * ratio)),
                 static_cast<int>(std::ceil(model.size.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    paintHistoryChart(painter, model);
    painter.end();
    return image;
}

std::optional<Reading> readingNear(const HistoryChartModel &model, QPointF at, double reach)
{
    const ChartLayout layout(model);
    if (!layout.plot().adjusted(-reach, -reach, reach, reach).contains(at))
        return std::nullopt;
    std::optional<Reading> best;
    double bestDistance = reach;
    for (const Reading &reading : chartReadings(model)) {
        if (reading.at < model.spanStart)
            continue;
        const double distance = std::abs(layout.x(reading.at) - at.x());
        if (distance <= bestDistance) {
            best = reading;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace meterline

#include "HistoryComposition.h"

#include "DailyBudget.h"
#include "TimeText.h"
#include "Timing.h"

#include <QCoreApplication>

namespace meterline {

QString readingTipText(const Reading &reading, const DateFormats &formats)
{
    return QCoreApplication::translate("History", "%1 · %2%", "a reading: its time, its weekly use")
        .arg(formats.dayText(reading.at), QString::number(roundHalfAway(reading.util)));
}

HistoryView composeHistory(const MenuInputs &in, const QList<Reading> &readings, const Calendar &calendar)
{
    Q_ASSERT(in.formats);
    HistoryView view;
    view.title = QCoreApplication::translate("History", "Meterline history");
    // The window is the app's own: its pictures and chart follow the window's colours,
    // not the panel's (GNOME's top bar is dark above light windows).
    MenuInputs inWindow = in;
    inWindow.dark = in.windowDark;
    for (MenuRow &row : composeMenu(inWindow)) {
        if (row.separator || !row.picture)
            break;
        view.bars.push_back(std::move(row));
    }
    view.status = statusText(in.state, in.now, *in.formats, in.thisComputer);

    HistoryChartModel &chart = view.chart;
    chart.readings = readings;
    chart.spanEnd = in.now;
    chart.spanStart = in.now - timing::historySpan;
    chart.target = in.weeklyTarget;
    chart.calendar = calendar;
    chart.formats = *in.formats;
    chart.dark = in.windowDark;
    chart.paceLabel = QCoreApplication::translate("History", "pace to %1%")
                          .arg(QString::number(static_cast<std::int64_t>(in.weeklyTarget)));
    if (in.state.snapshot && in.state.snapshot->week && in.state.snapshot->week->resetsAt) {
        const Instant resetsAt = *in.state.snapshot->week->resetsAt;
        chart.weekResetsAt = resetsAt;
        if (resetsAt >= in.now)
            chart.dayStart = dayStart(resetsAt, in.now, calendar);
    }
    view.chartName = QCoreApplication::translate("History", "Weekly usage over the last 48 hours");

    const std::optional<Forecast> ahead = forecastFor(in.state, readings, in.now, calendar);
    view.forecast = forecastText(ahead.value_or(Forecast{}), *in.formats);
    return view;
}

} // namespace meterline

#pragma once

#include "Calendar.h"
#include "Composition.h"
#include "DateFormats.h"
#include "HistoryChartModel.h"
#include "Usage.h"

#include <QList>
#include <QString>

#include <vector>

namespace meterline {

// The history window, composed without widgets.
struct HistoryView {
    QString title;
    std::vector<MenuRow> bars; // the menu's number rows, pictures at the inputs' size
    QString status;            // the menu's status line
    HistoryChartModel chart;   // everything but the size and ratio, which the window gives
    QString chartName;         // what a screen reader says for the chart
    QString forecast;
};

// A reading as the chart's hover tip shows it: "Thu 14:05 · 42%".
QString readingTipText(const Reading &reading, const DateFormats &formats);

// The window's bars are the number rows that the menu shows for the same inputs (5h when
// live, Week, each model-scoped week the menu shows, Today), so the two never disagree.
// The chart spans the history the readings file keeps.
HistoryView composeHistory(const MenuInputs &in, const QList<Reading> &readings, const Calendar &calendar);

} // namespace meterline

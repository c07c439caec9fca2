#pragma once

// What the history chart draws, apart from how it is painted: the history window's
// composition fills it in without any GUI library.

#include "Calendar.h"
#include "DateFormats.h"
#include "Usage.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace meterline {

struct HistoryChartModel {
    QList<Reading> readings; // as stored: any order, possibly some after `spanEnd`
    Instant spanStart;
    Instant spanEnd; // now: later readings are dropped
    std::optional<Instant> weekResetsAt;
    double target = 90;              // the weekly target the pace line ends at
    std::optional<Instant> dayStart; // the budget day's start, marked
    Calendar calendar = Calendar::autoUpdating();
    DateFormats formats;
    QString paceLabel; // beside the pace line's right end; empty: none
    QSizeF size{600, 260};
    double ratio = 1; // device pixels per logical pixel
    bool dark = false;
};

} // namespace meterline

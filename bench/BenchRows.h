#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace meterline::bench {

// One line of the figures table: what was measured, the app's figure, what it is held
// against (the baseline program's figure or a physical limit), their ratio, the goal
// and whether the goal was met. Every field is display text.
struct Row {
    QString figure;
    QString app;
    QString reference;
    QString ratio;
    QString goal;
    QString status; // "ok", "over" (goal missed), "info" (no goal), "n/a" (not measured)
};

// A row whose goal is a ratio of at most `maxRatio` between `app` and `reference`.
Row ratioRow(const QString &figure, double app, double reference, const QString &unit, double maxRatio,
             const QString &goal);
// A row without a goal.
Row infoRow(const QString &figure, double app, const QString &unit, const QString &reference = QString());

// The middle of the finite `values` (the mean of the two middle ones for an even count),
// as every figure with "median" in its name is taken; NaN when there is none.
double median(std::vector<double> values);

// "12.3 µs": three significant digits at most, no exponent.
QString amount(double value, const QString &unit);

// A field of /proc/<pid>/status in kB ("VmRSS", "RssAnon"), pid 0 for this process;
// NaN when unreadable.
double statusKilobytes(qint64 pid, const char *field);

// Appends the rows to `path` (tab-separated, one a line) for scripts/bench.sh to gather.
bool appendRows(const QString &path, const QList<Row> &rows);
// Prints the rows as an aligned table on standard output.
void printTable(const QList<Row> &rows);

} // namespace meterline::bench

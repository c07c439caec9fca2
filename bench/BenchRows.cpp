#include "BenchRows.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace meterline::bench {

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
                 values.end());
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QString amount(double value, const QString &unit)
{
    if (!std::isfinite(value))
        return QStringLiteral("n/a");
    const double magnitude = std::fabs(value);
    // Keeps about three significant digits: 123.4 becomes 123, 12.34 becomes 12.3 and 0.1234
    // becomes 0.123. The choice is made before rounding, so 9.999 is printed as 10.00.
    const int decimals = magnitude >= 100 || magnitude == 0 ? 0
                         : magnitude >= 10                  ? 1
                         : magnitude >= 1                   ? 2
                                                            : 3;
    const QString number = QString::number(value, 'f', decimals);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

Row ratioRow(const QString &figure, double app, double reference, const QString &unit, double maxRatio,
             const QString &goal)
{
    Row row{figure, amount(app, unit),    amount(reference, unit), QStringLiteral("n/a"),
            goal,   QStringLiteral("n/a")};
    // A missing value or a reference of zero or less leaves ratio and status at n/a.
    if (std::isfinite(app) && std::isfinite(reference) && reference > 0) {
        const double ratio = app / reference;
        row.ratio = QString::number(ratio, 'f', 2) + QLatin1Char('x');
        // Compares the unrounded ratio: with a limit of 1.5, a ratio of 1.504 is shown as 1.50x
        // but counts as over.
        row.status = ratio <= maxRatio ? QStringLiteral("ok") : QStringLiteral("over");
    }
    return row;
}

Row infoRow(const QString &figure, double app, const QString &unit, const QString &reference)
{
    return Row{figure,
               amount(app, unit),
               reference.isEmpty() ? QStringLiteral("-") : reference,
               QStringLiteral("-"),
               QStringLiteral("-"),
               QStringLiteral("info")};
}

bool appendRows(const QString &path, const QList<Row> &rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    for (const Row &row : rows) {
        // The same field order as printTable's columns, but without a heading line, so repeated
        // calls can add to one file.
        const QStringList fields{row.figure, row.app, row.reference, row.ratio, row.goal, row.status};
        file.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
    }
    return true;
}

void printTable(const QList<Row> &rows)
{
    QList<QStringList> lines{{QStringLiteral("figure"), QStringLiteral("app"),
                              QStringLiteral("baseline/limit"), QStringLiteral("ratio"),
                              QStringLiteral("goal"), QStringLiteral("status")}};
    for (const Row &row : rows)
        lines.append({row.figure, row.app, row.reference, row.ratio, row.goal, row.status});
    // The headings are among the lines, so a column is at least as wide as its heading. The six
    // widths match the six fields of each line.
    QList<qsizetype> widths(6, 0);
    for (const QStringList &line : lines)
        for (int i = 0; i < 6; ++i)
            widths[i] = std::max(widths[i], line[i].size());
    for (const QStringList &line : lines) {
        QString text;
        // Two spaces separate the columns; the last one is not padded, which avoids trailing
        // blanks.
        for (int i = 0; i < 6; ++i)
            text += i < 5 ? line[i].leftJustified(widths[i] + 2) : line[i];
        std::printf("%s\n", qPrintable(text));
    }
    std::fflush(stdout);
}

double statusKilobytes(qint64 pid, const char *field)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    // The colon makes the whole name match: VmRSS finds the line "VmRSS: 1234 kB" and yields 1234,
    // while a mere beginning of a name finds nothing.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble();
    }
    return NAN;
}

} // namespace meterline::bench

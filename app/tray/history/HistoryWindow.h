#pragma once

#include "Composition.h"
#include "HistoryChart.h"
#include "HistoryComposition.h"

#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;

namespace meterline {

// The chart as a widget: paints through the one renderer at the widget's size and
// ratio, and shows the reading under the pointer as a tip.
class HistoryChartView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryChartView(QWidget *parent = nullptr);

    void setModel(HistoryChartModel model);
    const HistoryChartModel &model() const { return m_model; }
    int paintCount() const { return m_paints; }

    QSize sizeHint() const override { return {640, 280}; }
    QSize minimumSizeHint() const override { return {320, 160}; }

Q_SIGNALS:
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    HistoryChartModel m_model;
    int m_paints = 0;
};

// The small window of the menu's "History…": the current windows as large bars with
// their texts, the 48-hour chart, and the forecast. Not modal; deleted when closed;
// Escape closes it.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // The bars' picture size in points (large: the window has room).
    static constexpr QSizeF barSize{220, 12};
    static constexpr double barHeight = 10;

    HistoryWindow();

    void setView(const HistoryView &view);

    HistoryChartView &chart() { return *m_chart; }
    QLabel &forecast() { return *m_forecast; }
    // The text labels of the bars, top to bottom.
    std::vector<QLabel *> barTexts() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QGridLayout *m_bars;
    QLabel *m_status;
    HistoryChartView *m_chart;
    QLabel *m_forecast;
    std::vector<QLabel *> m_barLabels; // picture, text, picture, text, ...
};

} // namespace meterline

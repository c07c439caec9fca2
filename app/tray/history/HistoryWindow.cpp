#include "HistoryWindow.h"

#include "Pictures.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

namespace meterline {

HistoryChartView::HistoryChartView(QWidget *parent) : QWidget(parent)
{
    // Without tracking, move events come only while a button is held, and no tip would follow the
    // pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent); // the renderer fills every pixel
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void HistoryChartView::setModel(HistoryChartModel model)
{
    m_model = std::move(model);
    // This only schedules a paint, so several models set in a row may end in a single one.
    update();
}

void HistoryChartView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Size and ratio are the widget's own at each paint, whatever the model brought along, so a
    // resize needs no new model.
    m_model.size = size();
    m_model.ratio = devicePixelRatioF();
    paintHistoryChart(painter, m_model);
    ++m_paints;
    Q_EMIT painted();
}

void HistoryChartView::mouseMoveEvent(QMouseEvent *event)
{
    // The lookup needs the layout as drawn. A model set since the last paint still has the size it
    // came with, so a copy gets the current one.
    HistoryChartModel model = m_model;
    model.size = size();
    const std::optional<Reading> reading = readingNear(model, event->position());
    if (reading)
        QToolTip::showText(event->globalPosition().toPoint(), readingTipText(*reading, model.formats), this);
    else
        QToolTip::hideText();
}

void HistoryChartView::leaveEvent(QEvent *)
{
    QToolTip::hideText();
}

HistoryWindow::HistoryWindow() : QWidget(nullptr, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::NonModal);

    auto *layout = new QVBoxLayout(this);
    m_bars = new QGridLayout;
    m_bars->setHorizontalSpacing(12);
    m_bars->setColumnStretch(1, 1);
    layout->addLayout(m_bars);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setEnabled(false); // as the menu shows it: a note, not a number
    layout->addWidget(m_status);
    m_chart = new HistoryChartView(this);
    layout->addWidget(m_chart, 1);
    m_forecast = new QLabel(this);
    m_forecast->setTextFormat(Qt::PlainText);
    m_forecast->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_forecast);
    resize(680, 460);
}

void HistoryWindow::setView(const HistoryView &view)
{
    setWindowTitle(view.title);
    QFont large = font();
    large.setPointSizeF(large.pointSizeF() * 1.25);
    // As many picture and text pairs as rows; most updates only change their contents.
    while (m_barLabels.size() < 2 * view.bars.size()) {
        const int row = static_cast<int>(m_barLabels.size() / 2);
        auto *picture = new QLabel(this);
        auto *text = new QLabel(this);
        // Rows carry the provider's model names: shown as written, never as rich text.
        text->setTextFormat(Qt::PlainText);
        text->setFont(large);
        m_bars->addWidget(picture, row, 0);
        m_bars->addWidget(text, row, 1);
        m_barLabels.push_back(picture);
        m_barLabels.push_back(text);
    }
    for (std::size_t i = 0; i < m_barLabels.size() / 2; ++i) {
        QLabel *picture = m_barLabels[2 * i];
        QLabel *text = m_barLabels[2 * i + 1];
        const bool shown = i < view.bars.size();
        picture->setVisible(shown);
        text->setVisible(shown);
        if (!shown)
            continue;
        const MenuRow &row = view.bars[i];
        text->setText(row.title);
        text->setAccessibleName(row.title);
        if (row.picture) {
            const QSize points = row.picture->size.toSize();
            picture->setPixmap(barIcon(*row.picture).pixmap(points, devicePixelRatioF()));
            picture->setFixedSize(points);
        }
        picture->setAccessibleName(row.title);
    }
    m_status->setText(view.status);
    m_status->setAccessibleName(view.status);
    m_chart->setAccessibleName(view.chartName);
    m_chart->setModel(view.chart);
    m_forecast->setText(view.forecast);
    m_forecast->setAccessibleName(view.forecast);
}

std::vector<QLabel *> HistoryWindow::barTexts() const
{
    std::vector<QLabel *> texts;
    for (std::size_t i = 1; i < m_barLabels.size(); i += 2) {
        // isHidden() is true only for labels hidden explicitly, so this also works before the
        // window is shown, when isVisible() would be false for each label.
        if (!m_barLabels[i]->isHidden())
            texts.push_back(m_barLabels[i]);
    }
    return texts;
}

void HistoryWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace meterline

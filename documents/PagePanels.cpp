/*
 * Builds the overlays that share the viewer's grid cell, and the status bar row beneath the
 * viewer. Two bold hint labels and a busy panel are stacked in cell (0,0). The open hint turns a
 * mouse release into openClicked, and the busy panel's button emits cancelClicked. beginWork,
 * setProgress and endWork drive both the busy panel and the status bar's progress pane: beginWork
 * resets them to a busy state, setProgress moves them, and endWork hides and zeroes them.
 */
#include "PagePanels.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace
{
// Converts dots per metre to dots per inch and rounds, since an inch is 0.0254 m: 11811 dots per
// metre gives 299.9994, shown as "300".
QString dpi(int dotsPerMeter)
{
    return QString::number(std::lround(dotsPerMeter * 0.0254));
}
} // namespace

PagePanels::PagePanels(QWidget *host, QWidget *counter, QObject *parent) : QObject(parent)
{
    // The host's layout is used as a grid, and every panel goes into cell (0,0) so that it covers
    // the viewer sharing that cell.
    auto *grid = static_cast<QGridLayout *>(host->layout());
    QFont big = host->font();
    big.setBold(true);
    big.setPointSize(16);
    // Each hint label is centred, wrapped, bold at 16 pt and fills its background, so the viewer
    // underneath does not show through.
    auto panel = [&](const QString &text) {
        auto *label = new QLabel(text);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(big);
        label->setAutoFillBackground(true);
        grid->addWidget(label, 0, 0);
        return label;
    };
    m_newPanel = panel(QStringLiteral("Belge eklemek için \nsağ üst köşedeki \"+\" simgesine tıklayın."));
    m_openPanel = panel(QStringLiteral("Evrağa ait belgeleri görüntülemek \niçin buraya tıklayınız."));
    m_openPanel->setCursor(Qt::PointingHandCursor);
    // The filter turns the whole label into a button: see eventFilter.
    m_openPanel->installEventFilter(this);

    m_busyPanel = new QWidget;
    m_busyPanel->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(m_busyPanel);
    column->addStretch();
    m_busyText = new QLabel(QStringLiteral("Yükleniyor "));
    m_busyText->setAlignment(Qt::AlignCenter);
    m_busyText->setFont(big);
    column->addWidget(m_busyText);
    m_busyProgress = new QProgressBar;
    // A 0..0 range makes the bar an indeterminate busy indicator until setProgress gives it a
    // total.
    m_busyProgress->setRange(0, 0);
    column->addWidget(m_busyProgress);
    m_busyCancel = new QPushButton(QStringLiteral("İptal"));
    connect(m_busyCancel, &QPushButton::clicked, this, &PagePanels::cancelClicked);
    column->addWidget(m_busyCancel, 0, Qt::AlignHCenter);
    column->addStretch();
    grid->addWidget(m_busyPanel, 0, 0);
    m_busyPanel->hide();

    m_statusBar = new QWidget;
    auto *row = new QHBoxLayout(m_statusBar);
    row->setContentsMargins(4, 0, 4, 0);
    m_sizePane = new QLabel;
    m_dpiPane = new QLabel;
    m_progressPane = new QProgressBar;
    m_progressPane->setRange(0, 100);
    m_progressPane->setValue(0);
    m_progressPane->setMaximumWidth(120);
    // Shown only while something loads or stores: a finished load never reads "0%".
    m_progressPane->hide();
    row->addWidget(m_sizePane);
    row->addWidget(m_dpiPane);
    row->addWidget(m_progressPane);
    row->addStretch();
    // The navigator's counter is moved into this row, past the stretch, so it sits at the right
    // end.
    row->addWidget(counter);
}

void PagePanels::showImageInfo(const QImage &image)
{
    if (image.isNull()) {
        m_sizePane->clear();
        m_dpiPane->clear();
        return;
    }
    m_sizePane->setText(QStringLiteral("G: %1  Y: %2").arg(image.width()).arg(image.height()));
    m_dpiPane->setText(
        QStringLiteral("DPI-X: %1 DPI-Y: %2").arg(dpi(image.dotsPerMeterX()), dpi(image.dotsPerMeterY())));
}

void PagePanels::beginWork(bool cancellable)
{
    // The caption is reset because setProgress may have replaced it during the previous work; the
    // bar goes back to indeterminate for the same reason.
    m_busyText->setText(QStringLiteral("Yükleniyor "));
    m_busyProgress->setRange(0, 0);
    m_busyCancel->setVisible(cancellable);
    m_busyPanel->show();
    // raise() lifts the busy panel above the hint labels and the viewer that share its cell.
    m_busyPanel->raise();
    m_progressPane->setValue(0);
    m_progressPane->show();
}

void PagePanels::endWork()
{
    m_busyPanel->hide();
    m_progressPane->hide();
    m_progressPane->setValue(0);
}

// A null `text` keeps the caption, but an empty non-null one clears it. With total 0, qMax gives
// the range 0..1 so the bar does not fall back to indeterminate, and the pane shows 0%. With done
// 3 and total 8, the bar shows 3 of 8 and the pane shows 3*100/8 = 37%.
void PagePanels::setProgress(const QString &text, int done, int total)
{
    if (!text.isNull())
        m_busyText->setText(text);
    if (total < 0)
        return;
    m_busyProgress->setRange(0, qMax(total, 1));
    m_busyProgress->setValue(done);
    m_progressPane->setValue(total > 0 ? done * 100 / total : 0);
}

bool PagePanels::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_openPanel && event->type() == QEvent::MouseButtonRelease) {
        emit openClicked();
        // Returning true consumes the release, so the label does nothing else with it.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

/*
 * Builds the scan progress window: an image, two notices, a registered-file count and a cancel
 * button. The cancel button only closes the window. closeEvent turns any close that did not come
 * through finish() into cancelRequested, sent at most once. The window deletes itself on close.
 */
#include "frmDokumanTara.h"

#include "ProductPicture.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfDokumanTara::TfDokumanTara(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fDokumanTara"));
    // Because the window deletes itself when closed, any holder must guard its pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Free-standing and on top, without title-bar buttons: only the cancel button ends it early.
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Dosyalar Dizinleniyor..."));

    auto *outer = new QHBoxLayout(this);
    auto *image = new QLabel(this);
    image->setPixmap(productPicture(64));
    outer->addWidget(image, 0, Qt::AlignTop);
    auto *right = new QVBoxLayout;
    outer->addLayout(right);
    right->addWidget(new QLabel(QStringLiteral("Klasöreler taranırken lütfen bekleyiniz."), this));
    right->addWidget(
        new QLabel(QStringLiteral("Bu işlem dosya sayısına bağlı olarak uzun sürebilir."), this));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblSayi"));
    m_count->setStyleSheet(QStringLiteral("color: grey;"));
    right->addWidget(m_count);
    m_cancel = new QPushButton(QStringLiteral("Dizinlemeyi İptal Et"), this);
    m_cancel->setObjectName(QStringLiteral("btnIptal"));
    right->addWidget(m_cancel, 0, Qt::AlignRight);
    // Closing, not a direct signal, so every way of closing the window goes through closeEvent.
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    setRegistered(0);
    // The window is at least 420 pixels wide and fixed to its content height.
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
}

void TfDokumanTara::setRegistered(int count)
{
    m_count->setText(QStringLiteral("%1 dosya dizinlendi.").arg(count));
}

void TfDokumanTara::finish()
{
    // Setting the flag before close() keeps this normal end from reporting a cancel.
    m_done = true;
    close();
}

void TfDokumanTara::closeEvent(QCloseEvent *event)
{
    // However the window goes before the end, the scan stops with it.
    if (!m_done) {
        // Setting the flag here keeps a second close from emitting twice.
        m_done = true;
        emit cancelRequested();
    }
    event->accept();
}

/*
 * Paints the product picture at any width: three stacked pages with folded corners, five text
 * lines on the front page and the product name below, all sized from the width.
 */
#include "ProductPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap productPicture(int width)
{
    // The picture is 4:3. For a width of 200 it is 150 high, with pages 84 by 93 placed at x 58, y
    // 9.
    const int height = width * 3 / 4;
    QPixmap pix(width, height);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);

    // A stack of paper with a folded corner.
    const qreal w = width * 0.42, h = height * 0.62, x = (width - w) / 2, y = height * 0.06;
    // Drawn back to front, so the front page (i = 0, white to cream) lies over the two tan ones,
    // each shifted down and right by 2.5% of the width.
    for (int i = 2; i >= 0; --i) {
        const qreal off = i * width * 0.025;
        QPainterPath page;
        const qreal fold = w * 0.22;
        page.moveTo(x + off, y + off);
        page.lineTo(x + off + w - fold, y + off);
        page.lineTo(x + off + w, y + off + fold);
        page.lineTo(x + off + w, y + off + h);
        page.lineTo(x + off, y + off + h);
        page.closeSubpath();
        QLinearGradient fill(x, y, x + w, y + h);
        fill.setColorAt(0, i == 0 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF5, 0xD1, 0xA9));
        fill.setColorAt(1, i == 0 ? QColor(0xFD, 0xF9, 0xDB) : QColor(0xF0, 0xBA, 0x7D));
        p.setBrush(fill);
        p.setPen(QPen(QColor(0x8A, 0x85, 0x71), width / 160.0 + 1));
        p.drawPath(page);
    }
    p.setPen(QPen(QColor(0xAD, 0xA7, 0x9A), width / 200.0 + 1));
    for (int line = 1; line <= 5; ++line) {
        // Lines run from 36% to 80% of the page height; odd lines reach 85% of the page width and
        // even ones 70%.
        const qreal ly = y + h * (0.25 + line * 0.11);
        p.drawLine(QPointF(x + w * 0.15, ly), QPointF(x + w * (line % 2 ? 0.85 : 0.7), ly));
    }

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(height / 6);
    p.setFont(font);
    p.setPen(QColor(0x5A, 0x4A, 0x3A));
    p.drawText(QRectF(0, y + h + height * 0.06, width, height * 0.25), Qt::AlignCenter, QStringLiteral("Kardela"));
    return pix;
}

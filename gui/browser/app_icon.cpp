/*
 * Paints one small scene at six pixel sizes and gathers them into a single icon, so that small
 * sizes are drawn rather than scaled down. The icon is built on the first call and kept, and as
 * pixmaps need a running QGuiApplication, that call must come after it is created.
 */
#include "gui/browser/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace quenvale {
namespace {

// A photograph (navy frame, sky and hill) with a small sparkle: a clean picture.
QPixmap DrawIcon(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are laid out on a 32-unit grid: at side 16 a unit is 0.5, so the frame measures 15 by
    // 12 pixels.
    const qreal unit = side / 32.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 128));
    painter.drawRoundedRect(QRectF(1 * unit, 4 * unit, 30 * unit, 24 * unit), 3 * unit, 3 * unit);
    painter.setBrush(QColor(150, 200, 250));
    painter.drawRect(QRectF(4 * unit, 7 * unit, 24 * unit, 18 * unit));
    painter.setBrush(QColor(60, 140, 60));
    QPolygonF hill;
    hill << QPointF(4 * unit, 25 * unit) << QPointF(12 * unit, 14 * unit)
         << QPointF(19 * unit, 21 * unit) << QPointF(23 * unit, 17 * unit)
         << QPointF(28 * unit, 22 * unit) << QPointF(28 * unit, 25 * unit);
    painter.drawPolygon(hill);
    painter.setBrush(QColor(255, 230, 80));
    painter.drawEllipse(QPointF(22 * unit, 11 * unit), 2.5 * unit, 2.5 * unit);
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon()
{
    static const QIcon icon = [] {
        QIcon made;
        for (int side : {16, 20, 24, 32, 48, 64})
            made.addPixmap(DrawIcon(side));
        return made;
    }();
    return icon;
}

}  // namespace quenvale

#include "gui/widgets/progress_static.h"

#include "gui/platform/app_events.h"

#include <QPainter>

#include <algorithm>

namespace {
const QColor kDarkBlue(0, 0, 127);
}

CProgressStatic::CProgressStatic(QWidget* parent) : QWidget(parent)
{
    // Every pixel is painted below, so Qt need not clear the bar first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CProgressStatic::SplitFor(float fraction) const
{
    return static_cast<int>(float(width()) * fraction);
}

void CProgressStatic::ShowFraction(float fraction)
{
    const int before = SplitFor(m_fFraction);
    m_fFraction = fraction;
    if (SplitFor(fraction) != before)
        repaint();
}

void CProgressStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int left = 0;
    const int top = 0;
    const int right = width();
    const int bottom = height();
    // The blue part may be asked to reach past the frame (fractions a little
    // above 1); it stops inside, as the frame is drawn over it anyway.
    const int split = std::clamp(SplitFor(m_fFraction), left + 1, std::max(left + 1, right - 1));

    painter.fillRect(QRect(QPoint(left + 1, top + 1), QPoint(split - 1, bottom - 2)), kDarkBlue);
    painter.fillRect(QRect(QPoint(split, top + 1), QPoint(right - 2, bottom - 2)),
                     palette().color(QPalette::Button));

    // A sunken frame: shadow at the top and left, highlight at the bottom and right.
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor highlight = palette().color(QPalette::Light);
    const int w = right - left;
    const int h = bottom - top;
    painter.fillRect(left, top, w - 1, 1, shadow);
    painter.fillRect(left, top, 1, h - 1, shadow);
    painter.fillRect(right - 1, top, 1, h, highlight);
    painter.fillRect(left, bottom - 1, w, 1, highlight);
}

bool CProgressStatic::TakeProgressEvent(QEvent* event)
{
    if (event->type() != quenvale::kShowProgressEvent)
        return false;
    ShowFraction(static_cast<quenvale::ShowProgressEvent*>(event)->Fraction());
    return true;
}

/*
 * Computes the scale and offsets of a view from plain numbers, keeping no state between calls. The
 * zoom functions choose a scale from a fixed table of steps and the fit scale. ZoomAround,
 * CentreOn, FittedView and Reclamped build a ViewState, and their offsets all end in ClampOffset,
 * one axis at a time.
 */
#include "core/view/view_zoom.h"

#include <algorithm>
#include <cmath>

namespace quenvale {
namespace {

// Must stay ascending: ZoomIn takes the first step above the scale, ZoomOut the last one below it.
constexpr double kSteps[] = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3,
                             1.0 / 2,  2.0 / 3,  1.0,     2.0,     3.0,     4.0,
                             6.0,      8.0,      12.0,    16.0};
// Scales this close count as equal: a fit scale that is a step is that step.
constexpr double kSame = 1e-6;

}  // namespace

double FitScale(int pictureWidth, int pictureHeight, int paneWidth, int paneHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || paneWidth <= 0 || paneHeight <= 0)
        return 1.0;
    const double across = double(paneWidth) / pictureWidth;
    const double down = double(paneHeight) / pictureHeight;
    // The tighter side decides: 4000 x 3000 in a pane of 1000 x 600 gives min(0.25, 0.2) = 0.2.
    return std::min(1.0, std::min(across, down));
}

int ScaledLength(int length, double scale)
{
    return std::max(1, int(std::lround(length * scale)));
}

double ZoomIn(double scale)
{
    for (double step : kSteps)
        if (step > scale * (1 + kSame))
            return step;
    return kMaxZoom;
}

double ZoomOut(double scale, double fitScale)
{
    // A large picture may fit only below 1/16; its fit scale is then the lowest stop, reached from
    // 1/16.
    const double lowest = std::min(fitScale, kMinZoomStep);
    double below = lowest;
    // With a fit scale of 0.3, zooming out from 1/3 finds step 1/4 here, and the fit scale then
    // replaces it; the next call goes on to 1/4.
    for (double step : kSteps)
        if (step < scale * (1 - kSame))
            below = step;
    // A fit scale between two steps is a stop on the way down as well.
    if (fitScale < scale * (1 - kSame) && fitScale > below)
        below = fitScale;
    return std::max(below, lowest);
}

int ClampOffset(int offset, int scaledLength, int paneLength)
{
    // Half the spare room as a negative offset: 100 pixels in a pane of 301 give -100, the odd
    // pixel falling on the far side.
    if (scaledLength <= paneLength)
        return -((paneLength - scaledLength) / 2);
    return std::clamp(offset, 0, scaledLength - paneLength);
}

// The result may miss the point by up to half a screen pixel, and by more when the clamp moves it.
int OffsetKeeping(double at, int paneAt, int length, double scale, int paneLength)
{
    // Nearest: the pane pixel's centre lands on the point.
    const int offset = int(std::floor(at * scale - paneAt));
    return ClampOffset(offset, ScaledLength(length, scale), paneLength);
}

ViewState ZoomAround(double scale, double x, double y, int paneX,
                     int paneY, int pictureWidth, int pictureHeight, int paneWidth,
                     int paneHeight)
{
    ViewState next;
    // Capped before the offsets are worked out, so that they belong to the scale stored. There is
    // no lower limit here.
    next.scale = std::min(scale, kMaxZoom);
    next.fit = false;
    next.offsetX = OffsetKeeping(x, paneX, pictureWidth, next.scale, paneWidth);
    next.offsetY = OffsetKeeping(y, paneY, pictureHeight, next.scale, paneHeight);
    return next;
}

ViewState CentreOn(double scale, double x, double y, int pictureWidth, int pictureHeight,
                   int paneWidth, int paneHeight)
{
    return ZoomAround(scale, x, y, paneWidth / 2, paneHeight / 2, pictureWidth, pictureHeight,
                      paneWidth, paneHeight);
}

ViewState FittedView(int pictureWidth, int pictureHeight, int paneWidth, int paneHeight)
{
    ViewState view;
    view.scale = FitScale(pictureWidth, pictureHeight, paneWidth, paneHeight);
    view.fit = true;
    // Offset 0 is clamped only to centre the picture: 4000 x 3000 fitted in 1000 x 600 becomes 800
    // x 600, with offsets -100 and 0.
    view.offsetX = ClampOffset(0, ScaledLength(pictureWidth, view.scale), paneWidth);
    view.offsetY = ClampOffset(0, ScaledLength(pictureHeight, view.scale), paneHeight);
    return view;
}

ViewState Reclamped(const ViewState& view, int pictureWidth, int pictureHeight, int paneWidth,
                    int paneHeight)
{
    if (view.fit)
        return FittedView(pictureWidth, pictureHeight, paneWidth, paneHeight);
    // Scale and fit are kept and only the offsets move, so a view already within range comes back
    // unchanged.
    ViewState next = view;
    next.offsetX = ClampOffset(view.offsetX, ScaledLength(pictureWidth, view.scale), paneWidth);
    next.offsetY =
        ClampOffset(view.offsetY, ScaledLength(pictureHeight, view.scale), paneHeight);
    return next;
}

}  // namespace quenvale

#pragma once
// The zoom and position the two workbench panes share, as plain arithmetic:
// no widget in here, so the rules can be checked on their own.
//
// A view shows the picture scaled by `scale`; its offset is the point of the
// scaled picture (in screen pixels) at the pane's top left corner. At 100% the
// offset is the picture column and row at that corner. Where the scaled
// picture is smaller than the pane, it is centred and the offset is negative.
namespace quenvale {

inline constexpr double kMinZoomStep = 1.0 / 16;
inline constexpr double kMaxZoom = 16.0;         // 1600%
inline constexpr double kNavigationZoom = 8.0;   // where "Next change" looks, 800%
// Above this zoom the changed pixels are outlined; below it they are tinted.
inline constexpr double kOutlineZoom = 4.0;

struct ViewState {
    double scale = 1.0;
    bool fit = true;  // follow the pane's size: the whole picture, never above 100%
    int offsetX = 0;
    int offsetY = 0;
};

// The largest scale at which the whole picture fits the pane, never above 1.
double FitScale(int pictureWidth, int pictureHeight, int paneWidth, int paneHeight);

// The scaled length of a picture side, whole pixels, at least 1.
int ScaledLength(int length, double scale);

// The next zoom step above or below scale (steps from 1/16 to 16); a fit
// scale that lies between steps steps to its neighbours. Down never goes
// below min(fitScale, 1/16).
double ZoomIn(double scale);
double ZoomOut(double scale, double fitScale);

// The offset that keeps the pane inside the scaled picture, or centres a
// scaled picture smaller than the pane.
int ClampOffset(int offset, int scaledLength, int paneLength);

// The offset at which picture point `at` (in picture pixels) lies under pane
// pixel `paneAt`, for a new scale; clamped.
int OffsetKeeping(double at, int paneAt, int length, double scale, int paneLength);

// The picture coordinate under pane pixel paneAt.
inline double PictureAt(int offset, int paneAt, double scale)
{
    return (offset + paneAt + 0.5) / scale;
}

// The view for a new scale that keeps picture point (x, y) under pane point
// (paneX, paneY). A scale above kMaxZoom is taken as kMaxZoom.
ViewState ZoomAround(double scale, double x, double y, int paneX,
                     int paneY, int pictureWidth, int pictureHeight, int paneWidth,
                     int paneHeight);

// The view at scale centred on picture point (x, y).
ViewState CentreOn(double scale, double x, double y, int pictureWidth, int pictureHeight,
                   int paneWidth, int paneHeight);

// The fitted view of the whole picture.
ViewState FittedView(int pictureWidth, int pictureHeight, int paneWidth, int paneHeight);

// The view clamped again after the pane or the picture changed size; a
// fitted view is fitted again.
ViewState Reclamped(const ViewState& view, int pictureWidth, int pictureHeight, int paneWidth,
                    int paneHeight);

}  // namespace quenvale

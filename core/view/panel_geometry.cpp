/*
 * Works out where things stand in the browser window, with plain integer arithmetic and no state.
 * GridForClient gives the columns and rows that fit, ViewForItems the range of items on screen,
 * and CellOrigin the place of each. HitTest goes through the same functions, so clicks and cells
 * agree.
 */
#include "core/view/panel_geometry.h"

#include <algorithm>

namespace quenvale {

int ColumnPitch(int thumbSize) { return thumbSize + 10; }

int RowPitch(int thumbSize) { return thumbSize + 25; }

PanelGrid GridForClient(int clientWidth, int clientHeight, int thumbSize)
{
    PanelGrid grid;
    // The 10 pixels taken off are the margin: 810 wide at a thumbnail size of 70 gives 800 / 80 =
    // 10 columns.
    grid.columns = std::max(0, (clientWidth - 10) / ColumnPitch(thumbSize));
    grid.rows = std::max(0, clientHeight / RowPitch(thumbSize));
    return grid;
}

PanelView ViewForItems(PanelGrid grid, int count, int firstRow)
{
    PanelView view;
    if (grid.IsEmpty())
        return view;
    const int visible = grid.rows * grid.columns;
    if (count > visible) {
        view.hiddenRows = (count - visible) / grid.columns + 1;
        view.topRow = firstRow;
        view.first = std::max(0, grid.columns * firstRow);
        view.end = std::min(view.first + visible, count);
        // Scrolled beyond the last item, end would fall below first; this makes the range empty
        // instead.
        view.end = std::max(view.end, view.first);
    } else {
        view.hiddenRows = 0;
        view.topRow = 0;
        view.first = 0;
        view.end = count;
    }
    return view;
}

// With 3 columns, topRow 1 and size 70, item 7 is in column 1 of the second visible row: x = 85, y
// = 100.
PixelPoint CellOrigin(int index, int columns, int topRow, int thumbSize)
{
    if (columns <= 0)
        return {};
    return {ColumnPitch(thumbSize) * (index % columns) + 5,
            RowPitch(thumbSize) * (index / columns - topRow) + 5};
}

PixelPoint ThumbnailOffset(int thumbSize, int thumbWidth, int thumbHeight)
{
    return {(thumbSize - thumbWidth) / 2, (thumbSize - thumbHeight) / 2};
}

PixelRect CaptionBand(PixelPoint origin, int thumbSize)
{
    return {origin.x + 1, origin.y + thumbSize, thumbSize - 1, 25};
}

PixelRect HitRect(PixelPoint origin, int thumbSize)
{
    return {origin.x, origin.y, thumbSize, thumbSize + 21};
}

int HitTest(PanelGrid grid, const PanelView& view, int thumbSize, int px, int py)
{
    if (grid.IsEmpty())
        return -1;
    // The gaps between hit rectangles belong to no item and give -1.
    for (int i = view.first; i < view.end; ++i) {
        if (HitRect(CellOrigin(i, grid.columns, view.topRow, thumbSize), thumbSize)
                .Contains(px, py))
            return i;
    }
    return -1;
}

BrowserLayout LayoutBrowser(int width, int height)
{
    // The division comes first, so a grows in steps of 5 for every 20 pixels of width. At 1000 it
    // is 250: the panel runs from 260 to 970, where the scroll bar begins.
    const int a = 5 * (width / 20);
    const int h = height;
    BrowserLayout layout;
    layout.tree = {5, 5, a, h - 53};
    layout.panel = {a + 10, 5, 3 * a - 40, h - 53};
    layout.scrollBar = {4 * a - 30, 5, 20, h - 53};
    layout.status = {a + 10, h - 45, 3 * a - 20, 35};
    layout.unselectAll = {5, h - 45, a / 2 - 1, 17};
    layout.selectAll = {a / 2 + 6, h - 45, a + 5 - (a / 2 + 6), 17};
    layout.help = {5, h - 27, a, 17};
    return layout;
}

}  // namespace quenvale

#pragma once
// The arithmetic of the thumbnail panel and of the browser window's layout,
// kept apart from the widgets so that every rule can be checked exactly.
// All sizes in pixels. Plain C++: no Qt.
#include <array>

namespace quenvale {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool Contains(int px, int py) const  // right and bottom edges excluded
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const PixelRect&) const = default;
};

struct PixelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// The grid of a panel whose thumbnails sit in squares of side thumbSize.
struct PanelGrid {
    int columns = 0;
    int rows = 0;
    bool IsEmpty() const { return columns == 0 || rows == 0; }
};

int ColumnPitch(int thumbSize);  // thumbSize + 10
int RowPitch(int thumbSize);     // thumbSize + 25

PanelGrid GridForClient(int clientWidth, int clientHeight, int thumbSize);

// What a paint draws: items [first, end) with topRow as the row at the top,
// and the scroll range it leaves behind.
struct PanelView {
    int first = 0;
    int end = 0;
    int topRow = 0;
    int hiddenRows = 0;
};

// For count items in grid with firstRow as the scroll position. When all items
// fit they are drawn from the top whatever firstRow holds; otherwise the
// range starts at firstRow and hiddenRows is (overflow / columns) + 1.
PanelView ViewForItems(PanelGrid grid, int count, int firstRow);

PixelPoint CellOrigin(int index, int columns, int topRow, int thumbSize);
// The square of side thumbSize, its thumbnail centred in it.
PixelPoint ThumbnailOffset(int thumbSize, int thumbWidth, int thumbHeight);
// The navy band under a selected square: (x + 1, y + S), S - 1 wide, 25 high.
PixelRect CaptionBand(PixelPoint origin, int thumbSize);
// From (x, y) to (x + S, y + S + 21), edges on the right and bottom excluded.
PixelRect HitRect(PixelPoint origin, int thumbSize);

// The index of the item hit at (px, py) among the drawn ones, or -1.
int HitTest(PanelGrid grid, const PanelView& view, int thumbSize, int px, int py);

// A caption longer than 13 characters gets a line feed after the 13th
// (counted in characters, so a name is never cut inside a character).
inline constexpr int kCaptionLineLength = 13;

// The browser window's controls, laid out from the window's size.
struct BrowserLayout {
    PixelRect tree;
    PixelRect panel;
    PixelRect scrollBar;
    PixelRect status;
    PixelRect unselectAll;
    PixelRect selectAll;
    PixelRect help;
};

// A = 5 x (W / 20); the tree and buttons take the left quarter, the panel
// and scroll bar end at 4A - 10, as does the status line.
BrowserLayout LayoutBrowser(int width, int height);

}  // namespace quenvale

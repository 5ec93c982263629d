// The rules under the workbench's view: zoom steps, fitting, clamping and
// zooming about a point; the reduced levels; and the list of changed pixels
// with its groups in reading order.
#include "core/view/picture_changes.h"
#include "core/view/view_pyramid.h"
#include "core/view/view_zoom.h"

#include <QTest>

#include <cstdint>
#include <vector>

using namespace quenvale;

namespace {

// A grid of w x h pixels of one grey, and a copy with the given pixels changed.
struct GridPair {
    // Both buffers hold three bytes per pixel, row after row with no padding, which is the layout
    // the comparison calls below are given.
    int w, h;
    std::vector<std::uint8_t> original, cleaned;
    GridPair(int width, int height) : w(width), h(height)
    {
        // The cast comes first so that the whole product is worked out in std::size_t rather than
        // int.
        original.assign(std::size_t(w) * h * 3, 100);
        cleaned = original;
    }
    // The default value 180 differs from the grey 100, so a plain Change(x, y) always makes a
    // changed pixel. Passing 100 writes the same grey back and changes nothing. The position and
    // channel are not checked: x must be below w, y below h and channel at most 2.
    void Change(int x, int y, int channel = 1, int value = 180)
    {
        // For example, in a 40 pixel wide grid (5, 10) with channel 1 is byte (10 * 40 + 5) * 3 +
        // 1 = 1216.
        cleaned[(std::size_t(y) * w + x) * 3 + channel] = std::uint8_t(value);
    }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. Each test builds its own pictures, so none
// depends on another having run.
class ViewRulesTest : public QObject {
    Q_OBJECT
private slots:
    void zoomSteps_data();
    void zoomSteps();
    void fitScaleNeverEnlarges();
    void clampingCentresASmallPictureAndStopsAtTheEdges_data();
    void clampingCentresASmallPictureAndStopsAtTheEdges();
    void zoomingKeepsThePointUnderTheCursor();
    void centreOnPutsThePointInTheMiddle();
    void levelsForPaintingAndMarking_data();
    void levelsForPaintingAndMarking();
    void pyramidHalvesByAverageOrMaximum();

    void changesAreCountedAndGroupedInReadingOrder();
    void groupsJoinedByALaterRowKeepTheirFirstPixel();
    void reducedMasksKeepEverySingleChange();
    void noChangeGivesNoGroups();
    void aStoppedComparisonSaysSo();
};

void ViewRulesTest::zoomSteps_data()
{
    // ZoomIn takes only the scale, while ZoomOut also takes the fit, so the "fit" column affects
    // only the "out" result.
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("fit");
    QTest::addColumn<double>("in");
    QTest::addColumn<double>("out");
    QTest::newRow("100%") << 1.0 << 0.2 << 2.0 << 2.0 / 3;
    QTest::newRow("800%") << 8.0 << 0.2 << 12.0 << 6.0;
    QTest::newRow("1600% is the top") << 16.0 << 0.2 << 16.0 << 12.0;
    // The fit need not be a step itself: from 0.15 zooming goes to the neighbouring steps, up to
    // 1/6 and down to 1/8. Being at the fit does not stop zooming out.
    QTest::newRow("fit between steps") << 0.15 << 0.15 << 1.0 / 6 << 1.0 / 8;
    QTest::newRow("steps above the fit") << 0.2 << 0.15 << 0.25 << 1.0 / 6;
    // The next step down from 1/6 is 1/8, but the fit of 0.15 lies between them, so zooming out
    // stops there first. In the row above, 1/6 is still larger than the fit and is taken as usual.
    QTest::newRow("then the fit") << 1.0 / 6 << 0.15 << 0.25 << 0.15;
    // A fit below the lowest step, 1/16, becomes the lower limit itself, and zooming in from it
    // joins the steps at 1/16.
    QTest::newRow("a huge picture's fit is the bottom") << 0.02 << 0.02 << 1.0 / 16 << 0.02;
    // Zooming out must never enlarge: at the lowest step the scale stays at 1/16 and is not pulled
    // up to the fit of 0.5.
    QTest::newRow("1/16 with a larger fit") << 1.0 / 16 << 0.5 << 1.0 / 12 << 1.0 / 16;
}

void ViewRulesTest::zoomSteps()
{
    QFETCH(double, scale);
    QFETCH(double, fit);
    QFETCH(double, in);
    QFETCH(double, out);
    QCOMPARE(ZoomIn(scale), in);
    // QCOMPARE compares doubles with a small relative tolerance, so fractions such as 2.0 / 3 need
    // not match to the last bit.
    QCOMPARE(ZoomOut(scale, fit), out);
}

void ViewRulesTest::fitScaleNeverEnlarges()
{
    // The smaller of the two ratios wins: 640 / 5120 = 0.125 against 720 / 2880 = 0.25. The larger
    // one would push the picture out of the pane sideways.
    QCOMPARE(FitScale(5120, 2880, 640, 720), 0.125);  // the width decides
    QCOMPARE(FitScale(5120, 2880, 1280, 360), 0.125); // the height decides
    QCOMPARE(FitScale(100, 80, 640, 480), 1.0);
    const ViewState fitted = FittedView(100, 80, 640, 480);
    QVERIFY(fitted.fit);
    // An offset is the scaled picture's position at the pane's left or top edge, so a negative one
    // means an empty margin: (100 - 640) / 2 = -270 and (80 - 480) / 2 = -200.
    QCOMPARE(fitted.offsetX, -270);  // centred
    QCOMPARE(fitted.offsetY, -200);
}

void ViewRulesTest::clampingCentresASmallPictureAndStopsAtTheEdges_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("scaled");
    QTest::addColumn<int>("pane");
    QTest::addColumn<int>("expected");
    QTest::newRow("inside") << 30 << 900 << 300 << 30;
    QTest::newRow("before the start") << -5 << 900 << 300 << 0;
    // The largest offset is scaled minus pane, 900 - 300 = 600, where the picture's end meets the
    // pane's end.
    QTest::newRow("past the end") << 700 << 900 << 300 << 600;
    // For a picture smaller than the pane the requested offset plays no part: 50 goes in and (100
    // - 300) / 2 = -100 comes out.
    QTest::newRow("smaller: centred") << 50 << 100 << 300 << -100;
    // Half of -199 is -99.5, and the expected result is cut toward zero to -99. Rounding down
    // instead would give -100.
    QTest::newRow("smaller by an odd amount") << 0 << 101 << 300 << -99;
    QTest::newRow("equal") << 7 << 300 << 300 << 0;
}

void ViewRulesTest::clampingCentresASmallPictureAndStopsAtTheEdges()
{
    QFETCH(int, offset);
    QFETCH(int, scaled);
    QFETCH(int, pane);
    QFETCH(int, expected);
    QCOMPARE(ClampOffset(offset, scaled, pane), expected);
}

void ViewRulesTest::zoomingKeepsThePointUnderTheCursor()
{
    // 1000 x 800 at 100% in a 400 x 300 pane, scrolled to (200, 100); the
    // cursor at (50, 60) is over picture pixel (250, 160).
    const double x = PictureAt(200, 50, 1.0);
    const double y = PictureAt(100, 60, 1.0);
    // The half is the middle of the screen pixel: (200 + 50 + 0.5) / 1.0. Zooming about pixel
    // middles leaves room for whole-number offsets to round without slipping into the neighbouring
    // picture pixel.
    QCOMPARE(x, 250.5);
    for (double scale : {2.0, 8.0, 16.0, 0.5}) {
        const ViewState view = ZoomAround(scale, x, y, 50, 60, 1000, 800, 400, 300);
        QVERIFY(!view.fit);
        QCOMPARE(view.scale, scale);
        // Below 100% one screen pixel covers several picture pixels, two each way at 0.5, so the
        // exact pixel under the cursor can't be asked for there.
        if (scale >= 1.0) {
            QCOMPARE(int(PictureAt(view.offsetX, 50, scale)), 250);
            QCOMPARE(int(PictureAt(view.offsetY, 60, scale)), 160);
        }
    }
    // Near the edge the edge wins: nothing beyond the picture is shown.
    const ViewState edge = ZoomAround(2.0, 1.0, 1.0, 300, 200, 1000, 800, 400, 300);
    // Keeping the point under the cursor would need an offset of 1.0 * 2 - 300 = -298, which is
    // clamped to 0 because the scaled picture is wider than the pane.
    QCOMPARE(edge.offsetX, 0);
    QCOMPARE(edge.offsetY, 0);
    // Above 1600% is 1600%.
    QCOMPARE(ZoomAround(40.0, x, y, 50, 60, 1000, 800, 400, 300).scale, kMaxZoom);
}

void ViewRulesTest::centreOnPutsThePointInTheMiddle()
{
    const ViewState view = CentreOn(8.0, 300.5, 200.5, 1000, 800, 400, 300);
    QCOMPARE(int(PictureAt(view.offsetX, 200, 8.0)), 300);
    QCOMPARE(int(PictureAt(view.offsetY, 150, 8.0)), 200);
    // The point 300.5 lies at 300.5 * 8 = 2404 in the scaled picture, and half the pane's 400 is
    // taken off, giving 2204.
    QCOMPARE(view.offsetX, 300 * 8 + 4 - 200);
    const ViewState corner = CentreOn(8.0, 0.5, 799.5, 1000, 800, 400, 300);
    QCOMPARE(corner.offsetX, 0);
    // Centring would ask for 799.5 * 8 - 150 = 6246, past the last allowed offset of 6400 - 300 =
    // 6100.
    QCOMPARE(corner.offsetY, 800 * 8 - 300);
}

void ViewRulesTest::levelsForPaintingAndMarking_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("paint");
    QTest::addColumn<int>("mark");
    QTest::newRow("800%") << 8.0 << 0 << 0;
    QTest::newRow("100%") << 1.0 << 0 << 0;
    QTest::newRow("50%") << 0.5 << 1 << 1;
    // Level n is the picture at 1 / 2^n. Painting takes a level no smaller than the scale, so 0.6
    // uses the full picture instead of enlarging the half. Marking takes one no larger, so a
    // marked cell spans at least one screen pixel.
    QTest::newRow("60%") << 0.6 << 0 << 1;
    // 0.15 lies between 1/4 and 1/8: painting shrinks level 2, while a level 3 cell is drawn 0.15
    // * 8 = 1.2 screen pixels wide. A level 2 cell would get only 0.6 and could be skipped.
    QTest::newRow("15%") << 0.15 << 2 << 3;
    QTest::newRow("12.5%") << 0.125 << 3 << 3;
}

void ViewRulesTest::levelsForPaintingAndMarking()
{
    QFETCH(double, scale);
    QFETCH(int, paint);
    QFETCH(int, mark);
    QCOMPARE(PaintLevelFor(scale), paint);
    QCOMPARE(MarkLevelFor(scale), mark);
}

void ViewRulesTest::pyramidHalvesByAverageOrMaximum()
{
    // 3 x 3, one channel: an odd side's last column and row stand for themselves.
    const std::uint8_t bits[9] = {0, 4, 8, 12, 16, 20, 200, 0, 0};
    const ByteGrid average = Halve(bits, 3, 3, 1, Reduction::Average);
    QCOMPARE(average.width, 2);
    QCOMPARE(average.height, 2);
    // Each result takes a 2 x 2 block, and the added 2 rounds the division by 4 to the nearest
    // whole number.
    QCOMPARE(int(average.bytes[0]), (0 + 4 + 12 + 16 + 2) / 4);
    QCOMPARE(int(average.bytes[1]), (8 + 8 + 20 + 20 + 2) / 4);
    QCOMPARE(int(average.bytes[2]), (200 + 0 + 200 + 0 + 2) / 4);
    const ByteGrid maximum = Halve(bits, 3, 3, 1, Reduction::Maximum);
    // The same block averages to 100 above. Taking the maximum keeps a lone high value at full
    // strength, which the change masks rely on.
    QCOMPARE(int(maximum.bytes[2]), 200);
    QCOMPARE(int(maximum.bytes[3]), 0);

    std::vector<std::uint8_t> big(300 * 200 * 3, 9);
    const ViewPyramid pyramid(big.data(), 300, 200, 3, Reduction::Average);
    // Level 0, the full-size picture, is not among the pyramid's own levels.
    QCOMPARE(pyramid.FirstLevel(), 1);
    QCOMPARE(pyramid.Level(1)->width, 150);
    QCOMPARE(pyramid.Level(3)->width, 38);  // 300 / 8, rounded up
    // Widths round up at each halving: 150, 75, 38, 19, 10, 5, 3, 2, 1. The height reaches 1 a
    // level earlier and stays there until the width does too.
    QCOMPARE(pyramid.LastLevel(), 9);       // down to a single pixel
    QCOMPARE(pyramid.Level(9)->width, 1);
    QCOMPARE(pyramid.Level(9)->height, 1);
    QCOMPARE(pyramid.Level(10), nullptr);
    QCOMPARE(int(pyramid.Level(3)->bytes[5]), 9);
}

void ViewRulesTest::changesAreCountedAndGroupedInReadingOrder()
{
    GridPair grids(40, 30);
    grids.Change(30, 2);             // group A: alone, first in reading order
    grids.Change(5, 10);             // group B: three pixels, corners touching
    grids.Change(6, 11, 0);
    grids.Change(7, 12, 2);
    grids.Change(20, 10);            // group C: on B's first row, right of it
    grids.Change(22, 11);            // not touching C (a column between)
    grids.Change(39, 29);            // the last pixel
    grids.Change(0, 15, 1, 100);     // the same value: not a change
    PictureChanges changes;
    QVERIFY(ComparePictures(grids.original.data(), grids.cleaned.data(), 40, 30, changes));
    // QCOMPARE needs both sides to have the same type, hence the qint64 and std::size_t around the
    // plain numbers.
    QCOMPARE(changes.changed, qint64(7));
    QCOMPARE(changes.clusters.size(), std::size_t(5));
    const int expected[5][7] = {
        // left, top, right, bottom, firstX, firstY, pixels
        {30, 2, 30, 2, 30, 2, 1},
        {5, 10, 7, 12, 5, 10, 3},
        {20, 10, 20, 10, 20, 10, 1},
        {22, 11, 22, 11, 22, 11, 1},
        {39, 29, 39, 29, 39, 29, 1},
    };
    for (int i = 0; i < 5; ++i) {
        const ChangeCluster& c = changes.clusters[std::size_t(i)];
        QCOMPARE(c.left, expected[i][0]);
        QCOMPARE(c.top, expected[i][1]);
        QCOMPARE(c.right, expected[i][2]);
        QCOMPARE(c.bottom, expected[i][3]);
        QCOMPARE(c.firstX, expected[i][4]);
        QCOMPARE(c.firstY, expected[i][5]);
        QCOMPARE(c.pixels, qint64(expected[i][6]));
    }
}

void ViewRulesTest::groupsJoinedByALaterRowKeepTheirFirstPixel()
{
    // A U: two arms that meet only at the bottom row, and a second group
    // whose first pixel lies between the arms' first pixels in reading order.
    GridPair grids(20, 10);
    // Up to row 5 the arms at columns 2 and 8 look like two groups; only row 6 shows they are one.
    // The joined group must then keep the earlier first pixel, (2, 1), and add up both arms'
    // counts.
    for (int y = 1; y <= 5; ++y) {
        grids.Change(2, y);
        grids.Change(8, y);
    }
    for (int x = 2; x <= 8; ++x)
        grids.Change(x, 6);
    grids.Change(15, 1);  // its own group, after the U's first pixel (2, 1)
    grids.Change(5, 3);   // inside the U, touching nothing
    PictureChanges changes;
    QVERIFY(ComparePictures(grids.original.data(), grids.cleaned.data(), 20, 10, changes));
    QCOMPARE(changes.clusters.size(), std::size_t(3));
    const ChangeCluster& u = changes.clusters[0];
    QCOMPARE(QPoint(u.firstX, u.firstY), QPoint(2, 1));
    // QRect built from two corner points includes both, so columns 2 to 8 give a width of 7 and
    // rows 1 to 6 a height of 6.
    QCOMPARE(QRect(QPoint(u.left, u.top), QPoint(u.right, u.bottom)), QRect(2, 1, 7, 6));
    QCOMPARE(u.pixels, qint64(5 + 5 + 7));
    QCOMPARE(QPoint(changes.clusters[1].firstX, changes.clusters[1].firstY), QPoint(15, 1));
    QCOMPARE(QPoint(changes.clusters[2].firstX, changes.clusters[2].firstY), QPoint(5, 3));
}

void ViewRulesTest::reducedMasksKeepEverySingleChange()
{
    // 257 and 129 are one more than a power of two, so halving keeps meeting odd sides, where a
    // last column or row could get lost.
    GridPair grids(257, 129);
    grids.Change(200, 100, 2, 101);  // the smallest change there is
    PictureChanges changes;
    QVERIFY(ComparePictures(grids.original.data(), grids.cleaned.data(), 257, 129, changes));
    for (int level = 1; level <= changes.maskLevels.LastLevel(); ++level) {
        const ByteGrid* mask = changes.maskLevels.Level(level);
        QVERIFY(mask);
        int marked = 0;
        for (std::uint8_t cell : mask->bytes)
            marked += cell;
        // Mask cells are 0 or 1, so the sum counts marked cells: the change must neither vanish
        // nor spread into a neighbour.
        QCOMPARE(marked, 1);
        // Halving a level halves the coordinates, so the pixel's cell is found by shifting: at
        // level 3, (200, 100) is in cell (25, 12).
        QCOMPARE(int(mask->Row(100 >> level)[200 >> level]), 1);
        const ByteGrid* difference = changes.differenceLevels.Level(level);
        // The channel differs by 1, so its amplified difference is exactly the gain, and it must
        // reach every level undiminished.
        QCOMPARE(int(difference->Row(100 >> level)[(200 >> level) * 3 + 2]), kDifferenceGain);
    }
    // At full size, for the panes at 100% and above.
    std::uint8_t mask[4];
    MaskOfRegion(grids.original.data(), grids.cleaned.data(), 257, 199, 99, 2, 2, mask);
    // The region starts at (199, 99), so the changed pixel is the last of the four. The length is
    // given because the text begins with a zero byte, which would otherwise end it.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(mask), 4), QByteArray("\0\0\0\1", 4));
    std::uint8_t difference[3];
    DifferenceOfRegion(grids.original.data(), grids.cleaned.data(), 257, 200, 100, 1, 1,
                       difference);
    QCOMPARE(int(difference[2]), kDifferenceGain);
    QCOMPARE(int(difference[0]), 0);
}

void ViewRulesTest::noChangeGivesNoGroups()
{
    GridPair grids(64, 64);
    PictureChanges changes;
    QVERIFY(ComparePictures(grids.original.data(), grids.cleaned.data(), 64, 64, changes));
    QCOMPARE(changes.changed, qint64(0));
    QVERIFY(changes.clusters.empty());
    // With nothing changed there are no mask levels at all, so code that reads them must be ready
    // for an empty pyramid.
    QVERIFY(changes.maskLevels.Empty());
}

void ViewRulesTest::aStoppedComparisonSaysSo()
{
    GridPair grids(64, 64);
    grids.Change(1, 1);
    PictureChanges changes;
    // The last argument is asked whether to stop, and here it says yes at once. False means the
    // comparison was not finished, not that the pictures differ: two equal pictures return true
    // above.
    QVERIFY(!ComparePictures(grids.original.data(), grids.cleaned.data(), 64, 64, changes,
                             [] { return true; }));
}

QTEST_MAIN(ViewRulesTest)
#include "view_rules_test.moc"

/*
 * Checks the reading of JPEG segments at three levels: a single step at a given position, the
 * search for the end of entropy-coded data, and a walk over a complete file. The first two run
 * over tables of hand-written bytes, so each rule can be read off one row. The walk runs over
 * generated files, progressive and not, and its scan count must agree with what ReadScanHeaders
 * finds in the same bytes.
 */
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/jpeg_markers.h"
#include "core/testing/jpeg_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

TEST(JpegSegments, OneStepReadsWhatIsAtThePosition)
{
    // The length field counts its own two bytes: FF DB 00 04 gives a payload of 2 and an end of 6,
    // one past the last byte. After fill, start is the last FF, here index 2. A length of 0x1000
    // with four bytes given is still a Segment, with end at 0x1002, so a caller must compare end
    // with the size before it touches the payload.
    const struct {
        const char* name;
        Bytes bytes;
        SegmentStep step;
        int code;
        std::size_t start, payloadSize, end;
    } cases[] = {
        {"segment", {0xFF, 0xDB, 0x00, 0x04, 1, 2}, SegmentStep::Segment, 0xDB, 0, 2, 6},
        {"fill before it", {0xFF, 0xFF, 0xFF, 0xC4, 0x00, 0x02}, SegmentStep::Segment, 0xC4, 2, 0, 6},
        {"restart", {0xFF, 0xD3, 0x12}, SegmentStep::Segment, 0xD3, 0, 0, 2},
        {"end of image", {0xFF, 0xD9}, SegmentStep::Segment, 0xD9, 0, 0, 2},
        {"payload past the bytes", {0xFF, 0xE1, 0x10, 0x00}, SegmentStep::Segment, 0xE1, 0, 0x0FFE, 0x1002},
        {"stray byte", {0x12, 0xFF, 0xD9}, SegmentStep::Stray, 0, 0, 0, 0},
        {"stuffed zero", {0xFF, 0x00}, SegmentStep::Stray, 0, 0, 0, 0},
        {"length below 2", {0xFF, 0xFE, 0x00, 0x01}, SegmentStep::Damaged, 0, 0, 0, 0},
        {"length cut", {0xFF, 0xFE, 0x00}, SegmentStep::NeedMore, 0, 0, 0, 0},
        {"fill to the end", {0xFF, 0xFF, 0xFF}, SegmentStep::NeedMore, 0, 0, 0, 0},
        {"nothing", {}, SegmentStep::NeedMore, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        JpegSegment segment;
        ASSERT_EQ(ReadSegmentAt(c.bytes.data(), c.bytes.size(), 0, segment), c.step) << c.name;
        // The zeros in the rows for other steps are not compared; only the step itself is checked
        // there.
        if (c.step != SegmentStep::Segment)
            continue;
        EXPECT_EQ(segment.code, c.code) << c.name;
        EXPECT_EQ(segment.start, c.start) << c.name;
        EXPECT_EQ(segment.payloadSize, c.payloadSize) << c.name;
        EXPECT_EQ(segment.end, c.end) << c.name;
    }
}

// Stuffed zeros, restart markers and fill belong to the coded data; a reader
// that streams resumes where a marker may still begin.
TEST(JpegSegments, EntropyDataEndsAtTheFirstRealMarker)
{
    // In the second row the marker starts at index 8, the FF right before DA; the fill FF at index
    // 7 still counts as data. A lone FF at the end is held back, giving 2 and not 3, since the
    // next byte decides what it is.
    const struct {
        const char* name;
        Bytes bytes;
        std::size_t end;
    } cases[] = {
        {"plain", {1, 2, 3, 0xFF, 0xD9}, 3},
        {"stuffing and restarts", {1, 0xFF, 0x00, 2, 0xFF, 0xD0, 3, 0xFF, 0xFF, 0xDA, 0, 2}, 8},
        {"no marker", {1, 2, 3, 4}, 4},
        {"a marker may begin at the last byte", {1, 2, 0xFF}, 2},
        {"stuffing at the end", {1, 0xFF, 0x00}, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EndOfEntropyData(c.bytes.data(), c.bytes.size(), 0), c.end) << c.name;
}

TEST(JpegSegments, TheWalkerFollowsAFileFromStartToEnd)
{
    for (const bool progressive : {false, true}) {
        FixtureOptions options;
        options.progressive = progressive;
        options.restartInterval = 2;
        const Bytes file = MakeJpeg(options);
        JpegSegmentWalker walker(file.data(), file.size());
        std::vector<int> codes;
        // Next gives null both at the end of the file and at damage, so Damaged has to be asked
        // after the loop to tell them apart.
        while (const JpegSegment* segment = walker.Next())
            codes.push_back(segment->code);
        EXPECT_FALSE(walker.Damaged()) << progressive;
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), kEoiMarker);
        const std::size_t scans = std::count(codes.begin(), codes.end(), kSosMarker);
        EXPECT_EQ(scans, ReadScanHeaders(file.data(), file.size()).size()) << progressive;
        EXPECT_EQ(scans > 1, progressive);

        // Cut inside the last scan, the walk stops short and says so.
        const Bytes cut(file.begin(), file.end() - 40);
        // The 40 bytes taken off include the end marker, so the walk runs out of bytes without
        // meeting one.
        JpegSegmentWalker cutWalk(cut.data(), cut.size());
        while (cutWalk.Next()) {
        }
        EXPECT_TRUE(cutWalk.Damaged()) << progressive;
    }
}

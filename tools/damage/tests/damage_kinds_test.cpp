// The damage must be reproducible from its number and must really damage:
// a kind that quietly left files whole would make the run prove nothing.
#include "tools/damage/damage_kinds.h"
#include "tools/damage/jpeg_segments.h"
#include "tools/damage/seed_pictures.h"

#include <gtest/gtest.h>

#include <set>

using namespace quenvale::damage;

namespace {

// Compressed once, on the first call, and shared by the tests, which only read them.
const std::vector<SeedPicture>& Seeds()
{
    static const std::vector<SeedPicture> seeds = MakeSeedPictures();
    return seeds;
}

}  // namespace

TEST(JpegSegments, EverySeedSplitsFromStartToEnd)
{
    for (const SeedPicture& seed : Seeds()) {
        const std::vector<Segment> segments = SplitSegments(seed.bytes);
        // An ASSERT, because front() and back() below need a list that is not empty.
        ASSERT_GE(segments.size(), 5u) << seed.name;
        EXPECT_EQ(segments.front().marker, 0xD8) << seed.name;
        EXPECT_EQ(segments.back().marker, 0xD9) << seed.name;
        EXPECT_EQ(segments.back().end, seed.bytes.size()) << seed.name;
        // Each segment must begin where the one before ended, so together they cover the file with
        // no gap or overlap.
        for (std::size_t i = 1; i < segments.size(); ++i)
            EXPECT_EQ(segments[i].start, segments[i - 1].end) << seed.name << " segment " << i;
        EXPECT_NE(FindSegment(segments, 0xDA), nullptr) << seed.name;
    }
}

TEST(DamageFile, SameNumberSameBytesAndEveryKindChangesTheFile)
{
    for (const SeedPicture& seed : Seeds()) {
        // 48 numbers give each of the 12 kinds four turns on every seed. The number serves as walk
        // too, so the marker cuts fall at different steps.
        for (std::uint64_t number = 0; number < 4 * kDamageKindCount; ++number) {
            const DamagedFile a = DamageFile(seed.bytes, number, number);
            const DamagedFile b = DamageFile(seed.bytes, number, number);
            EXPECT_TRUE(a.bytes == b.bytes) << seed.name << " " << number;
            EXPECT_EQ(int(a.kind), int(number % kDamageKindCount));
            EXPECT_TRUE(a.bytes != seed.bytes)
                << seed.name << " " << DamageKindName(a.kind) << ": " << a.description;
        }
    }
}

TEST(DamageFile, CutsWalkThroughEveryMarkerBoundary)
{
    const std::vector<std::uint8_t>& seed = Seeds().front().bytes;
    std::set<std::size_t> cutSizes;
    // The number stays at 2, the value of CutAtMarker and so a number of that kind; only walk
    // changes, which shows that walk alone moves the cut.
    for (std::uint64_t walk = 0; walk < 200; ++walk)
        cutSizes.insert(DamageFile(seed, int(DamageKind::CutAtMarker), walk).bytes.size());
    for (const Segment& s : SplitSegments(seed)) {
        EXPECT_TRUE(cutSizes.count(s.start)) << "segment start " << s.start;
        // A cut at the very end would leave the seed whole, so that boundary is not asked for.
        EXPECT_TRUE(cutSizes.count(s.end) || s.end == seed.size()) << "segment end " << s.end;
    }
}

TEST(DamageFile, FrameSizesAreTheClaimedOnes)
{
    const std::vector<std::uint8_t>& seed = Seeds().front().bytes;
    std::set<unsigned> sizes;
    // Runs over 6, 18, 30 and so on up to 714: sixty files, all of the FrameSize kind.
    for (std::uint64_t n = int(DamageKind::FrameSize); n < 60 * kDamageKindCount; n += kDamageKindCount) {
        const DamagedFile file = DamageFile(seed, n, 0);
        const std::vector<Segment> segments = SplitSegments(file.bytes);
        for (const Segment& s : segments) {
            if (!IsFrameMarker(s.marker))
                continue;
            // A frame's data opens with one byte of sample precision, then height and width, two
            // bytes each with the high one first: 0xFF 0xFF reads as 65535.
            sizes.insert(unsigned(file.bytes[s.dataStart + 1]) << 8 | file.bytes[s.dataStart + 2]);
            sizes.insert(unsigned(file.bytes[s.dataStart + 3]) << 8 | file.bytes[s.dataStart + 4]);
            break;
        }
    }
    for (unsigned wanted : {0u, 1u, 65535u})
        EXPECT_TRUE(sizes.count(wanted)) << wanted;
}

/*
 * Builds grey progressive JPEGs and lengthens their scan lists by splicing bytes, without decoding
 * anything. NextMarker finds where coded data ends, Scans uses it to list the scan headers, and
 * the two With functions copy their input around one of those offsets and put extra scans there.
 * The frame header stays as it was, so the new scans must fit the picture's size and its single
 * component.
 */
#include "core/testing/crafted_files.h"
#include "core/testing/exif_fixture.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace quenvale::testing {
namespace {

// Where the segment or entropy-coded data starting at pos ends: the next
// marker that is neither stuffing nor a restart marker.
std::size_t NextMarker(const std::vector<std::uint8_t>& b, std::size_t pos)
{
    while (pos + 1 < b.size()) {
        if (b[pos] == 0xFF && b[pos + 1] != 0x00 && !(b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7))
            return pos;
        ++pos;
    }
    return b.size();
}

// The start of every scan header (its 0xFF 0xDA) in order.
std::vector<std::size_t> Scans(const std::vector<std::uint8_t>& b)
{
    std::vector<std::size_t> scans;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            scans.push_back(i);
            // The big-endian length counts its own two bytes: with a header at 100 and a length of
            // 8, coded data starts at 110. The - 1 cancels the loop's ++i, so the next test falls
            // on the marker found.
            i = NextMarker(b, i + 2 + ((b[i + 2] << 8) | b[i + 3])) - 1;
        }
    }
    return scans;
}

}  // namespace

std::vector<std::uint8_t> ProgressiveGrey(int width, int height)
{
    std::vector<std::uint8_t> grey(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[std::size_t(y) * width + x] = std::uint8_t((x * 7 + y * 13) % 256);
    // Quality 75 is libjpeg's default.
    return EncodeJpeg(grey.data(), width, height, JCS_GRAYSCALE, 75, true);
}

std::vector<std::uint8_t> WithLastScanRepeated(const std::vector<std::uint8_t>& bytes,
                                               int copies)
{
    const std::size_t last = Scans(bytes).back();
    const std::size_t header = std::size_t((bytes[last + 2] << 8) | bytes[last + 3]);
    // The last scan's end, normally the end marker. With copies = 2 the scan stands in the result
    // three times.
    const std::size_t end = NextMarker(bytes, last + 2 + header);
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + std::ptrdiff_t(end));
    for (int i = 0; i < copies; ++i)
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(last),
                   bytes.begin() + std::ptrdiff_t(end));
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(end), bytes.end());
    return out;
}

std::vector<std::uint8_t> WithEndlessDcRefinements(const std::vector<std::uint8_t>& bytes,
                                                   int width, int height, int copies)
{
    const std::vector<std::size_t> scans = Scans(bytes);
    // Throws std::out_of_range when there are fewer than two scans.
    const std::size_t second = scans.at(1);
    const std::size_t blocks = std::size_t((width + 7) / 8) * std::size_t((height + 7) / 8);
    // One component (the first and only one: id 1), DC table 0, Ss = Se = 0, Ah = Al = 1.
    std::vector<std::uint8_t> scan{0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x11};
    // A DC refinement has one raw bit a block and no Huffman codes, rounded up to whole bytes: 17
    // x 9 pixels make 3 x 2 = 6 blocks, so one byte. Zero bytes need no stuffing.
    scan.insert(scan.end(), (blocks + 7) / 8, 0x00);
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + std::ptrdiff_t(second));
    for (int i = 0; i < copies; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), bytes.begin() + std::ptrdiff_t(second), bytes.end());
    return out;
}

}  // namespace quenvale::testing

#include "core/jpeg/mcu_fingerprints.h"

#include <algorithm>
#include <cstring>

namespace quenvale {

namespace {

// A row's part of an MCU is first summed as its words times odd numbers, one
// each (a sum whose terms do not wait for each other), then mixed into the
// fingerprint: a xor, a multiplication by an odd number and a shift folded
// back, each one-to-one. A change of one word changes its term (an odd
// number times a difference that is not zero is not zero modulo 2^64), the
// sum, and so the fingerprint.
constexpr std::uint64_t kOdd[6] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                   0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
                                   0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull};

inline std::uint64_t Mix(std::uint64_t print, std::uint64_t sum)
{
    print = (print ^ sum) * 0x9E3779B97F4A7C15ull;
    return print ^ (print >> 29);
}

inline std::uint64_t Word(const std::uint8_t* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

}  // namespace

McuFingerprints::McuFingerprints(int width, int height, int mcuWidth, int mcuHeight)
    : m_width(width), m_height(height), m_mcuWidth(mcuWidth), m_mcuHeight(mcuHeight),
      m_across((width + mcuWidth - 1) / mcuWidth), m_down((height + mcuHeight - 1) / mcuHeight),
      m_prints(std::size_t(m_across) * std::size_t(m_down), 0)
{
}

std::size_t McuFingerprints::SegmentBytes(int mx) const
{
    const std::size_t bytes = std::size_t(m_width) * 3;
    const std::size_t from = std::size_t(mx) * std::size_t(m_mcuWidth) * 3;
    return std::min(bytes, from + std::size_t(m_mcuWidth) * 3) - from;
}

std::uint64_t McuFingerprints::MixSegment(std::uint64_t print, const std::uint8_t* at,
                                          std::size_t bytes) const
{
    // Whole words (an MCU is 24 or 48 bytes across); the picture's last MCU
    // may end in a part of one, padded.
    std::uint64_t sum = 0;
    std::size_t done = 0;
    int k = 0;
    for (; done + 8 <= bytes; done += 8, ++k)
        sum += Word(at + done) * kOdd[k % 6];
    if (done < bytes) {
        std::uint64_t word = 0;
        std::memcpy(&word, at + done, bytes - done);
        sum += word * kOdd[k % 6];
    }
    return Mix(print, sum);
}

std::uint64_t McuFingerprints::McuPrint(int mx, int my, const std::uint8_t* pixels,
                                        std::size_t stride) const
{
    std::uint64_t print = 0;
    const std::size_t bytes = SegmentBytes(mx);
    const int rows = std::min((my + 1) * m_mcuHeight, m_height) - my * m_mcuHeight;
    for (int r = 0; r < rows; ++r)
        print = MixSegment(print, pixels + std::size_t(r) * stride, bytes);
    return print;
}

void McuFingerprints::MixRow(const std::uint8_t* row, std::uint64_t* prints) const
{
    // Whole MCUs of 24 or 48 bytes, the words unrolled; the last, cut, apart.
    const int whole = std::min(m_across, m_width / m_mcuWidth);
    if (m_mcuWidth == 8) {
        for (int m = 0; m < whole; ++m) {
            const std::uint8_t* at = row + std::size_t(m) * 24;
            prints[m] = Mix(prints[m],
                            Word(at) * kOdd[0] + Word(at + 8) * kOdd[1] + Word(at + 16) * kOdd[2]);
        }
    } else if (m_mcuWidth == 16) {
        for (int m = 0; m < whole; ++m) {
            const std::uint8_t* at = row + std::size_t(m) * 48;
            prints[m] = Mix(prints[m], Word(at) * kOdd[0] + Word(at + 8) * kOdd[1]
                                           + Word(at + 16) * kOdd[2] + Word(at + 24) * kOdd[3]
                                           + Word(at + 32) * kOdd[4] + Word(at + 40) * kOdd[5]);
        }
    } else {
        for (int m = 0; m < whole; ++m)
            prints[m] = MixSegment(prints[m], row + std::size_t(m) * m_mcuWidth * 3,
                                   SegmentBytes(m));
    }
    for (int m = whole; m < m_across; ++m)
        prints[m] = MixSegment(prints[m], row + std::size_t(m) * m_mcuWidth * 3, SegmentBytes(m));
}

void McuFingerprints::AddRows(const std::uint8_t* rows, std::size_t stride, int first, int count)
{
    for (int i = 0; i < count; ++i) {
        const int y = first + i;
        if (y < 0 || y >= m_height)
            continue;
        MixRow(rows + std::size_t(i) * stride, m_prints.data() + std::size_t(y / m_mcuHeight) * m_across);
    }
}

}  // namespace quenvale

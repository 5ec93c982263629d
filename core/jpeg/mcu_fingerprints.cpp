#include "core/jpeg/mcu_fingerprints.h"

#include <algorithm>
#include <cstring>

namespace quenvale {

namespace {

// One word into a fingerprint: a xor, a multiplication by an odd number and
// a shift folded back, each one-to-one for a given word.
inline std::uint64_t Mix(std::uint64_t print, std::uint64_t word)
{
    print = (print ^ word) * 0x9E3779B97F4A7C15ull;
    return print ^ (print >> 29);
}

}  // namespace

McuFingerprints::McuFingerprints(int width, int height, int mcuWidth, int mcuHeight)
    : m_width(width), m_height(height), m_mcuWidth(mcuWidth), m_mcuHeight(mcuHeight),
      m_across((width + mcuWidth - 1) / mcuWidth), m_down((height + mcuHeight - 1) / mcuHeight),
      m_prints(std::size_t(m_across) * std::size_t(m_down), 0)
{
}

std::uint64_t McuFingerprints::MixSegment(std::uint64_t print, const std::uint8_t* row,
                                          int mx) const
{
    const std::size_t bytes = std::size_t(m_width) * 3;
    const std::size_t from = std::size_t(mx) * std::size_t(m_mcuWidth) * 3;
    const std::size_t to = std::min(bytes, from + std::size_t(m_mcuWidth) * 3);
    // Whole words (an MCU is 24 or 48 bytes across); the picture's last MCU
    // may end in a part of one, padded.
    std::size_t at = from;
    for (; at + 8 <= to; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + at, 8);
        print = Mix(print, word);
    }
    if (at < to) {
        std::uint64_t word = 0;
        std::memcpy(&word, row + at, to - at);
        print = Mix(print, word);
    }
    return print;
}

void McuFingerprints::MixRow(const std::uint8_t* row, std::uint64_t* prints) const
{
    for (int m = 0; m < m_across; ++m)
        prints[m] = MixSegment(prints[m], row, m);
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

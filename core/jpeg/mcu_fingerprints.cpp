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

void McuFingerprints::MixRow(const std::uint8_t* row, std::uint64_t* prints) const
{
    const std::size_t bytes = std::size_t(m_width) * 3;
    const std::size_t span = std::size_t(m_mcuWidth) * 3;  // 24 or 48: whole words
    std::size_t at = 0;
    int m = 0;
    for (; at + span <= bytes; at += span, ++m) {
        std::uint64_t print = prints[m];
        for (std::size_t w = 0; w < span; w += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + at + w, 8);
            print = Mix(print, word);
        }
        prints[m] = print;
    }
    if (at < bytes) {
        // The last MCU's pixels inside the picture, the last word padded.
        std::uint64_t print = prints[m];
        for (; at < bytes; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, row + at, std::min<std::size_t>(8, bytes - at));
            print = Mix(print, word);
        }
        prints[m] = print;
    }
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

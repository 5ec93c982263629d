#pragma once
// A 64-bit fingerprint of each MCU's pixels: taken of a picture as decoded,
// and again of it cleaned, it tells which MCUs the cleaning changed without
// a second grid of the original. A change inside one 8-byte word of an MCU
// always changes its fingerprint (every step of the mixing is one-to-one);
// changes spread over several words could meet the same one by chance, one
// in 2^64.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenvale {

class McuFingerprints {
public:
    McuFingerprints() = default;
    // A picture of width x height BGR pixels in MCUs of mcuWidth x mcuHeight.
    McuFingerprints(int width, int height, int mcuWidth, int mcuHeight);

    // Mixes count rows, from row first on (each stride bytes after the one
    // before), into their MCUs' fingerprints. Each MCU's rows must come in
    // order, once.
    void AddRows(const std::uint8_t* rows, std::size_t stride, int first, int count);
    // The fingerprints of MCU row my alone, its rows given as row(y) for each
    // y of it: what AddRows makes of them.
    template <typename RowOf>
    std::vector<std::uint64_t> RowPrints(int my, RowOf row) const
    {
        std::vector<std::uint64_t> prints(std::size_t(m_across), 0);
        for (int y = my * m_mcuHeight; y < std::min((my + 1) * m_mcuHeight, m_height); ++y)
            MixRow(row(y), prints.data());
        return prints;
    }

    // The fingerprint of MCU (mx, my) alone, from its own pixels (inside the
    // picture): the top left one at pixels, each row stride bytes after the
    // one before.
    std::uint64_t McuPrint(int mx, int my, const std::uint8_t* pixels, std::size_t stride) const;

    int Across() const { return m_across; }
    int Down() const { return m_down; }
    const std::uint64_t* Row(int my) const { return m_prints.data() + std::size_t(my) * m_across; }
    bool Empty() const { return m_prints.empty(); }

private:
    void MixRow(const std::uint8_t* row, std::uint64_t* prints) const;
    // Mixes bytes of an MCU's row (at: its first pixel there) into print.
    std::uint64_t MixSegment(std::uint64_t print, const std::uint8_t* at, std::size_t bytes) const;
    // The bytes of MCU mx's part of a row.
    std::size_t SegmentBytes(int mx) const;

    int m_width = 0, m_height = 0;
    int m_mcuWidth = 8, m_mcuHeight = 8;
    int m_across = 0, m_down = 0;
    std::vector<std::uint64_t> m_prints;
};

}  // namespace quenvale

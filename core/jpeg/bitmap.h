#pragma once
// The 24-bit pixel grid every picture is held in: bytes blue, green, red,
// rows of exactly 3 x width bytes, top row first. No row ever carries padding.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quenvale {

// Frees a grid from AllocateGrid.
struct GridDeleter {
    std::size_t mappedBytes = 0;  // 0: the grid came from new[]
    void operator()(std::uint8_t* bits) const;
};
using GridBuffer = std::unique_ptr<std::uint8_t[], GridDeleter>;

// Memory for a grid of bytes bytes, contents undefined. Large grids are mapped
// with huge pages where the system offers them: a 15-megapixel picture then
// costs a few dozen page faults instead of eleven thousand.
GridBuffer AllocateGrid(std::size_t bytes);

}  // namespace quenvale

class CBitmap {
public:
    CBitmap() = default;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    CBitmap(CBitmap&&) noexcept = default;
    CBitmap& operator=(CBitmap&&) noexcept = default;

    bool IsEmpty() const { return !m_bits; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    std::size_t ByteCount() const { return std::size_t(m_nWidth) * m_nHeight * 3; }

    // Drops the pixels held; the bitmap becomes empty (0 x 0).
    void DeleteObject();
    // Drops the pixels held and takes over w x h x 3 bytes of grid.
    void Attach(int width, int height, quenvale::GridBuffer bits);
    // Hands the pixels over to another bitmap, leaving this one empty.
    void MoveTo(CBitmap& target);
    // A grid of the given size whose contents are left to the caller.
    void Create(int width, int height);

    // The pixel-block exchange: copies up to count bytes out of or into the
    // grid and returns the number of bytes copied.
    std::size_t GetBitmapBits(std::size_t count, std::uint8_t* block) const;
    std::size_t SetBitmapBits(std::size_t count, const std::uint8_t* block);

    // Direct access for code that works on the grid in place.
    std::uint8_t* Bits() { return m_bits.get(); }
    const std::uint8_t* Bits() const { return m_bits.get(); }

private:
    quenvale::GridBuffer m_bits;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

/*
 * Holds one pixel block of 3 bytes a pixel, owned by the bitmap alone. Create and MoveTo hand
 * blocks over through Attach, which keeps the size at zero when there is no block.
 */
#include "photo/bitmap.h"

#include <algorithm>
#include <cstring>

void CBitmap::DeleteObject()
{
    m_bits.reset();
    m_nWidth = 0;
    m_nHeight = 0;
}

void CBitmap::Attach(int width, int height, std::unique_ptr<std::uint8_t[]> bits)
{
    m_bits = std::move(bits);
    m_nWidth = m_bits ? width : 0;
    m_nHeight = m_bits ? height : 0;
}

void CBitmap::MoveTo(CBitmap& target)
{
    target.Attach(m_nWidth, m_nHeight, std::move(m_bits));
    DeleteObject();
}

void CBitmap::Create(int width, int height)
{
    const std::size_t bytes = std::size_t(width) * height * 3;
    // An empty size still gets one byte, so Attach sees a block and keeps both dimensions.
    Attach(width, height, std::make_unique_for_overwrite<std::uint8_t[]>(bytes ? bytes : 1));
}

std::size_t CBitmap::GetBitmapBits(std::size_t count, std::uint8_t* block) const
{
    const std::size_t n = std::min(count, ByteCount());
    if (n)
        std::memcpy(block, m_bits.get(), n);
    return n;
}

std::size_t CBitmap::SetBitmapBits(std::size_t count, const std::uint8_t* block)
{
    const std::size_t n = std::min(count, ByteCount());
    // memcpy must not get overlapping ranges.
    if (n && block != m_bits.get())
        std::memcpy(m_bits.get(), block, n);
    return n;
}

/*
 * Obtains pixel memory from a mapping or the heap and passes its ownership between bitmaps.
 * AllocateGrid records in the deleter which way was taken, so that GridDeleter releases it to
 * match. Create goes through Attach, which sets buffer and size together, and the block copies
 * stop at the grid's own byte count.
 */
#include "core/jpeg/bitmap.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace quenvale {

void GridDeleter::operator()(std::uint8_t* bits) const
{
    if (mappedBytes)
        ::munmap(bits, mappedBytes);
    else
        delete[] bits;
}

GridBuffer AllocateGrid(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer guards the bounds of heap blocks only, not of mappings.
    constexpr bool kMap = false;
#else
    constexpr bool kMap = true;
#endif
    // The limit is 2097152 bytes: a 1000 x 700 grid takes 2100000 and is mapped, a 200 x 125 one
    // takes 75000 and comes from new[]. A failed mapping also falls back to new[].
    if (kMap && bytes >= kHugePage) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                              -1, 0);
        if (mapped != MAP_FAILED) {
            ::madvise(mapped, bytes, MADV_HUGEPAGE);
            return GridBuffer(static_cast<std::uint8_t*>(mapped), GridDeleter{bytes});
        }
    }
    return GridBuffer(new std::uint8_t[bytes ? bytes : 1]);
}

}  // namespace quenvale

void CBitmap::DeleteObject()
{
    m_bits.reset();
    m_nWidth = 0;
    m_nHeight = 0;
}

void CBitmap::Attach(int width, int height, quenvale::GridBuffer bits)
{
    m_bits = std::move(bits);
    m_nWidth = m_bits ? width : 0;
    m_nHeight = m_bits ? height : 0;
}

void CBitmap::MoveTo(CBitmap& target)
{
    target.Attach(m_nWidth, m_nHeight, std::move(m_bits));
    // Moving the buffer out leaves the old width and height behind; this clears them.
    DeleteObject();
}

void CBitmap::Create(int width, int height)
{
    Attach(width, height, quenvale::AllocateGrid(std::size_t(width) * height * 3));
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
    if (n && block != m_bits.get())
        std::memcpy(m_bits.get(), block, n);
    return n;
}

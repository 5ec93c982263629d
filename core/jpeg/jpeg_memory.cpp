#include "core/jpeg/jpeg_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace quenvale {

void LargePageArrays::Attach(jpeg_decompress_struct& cinfo)
{
    m_requests.clear();
    m_request = cinfo.mem->request_virt_barray;
    m_realize = cinfo.mem->realize_virt_arrays;
    cinfo.client_data = this;
    cinfo.mem->request_virt_barray = RequestArray;
    cinfo.mem->realize_virt_arrays = RealizeArrays;
}

namespace {

constexpr std::uintptr_t kSmallest = std::uintptr_t(64) << 10;
constexpr std::uintptr_t kOnePiece = 1000000000;

// libjpeg asks for an array in one piece only below its chunk limit (a
// gigabyte); a larger one, or one of a few pages, is left to libjpeg.
bool Ours(JDIMENSION blocksPerRow, JDIMENSION rows)
{
    const std::uintptr_t bytes = std::uintptr_t(blocksPerRow) * rows * sizeof(JBLOCK);
    return bytes >= kSmallest && bytes < kOnePiece && rows > 0;
}

}  // namespace

jvirt_barray_ptr LargePageArrays::RequestArray(j_common_ptr cinfo, int pool, boolean preZero,
                                               JDIMENSION blocksPerRow, JDIMENSION rows,
                                               JDIMENSION maxAccess)
{
    auto* self = static_cast<LargePageArrays*>(cinfo->client_data);
    // Only arrays libjpeg would clear itself may be looked at before they are
    // filled. Those of more than a few pages are cleared here instead: libjpeg
    // writes zeros row by row into pages the kernel has just cleared, twice
    // the work.
    const bool ours = preZero && Ours(blocksPerRow, rows);
    const jvirt_barray_ptr array =
        self->m_request(cinfo, pool, ours ? FALSE : preZero, blocksPerRow, rows, maxAccess);
    if (ours)
        self->m_requests.push_back({array, blocksPerRow, rows, maxAccess});
    return array;
}

void LargePageArrays::RealizeArrays(j_common_ptr cinfo)
{
    auto* self = static_cast<LargePageArrays*>(cinfo->client_data);
    self->m_realize(cinfo);
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    for (const Request& request : self->m_requests) {
        const std::uintptr_t bytes =
            std::uintptr_t(request.blocksPerRow) * request.rows * sizeof(JBLOCK);
        // An array held in memory is one allocation from its first row on.
        // Asking for its first row to write marks that row filled, which it
        // is once cleared below.
        const JBLOCKARRAY first =
            (*cinfo->mem->access_virt_barray)(cinfo, request.array, 0, 1, TRUE);
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(first[0]);
        const std::uintptr_t end = begin + bytes;
        const std::uintptr_t from = std::min((begin + page - 1) & ~(page - 1), end);
        const std::uintptr_t to = std::max(end & ~(page - 1), from);
        // The whole pages are handed back to the kernel, which gives them
        // again cleared (the memory is private and anonymous, from malloc);
        // the ends that share a page with other data are cleared by hand.
        std::memset(first[0], 0, from - begin);
        std::memset(reinterpret_cast<void*>(to), 0, end - to);
        if (to > from) {
            void* const start = reinterpret_cast<void*>(from);
            if (::madvise(start, to - from, MADV_DONTNEED) != 0)
                std::memset(start, 0, to - from);
            ::madvise(start, to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
            // Every byte is written by the decode: the pages are made in one
            // call, not one fault each (an older kernel refuses, and they
            // come as they are touched).
            ::madvise(start, to - from, MADV_POPULATE_WRITE);
#endif
        }
        // Every row now holds zeros, as libjpeg's own clearing leaves it: it
        // is told so, a step of rows at a time, so that reading a row no scan
        // has reached (a cut file) gives zeros and not an error.
        for (JDIMENSION row = 1; row < request.rows; row += request.maxAccess) {
            const JDIMENSION count = std::min(request.maxAccess, request.rows - row);
            (*cinfo->mem->access_virt_barray)(cinfo, request.array, row, count, TRUE);
        }
    }
    self->m_requests.clear();
}

}  // namespace quenvale

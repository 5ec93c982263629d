#include "core/jpeg/jpeg_memory.h"

#include <cstdint>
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

jvirt_barray_ptr LargePageArrays::RequestArray(j_common_ptr cinfo, int pool, boolean preZero,
                                               JDIMENSION blocksPerRow, JDIMENSION rows,
                                               JDIMENSION maxAccess)
{
    auto* self = static_cast<LargePageArrays*>(cinfo->client_data);
    const jvirt_barray_ptr array =
        self->m_request(cinfo, pool, preZero, blocksPerRow, rows, maxAccess);
    // Only arrays libjpeg clears itself may be looked at before they are filled.
    if (preZero)
        self->m_requests.push_back({array, blocksPerRow, rows});
    return array;
}

void LargePageArrays::RealizeArrays(j_common_ptr cinfo)
{
    auto* self = static_cast<LargePageArrays*>(cinfo->client_data);
    self->m_realize(cinfo);
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    constexpr std::uintptr_t kOnePiece = 1000000000;
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    for (const Request& request : self->m_requests) {
        const std::uintptr_t bytes =
            std::uintptr_t(request.blocksPerRow) * request.rows * sizeof(JBLOCK);
        // libjpeg asks for an array in one piece only below its chunk limit
        // (a gigabyte); a larger one is left to fault in as it is touched.
        if (bytes < kLargePage || bytes >= kOnePiece || request.rows == 0)
            continue;
        // An array held in memory is then one allocation from its first row
        // on; reading its first row clears just that row.
        const JBLOCKARRAY first =
            (*cinfo->mem->access_virt_barray)(cinfo, request.array, 0, 1, FALSE);
        const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(first[0]) + page - 1)
                                    & ~(page - 1);
        const std::uintptr_t to =
            (reinterpret_cast<std::uintptr_t>(first[0]) + bytes) & ~(page - 1);
        if (to <= from)
            continue;
        void* const start = reinterpret_cast<void*>(from);
        ::madvise(start, to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        // Every byte is cleared and written by the decode: the pages the
        // large ones leave at the ends are made in one call, not one fault
        // each (an older kernel refuses, and they come as they are touched).
        ::madvise(start, to - from, MADV_POPULATE_WRITE);
#endif
    }
    self->m_requests.clear();
}

}  // namespace quenvale

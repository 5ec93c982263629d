#pragma once
// libjpeg's whole-image coefficient arrays on large pages. A decode that keeps
// every coefficient (a progressive file, or one whose encoding a save keeps)
// holds two bytes for each of the picture's samples in arrays libjpeg takes
// from malloc in small pages, and first touching them costs more than
// decoding into them. The arrays are asked to be backed by the kernel's large
// pages, as the pixel grids are, the moment libjpeg has made them, and are
// cleared by the kernel as it makes those pages rather than a second time by
// libjpeg: they hold what libjpeg's own clearing leaves, zeros.
//
//     LargePageArrays pages;
//     jpeg_create_decompress(&cinfo);
//     pages.Attach(cinfo);   // before jpeg_start_decompress or jpeg_read_coefficients
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace quenvale {

class LargePageArrays {
public:
    // Takes cinfo's memory manager's array requests through this object; it
    // must outlive the decompression's use of them. Uses cinfo's client_data.
    void Attach(jpeg_decompress_struct& cinfo);

private:
    struct Request {
        jvirt_barray_ptr array;
        JDIMENSION blocksPerRow;
        JDIMENSION rows;
        JDIMENSION maxAccess;
    };
    static jvirt_barray_ptr RequestArray(j_common_ptr cinfo, int pool, boolean preZero,
                                         JDIMENSION blocksPerRow, JDIMENSION rows,
                                         JDIMENSION maxAccess);
    static void RealizeArrays(j_common_ptr cinfo);

    jvirt_barray_ptr (*m_request)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION,
                                  JDIMENSION) = nullptr;
    void (*m_realize)(j_common_ptr) = nullptr;
    std::vector<Request> m_requests;
};

}  // namespace quenvale

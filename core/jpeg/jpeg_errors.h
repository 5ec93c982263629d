#pragma once
// A libjpeg error manager that never ends the process: a fatal error jumps
// back to the recovery point of the call in progress and keeps libjpeg's text.
#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace quenvale {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf recovery;
    char text[JMSG_LENGTH_MAX] = {};
    // Where a decompression first lost picture data (the file ended early, or
    // its entropy-coded data was damaged): the input iMCU row and scan in
    // progress then. -1 while nothing was lost.
    int dataLostAtRow = -1;
    int dataLostInScan = -1;

    // Installs the manager into a compress or decompress object's err field.
    jpeg_error_mgr* Install();
};

// A decompress object with its error manager, destroyed with it on every path.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    Decompressor()
    {
        cinfo.err = errors.Install();
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

}  // namespace quenvale

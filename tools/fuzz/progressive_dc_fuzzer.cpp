// Any bytes through the browser's own reader of progressive DC scans. What
// accepts must come out at libjpeg's eighth size of the frame libjpeg reads.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/progressive_dc.h"

#include <cstdint>
#include <cstdlib>

// The fuzzer's memory limit, not the machine's, bounds a picture here.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quenvale::SetPictureMemoryBound(std::uint64_t(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quenvale;
    CBitmap eighth;
    if (!DecodeProgressiveEighth(data, size, eighth))
        return 0;
    PictureHeader header;
    if (ReadPictureHeader(data, size, header) != DecodeStatus::Ok)
        return 0;  // the reader may follow a file whose later parts libjpeg refuses
    if (eighth.Width() != (header.width + 7) / 8 || eighth.Height() != (header.height + 7) / 8)
        std::abort();
    return 0;
}

#pragma once
// Holds libjpeg's reading of a file to what a real picture of its size needs.
// Each scan costs libjpeg a pass over every block of its components, and a
// file can repeat refinements that refine nothing hundreds of times at a few
// bytes each: a 450 KB file claiming 100 megapixels kept a decode busy for
// almost two minutes. Every decode of a whole file goes through this.
#include "core/jpeg/picture_loading.h"

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace quenvale {

struct ScanLimit {
    jpeg_progress_mgr monitor{};  // first: libjpeg hands this back to the callback
    int lastScan = 0;
    std::uint64_t work = 0;
    std::uint64_t budget = 0;
};

// After jpeg_read_header: from here on the decode ends through the error
// manager (as a damaged file's does) past kMaxScans scans, or once its scans
// cost a little over three times what a real progressive file of the same
// size costs. limit must live as long as the decode.
void LimitScans(jpeg_decompress_struct& cinfo, ScanLimit& limit);

// In buffered-image mode libjpeg leaves the progress callback to its caller:
// called before each jpeg_consume_input.
void CheckScans(jpeg_decompress_struct& cinfo);

}  // namespace quenvale

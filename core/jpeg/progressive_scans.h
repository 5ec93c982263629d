#pragma once
// Writing a progressive file's scans again in one pass, with the file's own
// scan script, scan headers and Huffman tables, from the coefficients a
// decode kept. libjpeg cannot: it always makes new tables for progressive
// output, gathering statistics in a pass of its own before each scan.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace quenvale {

// Appends every scan of the file (its DHT and DRI segments and scan headers
// as the file holds them, each scan's data coded again from src's arrays) and
// the end of image marker to out, which holds the headers up to the frame
// header. A table that lacks a code a block needs gains it (the segment that
// defines it is then written anew; tablesGrown says so). False, with out as
// it was, when the file's segments cannot be followed, a scan names a
// component or table that is not there, or a table has no room left.
// scansCoded counts every scan coded, tries that found a table lacking
// codes included.
bool AppendProgressiveScans(jpeg_decompress_struct& src, jvirt_barray_ptr* arrays,
                            const std::uint8_t* file, std::size_t size,
                            std::vector<std::uint8_t>& out, bool* tablesGrown = nullptr,
                            std::uint64_t* scansCoded = nullptr);

}  // namespace quenvale

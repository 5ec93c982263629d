#pragma once
// The segments of a JPEG file that are not pixels: the metadata markers a
// camera or an editor wrote (EXIF, XMP, ICC profile, IPTC, comments), read
// from the file's bytes without interpreting them, and the headers of its
// scans. Every write gives the metadata back as the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace quenvale {

struct JpegMarker {
    int code = 0;                    // 0xE0..0xEF (APP0..APP15) or 0xFE (COM)
    std::vector<std::uint8_t> data;  // the payload, without the length bytes
    friend bool operator==(const JpegMarker&, const JpegMarker&) = default;
};
using JpegMarkers = std::vector<JpegMarker>;

// The metadata markers before the file's first scan, in file order: every
// APPn and COM except the JFIF APP0 and the Adobe APP14, which describe the
// encoding and are the writer's own to choose. A damaged segment ends the
// scan; what was read before it is kept.
JpegMarkers ReadMetadataMarkers(const std::uint8_t* data, std::size_t size);

// Writes the markers in order. Call between jpeg_start_compress (or
// jpeg_write_coefficients) and the first scanline; may longjmp like any
// libjpeg call. A payload longer than a segment holds is left out.
void WriteMarkers(jpeg_compress_struct& cinfo, const JpegMarkers& markers);

// One scan's header as the file gives it: the component ids in the scan, their
// DC and AC table numbers, and its spectral selection and successive
// approximation.
struct JpegScanHeader {
    int componentCount = 0;
    int componentIds[4] = {};
    int dcTables[4] = {}, acTables[4] = {};
    int ss = 0, se = 63, ah = 0, al = 0;
};

// Reads a scan header's payload (after its length field); false when its
// length does not match the components it names.
bool ParseScanHeader(const std::uint8_t* payload, std::size_t size, JpegScanHeader& scan);

// The headers of every scan of the file, in order; empty when the file's
// segments cannot be followed to its last scan.
std::vector<JpegScanHeader> ReadScanHeaders(const std::uint8_t* data, std::size_t size);

}  // namespace quenvale

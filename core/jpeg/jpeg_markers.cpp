/*
 * Walks a JPEG file's segments for two purposes and hands metadata back to libjpeg when a file is
 * written. The metadata walk stops at the first scan, while the scan header walk has to go on to
 * the end of image marker. Both build their result as values of their own, so nothing returned
 * points into the file's bytes.
 */
#include "core/jpeg/jpeg_markers.h"

#include "core/jpeg/jpeg_segments.h"

#include <cstring>

namespace quenvale {
namespace {

constexpr int kApp0 = 0xE0, kApp14 = 0xEE, kCom = 0xFE;
// The longest payload one segment carries: its length field counts itself.
constexpr std::size_t kMaxPayload = 65533;

bool StartsWith(const std::vector<std::uint8_t>& data, const char* text, std::size_t length)
{
    // The size is compared first, so a payload shorter than the text is never read past its end.
    // The length is passed in because "JFIF\0" counts its NUL as a fifth byte.
    return data.size() >= length && std::memcmp(data.data(), text, length) == 0;
}

bool IsEncoderMarker(int code, const std::vector<std::uint8_t>& data)
{
    return (code == kApp0 && StartsWith(data, "JFIF\0", 5))
           || (code == kApp14 && StartsWith(data, "Adobe", 5));
}

}  // namespace

JpegMarkers ReadMetadataMarkers(const std::uint8_t* data, std::size_t size)
{
    JpegMarkers markers;
    JpegSegmentWalker walker(data, size);
    while (const JpegSegment* segment = walker.Next()) {
        const int code = segment->code;
        if (code == kSosMarker || code == kEoiMarker)
            break;
        if ((code >= kApp0 && code <= kApp0 + 15) || code == kCom) {
            JpegMarker marker;
            marker.code = code;
            marker.data.assign(walker.Payload(), walker.Payload() + segment->payloadSize);
            if (!IsEncoderMarker(code, marker.data))
                markers.push_back(std::move(marker));
        }
    }
    return markers;
}

void WriteMarkers(jpeg_compress_struct& cinfo, const JpegMarkers& markers)
{
    for (const JpegMarker& marker : markers) {
        // jpeg_write_marker treats a longer payload as a fatal error, which would give up the
        // whole write rather than one marker.
        if (marker.data.size() > kMaxPayload)
            continue;
        jpeg_write_marker(&cinfo, marker.code, marker.data.data(),
                          static_cast<unsigned int>(marker.data.size()));
    }
}

bool ParseScanHeader(const std::uint8_t* p, std::size_t n, JpegScanHeader& scan)
{
    if (n < 1)
        return false;
    scan.componentCount = p[0];
    // The count is bounded before the loop because the header's arrays hold four entries. Three
    // components need exactly 1 + 2 * 3 + 3 = 10 bytes.
    if (scan.componentCount < 1 || scan.componentCount > 4
        || n != 1 + 2 * std::size_t(scan.componentCount) + 3)
        return false;
    for (int i = 0; i < scan.componentCount; ++i) {
        scan.componentIds[i] = p[1 + 2 * i];
        // One byte holds both table numbers: 0x10 gives DC table 1 and AC table 0.
        scan.dcTables[i] = p[2 + 2 * i] >> 4;
        scan.acTables[i] = p[2 + 2 * i] & 15;
    }
    const std::uint8_t* tail = p + 1 + 2 * scan.componentCount;
    scan.ss = tail[0];
    scan.se = tail[1];
    scan.ah = tail[2] >> 4;
    scan.al = tail[2] & 15;
    return true;
}

std::vector<JpegScanHeader> ReadScanHeaders(const std::uint8_t* data, std::size_t size)
{
    std::vector<JpegScanHeader> scans;
    JpegSegmentWalker walker(data, size);
    while (const JpegSegment* segment = walker.Next()) {
        if (segment->code == kEoiMarker)
            return scans;
        if (segment->code != kSosMarker)
            continue;
        JpegScanHeader scan;
        // One malformed header discards those already read, so a caller never takes a partial list
        // for the whole.
        if (!ParseScanHeader(walker.Payload(), segment->payloadSize, scan))
            return {};
        scans.push_back(scan);
    }
    return {};  // the file ended before its end-of-image marker, or is damaged
}

}  // namespace quenvale

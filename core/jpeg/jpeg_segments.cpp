/*
 * Finds where the marker segments of a JPEG byte buffer begin and end, without decoding their
 * contents. ReadSegmentAt takes one step at a given offset, EndOfEntropyData passes over scan
 * data, and the walker chains the two, resuming after a scan header where the entropy-coded data
 * ends. The walker keeps one segment and its position, so a later Next() overwrites what an
 * earlier one returned.
 */
#include "core/jpeg/jpeg_segments.h"

#include <cstring>

namespace quenvale {

bool IsFrameMarker(int code)
{
    // 0xC4 (DHT), 0xC8 (JPG) and 0xCC (DAC) share the range but open no frame.
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

bool IsStandaloneMarker(int code)
{
    return code == kSoiMarker || code == kEoiMarker || code == 0x01 || (code >= 0xD0 && code <= 0xD7);
}

SegmentStep ReadSegmentAt(const std::uint8_t* data, std::size_t size, std::size_t pos,
                          JpegSegment& segment)
{
    if (pos >= size)
        return SegmentStep::NeedMore;
    if (data[pos] != 0xFF)
        return SegmentStep::Stray;
    while (pos + 1 < size && data[pos + 1] == 0xFF)
        ++pos;  // fill: the last 0xFF of a run is the marker's
    if (pos + 1 >= size)
        return SegmentStep::NeedMore;
    const int code = data[pos + 1];
    if (code == 0x00)
        return SegmentStep::Stray;
    segment = JpegSegment{};
    segment.code = code;
    segment.start = pos;
    if (IsStandaloneMarker(code)) {
        segment.payload = segment.end = pos + 2;
        return SegmentStep::Segment;
    }
    if (pos + 4 > size)
        return SegmentStep::NeedMore;
    // Big-endian, and it counts its own two bytes: 00 04 gives length 4, so payloadSize is 2 and
    // end is pos + 6.
    const std::size_t length = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2)
        return SegmentStep::Damaged;
    segment.payload = pos + 4;
    segment.payloadSize = length - 2;
    segment.end = pos + 2 + length;
    return SegmentStep::Segment;
}

std::size_t EndOfEntropyData(const std::uint8_t* data, std::size_t size, std::size_t pos)
{
    while (pos + 1 < size) {
        // memchr finds the rare 0xFF far faster than a byte loop over megabytes.
        const auto* at =
            static_cast<const std::uint8_t*>(std::memchr(data + pos, 0xFF, size - pos - 1));
        // The search leaves out the last byte so that a hit has a byte after it to test; that last
        // byte is looked at here.
        if (!at)
            return data[size - 1] == 0xFF ? size - 1 : size;
        pos = std::size_t(at - data);
        const std::uint8_t next = data[pos + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
            pos += 2;
        else if (next == 0xFF)
            ++pos;
        else
            return pos;
    }
    return pos < size && data[pos] == 0xFF ? pos : size;
}

JpegSegmentWalker::JpegSegmentWalker(const std::uint8_t* data, std::size_t size)
    : m_data(data), m_size(data ? size : 0)
{
}

const JpegSegment* JpegSegmentWalker::Next()
{
    if (m_ended)
        return nullptr;
    const auto stop = [this](bool damaged) -> const JpegSegment* {
        m_ended = true;
        m_damaged = damaged;
        return nullptr;
    };
    if (!m_started) {
        m_started = true;
        if (m_size < 2 || m_data[0] != 0xFF || m_data[1] != kSoiMarker)
            return stop(true);
        m_pos = 2;
    } else if (m_segment.code == kSosMarker) {
        // m_pos still stands just past the scan header, where the entropy-coded data begins.
        m_pos = EndOfEntropyData(m_data, m_size, m_pos);
    }
    // ReadSegmentAt does not compare end with size, so a segment cut short is turned away here.
    if (ReadSegmentAt(m_data, m_size, m_pos, m_segment) != SegmentStep::Segment
        || m_segment.end > m_size)
        return stop(true);
    m_pos = m_segment.end;
    // EOI itself is still returned; the call after it gives null, with Damaged() false.
    if (m_segment.code == kEoiMarker)
        m_ended = true;
    return &m_segment;
}

}  // namespace quenvale

#pragma once
// The one way through a JPEG file's segments: every reader that looks at a
// file's structure (the bounded reader, the metadata and scan headers, the DC
// reader, the damage tool) steps with these, so they agree on what a marker,
// a fill byte and the end of entropy-coded data are. What to do with a byte
// that is not where a marker should be stays the caller's choice: the picture
// reader steps over it as libjpeg does, the others stop.
#include <cstddef>
#include <cstdint>

namespace quenvale {

inline constexpr int kSoiMarker = 0xD8, kEoiMarker = 0xD9, kSosMarker = 0xDA;

// Any SOFn: baseline, extended, progressive, lossless, Huffman or arithmetic.
bool IsFrameMarker(int code);
// Markers without a length field: SOI, EOI, RST0..RST7 and TEM.
bool IsStandaloneMarker(int code);

// One segment as the file holds it, by offsets into the bytes it was read from.
struct JpegSegment {
    int code = 0;
    std::size_t start = 0;        // its 0xFF (after any fill bytes)
    std::size_t payload = 0;      // after the marker and its length field
    std::size_t payloadSize = 0;  // 0 for a standalone marker
    std::size_t end = 0;          // one past it (for a scan header, past the header only)
};

enum class SegmentStep {
    Segment,   // read; its payload may still lie past size
    NeedMore,  // the bytes end inside the marker or its length field
    Stray,     // no marker at pos: a byte other than 0xFF, or a stuffed zero
    Damaged,   // a length field below 2
};

// Reads the marker at pos, stepping over fill bytes (runs of 0xFF) before it.
SegmentStep ReadSegmentAt(const std::uint8_t* data, std::size_t size, std::size_t pos,
                          JpegSegment& segment);

// Where the entropy-coded data starting at pos ends: the offset of the first
// marker that is neither a stuffed zero, a restart marker nor fill. When the
// bytes end first, the result is where a search with more bytes resumes:
// size, or size - 1 when the last byte may begin a marker; a found marker is
// always at most size - 2.
std::size_t EndOfEntropyData(const std::uint8_t* data, std::size_t size, std::size_t pos);

// Walks a whole file held in memory from SOI: each segment in turn, the
// entropy-coded data after a scan header stepped over. Anything out of place
// ends the walk.
class JpegSegmentWalker {
public:
    JpegSegmentWalker(const std::uint8_t* data, std::size_t size);

    // The next segment, whole within the bytes; null at the end: after EOI,
    // when the bytes run out, or on anything out of place (Damaged() then says so).
    const JpegSegment* Next();
    // Whether the walk stopped at something other than EOI.
    bool Damaged() const { return m_damaged; }
    const std::uint8_t* Payload() const { return m_data + m_segment.payload; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    JpegSegment m_segment;
    bool m_started = false;
    bool m_ended = false;
    bool m_damaged = false;
};

}  // namespace quenvale

#pragma once
// The marker structure of a JPEG file, as far as the damage needs it: where
// each marker segment starts and ends, and where the entropy-coded data of
// each scan runs. Only reads; a file that stops making sense ends the list.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenvale::damage {

struct Segment {
    std::uint8_t marker = 0;   // the byte after 0xFF: 0xD8 SOI, 0xC0 SOF0, 0xDA SOS ...
    std::size_t start = 0;     // offset of the 0xFF
    std::size_t end = 0;       // one past the segment; for SOS, past its coded data
    std::size_t dataStart = 0; // first byte after the marker (and its length field)
};

std::vector<Segment> SplitSegments(const std::vector<std::uint8_t>& bytes);

// The first segment with the marker, or null.
const Segment* FindSegment(const std::vector<Segment>& segments, std::uint8_t marker);

// Whether the marker opens a frame header (any SOFn).
bool IsFrameMarker(std::uint8_t marker);

}  // namespace quenvale::damage

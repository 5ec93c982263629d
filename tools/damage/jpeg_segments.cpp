/*
 * Turns the core's one-segment-at-a-time JPEG reader into the list of segments the damage works
 * on, with each scan's coded data counted as part of its segment.
 */
#include "tools/damage/jpeg_segments.h"

#include "core/jpeg/jpeg_segments.h"

namespace quenvale::damage {

bool IsFrameMarker(std::uint8_t marker)
{
    return quenvale::IsFrameMarker(marker);
}

std::vector<Segment> SplitSegments(const std::vector<std::uint8_t>& bytes)
{
    std::vector<Segment> segments;
    std::size_t i = 0;
    for (;;) {
        JpegSegment found;
        // A segment that claims to end past the file is left out, so every listed end is a valid
        // limit within bytes.
        if (ReadSegmentAt(bytes.data(), bytes.size(), i, found) != SegmentStep::Segment
            || found.end > bytes.size())
            break;
        Segment s;
        s.start = found.start;
        s.marker = std::uint8_t(found.code);
        s.dataStart = found.payload;
        s.end = found.end;
        if (s.marker == kSosMarker) {
            s.end = EndOfEntropyData(bytes.data(), bytes.size(), s.end);
            // A single byte left over cannot hold another marker, so it goes to the scan.
            if (s.end + 1 >= bytes.size())
                s.end = bytes.size();  // the coded data runs to the end
        }
        segments.push_back(s);
        if (s.marker == kEoiMarker)
            break;
        i = s.end;
    }
    return segments;
}

// The result points into segments and is good only as long as that vector is unchanged.
const Segment* FindSegment(const std::vector<Segment>& segments, std::uint8_t marker)
{
    for (const Segment& s : segments)
        if (s.marker == marker)
            return &s;
    return nullptr;
}

}  // namespace quenvale::damage

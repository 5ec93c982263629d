#include "tools/damage/jpeg_segments.h"

namespace quenvale::damage {
namespace {

bool StandsAlone(std::uint8_t marker)
{
    return marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// The end of a scan's coded data: the next marker that is neither a stuffed
// zero nor a restart marker.
std::size_t EndOfCodedData(const std::vector<std::uint8_t>& bytes, std::size_t from)
{
    for (std::size_t i = from; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF)
            continue;
        const std::uint8_t next = bytes[i + 1];
        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
            return i;
    }
    return bytes.size();
}

}  // namespace

bool IsFrameMarker(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::vector<Segment> SplitSegments(const std::vector<std::uint8_t>& bytes)
{
    std::vector<Segment> segments;
    std::size_t i = 0;
    while (i + 1 < bytes.size() && bytes[i] == 0xFF) {
        Segment s;
        s.start = i;
        s.marker = bytes[i + 1];
        if (s.marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (StandsAlone(s.marker)) {
            s.dataStart = s.end = i + 2;
        } else {
            if (i + 3 >= bytes.size())
                break;
            const std::size_t length = std::size_t(bytes[i + 2]) << 8 | bytes[i + 3];
            s.dataStart = i + 4;
            s.end = i + 2 + length;
            if (length < 2 || s.end > bytes.size())
                break;
            if (s.marker == 0xDA)
                s.end = EndOfCodedData(bytes, s.end);
        }
        segments.push_back(s);
        if (s.marker == 0xD9)
            break;
        i = s.end;
    }
    return segments;
}

const Segment* FindSegment(const std::vector<Segment>& segments, std::uint8_t marker)
{
    for (const Segment& s : segments)
        if (s.marker == marker)
            return &s;
    return nullptr;
}

}  // namespace quenvale::damage

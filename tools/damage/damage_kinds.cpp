/*
 * Turns a copy of a JPEG's bytes into a damaged one, with a description of what was done.
 * DamageFile picks the kind from the file's number and seeds one generator with that same number,
 * so a failing case can be made again from its inputs. Apply splits the bytes into segments and
 * carries out one kind of damage on them; one file in four gets a second damage on top of the
 * first. The order of draws from the generator is part of the result: adding or moving one changes
 * the files that existing numbers stand for.
 */
#include "tools/damage/damage_kinds.h"

#include "tools/damage/jpeg_segments.h"

#include <algorithm>
#include <cstdio>

namespace quenvale::damage {
namespace {

// SplitMix64: tiny, fast and the same on every platform and library, unlike
// the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        // The state moves on by a fixed step, and the mixing works on a copy, so the output never
        // feeds back into the sequence.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1; 0 when n is 0.
    std::size_t Below(std::size_t n) { return n ? std::size_t(Next() % n) : 0; }
    // Uses up a whole draw and keeps its low eight bits.
    std::uint8_t Byte() { return std::uint8_t(Next()); }

private:
    std::uint64_t m_state;
};

using Bytes = std::vector<std::uint8_t>;

// Writes a big-endian value, as JPEG stores its numbers, and does nothing unless both bytes fit,
// so callers may pass an offset near the end of a cut file.
void Put16(Bytes& b, std::size_t at, unsigned value)
{
    if (at + 1 < b.size()) {
        b[at] = std::uint8_t(value >> 8);
        b[at + 1] = std::uint8_t(value);
    }
}

// A segment of the given marker with a body of the given size (the length
// field counts itself), filled by fill(i) for each body byte.
template <typename Fill>
Bytes MakeSegment(std::uint8_t marker, std::size_t bodySize, Fill fill)
{
    // The length has 16 bits, so bodySize may be at most 65533: that gives 65535, stored as FF FF.
    // With the marker's two bytes the segment then takes 65537 bytes.
    Bytes s = {0xFF, marker, std::uint8_t((bodySize + 2) >> 8), std::uint8_t(bodySize + 2)};
    for (std::size_t i = 0; i < bodySize; ++i)
        s.push_back(fill(i));
    return s;
}

// Where a new header segment goes: before the first frame header, else after SOI.
std::size_t HeaderInsertPoint(const std::vector<Segment>& segments)
{
    // A scan marker stops the search too, so that tables still land ahead of the scan when there
    // is no frame header.
    for (const Segment& s : segments)
        if (IsFrameMarker(s.marker) || s.marker == 0xDA)
            return s.start;
    return segments.empty() ? 0 : segments.front().end;
}

// A segment picked at random among those with the marker, or among all when
// marker is 0; null when there is none.
const Segment* PickSegment(const std::vector<Segment>& segments, Random& r, std::uint8_t marker = 0)
{
    // The returned pointer leads into segments, so it stays valid while the file's bytes are
    // changed but not beyond the life of that vector.
    std::vector<const Segment*> choice;
    for (const Segment& s : segments)
        if (marker == 0 || s.marker == marker)
            choice.push_back(&s);
    return choice.empty() ? nullptr : choice[r.Below(choice.size())];
}

std::string Hex(std::size_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
}

std::string Apply(DamageKind kind, Bytes& b, Random& r, std::uint64_t round)
{
    // An earlier cut can leave no bytes at all, and the cases below draw positions that need at
    // least one.
    if (b.empty())
        return "nothing to damage";
    // These offsets describe b as it is now. Once a case inserts or erases bytes, those behind
    // that point are stale, so each case does its reading first. A second damage gets a fresh
    // split.
    const std::vector<Segment> segments = SplitSegments(b);
    switch (kind) {
    case DamageKind::BitFlips: {
        const int flips = 1 + int(r.Below(8));
        std::string d = "bits flipped at";
        for (int i = 0; i < flips; ++i) {
            const std::size_t at = r.Below(b.size());
            b[at] ^= std::uint8_t(1u << r.Below(8));
            d += " " + Hex(at);
        }
        return d;
    }
    case DamageKind::SetBytes: {
        const std::uint8_t value = r.Below(2) ? 0xFF : 0x00;
        const std::size_t at = r.Below(b.size());
        // Two times in three a single byte, otherwise 1 to 64; the fill stops at the end of the
        // file.
        const std::size_t run = r.Below(3) == 0 ? 1 + r.Below(64) : 1;
        std::fill(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(std::min(b.size(), at + run)),
                  value);
        return std::to_string(run) + " bytes set to " + Hex(value) + " at " + Hex(at);
    }
    case DamageKind::CutAtMarker: {
        // Successive rounds of this kind walk through every boundary of the seed.
        std::vector<std::size_t> cuts;
        // Each segment offers four cuts: before its marker, between the marker's two bytes, before
        // its data and behind its end. With 20 cuts, rounds 3 and 23 choose the same one.
        for (const Segment& s : segments)
            for (std::size_t at : {s.start, s.start + 1, s.dataStart, s.end})
                if (at < b.size())  // a cut at the very end would cut nothing
                    cuts.push_back(at);
        if (cuts.empty())
            cuts.push_back(b.size() / 2);
        const std::size_t at = std::min(b.size(), cuts[round % cuts.size()]);
        b.resize(at);
        return "cut at marker boundary " + Hex(at);
    }
    case DamageKind::CutAnywhere: {
        // Below stays under the size, so at least one byte is lost, and a cut at 0 empties the
        // file.
        const std::size_t at = r.Below(b.size());
        b.resize(at);
        return "cut at " + Hex(at);
    }
    case DamageKind::RepeatSegment: {
        const Segment* s = PickSegment(segments, r);
        if (!s)
            return "no segment to repeat";
        // Copied out first, because a vector cannot insert a range of its own elements into
        // itself.
        const Bytes copy(b.begin() + std::ptrdiff_t(s->start), b.begin() + std::ptrdiff_t(s->end));
        // Half the time the copy follows its original directly, otherwise it goes before a segment
        // picked at random, which may be far from where it belongs.
        const std::size_t at = r.Below(2) ? s->end : segments[r.Below(segments.size())].start;
        b.insert(b.begin() + std::ptrdiff_t(at), copy.begin(), copy.end());
        return "segment " + Hex(s->marker) + " repeated at " + Hex(at);
    }
    case DamageKind::DropSegment: {
        const Segment* s = PickSegment(segments, r);
        if (!s)
            return "no segment to drop";
        b.erase(b.begin() + std::ptrdiff_t(s->start), b.begin() + std::ptrdiff_t(s->end));
        return "segment " + Hex(s->marker) + " dropped";
    }
    case DamageKind::FrameSize: {
        const Segment* frame = nullptr;
        for (const Segment& s : segments)
            if (IsFrameMarker(s.marker) && !frame)
                frame = &s;
        if (!frame)
            return "no frame header";
        static constexpr unsigned kSizes[] = {0, 1, 65535};
        const unsigned height = kSizes[r.Below(3)], width = kSizes[r.Below(3)];
        // 0 changes the height alone, 1 the width alone and 2 both.
        const std::size_t which = r.Below(3);  // height, width or both
        std::string d = "frame";
        if (which != 1) {
            // A frame header's data starts with one byte of sample precision, then two of height
            // and two of width, hence the offsets 1 and 3.
            Put16(b, frame->dataStart + 1, height);
            d += " height " + std::to_string(height);
        }
        if (which != 0) {
            Put16(b, frame->dataStart + 3, width);
            d += " width " + std::to_string(width);
        }
        return d;
    }
    case DamageKind::HugeHuffmanTable: {
        const std::uint8_t classAndId = std::uint8_t((r.Below(2) << 4) | r.Below(r.Below(2) ? 16 : 4));
        const bool nonsenseCounts = r.Below(2);
        // A generator of its own fills the table, so r moves on by one draw here however many
        // bytes are made.
        Random fill(r.Next());
        // The body is one byte of class and id, 16 code counts and 65516 further bytes. With every
        // count at 255 the table claims 16 * 255 = 4080 codes.
        Bytes table = MakeSegment(0xC4, 65533, [&](std::size_t i) -> std::uint8_t {
            if (i == 0)
                return classAndId;
            if (i <= 16)  // code counts: all 255, or random
                return nonsenseCounts ? 0xFF : fill.Byte();
            return fill.Byte();
        });
        const Segment* old = PickSegment(segments, r, 0xC4);
        std::size_t at = HeaderInsertPoint(segments);
        // Replaces the old table about half the time, otherwise both stay. Erasing from old->start
        // leaves that offset itself valid, so the new table goes exactly where the old one was.
        if (old && r.Below(2)) {
            at = old->start;
            b.erase(b.begin() + std::ptrdiff_t(old->start), b.begin() + std::ptrdiff_t(old->end));
        }
        b.insert(b.begin() + std::ptrdiff_t(at), table.begin(), table.end());
        return "huge Huffman table " + Hex(classAndId) + " at " + Hex(at);
    }
    case DamageKind::HugeQuantTable: {
        // The high four bits are 1, which means 16-bit entries; the id is below 4 half the time
        // and otherwise anything up to 15.
        const std::uint8_t precisionAndId = std::uint8_t(0x10 | r.Below(r.Below(2) ? 16 : 4));
        const std::uint8_t value = r.Below(3) == 0 ? 0x00 : 0xFF;  // 0 divides by nothing
        // A 16-bit table takes 1 + 64 * 2 = 129 bytes, so a new one starts at each multiple of
        // 129. The 65533 bytes hold 508 whole tables (65532 bytes) and end with the first byte of
        // one more.
        Bytes table = MakeSegment(0xDB, 65533, [&](std::size_t i) -> std::uint8_t {
            return (i % 129 == 0) ? precisionAndId : value;
        });
        const Segment* old = PickSegment(segments, r, 0xDB);
        std::size_t at = HeaderInsertPoint(segments);
        if (old && r.Below(2)) {
            at = old->start;
            b.erase(b.begin() + std::ptrdiff_t(old->start), b.begin() + std::ptrdiff_t(old->end));
        }
        b.insert(b.begin() + std::ptrdiff_t(at), table.begin(), table.end());
        return "huge quantization table of " + Hex(value) + " at " + Hex(at);
    }
    case DamageKind::ImpossibleScan: {
        const Segment* scan = PickSegment(segments, r, 0xDA);
        if (!scan || scan->dataStart >= b.size())
            return "no scan";
        // The count is taken from the file and may itself be damaged, so tail can point past the
        // end and each write below checks its offset. With three components tail is dataStart + 7.
        const std::size_t ns = b[scan->dataStart];
        const std::size_t tail = scan->dataStart + 1 + 2 * ns;  // Ss, Se, Ah/Al
        switch (r.Below(6)) {
        case 0:
            // Either 0 or 5 to 254, as a scan may hold one to four components.
            b[scan->dataStart] = r.Below(2) ? 0 : std::uint8_t(5 + r.Below(250));
            return "scan with " + std::to_string(b[scan->dataStart]) + " components";
        case 1:
            if (scan->dataStart + 1 < b.size())
                b[scan->dataStart + 1] = r.Byte();  // a component the frame does not have
            return "scan of an unknown component";
        case 2:
            if (scan->dataStart + 2 < b.size())
                b[scan->dataStart + 2] = std::uint8_t(0x40 | r.Below(256));  // tables 4..15
            return "scan with tables that do not exist";
        case 3:
            if (tail + 1 < b.size()) {
                // The start is 1 to 63 and the end either 0 or 64 to 255, so no draw gives a valid
                // band: 5 to 0 runs backwards, and 5 to 70 leaves the block's 64 coefficients.
                b[tail] = std::uint8_t(1 + r.Below(63));
                b[tail + 1] = std::uint8_t(r.Below(2) ? 0 : 64 + r.Below(192));  // Se < Ss or > 63
            }
            return "scan with an impossible spectral band";
        case 4:
            if (tail + 2 < b.size())
                b[tail + 2] = r.Byte() | 0x0E;  // approximation bits beyond 13
            return "scan with impossible approximation bits";
        default:
            if (tail + 1 < b.size()) {  // a progressive AC band over several components
                // The band 1 to 63 is valid in itself, but a progressive scan of AC coefficients
                // may hold one component only.
                b[tail] = 1;
                b[tail + 1] = 63;
            }
            return "scan with an AC band over all its components";
        }
    }
    case DamageKind::LyingAdobe: {
        static constexpr std::uint8_t kTransforms[] = {0, 1, 2, 0xFF};
        std::uint8_t transform = kTransforms[r.Below(4)];
        for (const Segment& s : segments) {
            // The transform is the twelfth byte of an Adobe segment's data, so a shorter segment
            // is passed over. Only the first match is changed.
            if (s.marker == 0xEE && s.end - s.dataStart >= 12 && b[s.dataStart] == 'A') {
                std::uint8_t& told = b[s.dataStart + 11];
                if (transform == told)  // a lie must differ from what was told
                    transform = kTransforms[(r.Below(3) + 1 + (told == 0xFF ? 3 : told)) % 4];
                told = transform;
                return "Adobe transform set to " + std::to_string(transform);
            }
        }
        // The length 0x000E is 14: its own two bytes and 12 of data, with the transform last. The
        // segment goes right behind the first one.
        const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64,
                             0x00, 0x00, 0x00, 0x00, transform};
        const std::size_t at = segments.empty() ? 0 : segments.front().end;
        b.insert(b.begin() + std::ptrdiff_t(at), adobe.begin(), adobe.end());
        return "Adobe marker with transform " + std::to_string(transform) + " added";
    }
    case DamageKind::TrailingGarbage: {
        const std::size_t count = 1 + r.Below(4096);
        // 0xFF, the byte that opens a marker, is made more frequent than chance alone would have
        // it.
        for (std::size_t i = 0; i < count; ++i)
            b.push_back(r.Below(64) == 0 ? 0xFF : r.Byte());
        return std::to_string(count) + " bytes of garbage appended";
    }
    }
    return "unknown damage";
}

}  // namespace

const char* DamageKindName(DamageKind kind)
{
    // Indexed by the kind's value, so the names must stay in the order of the enum, and a new kind
    // needs its name here.
    static constexpr const char* kNames[kDamageKindCount] = {
        "bit flips",      "bytes set",          "cut at marker",    "cut anywhere",
        "repeated segment", "dropped segment",  "frame size",       "huge Huffman table",
        "huge quantization table", "impossible scan", "lying Adobe marker", "trailing garbage"};
    return kNames[int(kind)];
}

DamagedFile DamageFile(const std::vector<std::uint8_t>& seed, std::uint64_t number,
                       std::uint64_t walk)
{
    Random r(number * 0x2545F4914F6CDD1Dull + 1);
    DamagedFile file;
    file.bytes = seed;
    // Consecutive numbers go through the kinds in turn, so any run of kDamageKindCount numbers has
    // each kind once as its first damage.
    file.kind = DamageKind(number % kDamageKindCount);
    // Only a cut at a marker uses walk, to choose its boundary; the other kinds draw from r alone.
    file.description = Apply(file.kind, file.bytes, r, walk);
    if (r.Below(4) == 0) {
        // Any kind but a dropped segment, which could take out the first damage whole.
        auto second = DamageKind(r.Below(kDamageKindCount));
        if (second == DamageKind::DropSegment)
            second = DamageKind::BitFlips;
        // Works on the bytes the first damage left, and takes a random round in place of walk.
        file.description += "; " + Apply(second, file.bytes, r, r.Next());
    }
    return file;
}

}  // namespace quenvale::damage

#include "core/jpeg/jpeg_markers.h"

#include <cstring>

namespace quenvale {
namespace {

constexpr int kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kApp0 = 0xE0, kApp14 = 0xEE, kCom = 0xFE;
// The longest payload one segment carries: its length field counts itself.
constexpr std::size_t kMaxPayload = 65533;

bool StartsWith(const std::vector<std::uint8_t>& data, const char* text, std::size_t length)
{
    return data.size() >= length && std::memcmp(data.data(), text, length) == 0;
}

bool IsEncoderMarker(int code, const std::vector<std::uint8_t>& data)
{
    return (code == kApp0 && StartsWith(data, "JFIF\0", 5))
           || (code == kApp14 && StartsWith(data, "Adobe", 5));
}

bool IsStandalone(int code)
{
    return code == 0x01 || (code >= 0xD0 && code <= 0xD7);  // TEM, RSTn
}

// Walks the segments of a JPEG stream. Next() stops on the next marker and
// makes its payload available; the entropy-coded data after a scan header is
// stepped over by SkipEntropyData().
class SegmentWalker {
public:
    SegmentWalker(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Start()
    {
        if (m_size < 2 || m_data[0] != 0xFF || m_data[1] != kSoi)
            return false;
        m_pos = 2;
        return true;
    }

    // The next marker's code, or -1 at the end or on damage.
    int Next()
    {
        // Fill bytes (0xFF runs) may precede a marker; anything else is damage.
        if (m_pos >= m_size || m_data[m_pos] != 0xFF)
            return -1;
        while (m_pos < m_size && m_data[m_pos] == 0xFF)
            ++m_pos;
        if (m_pos >= m_size)
            return -1;
        const int code = m_data[m_pos++];
        m_payload = nullptr;
        m_payloadSize = 0;
        if (code == kSoi || code == kEoi || IsStandalone(code))
            return code;
        if (code == 0x00 || m_pos + 2 > m_size)
            return -1;
        const std::size_t length = (std::size_t(m_data[m_pos]) << 8) | m_data[m_pos + 1];
        if (length < 2 || m_pos + length > m_size)
            return -1;
        m_payload = m_data + m_pos + 2;
        m_payloadSize = length - 2;
        m_pos += length;
        return code;
    }

    // Steps over entropy-coded bytes up to the next marker that is not a
    // stuffed zero or a restart marker.
    void SkipEntropyData()
    {
        while (m_pos + 1 < m_size) {
            if (m_data[m_pos] != 0xFF) {
                ++m_pos;
                continue;
            }
            const std::uint8_t next = m_data[m_pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                m_pos += 2;
            } else if (next == 0xFF) {
                ++m_pos;
            } else {
                return;
            }
        }
        m_pos = m_size;
    }

    const std::uint8_t* Payload() const { return m_payload; }
    std::size_t PayloadSize() const { return m_payloadSize; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    const std::uint8_t* m_payload = nullptr;
    std::size_t m_payloadSize = 0;
};

}  // namespace

JpegMarkers ReadMetadataMarkers(const std::uint8_t* data, std::size_t size)
{
    JpegMarkers markers;
    SegmentWalker walker(data, size);
    if (!data || !walker.Start())
        return markers;
    for (;;) {
        const int code = walker.Next();
        if (code < 0 || code == kSos || code == kEoi)
            break;
        if ((code >= kApp0 && code <= kApp0 + 15) || code == kCom) {
            JpegMarker marker;
            marker.code = code;
            marker.data.assign(walker.Payload(), walker.Payload() + walker.PayloadSize());
            if (!IsEncoderMarker(code, marker.data))
                markers.push_back(std::move(marker));
        }
    }
    return markers;
}

void WriteMarkers(jpeg_compress_struct& cinfo, const JpegMarkers& markers)
{
    for (const JpegMarker& marker : markers) {
        if (marker.data.size() > kMaxPayload)
            continue;
        jpeg_write_marker(&cinfo, marker.code, marker.data.data(),
                          static_cast<unsigned int>(marker.data.size()));
    }
}

std::vector<JpegScanHeader> ReadScanHeaders(const std::uint8_t* data, std::size_t size)
{
    std::vector<JpegScanHeader> scans;
    SegmentWalker walker(data, size);
    if (!data || !walker.Start())
        return {};
    for (;;) {
        const int code = walker.Next();
        if (code == kEoi)
            return scans;
        if (code < 0)
            return {};
        if (code != kSos)
            continue;
        const std::uint8_t* p = walker.Payload();
        const std::size_t n = walker.PayloadSize();
        if (n < 1)
            return {};
        JpegScanHeader scan;
        scan.componentCount = p[0];
        if (scan.componentCount < 1 || scan.componentCount > 4
            || n != 1 + 2 * std::size_t(scan.componentCount) + 3)
            return {};
        for (int i = 0; i < scan.componentCount; ++i)
            scan.componentIds[i] = p[1 + 2 * i];
        const std::uint8_t* tail = p + 1 + 2 * scan.componentCount;
        scan.ss = tail[0];
        scan.se = tail[1];
        scan.ah = tail[2] >> 4;
        scan.al = tail[2] & 15;
        scans.push_back(scan);
        walker.SkipEntropyData();
    }
}

}  // namespace quenvale

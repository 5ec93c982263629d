#include "synthetic_series.h"

#include "core/testing/exif_fixture.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace quenvale::testing {
namespace {

// A small generator of its own, so every machine makes the same series.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return std::uint32_t((m_state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int Between(int low, int high) { return low + int(Next() % std::uint32_t(high - low + 1)); }
    double Unit() { return Next() / 4294967296.0; }

private:
    std::uint64_t m_state;
};

std::uint8_t Clamp(double v)
{
    return std::uint8_t(std::clamp(int(std::lround(v)), 0, 255));
}

}  // namespace

SyntheticCamera::SyntheticCamera(int width, int height, int defectCount, std::uint32_t seed)
    : m_width(width), m_height(height), m_seed(seed)
{
    Random random(seed);
    // Apart by at least 3 pixels and off the border, so each truth is clear.
    while (int(m_defects.size()) < defectCount) {
        SensorDefect d;
        d.x = random.Between(3, width - 4);
        d.y = random.Between(3, height - 4);
        bool near = false;
        for (const SensorDefect& other : m_defects)
            near = near || (std::abs(other.x - d.x) < 3 && std::abs(other.y - d.y) < 3);
        if (near)
            continue;
        const int kind = random.Between(0, 9);
        d.kind = kind < 4 ? defects::DefectKind::Hot
                          : kind < 7 ? defects::DefectKind::Stuck : defects::DefectKind::Dark;
        d.strength = d.kind == defects::DefectKind::Dark ? random.Between(200, 255)
                                                         : random.Between(70, 180);
        d.channel = random.Between(0, 2);
        m_defects.push_back(d);
    }
}

std::vector<std::uint8_t> SyntheticCamera::Scene(int frame) const
{
    Random random(m_seed * 7919u + std::uint32_t(frame) * 104729u + 17u);
    const int w = m_width, h = m_height;
    std::vector<std::uint8_t> bgr(std::size_t(w) * h * 3);

    // A gradient between two colours, with a slow wave across it.
    double from[3], to[3];
    for (int c = 0; c < 3; ++c) {
        from[c] = random.Between(30, 220);
        to[c] = random.Between(30, 220);
    }
    const double waveX = 0.002 + 0.01 * random.Unit(), waveY = 0.002 + 0.01 * random.Unit();
    const double waveSize = random.Between(5, 30);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bgr.data() + std::size_t(3) * w * y;
        const double t = double(y) / h;
        for (int x = 0; x < w; ++x) {
            const double wave = waveSize * std::sin(waveX * x) * std::cos(waveY * y);
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = Clamp(from[c] + (to[c] - from[c]) * t + wave);
        }
    }

    auto fillRect = [&](int x0, int y0, int x1, int y1, auto colourAt) {
        x0 = std::clamp(x0, 0, w);
        x1 = std::clamp(x1, 0, w);
        y0 = std::clamp(y0, 0, h);
        y1 = std::clamp(y1, 0, h);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                colourAt(x, y, bgr.data() + (std::size_t(w) * y + x) * 3);
    };
    // Hard-edged shapes: rectangles and discs of flat colour.
    const int shapes = random.Between(4, 10);
    for (int s = 0; s < shapes; ++s) {
        const int cx = random.Between(0, w - 1), cy = random.Between(0, h - 1);
        const int rx = random.Between(w / 40 + 2, w / 6 + 3);
        const int ry = random.Between(h / 40 + 2, h / 6 + 3);
        const std::uint8_t colour[3] = {std::uint8_t(random.Between(10, 245)),
                                        std::uint8_t(random.Between(10, 245)),
                                        std::uint8_t(random.Between(10, 245))};
        const bool disc = random.Next() & 1;
        fillRect(cx - rx, cy - ry, cx + rx, cy + ry, [&](int x, int y, std::uint8_t* p) {
            const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
            if (!disc || dx * dx + dy * dy <= 1.0)
                std::memcpy(p, colour, 3);
        });
    }
    // Fine texture: a grating of a few pixels' period laid over part of the scene.
    {
        const int x0 = random.Between(0, w / 2), y0 = random.Between(0, h / 2);
        const int x1 = x0 + random.Between(w / 8, w / 2), y1 = y0 + random.Between(h / 8, h / 2);
        const double period = random.Between(4, 16);
        const double angle = random.Unit() * 3.14159;
        const double amplitude = random.Between(15, 45);
        const double kx = std::cos(angle) * 6.28318 / period;
        const double ky = std::sin(angle) * 6.28318 / period;
        fillRect(x0, y0, x1, y1, [&](int x, int y, std::uint8_t* p) {
            const double v = amplitude * std::sin(kx * x + ky * y);
            for (int c = 0; c < 3; ++c)
                p[c] = Clamp(p[c] + v);
        });
    }
    // A black sky and a clipped highlight now and then: defects cannot show there.
    if (random.Between(0, 2) == 0) {
        const int y1 = random.Between(h / 8, h / 3);
        fillRect(0, 0, w, y1, [&](int, int, std::uint8_t* p) { std::memset(p, 2, 3); });
    }
    if (random.Between(0, 2) == 0) {
        const int x0 = random.Between(0, w - w / 5), y0 = random.Between(0, h - h / 5);
        fillRect(x0, y0, x0 + w / 5, y0 + h / 5,
                 [&](int, int, std::uint8_t* p) { std::memset(p, 255, 3); });
    }
    // Sensor noise of a couple of levels.
    for (std::uint8_t& v : bgr) {
        const int noise = int(random.Next() % 5) - 2;
        v = std::uint8_t(std::clamp(int(v) + noise, 0, 255));
    }
    return bgr;
}

std::vector<std::uint8_t> SyntheticCamera::WithDefects(std::vector<std::uint8_t> bgr,
                                                       int frame) const
{
    Random random(m_seed * 31u + std::uint32_t(frame) * 7u + 3u);
    for (const SensorDefect& d : m_defects) {
        // Heat and exposure time make a defect stronger in one photo than in another.
        const double factor = 0.3 + random.Unit();
        std::uint8_t* p = bgr.data() + (std::size_t(m_width) * d.y + d.x) * 3;
        switch (d.kind) {
        case defects::DefectKind::Hot:
            for (int c = 0; c < 3; ++c)
                p[c] = Clamp(p[c] + d.strength * factor);
            break;
        case defects::DefectKind::Stuck:
            p[d.channel] = Clamp(p[d.channel] + d.strength * factor);
            break;
        case defects::DefectKind::Dark:
            for (int c = 0; c < 3; ++c)
                p[c] = Clamp(p[c] * (1.0 - std::min(1.0, d.strength * factor / 255.0)));
            break;
        }
    }
    return bgr;
}

std::vector<std::uint8_t> EncodeBgrJpeg(const std::uint8_t* bgr, int width, int height,
                                        int quality)
{
    return EncodeJpeg(bgr, width, height, JCS_EXT_BGR, quality);
}

std::vector<std::uint8_t> DecodeBgrJpeg(const std::vector<std::uint8_t>& jpeg)
{
    CBitmap picture;
    if (DecodePictureMemory(jpeg.data(), jpeg.size(), picture) != DecodeStatus::Ok)
        return {};
    return std::vector<std::uint8_t>(picture.Bits(), picture.Bits() + picture.ByteCount());
}

}  // namespace quenvale::testing

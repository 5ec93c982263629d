/*
 * Simulates a camera whose sensor has known defects. The constructor places the defects once from
 * the seed; Scene or StarScene then draws a clean frame, and WithDefects and WithoutDefects turn
 * that frame into the damaged picture and its clean counterpart. With the Direct model defects are
 * painted onto finished pixels, while the mosaic models send the scene through Develop, where a
 * defect in one photosite spreads to its neighbours. Random numbers are seeded from the camera's
 * seed, plus the frame number where frames should differ. Pictures are packed rows of blue, green
 * and red bytes.
 */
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
    // A state of zero would produce zeros for ever; the added 1 gives seed 0 a working state.
    explicit Random(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Each call advances the state, so adding, removing or moving a draw anywhere changes every
    // later value from the same generator.
    std::uint32_t Next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return std::uint32_t((m_state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // Both ends are included: Between(0, 9) has ten outcomes. high must not be below low, since
    // high = low - 1 would divide by zero.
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

// Draws positions until defectCount of them are far enough apart, so the picture must have room
// for that many or the loop does not end. The margins also need a width and height of at least 13
// for the mosaic models and 7 for Direct.
SyntheticCamera::SyntheticCamera(int width, int height, int defectCount, std::uint32_t seed,
                                 SensorModel model)
    : m_width(width), m_height(height), m_seed(seed), m_model(model)
{
    Random random(seed);
    // Apart and off the border, so each truth is clear: a mosaic defect's blob
    // reaches two pixels out, so those keep twice the distance.
    const bool mosaic = model != SensorModel::Direct;
    const int apart = mosaic ? 8 : 3;
    const int margin = mosaic ? 6 : 3;
    while (int(m_defects.size()) < defectCount) {
        SensorDefect d;
        d.x = random.Between(margin, width - 1 - margin);
        d.y = random.Between(margin, height - 1 - margin);
        // Two defects clash only when both their x and y distances are below apart. At 8, (20, 20)
        // rules out (27, 27) but allows (28, 21).
        bool near = false;
        for (const SensorDefect& other : m_defects)
            near = near || (std::abs(other.x - d.x) < apart && std::abs(other.y - d.y) < apart);
        if (near)
            continue;
        if (mosaic) {
            // Hot, stuck, dead and (over 40% of real ones) partly stuck.
            const int kind = random.Between(0, 9);
            // Of ten equally likely draws, three are hot, two stuck, one dark and four partly
            // stuck.
            d.kind = kind < 3   ? defects::DefectKind::Hot
                     : kind < 5 ? defects::DefectKind::Stuck
                     : kind < 6 ? defects::DefectKind::Dark
                                : defects::DefectKind::PartlyStuck;
            // The meaning of strength depends on the kind, as Develop applies it: the fixed
            // reading of a stuck photosite, an amount added to a hot or partly stuck one, and for
            // a dark one the share of 255 that is lost.
            d.strength = d.kind == defects::DefectKind::Dark    ? random.Between(200, 255)
                         : d.kind == defects::DefectKind::Stuck ? random.Between(200, 255)
                         : d.kind == defects::DefectKind::Hot   ? random.Between(90, 200)
                                                                : random.Between(60, 140);
            // A photosite records one colour, so position decides the channel. This must follow
            // the same RGGB layout as RggbColour and the lambda in Develop.
            const bool red = (d.y % 2 == 0) && (d.x % 2 == 0);
            const bool blue = (d.y % 2 == 1) && (d.x % 2 == 1);
            d.channel = red ? 2 : blue ? 0 : 1;
            m_defects.push_back(d);
            continue;
        }
        const int kind = random.Between(0, 9);
        d.kind = kind < 4 ? defects::DefectKind::Hot
                          : kind < 7 ? defects::DefectKind::Stuck : defects::DefectKind::Dark;
        d.strength = d.kind == defects::DefectKind::Dark ? random.Between(200, 255)
                                                         : random.Between(70, 180);
        d.channel = random.Between(0, 2);
        m_defects.push_back(d);
    }
}

// The layers go on in order, later ones covering earlier ones: gradient, shapes, grating, black
// band, highlight. Noise comes last, so even the flat areas vary: the black band ends up at 0 to 4
// and the highlight at 253 to 255.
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

    // Cuts the rectangle to the picture, so callers may pass shapes that hang over the border. The
    // right and bottom edges are excluded.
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
        // With unequal radii the disc is an ellipse inscribed in the rectangle. The radii are at
        // least 2, so the divisions are sound.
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
        // kx and ky are phase steps per pixel: moving one period along the angle adds a full turn
        // of about 6.28318.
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
        // Drawn for each byte, from -2 to 2, so the channels of one pixel vary independently.
        const int noise = int(random.Next() % 5) - 2;
        v = std::uint8_t(std::clamp(int(v) + noise, 0, 255));
    }
    return bgr;
}

// Only the gain and the noise depend on the frame; the stars stay in place, as in a series from a
// fixed camera. Light is summed in double, so overlapping stars add up before anything is clipped.
std::vector<std::uint8_t> SyntheticCamera::StarScene(int frame) const
{
    const int w = m_width, h = m_height;
    std::vector<double> sky(std::size_t(w) * h * 3, 0.0);
    Random stars(m_seed * 613u + 5u);
    // The sky of every frame: the stars come from the camera's seed alone.
    const int count = w * h / 700;
    for (int s = 0; s < count; ++s) {
        // The centre lies between 3.5 and w - 4.5, so its whole part is 3 to w - 5 and the 7 x 7
        // patch covers columns 0 to w - 2 at most. That is why the loops below need no bounds
        // check; the same holds for rows.
        const double cx = stars.Between(4, w - 5) + stars.Unit() - 0.5;
        const double cy = stars.Between(4, h - 5) + stars.Unit() - 0.5;
        // The product of two draws favours faint stars: the mean is about 160, while the brightest
        // approach 460 and clip at the core.
        const double brightness = 60 + 400 * stars.Unit() * stars.Unit();
        const double sigma = 0.5 + 0.5 * stars.Unit();
        const double tint[3] = {0.8 + 0.4 * stars.Unit(), 1.0, 0.8 + 0.4 * stars.Unit()};
        for (int y = int(cy) - 3; y <= int(cy) + 3; ++y)
            for (int x = int(cx) - 3; x <= int(cx) + 3; ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const double v = brightness * std::exp(-r2 / (2 * sigma * sigma));
                for (int c = 0; c < 3; ++c)
                    sky[(std::size_t(w) * y + x) * 3 + c] += v * tint[c];
            }
    }
    Random random(m_seed * 7919u + std::uint32_t(frame) * 104729u + 29u);
    const double gain = 0.9 + 0.2 * random.Unit();
    std::vector<std::uint8_t> bgr(sky.size());
    for (std::size_t i = 0; i < sky.size(); ++i)
        bgr[i] = Clamp(8 + sky[i] * gain + int(random.Next() % 5) - 2);
    return bgr;
}

// The mosaic models soften and sharpen even a clean scene, so the counterpart must pass through
// Develop as well; otherwise a comparison would show that processing as well as the defects. Frame
// 0 is arbitrary, since Develop uses the frame only for defects.
std::vector<std::uint8_t> SyntheticCamera::WithoutDefects(std::vector<std::uint8_t> scene) const
{
    if (m_model == SensorModel::Direct)
        return scene;
    return Develop(scene, 0, false);
}

// The gradient model cycles through 90 to 95 with the frame: frame 8 gives 92.
int SyntheticCamera::Quality(int frame) const
{
    return m_model == SensorModel::GradientMosaic ? 90 + frame % 6 : 90;
}

namespace {

// Gradient-corrected linear interpolation of an RGGB mosaic: each missing
// colour is the bilinear estimate plus a share of the photosite's own colour's
// Laplacian over 5 x 5. Kernels in sixteenths, centred, for the colour sought at
// a green photosite whose row (or column) holds that colour, and at a red or
// blue photosite for green and for the opposite colour.
constexpr int kGreenAtRedOrBlue[5][5] = {{0, 0, -2, 0, 0},
                                         {0, 0, 4, 0, 0},
                                         {-2, 4, 8, 4, -2},
                                         {0, 0, 4, 0, 0},
                                         {0, 0, -2, 0, 0}};
// The weights of each of the three kernels add up to 16, so a flat area comes through the division
// by 16 unchanged. Here the 8s lie on the two row neighbours that hold the colour sought.
constexpr int kAlongRow[5][5] = {{0, 0, 1, 0, 0},
                                 {0, -2, 0, -2, 0},
                                 {-2, 8, 10, 8, -2},
                                 {0, -2, 0, -2, 0},
                                 {0, 0, 1, 0, 0}};
// The 4s lie on the diagonal neighbours, which hold the opposite colour. The centre's 12 and the
// four -3s cancel where the photosite's own colour is flat, leaving the plain mean of the
// diagonals.
constexpr int kAcrossDiagonal[5][5] = {{0, 0, -3, 0, 0},
                                       {0, 4, 0, 4, 0},
                                       {-3, 0, 12, 0, -3},
                                       {0, 4, 0, 4, 0},
                                       {0, 0, -3, 0, 0}};

std::vector<double> DemosaicGradientCorrected(const std::vector<double>& raw, int w, int h,
                                              int (*colourAt)(int, int))
{
    // Mirrored about the border photosite, which keeps the colour pattern.
    auto sample = [&](int x, int y) {
        // Reflection skips the border photosite itself: x = -1 reads 1 and x = w reads w - 2, so
        // even stays even and odd stays odd. The clamp below catches pictures too small for one
        // reflection.
        x = x < 0 ? -x : x >= w ? 2 * (w - 1) - x : x;
        y = y < 0 ? -y : y >= h ? 2 * (h - 1) - y : y;
        return raw[std::size_t(w) * std::clamp(y, 0, h - 1) + std::clamp(x, 0, w - 1)];
    };
    std::vector<double> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int own = colourAt(x, y);
            double* out = &rgb[(std::size_t(w) * y + x) * 3];
            for (int c = 0; c < 3; ++c) {
                if (c == own) {
                    out[c] = sample(x, y);
                    continue;
                }
                // c differs from own here, so c == 1 means green sought at red or blue, own == 1
                // means red or blue sought at green, and the rest is red at blue or blue at red.
                const int(*kernel)[5] = c == 1 ? kGreenAtRedOrBlue
                                        : own == 1 ? kAlongRow
                                                   : kAcrossDiagonal;
                // At a green photosite whose column, not row, holds the colour.
                const bool transposed = own == 1 && colourAt(x + 1, y) != c;
                double sum = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        // Swapping the indices transposes the kernel, moving the 8s from left and
                        // right to above and below.
                        const int k = transposed ? kernel[dx + 2][dy + 2] : kernel[dy + 2][dx + 2];
                        if (k != 0)
                            sum += k * sample(x + dx, y + dy);
                    }
                // The correction can overshoot below 0 or above 255; the value stays a double and
                // is limited only after sharpening in Develop.
                out[c] = sum / 16;
            }
        }
    return rgb;
}

// Returns the channel index in a blue, green, red pixel, 2 for red. Masking with 1 also gives the
// right parity for negative coordinates.
int RggbColour(int x, int y)
{
    x &= 1;
    y &= 1;
    return y == 0 ? (x == 0 ? 2 : 1) : (x == 0 ? 1 : 0);
}

}  // namespace

// Keeps one channel of each scene pixel as the raw reading, damages the raw values if asked,
// rebuilds the two missing colours and sharpens. Defects must go in before the rebuilding, as that
// is what spreads them into a coloured blob.
std::vector<std::uint8_t> SyntheticCamera::Develop(const std::vector<std::uint8_t>& scene,
                                                   int frame, bool withDefects) const
{
    const int w = m_width, h = m_height;
    // The photosites of an RGGB sensor: red at even rows and columns, blue at
    // odd ones, green between.
    auto colourAt = [](int x, int y) { return (y % 2 == 0) ? (x % 2 == 0 ? 2 : 1)
                                                            : (x % 2 == 0 ? 1 : 0); };
    std::vector<double> raw(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            raw[std::size_t(w) * y + x] = scene[(std::size_t(w) * y + x) * 3 + colourAt(x, y)];
    if (withDefects) {
        Random random(m_seed * 31u + std::uint32_t(frame) * 7u + 3u);
        for (const SensorDefect& d : m_defects) {
            // Exposure and heat: a hot photosite gains more in a long exposure.
            const double exposure = 0.3 + random.Unit();
            // The exposure is drawn for every defect though only Hot uses it, so changing one
            // defect's kind leaves the draws of the others alone.
            double& v = raw[std::size_t(w) * d.y + d.x];
            switch (d.kind) {
            case defects::DefectKind::Hot:
                v += d.strength * exposure;
                break;
            case defects::DefectKind::Stuck:
                v = d.strength;
                break;
            case defects::DefectKind::PartlyStuck:
                v += d.strength;
                break;
            case defects::DefectKind::Dark:
                // A strength of 255 gives 0; a strength of 204 leaves a fifth, so 100 becomes 20.
                v *= 1.0 - d.strength / 255.0;
                break;
            }
            // Limits the photosite to its recordable range before its value is shared with the
            // neighbours.
            v = std::clamp(v, 0.0, 255.0);
        }
    }
    std::vector<double> rgb;
    if (m_model == SensorModel::GradientMosaic)
        rgb = DemosaicGradientCorrected(raw, w, h, RggbColour);
    else
        rgb.resize(std::size_t(w) * h * 3);
    // Bilinear demosaic: each missing colour is the mean of the nearest
    // photosites of that colour.
    for (int y = 0; y < h && m_model == SensorModel::Mosaic; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Clamping repeats border photosites, so some readings count twice in the
                        // mean there.
                        const int sx = std::clamp(x + dx, 0, w - 1);
                        const int sy = std::clamp(y + dy, 0, h - 1);
                        if (colourAt(sx, sy) != c)
                            continue;
                        // Green: only the four direct neighbours (or itself).
                        if (c == 1 && dx != 0 && dy != 0)
                            continue;
                        sum += raw[std::size_t(w) * sy + sx];
                        ++n;
                    }
                if (colourAt(x, y) == c) {
                    sum = raw[std::size_t(w) * y + x];
                    n = 1;
                }
                // n can stay zero in a tiny picture: one pixel wide, it has no blue photosite at
                // all.
                rgb[(std::size_t(w) * y + x) * 3 + c] = n ? sum / n : 0;
            }
    // Light sharpening: an unsharp mask of the 3 x 3 mean, the camera's halo.
    std::vector<std::uint8_t> bgr(rgb.size());
    // A lone 190 among 100s has a mean of 110 and rises to 190 + 0.4 * 80 = 222, while its
    // neighbours drop to 96, the dark ring of the halo. Reading rgb and writing bgr keeps
    // sharpened values out of later means.
    constexpr double kAmount = 0.4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double mean = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        mean += rgb[(std::size_t(w) * std::clamp(y + dy, 0, h - 1) +
                                     std::clamp(x + dx, 0, w - 1)) * 3 + c];
                const double v = rgb[(std::size_t(w) * y + x) * 3 + c];
                bgr[(std::size_t(w) * y + x) * 3 + c] = Clamp(v + kAmount * (v - mean / 9));
            }
    return bgr;
}

// Expects the clean scene, not the result of WithoutDefects, which for a mosaic model would be
// developed twice.
std::vector<std::uint8_t> SyntheticCamera::WithDefects(std::vector<std::uint8_t> bgr,
                                                       int frame) const
{
    if (m_model != SensorModel::Direct)
        return Develop(bgr, frame, true);
    // The seed mixes in the frame, so a defect keeps its place in every photo while its strength
    // varies by a factor from 0.3 to just under 1.3.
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
            // Unlike a stuck photosite in Develop, this adds to the scene and touches one channel
            // only.
            p[d.channel] = Clamp(p[d.channel] + d.strength * factor);
            break;
        case defects::DefectKind::Dark:
            // The inner limit keeps the multiplier from turning negative: strength 255 at factor
            // 1.2 counts as 1.0 and gives black.
            for (int c = 0; c < 3; ++c)
                p[c] = Clamp(p[c] * (1.0 - std::min(1.0, d.strength * factor / 255.0)));
            break;
        case defects::DefectKind::PartlyStuck:
            p[d.channel] = Clamp(p[d.channel] + d.strength);
            break;
        }
    }
    return bgr;
}

// JCS_EXT_BGR is libjpeg-turbo's blue-first input layout, so the bytes go in without swapping
// channels.
std::vector<std::uint8_t> EncodeBgrJpeg(const std::uint8_t* bgr, int width, int height,
                                        int quality)
{
    return EncodeJpeg(bgr, width, height, JCS_EXT_BGR, quality);
}

// An empty vector means the data could not be decoded.
std::vector<std::uint8_t> DecodeBgrJpeg(const std::vector<std::uint8_t>& jpeg)
{
    CBitmap picture;
    if (DecodePictureMemory(jpeg.data(), jpeg.size(), picture) != DecodeStatus::Ok)
        return {};
    return std::vector<std::uint8_t>(picture.Bits(), picture.Bits() + picture.ByteCount());
}

}  // namespace quenvale::testing

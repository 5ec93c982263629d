#pragma once
// A synthetic camera for tests and the benchmark: scenes that differ from frame
// to frame (gradients, hard-edged shapes, fine texture, black and clipped
// areas, sensor noise) seen through a sensor with defects at fixed positions
// whose strength changes from frame to frame, written as JPEG quality 90, 4:2:0.
#include "core/clean/defect_map.h"

#include <cstdint>
#include <vector>

namespace quenvale::testing {

struct SensorDefect {
    int x = 0;
    int y = 0;
    defects::DefectKind kind = defects::DefectKind::Hot;
    // Direct model: levels added (hot, stuck) or share of light lost in 1/255
    // (dark). Mosaic model: hot adds strength x exposure, stuck pins the
    // photosite at strength, partly stuck adds strength whatever the exposure,
    // dark loses that share of the light.
    int strength = 0;
    int channel = 0;   // the stuck channel (direct model) or the photosite's colour:
                       // 0 blue, 1 green, 2 red
};

// How the camera makes its pixels. Direct: each defect changes one pixel of the
// picture. Mosaic: the scene is sampled on an RGGB colour-filter sensor, each
// defect sits on one photosite, the mosaic is demosaiced (bilinear) and lightly
// sharpened, so a defect becomes a coloured blob of 3 x 3 to 5 x 5 pixels with a
// halo; the tests' JPEG at 4:2:0 then spreads its colour further.
// GradientMosaic: the same sensor developed as cameras do, each missing colour
// interpolated and corrected by the local gradient of the photosite's own
// colour (5 x 5 kernels with negative lobes), so a defect spreads over 5 x 5
// with dark and coloured fringes before sharpening, and the frames are written
// at qualities 90 to 95.
enum class SensorModel { Direct, Mosaic, GradientMosaic };

class SyntheticCamera {
public:
    SyntheticCamera(int width, int height, int defectCount, std::uint32_t seed,
                    SensorModel model = SensorModel::Direct);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::vector<SensorDefect>& Defects() const { return m_defects; }
    // The JPEG quality this camera writes frame number frame at.
    int Quality(int frame) const;

    // The scene of frame number frame, as a perfect sensor would record it (BGR rows).
    std::vector<std::uint8_t> Scene(int frame) const;
    // A tripod series of one night sky: the same stars at the same places in
    // every frame, only the sensor noise and a slight change of brightness differ.
    std::vector<std::uint8_t> StarScene(int frame) const;
    // The same scene through this camera's sensor.
    std::vector<std::uint8_t> WithDefects(std::vector<std::uint8_t> scene, int frame) const;
    // The scene as this camera records it with a perfect sensor: the truth a
    // cleaned photo is held to (the scene itself for the direct model).
    std::vector<std::uint8_t> WithoutDefects(std::vector<std::uint8_t> scene) const;

private:
    int m_width;
    int m_height;
    std::uint32_t m_seed;
    SensorModel m_model;
    std::vector<SensorDefect> m_defects;

    std::vector<std::uint8_t> Develop(const std::vector<std::uint8_t>& scene, int frame,
                                      bool withDefects) const;
};

// Baseline JPEG of BGR rows with libjpeg's default 2 x 2 chroma subsampling.
std::vector<std::uint8_t> EncodeBgrJpeg(const std::uint8_t* bgr, int width, int height,
                                        int quality);
// Decodes JPEG bytes to BGR rows; empty when libjpeg refuses them.
std::vector<std::uint8_t> DecodeBgrJpeg(const std::vector<std::uint8_t>& jpeg);

}  // namespace quenvale::testing

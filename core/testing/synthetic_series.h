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
    int strength = 0;  // levels added (hot, stuck) or share of light lost in 1/255 (dark)
    int channel = 0;   // the stuck channel: 0 blue, 1 green, 2 red
};

class SyntheticCamera {
public:
    SyntheticCamera(int width, int height, int defectCount, std::uint32_t seed);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::vector<SensorDefect>& Defects() const { return m_defects; }

    // The scene of frame number frame, as a perfect sensor would record it (BGR rows).
    std::vector<std::uint8_t> Scene(int frame) const;
    // The same scene through this camera's sensor.
    std::vector<std::uint8_t> WithDefects(std::vector<std::uint8_t> scene, int frame) const;

private:
    int m_width;
    int m_height;
    std::uint32_t m_seed;
    std::vector<SensorDefect> m_defects;
};

// Baseline JPEG of BGR rows with libjpeg's default 2 x 2 chroma subsampling.
std::vector<std::uint8_t> EncodeBgrJpeg(const std::uint8_t* bgr, int width, int height,
                                        int quality);
// Decodes JPEG bytes to BGR rows; empty when libjpeg refuses them.
std::vector<std::uint8_t> DecodeBgrJpeg(const std::vector<std::uint8_t>& jpeg);

}  // namespace quenvale::testing

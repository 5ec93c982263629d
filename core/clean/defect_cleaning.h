#pragma once
// Cleaning with a camera's defect map: exactly the mapped pixels change.
#include "core/base/progress_callback.h"
#include "core/clean/defect_map.h"

#include <cstdint>

namespace quenvale::defects {

// Replaces each mapped pixel of the block (w x h pixels, rows of 3 x w bytes)
// by the median, channel by channel, of its 5 x 5 neighbourhood leaving out
// every mapped pixel, so neighbouring defects never feed each other. Positions
// outside the block are skipped. Returns how many pixels were replaced.
int CleanCameraDefects(std::uint8_t* block, int w, int h, const DefectMap& map,
                       const ProgressCallback& progress);

}  // namespace quenvale::defects

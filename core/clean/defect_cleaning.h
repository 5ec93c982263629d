#pragma once
// Cleaning with a camera's defect map: exactly the pixels of the defects'
// footprints change.
#include "core/base/progress_callback.h"
#include "core/clean/defect_map.h"

#include <cstdint>

namespace quenvale::defects {

// Repairs each defect of the map inside the block (w x h pixels, rows of 3 x w
// bytes). A defect with a footprint has every footprint pixel interpolated from
// the ring of pixels just outside the footprint, along the directions in which
// the ring's opposite sides agree (so edges and lines stay straight). Where
// the defect's learned pattern is in the map and the photo lies far from that
// interpolation (texture under the blob), the photo less the pattern, fitted
// to this photo's strength, is taken instead, or a blend of the two. One known
// by its own pixel alone takes the median, channel by channel, of its 5 x 5
// neighbourhood. Pixels of other footprints never feed a repair. Positions
// outside the block are skipped. Returns how many defects were repaired.
int CleanCameraDefects(std::uint8_t* block, int w, int h, const DefectMap& map,
                       const ProgressCallback& progress);

}  // namespace quenvale::defects

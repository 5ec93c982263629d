#include "core/jpeg/scan_limit.h"

#include <algorithm>
#include <cstdlib>

#include <jerror.h>

namespace quenvale {
namespace {

// Each scan costs a visit to every block of its components (about what 16
// coefficients cost) and a look at each coefficient of its band. A real
// progressive file spends about 300 such units a block (the standard script:
// 6 scans of the luma, 4 of each chroma plane; a baseline file 80).
constexpr std::uint64_t kBlockVisitUnits = 16;
constexpr std::uint64_t kScanWorkPerBlock = 1000;

[[noreturn]] void RefuseScans(j_common_ptr common)
{
    common->err->msg_code = JERR_BAD_PROGRESSION;
    (*common->err->error_exit)(common);
    std::abort();  // error_exit never returns
}

// libjpeg's progress callback, called before each step of its input: counts
// each new scan and its work.
void CountScans(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
    if (cinfo->input_scan_number > kMaxScans)
        RefuseScans(common);
    if (cinfo->input_scan_number == limit->lastScan)
        return;
    limit->lastScan = cinfo->input_scan_number;
    const std::uint64_t band = std::uint64_t(std::max(0, cinfo->Se - cinfo->Ss)) + 1;
    for (int c = 0; c < cinfo->comps_in_scan; ++c) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[c];
        limit->work += std::uint64_t(comp->width_in_blocks) * comp->height_in_blocks
                       * (band + kBlockVisitUnits);
    }
    if (limit->work > limit->budget)
        RefuseScans(common);
}

}  // namespace

void LimitScans(jpeg_decompress_struct& cinfo, ScanLimit& limit)
{
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += std::uint64_t(cinfo.comp_info[c].width_in_blocks)
                  * cinfo.comp_info[c].height_in_blocks;
    limit.monitor.progress_monitor = CountScans;
    limit.lastScan = 0;
    limit.work = 0;
    limit.budget = kScanWorkPerBlock * blocks;
    cinfo.progress = &limit.monitor;
}

void CheckScans(jpeg_decompress_struct& cinfo)
{
    if (cinfo.progress)
        (*cinfo.progress->progress_monitor)(reinterpret_cast<j_common_ptr>(&cinfo));
}

}  // namespace quenvale

#include "core/jpeg/jpeg_errors.h"

#include <jerror.h>

namespace quenvale {
namespace {

[[noreturn]] void JumpBack(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->text);
    std::longjmp(manager->recovery, 1);
}

bool LosesData(int code)
{
    // Not the end-of-file warning itself: the decoder may look ahead past the
    // last needed byte of a file that only lacks its end marker.
    return code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC;
}

// Warnings (a damaged but decodable file) are counted, as libjpeg's own
// handler counts them, and nothing is printed. The first one that loses
// picture data is placed.
void Quiet(j_common_ptr cinfo, int level)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (level < 0)
        ++cinfo->err->num_warnings;
    if (level >= 0 || !cinfo->is_decompressor || manager->dataLostAtRow >= 0
        || !LosesData(cinfo->err->msg_code))
        return;
    const auto* d = reinterpret_cast<const jpeg_decompress_struct*>(cinfo);
    manager->dataLostAtRow = int(d->input_iMCU_row);
    manager->dataLostInScan = d->input_scan_number;
}
void QuietOutput(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* JpegErrorManager::Install()
{
    jpeg_std_error(&pub);
    pub.error_exit = JumpBack;
    pub.emit_message = Quiet;
    pub.output_message = QuietOutput;
    return &pub;
}

}  // namespace quenvale

#include "photo/jpeg_errors.h"

namespace quenvale {
namespace {

[[noreturn]] void JumpBack(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->text);
    std::longjmp(manager->recovery, 1);
}

// Warnings (a damaged but decodable file) are counted by libjpeg; nothing is printed.
void Quiet(j_common_ptr, int) {}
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

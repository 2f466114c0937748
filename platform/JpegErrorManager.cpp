/*
 * Routes libjpeg's fatal errors into a longjmp and silences its messages, keeping only a note that
 * the data ran out.
 */
#include "platform/JpegErrorManager.h"

#include <jerror.h>

namespace velmora {

namespace {

extern "C" void JumpOnError(j_common_ptr cinfo) {
    // The cast holds because pub is the manager's first member, so both share one address.
    std::longjmp(reinterpret_cast<TJpegErrorManager*>(cinfo->err)->jump, 1);
}

extern "C" void DropMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<TJpegErrorManager*>(cinfo->err)->DataRanOut = true;
    }
}
extern "C" void DropOutput(j_common_ptr) {}

}  // namespace

void InstallJpegErrorManager(TJpegErrorManager& manager) {
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = JumpOnError;
    manager.pub.emit_message = DropMessage;
    manager.pub.output_message = DropOutput;
}

}  // namespace velmora

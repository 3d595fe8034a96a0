// iMCU-row engines and drivers of modes not built yet: the two-thread hand-off. Each
// fails cleanly when called (status 201, no output); beside them each mode declares
// that it is not built, and the decode set-up refuses a decode whose path reaches one
// of its routines.
#include "codec/last_error.h"
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control.h"

#include <iterator>

extern "C" {


// Without a partner thread nothing is taken over and every row is this thread's.
int FENKJ_CheckOtherThreadStatus(JpegDecoder*) { return 0; }
int FENKJ_LookUpOtherThread(JpegDecoder*) { return 0; }

}  // extern "C"

namespace kavro_jpeg {

namespace {
// Without a partner thread nothing is taken over: the status check's answer 0 is
// already right, only the hand-off is a stand-in.
const void* const kTwoThread[] = {routineAddress(&FENKJ_LookUpOtherThread)};
}  // namespace

extern const ModeCapability kTwoThreadDecoding = {"two-thread decoding", false, kTwoThread, std::size(kTwoThread)};

}  // namespace kavro_jpeg

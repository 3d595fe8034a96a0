// The process-wide last-error word of the decoding library.
#include "codec/last_error.h"

extern "C" {
int gKAVROFENK_Error = KAVROFENK_ERR_NONE;
}

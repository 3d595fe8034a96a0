// An exported converter with the shape of a row-batch colour converter: the first
// component of each input row through a caller table to 4-byte pixels (v, v, v, 255).
#include "jpeg/output/output.h"

extern "C" {

void ycc_rgb_convert_internal(uint32_t width, const uint8_t* table, uint8_t*** input, uint32_t inputRow,
                              uint8_t** output, int32_t rows) {
    for (int32_t k = 0; k < rows; ++k) {
        const uint8_t* in = input[0][inputRow + static_cast<uint32_t>(k)];
        uint8_t* out = output[k];
        for (uint32_t i = 0; i < width; ++i, out += 4) {
            uint8_t v = table[in[i]];
            out[0] = out[1] = out[2] = v;
            out[3] = 255;
        }
    }
}

}  // extern "C"

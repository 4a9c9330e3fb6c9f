// Read-only tables of the filter bank and the FFTs (generated, see
// generate_tables.py). Pairs are (cos, sin), rounded 32767 x value.
#ifndef CANTORIX_QEMO_TABLES_H
#define CANTORIX_QEMO_TABLES_H

#include <cstdint>

namespace qemo {

extern const int16_t qemoug_input_window_8k[128];
extern const int16_t qemoug_input_window_16k[256];
extern const int16_t qemoug_input_window_24k[384];
extern const int16_t qemoug_input_window_32k[512];
extern const int16_t qemoug_factors1024[2 * 257];
extern const int16_t qemoug_factors768[2 * 512];
extern const int16_t qemoug_fft_twiddles_512[2 * 512];
extern const uint16_t qemoug_permute_table[512];

}  // namespace qemo

#endif  // CANTORIX_QEMO_TABLES_H

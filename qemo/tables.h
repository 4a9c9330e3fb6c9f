// Read-only tables of the filter bank and the FFTs (generated, see
// generate_tables.py). Pairs are (cos, sin), rounded 32767 x value.
#ifndef CANTORIX_QEMO_TABLES_H
#define CANTORIX_QEMO_TABLES_H

#include <cstdint>

namespace qemo {

extern const int16_t kInputWindow8k[128];
extern const int16_t kInputWindow16k[256];
extern const int16_t kInputWindow24k[384];
extern const int16_t kInputWindow32k[512];
extern const int16_t kFactors1024[2 * 257];
extern const int16_t kFactors768[2 * 512];
extern const int16_t kFftTwiddles512[2 * 512];
extern const uint16_t kPermuteTable[512];

}  // namespace qemo

#endif  // CANTORIX_QEMO_TABLES_H

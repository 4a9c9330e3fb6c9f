#ifndef CANTORIX_SRC_BLOCK_SAMPLES_H
#define CANTORIX_SRC_BLOCK_SAMPLES_H

// The 16-bit samples of a block held in a std::string. The string's storage
// (heap or its in-object buffer) is aligned for short on every target, so the
// samples are used in place; the cast through void says so, where a direct
// cast from char* would be flagged by -Wcast-align on ARM.

#include <string>

namespace cantorix {

inline short* BlockSamples(std::string& block) { return static_cast<short*>(static_cast<void*>(block.data())); }

inline const short* BlockSamples(const std::string& block) {
  return static_cast<const short*>(static_cast<const void*>(block.data()));
}

}  // namespace cantorix

#endif  // CANTORIX_SRC_BLOCK_SAMPLES_H

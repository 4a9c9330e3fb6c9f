// A block's words bound to the members of its tuning by the engine's own
// word names: one table per block serves both the writer (tuning to words)
// and the decoder (words back to tuning). Words no field names stay 0.
#ifndef CANTORIX_TOOLS_QEMO_IMAGES_BLOCK_FIELDS_H
#define CANTORIX_TOOLS_QEMO_IMAGES_BLOCK_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qemo_images {

template <class Tuning>
struct BlockField {
  int word;
  int16_t Tuning::*value;
};

template <class Tuning, size_t N>
std::vector<int16_t> words_of(const Tuning& t, const BlockField<Tuning> (&fields)[N], int block_words) {
  std::vector<int16_t> w(static_cast<size_t>(block_words), 0);
  for (const BlockField<Tuning>& f : fields) w[static_cast<size_t>(f.word)] = t.*f.value;
  return w;
}

// words holds at least block_words values.
template <class Tuning, size_t N>
Tuning tuning_of(const int16_t* words, const BlockField<Tuning> (&fields)[N]) {
  Tuning t;
  for (const BlockField<Tuning>& f : fields) t.*f.value = words[f.word];
  return t;
}

}  // namespace qemo_images

#endif  // CANTORIX_TOOLS_QEMO_IMAGES_BLOCK_FIELDS_H

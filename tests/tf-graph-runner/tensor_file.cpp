/*
 * Loads the whole file, then parses it through take, a cursor that never reads past the end: a
 * 4-byte type code, a 4-byte rank of 0 to 16, rank 8-byte dimensions, then the elements. Code 1
 * gives floats and any other code int32s; an unreadable, short or over-long file gives nullopt.
 */
#include "tensor_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

std::optional<tfgraph::Tensor> ReadTensorFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  auto take = [&](void* dst, size_t n) {
    if (at + n > bytes.size()) return false;
    if (n == 0) return true;
    std::memcpy(dst, bytes.data() + at, n);
    at += n;
    return true;
  };
  int32_t code = 0, rank = 0;
  if (!take(&code, 4) || !take(&rank, 4) || rank < 0 || rank > 16) return std::nullopt;
  tfgraph::Shape shape(static_cast<size_t>(rank));
  size_t count = 1;
  for (auto& d : shape) {
    if (!take(&d, 8)) return std::nullopt;
    count *= static_cast<size_t>(d);
  }
  // Rank 0 leaves count at 1, so a scalar needs exactly four bytes of data.
  if (bytes.size() - at != count * 4) return std::nullopt;
  if (code == 1) {
    std::vector<float> v(count);
    take(v.data(), count * 4);
    return tfgraph::Tensor::FromFloats(shape, std::move(v));
  }
  std::vector<int32_t> v(count);
  take(v.data(), count * 4);
  return tfgraph::Tensor::FromInts(shape, std::move(v));
}

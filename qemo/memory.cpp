// The two-pass allocator over the caller's region table. Sizing pass (region
// base null): sizes are only counted. Allocation pass: blocks are carved from
// the front of the region, zero-filled, and refused once the region is used
// up instead of overflowing it.
#include <cantorix/qemoug.h>

#include <cstdint>
#include <cstring>

#include "context.h"

namespace {

// Flags pick a region by their low bits, and an index at or above this count gets null.
constexpr int kRegionCount = 2;

// Rounds up to any positive multiple, not only powers of two: v 13 with align 8 gives 20 / 8 * 8 =
// 16.
int64_t round_up(int64_t v, int64_t align) { return (v + align - 1) / align * align; }

// Smallest power of two not below v: v of 0 or 1 gives 1, and v 24 gives 32.
int64_t round_up_pow2(int64_t v) {
  int64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Keeps the sizing total from wrapping the int32 region size.
int32_t clamp_size(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

extern "C" {

void* qemoug_mallocX(qemoug_allocator* allocator, int32_t size, uint32_t flags) {
  if (allocator == nullptr || allocator->regions == nullptr) return nullptr;
  if ((flags & QEMOUG_MALLOC_NEVER) != 0 || size < 0) return nullptr;
  const uint32_t index = flags & QEMOUG_MALLOC_REGION_MASK;
  if (index >= kRegionCount) return nullptr;
  qemoug_region& region = allocator->regions[index];

  // Scratch requests are not carved: sizing keeps the largest one, and each allocation returns the
  // zeroed start of the whole region, so scratch blocks overlap.
  if ((flags & QEMOUG_MALLOC_SCRATCH) != 0) {
    if (region.base == nullptr) {
      if (region.size < size) region.size = size;
      return nullptr;
    }
    if (region.size < size) return nullptr;
    std::memset(region.base, 0, static_cast<size_t>(region.size));
    return region.base;
  }

  // A power-of-two request aligns to its own size rounded up to a power of two, never below
  // kAlign.
  const int64_t align = (flags & QEMOUG_MALLOC_POW2_ALIGN) != 0
                            ? (round_up_pow2(size) > static_cast<int64_t>(qemo::kAlign) ? round_up_pow2(size)
                                                                                        : qemo::kAlign)
                            : static_cast<int64_t>(qemo::kAlign);
  // Sizing pads the running total rather than an address: with align 16, sizes 10 then 4 give 10,
  // then 16 + 4 = 20.
  if (region.base == nullptr) {
    region.size = clamp_size(round_up(region.size, align) + size);
    allocator->count++;
    return nullptr;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(region.base);
  const uintptr_t aligned = static_cast<uintptr_t>(round_up(static_cast<int64_t>(base), align));
  const int64_t consumed = static_cast<int64_t>(aligned - base) + size;
  // Padding counts against what remains, so a block that would fit only unaligned is refused.
  if (consumed > region.size) return nullptr;
  void* block = reinterpret_cast<void*>(aligned);
  std::memset(block, 0, static_cast<size_t>(size));
  region.base = reinterpret_cast<void*>(aligned + static_cast<uintptr_t>(size));
  region.size = static_cast<int32_t>(region.size - consumed);
  allocator->count++;
  return block;
}

void qemoug_memclrX(void* p, int32_t bytes) {
  if (p == nullptr || bytes <= 0) return;
  std::memset(p, 0, static_cast<size_t>(bytes));
}

}  // extern "C"

namespace qemo {

// Channel i starts i * hop samples after base, so hop 64 gives offsets 0, 64 and 128.
void set_channel_pointers(int32_t hop, int16_t* base, int16_t** pointers, int32_t count) {
  for (int32_t i = 0; i < count; ++i) pointers[i] = base + static_cast<ptrdiff_t>(i) * hop;
}

}  // namespace qemo

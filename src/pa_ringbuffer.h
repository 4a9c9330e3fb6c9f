#ifndef CANTORIX_SRC_PA_RINGBUFFER_H
#define CANTORIX_SRC_PA_RINGBUFFER_H

// Single-reader single-writer ring buffer without locks.
//
// One thread only writes (the sound system's side), one thread only reads (a
// capture node's worker). Storage is the caller's and holds a power-of-two
// number of elements of a fixed size. Both indexes run over 0 .. 2n-1, so a
// full buffer (n readable) and an empty one (0 readable) are told apart
// without a spare element; the element an index designates sits at
// index & offset_mask.
//
// Each index is written by its own side only; it is an atomic 32-bit word
// published with a sequentially consistent store (a full barrier), and the
// other side reads it with acquire order, so the samples are complete before the index that
// covers them is seen (and a writer reuses elements only after the reader's
// index has passed them).
//
// PaUtil_InitializeRingBuffer and PaUtil_FlushRingBuffer run while neither
// side is running.

#include <atomic>
#include <cstdint>

struct PaUtilRingBuffer {
  std::int32_t element_count = 0;               // n, a power of two
  std::atomic<std::int32_t> write_index{0};     // modulo 2n; writer only
  std::atomic<std::int32_t> read_index{0};      // modulo 2n; reader only
  std::int32_t index_mask = 0;                  // 2n - 1
  std::int32_t offset_mask = 0;                 // n - 1
  std::int32_t element_size = 0;                // bytes per element
  char* data = nullptr;                         // caller's storage, not owned
};

// 0, or -1 (record unchanged) when element_count is not a power of two.
int PaUtil_InitializeRingBuffer(PaUtilRingBuffer* rbuf, std::int32_t element_size_bytes,
                                std::int32_t element_count, void* data);
void PaUtil_FlushRingBuffer(PaUtilRingBuffer* rbuf);
std::int32_t PaUtil_GetRingBufferReadAvailable(const PaUtilRingBuffer* rbuf);
std::int32_t PaUtil_GetRingBufferWriteAvailable(const PaUtilRingBuffer* rbuf);

// Describe where up to element_count elements may be written (read): a first
// region and, across the wrap-around, a second one (null, size 0 when none).
// Returns the count granted: the wanted one or what is available, if less.
std::int32_t PaUtil_GetRingBufferWriteRegions(PaUtilRingBuffer* rbuf, std::int32_t element_count,
                                              void** data_ptr1, std::int32_t* size_ptr1,
                                              void** data_ptr2, std::int32_t* size_ptr2);
std::int32_t PaUtil_AdvanceRingBufferWriteIndex(PaUtilRingBuffer* rbuf, std::int32_t element_count);
std::int32_t PaUtil_GetRingBufferReadRegions(PaUtilRingBuffer* rbuf, std::int32_t element_count,
                                             void** data_ptr1, std::int32_t* size_ptr1,
                                             void** data_ptr2, std::int32_t* size_ptr2);
std::int32_t PaUtil_AdvanceRingBufferReadIndex(PaUtilRingBuffer* rbuf, std::int32_t element_count);

// Copy in (out) as many elements as fit (are readable) and publish (release)
// them; returns that count.
std::int32_t PaUtil_WriteRingBuffer(PaUtilRingBuffer* rbuf, const void* data, std::int32_t element_count);
std::int32_t PaUtil_ReadRingBuffer(PaUtilRingBuffer* rbuf, void* data, std::int32_t element_count);

#endif  // CANTORIX_SRC_PA_RINGBUFFER_H

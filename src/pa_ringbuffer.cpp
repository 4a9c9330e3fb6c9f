#include "pa_ringbuffer.h"

#include <cstring>

namespace {

// The side that owns an index reads it relaxed; the other side's index is read
// with acquire so that what the other side did before publishing it is seen.
std::int32_t ReadableCount(const PaUtilRingBuffer* rbuf, std::memory_order write_order,
                           std::memory_order read_order) {
  return (rbuf->write_index.load(write_order) - rbuf->read_index.load(read_order)) & rbuf->index_mask;
}

std::int32_t Regions(PaUtilRingBuffer* rbuf, std::int32_t index, std::int32_t available,
                     std::int32_t wanted, void** data_ptr1, std::int32_t* size_ptr1, void** data_ptr2,
                     std::int32_t* size_ptr2) {
  const std::int32_t granted = wanted < available ? wanted : available;
  const std::int32_t offset = index & rbuf->offset_mask;
  *data_ptr1 = rbuf->data + static_cast<std::ptrdiff_t>(offset) * rbuf->element_size;
  if (offset + granted > rbuf->element_count) {
    *size_ptr1 = rbuf->element_count - offset;
    *data_ptr2 = rbuf->data;
    *size_ptr2 = granted - *size_ptr1;
  } else {
    *size_ptr1 = granted;
    *data_ptr2 = nullptr;
    *size_ptr2 = 0;
  }
  // No element is touched before the other side's index has been read: the
  // count came from an acquire load of that index.
  return granted;
}

std::int32_t Advance(const PaUtilRingBuffer* rbuf, std::atomic<std::int32_t>& index, std::int32_t count) {
  // The elements are complete (or done with) before the index moves: a
  // sequentially consistent store is a full barrier in front of it (and a
  // fence ThreadSanitizer understands, unlike a free-standing one).
  const std::int32_t next = (index.load(std::memory_order_relaxed) + count) & rbuf->index_mask;
  index.store(next, std::memory_order_seq_cst);
  return next;
}

}  // namespace

int PaUtil_InitializeRingBuffer(PaUtilRingBuffer* rbuf, std::int32_t element_size_bytes,
                                std::int32_t element_count, void* data) {
  if ((element_count & (element_count - 1)) != 0) return -1;
  rbuf->element_count = element_count;
  rbuf->data = static_cast<char*>(data);
  PaUtil_FlushRingBuffer(rbuf);
  rbuf->offset_mask = element_count - 1;
  rbuf->index_mask = 2 * element_count - 1;
  rbuf->element_size = element_size_bytes;
  return 0;
}

void PaUtil_FlushRingBuffer(PaUtilRingBuffer* rbuf) {
  rbuf->write_index.store(0, std::memory_order_relaxed);
  rbuf->read_index.store(0, std::memory_order_relaxed);
}

std::int32_t PaUtil_GetRingBufferReadAvailable(const PaUtilRingBuffer* rbuf) {
  // Called by the reader: the writer's index is the one to acquire.
  return ReadableCount(rbuf, std::memory_order_acquire, std::memory_order_relaxed);
}

std::int32_t PaUtil_GetRingBufferWriteAvailable(const PaUtilRingBuffer* rbuf) {
  // Called by the writer: the reader's index is the one to acquire.
  return rbuf->element_count - ReadableCount(rbuf, std::memory_order_relaxed, std::memory_order_acquire);
}

std::int32_t PaUtil_GetRingBufferWriteRegions(PaUtilRingBuffer* rbuf, std::int32_t element_count,
                                              void** data_ptr1, std::int32_t* size_ptr1,
                                              void** data_ptr2, std::int32_t* size_ptr2) {
  return Regions(rbuf, rbuf->write_index.load(std::memory_order_relaxed),
                 PaUtil_GetRingBufferWriteAvailable(rbuf), element_count, data_ptr1, size_ptr1,
                 data_ptr2, size_ptr2);
}

std::int32_t PaUtil_AdvanceRingBufferWriteIndex(PaUtilRingBuffer* rbuf, std::int32_t element_count) {
  return Advance(rbuf, rbuf->write_index, element_count);
}

std::int32_t PaUtil_GetRingBufferReadRegions(PaUtilRingBuffer* rbuf, std::int32_t element_count,
                                             void** data_ptr1, std::int32_t* size_ptr1,
                                             void** data_ptr2, std::int32_t* size_ptr2) {
  return Regions(rbuf, rbuf->read_index.load(std::memory_order_relaxed),
                 PaUtil_GetRingBufferReadAvailable(rbuf), element_count, data_ptr1, size_ptr1,
                 data_ptr2, size_ptr2);
}

std::int32_t PaUtil_AdvanceRingBufferReadIndex(PaUtilRingBuffer* rbuf, std::int32_t element_count) {
  return Advance(rbuf, rbuf->read_index, element_count);
}

std::int32_t PaUtil_WriteRingBuffer(PaUtilRingBuffer* rbuf, const void* data, std::int32_t element_count) {
  void* region1;
  void* region2;
  std::int32_t size1;
  std::int32_t size2;
  const std::int32_t granted =
      PaUtil_GetRingBufferWriteRegions(rbuf, element_count, &region1, &size1, &region2, &size2);
  const auto* src = static_cast<const char*>(data);
  const std::size_t bytes1 = static_cast<std::size_t>(size1) * rbuf->element_size;
  if (size1 > 0) std::memcpy(region1, src, bytes1);
  if (size2 > 0) std::memcpy(region2, src + bytes1, static_cast<std::size_t>(size2) * rbuf->element_size);
  PaUtil_AdvanceRingBufferWriteIndex(rbuf, granted);
  return granted;
}

std::int32_t PaUtil_ReadRingBuffer(PaUtilRingBuffer* rbuf, void* data, std::int32_t element_count) {
  void* region1;
  void* region2;
  std::int32_t size1;
  std::int32_t size2;
  const std::int32_t granted =
      PaUtil_GetRingBufferReadRegions(rbuf, element_count, &region1, &size1, &region2, &size2);
  auto* dst = static_cast<char*>(data);
  const std::size_t bytes1 = static_cast<std::size_t>(size1) * rbuf->element_size;
  if (size1 > 0) std::memcpy(dst, region1, bytes1);
  if (size2 > 0) std::memcpy(dst + bytes1, region2, static_cast<std::size_t>(size2) * rbuf->element_size);
  PaUtil_AdvanceRingBufferReadIndex(rbuf, granted);
  return granted;
}

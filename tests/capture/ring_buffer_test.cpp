// The lock-free ring buffer: counts, wrap-around, and one writer against one
// reader on two threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "pa_ringbuffer.h"

namespace {

struct Ring {
  // Storage starts at -1 so slots the ring never wrote stay recognisable; n must be a power of two
  // or initialisation fails.
  explicit Ring(std::int32_t n) : storage(static_cast<std::size_t>(n), -1) {
    EXPECT_EQ(PaUtil_InitializeRingBuffer(&rb, sizeof(std::int32_t), n, storage.data()), 0);
  }
  PaUtilRingBuffer rb;
  std::vector<std::int32_t> storage;
};

// Consecutive values from first: Ramp(5000, 3) is {5000, 5001, 5002}.
std::vector<std::int32_t> Ramp(std::int32_t first, std::int32_t count) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(count));
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(RingBuffer, InitializeRefusesCountsThatAreNotPowersOfTwo) {
  std::vector<float> storage(1024);
  PaUtilRingBuffer rb;
  // None of these counts is a power of two; 3 * 32768 is 98304.
  for (std::int32_t bad : {3, 6, 1000, 1023, 1025, 3 * 32768}) {
    EXPECT_EQ(PaUtil_InitializeRingBuffer(&rb, 4, bad, storage.data()), -1) << bad;
  }
  EXPECT_EQ(PaUtil_InitializeRingBuffer(&rb, 4, 1024, storage.data()), 0);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&rb), 0);
  EXPECT_EQ(PaUtil_GetRingBufferWriteAvailable(&rb), 1024);
  // A refused count leaves the record as it was.
  EXPECT_EQ(PaUtil_InitializeRingBuffer(&rb, 4, 1000, nullptr), -1);
  EXPECT_EQ(rb.element_count, 1024);
  EXPECT_EQ(rb.data, reinterpret_cast<char*>(storage.data()));
}

TEST(RingBuffer, FullAndEmptyAreDistinctWithoutSpareElement) {
  Ring r(1024);
  const auto in = Ramp(0, 1024);
  // All 1024 slots hold data, so full and empty are told apart by the indexes alone, not by a
  // spare slot.
  EXPECT_EQ(PaUtil_WriteRingBuffer(&r.rb, in.data(), 1024), 1024);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&r.rb), 1024);
  EXPECT_EQ(PaUtil_GetRingBufferWriteAvailable(&r.rb), 0);
  const std::int32_t one = 7;
  // A full ring takes nothing and reports 0.
  EXPECT_EQ(PaUtil_WriteRingBuffer(&r.rb, &one, 1), 0);

  std::vector<std::int32_t> out(1100, 0);
  // More than is readable: only the readable elements come back.
  EXPECT_EQ(PaUtil_ReadRingBuffer(&r.rb, out.data(), 1100), 1024);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&r.rb), 0);
  EXPECT_EQ(PaUtil_ReadRingBuffer(&r.rb, out.data(), 1), 0);

  PaUtil_WriteRingBuffer(&r.rb, in.data(), 10);
  // Flushing discards the ten elements and restores the full 1024 slots for writing.
  PaUtil_FlushRingBuffer(&r.rb);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&r.rb), 0);
  EXPECT_EQ(PaUtil_GetRingBufferWriteAvailable(&r.rb), 1024);
}

TEST(RingBuffer, WriteAcrossTheEndSplitsIntoTwoRegionsAndReadsBackInOrder) {
  Ring r(1024);
  std::vector<std::int32_t> scratch(1000);
  PaUtil_WriteRingBuffer(&r.rb, scratch.data(), 1000);
  PaUtil_ReadRingBuffer(&r.rb, scratch.data(), 1000);  // both indexes at 1000

  void* p1;
  void* p2;
  std::int32_t s1;
  std::int32_t s2;
  // From index 1000 only 24 slots remain before the end, so 100 elements split into 24 at
  // storage[1000] and 76 from storage[0].
  EXPECT_EQ(PaUtil_GetRingBufferWriteRegions(&r.rb, 100, &p1, &s1, &p2, &s2), 100);
  EXPECT_EQ(p1, static_cast<void*>(&r.storage[1000]));
  EXPECT_EQ(s1, 24);
  EXPECT_EQ(p2, static_cast<void*>(&r.storage[0]));
  EXPECT_EQ(s2, 76);

  const auto in = Ramp(5000, 100);
  EXPECT_EQ(PaUtil_WriteRingBuffer(&r.rb, in.data(), 100), 100);
  EXPECT_EQ(r.storage[1000], 5000);
  EXPECT_EQ(r.storage[1023], 5023);
  EXPECT_EQ(r.storage[0], 5024);
  EXPECT_EQ(r.storage[75], 5099);
  std::vector<std::int32_t> out(100);
  EXPECT_EQ(PaUtil_ReadRingBuffer(&r.rb, out.data(), 100), 100);
  EXPECT_EQ(out, in);

  // Regions within the storage: one region only.
  EXPECT_EQ(PaUtil_GetRingBufferWriteRegions(&r.rb, 10, &p1, &s1, &p2, &s2), 10);
  EXPECT_EQ(s1, 10);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(s2, 0);
}

TEST(RingBuffer, IndexesWrapThroughTwiceTheCountAndCountsStayRight) {
  Ring r(1024);
  std::int32_t next_in = 0;
  std::int32_t next_out = 0;
  // 2048 / 100 + 5 is 25 steps, 2500 elements in total, so the indexes pass the 2048 wrap point
  // once.
  for (int step = 0; step < 2048 / 100 + 5; ++step) {
    const auto in = Ramp(next_in, 100);
    ASSERT_EQ(PaUtil_WriteRingBuffer(&r.rb, in.data(), 100), 100);
    next_in += 100;
    ASSERT_EQ(PaUtil_GetRingBufferReadAvailable(&r.rb), 100);
    // 1024 slots minus the 100 just written leave 924.
    ASSERT_EQ(PaUtil_GetRingBufferWriteAvailable(&r.rb), 924);
    std::vector<std::int32_t> out(100);
    ASSERT_EQ(PaUtil_ReadRingBuffer(&r.rb, out.data(), 100), 100);
    for (std::int32_t v : out) ASSERT_EQ(v, next_out++);
    ASSERT_GE(r.rb.write_index.load(), 0);
    ASSERT_LE(r.rb.write_index.load(), 2047);
  }
  EXPECT_GT(next_in, 2048);
  // The index runs modulo twice the count: 2500 % 2048 is 452.
  EXPECT_EQ(r.rb.write_index.load(), next_in % 2048);
}

// One writer and one reader, random chunk sizes from a fixed seed: every
// element arrives once, in order. Run under ThreadSanitizer too.
TEST(RingBufferThreaded, WriterAndReaderOnTwoThreadsPassEveryElementInOrder) {
  // 2^20 elements through only 256 slots with chunks of up to 300, so writes and reads are often
  // partial.
  constexpr std::int32_t kTotal = 1 << 20;
  constexpr unsigned kSeed = 20261212;
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  Ring r(256);

  std::thread writer([&] {
    // Writer and reader use different seeds, so their chunk sizes do not line up.
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<std::int32_t> chunk(1, 300);
    std::int32_t next = 0;
    while (next < kTotal) {
      auto in = Ramp(next, std::min(chunk(rng), kTotal - next));
      // The write returns how many elements it took; the loop resumes from the first one refused.
      next += PaUtil_WriteRingBuffer(&r.rb, in.data(), static_cast<std::int32_t>(in.size()));
      if (PaUtil_GetRingBufferWriteAvailable(&r.rb) == 0) std::this_thread::yield();
    }
  });

  std::mt19937 rng(kSeed + 1);
  std::uniform_int_distribution<std::int32_t> chunk(1, 300);
  std::vector<std::int32_t> out(300);
  std::int32_t expected = 0;
  bool in_order = true;
  while (expected < kTotal) {
    const std::int32_t got = PaUtil_ReadRingBuffer(&r.rb, out.data(), chunk(rng));
    // One flag instead of an assertion per element keeps a failure from flooding the log, and
    // expected still advances by every element read.
    for (std::int32_t i = 0; i < got; ++i) in_order = in_order && out[static_cast<std::size_t>(i)] == expected++;
    if (got == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&r.rb), 0);
}

}  // namespace

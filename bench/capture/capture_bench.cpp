// Capture-side costs: decimating one 8-channel 8 ms block (reported also as
// a fraction of the 8 ms it covers), and ring-buffer throughput with one
// writer and one reader thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "capture_decimator.h"
#include "pa_ringbuffer.h"

namespace {

constexpr double kBlockSeconds = 0.008;

void BM_DecimateEightChannelBlock(benchmark::State& state) {
  cantorix::CaptureDecimator decimator;
  decimator.Init(8, 8);
  std::vector<float> frames(static_cast<std::size_t>(cantorix::kCaptureBlockFrames) * 8);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  const std::string block(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
  for (auto _ : state) benchmark::DoNotOptimize(decimator.ProcessBlock(block));
  // Seconds of CPU per block over the block's 8 ms: the share of one core.
  state.counters["fraction_of_8ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockSeconds,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecimateEightChannelBlock);

// Writer pushes 8-channel periods of 480 frames, reader takes 384-frame
// blocks, through a ring of 8 x 16384 floats.
void BM_RingBufferTwoThreads(benchmark::State& state) {
  constexpr std::int32_t kFloats = 8 * 16384;
  constexpr std::int32_t kWriteChunk = 480 * 8;
  constexpr std::int32_t kReadChunk = 384 * 8;
  std::vector<float> storage(kFloats);
  PaUtilRingBuffer ring;
  PaUtil_InitializeRingBuffer(&ring, sizeof(float), kFloats, storage.data());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<float> period(kWriteChunk, 0.25f);
    while (!stop.load(std::memory_order_relaxed)) {
      if (PaUtil_WriteRingBuffer(&ring, period.data(), kWriteChunk) == 0) std::this_thread::yield();
    }
  });
  std::vector<float> block(kReadChunk);
  std::int64_t floats = 0;
  for (auto _ : state) {
    while (PaUtil_GetRingBufferReadAvailable(&ring) < kReadChunk) std::this_thread::yield();
    floats += PaUtil_ReadRingBuffer(&ring, block.data(), kReadChunk);
  }
  stop = true;
  writer.join();
  state.SetBytesProcessed(floats * static_cast<std::int64_t>(sizeof(float)));
  state.counters["floats_per_s"] = benchmark::Counter(static_cast<double>(floats), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingBufferTwoThreads)->UseRealTime();

}  // namespace

// The engine is integer arithmetic: its results must be bit-identical on
// every machine. Each shipped parameter image runs over the same seeded
// 7-channel input (up to six microphones, then the references from the last
// channels); a digest of every output channel, the cross-faded beam, the
// chosen beam and the level readout of every frame is compared with the
// value committed in engine_results.txt, together with the bytes region 0
// needs on this architecture (pointers make them differ between 32 and 64
// bits).
//
// When an image changes on purpose, run this test with
// CANTORIX_PRINT_ENGINE_RESULTS=1 in the release pass and in the armhf pass:
// it prints the lines of engine_results.txt for this machine (the digest
// column must come out the same on both; the size column of each architecture
// comes from its own pass).
#include <cantorix/qemoug.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "array_description.h"
#include "context.h"
#include "engine_fixture.h"
#include "image_builder.h"

namespace {

constexpr int kFrames = 400;
constexpr int kInputChannels = 7;
constexpr uint32_t kSeed = 20240611;
constexpr bool k32Bit = sizeof(void*) == 4;

// FNV-1a over the little-endian bytes of each value: the same digest whatever
// the machine's byte order and word size.
class Digest {
 public:
  void Add(int64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) {
      hash_ ^= static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
      hash_ *= 0x100000001B3ull;
    }
  }
  void Add16(const int16_t* values, int count) {
    for (int i = 0; i < count; ++i) Add(values[i], 2);
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash_);
    return text;
  }

 private:
  uint64_t hash_ = 0xCBF29CE484222325ull;
};

struct Expected {
  std::string digest;
  int32_t region0_bytes_32 = 0;
  int32_t region0_bytes_64 = 0;
};

// engine_results.txt: "<image file> <digest> <region 0 bytes, 32-bit>
// <region 0 bytes, 64-bit>" per line; '#' starts a comment.
std::map<std::string, Expected> ReadExpected() {
  std::map<std::string, Expected> expected;
  std::ifstream in(CANTORIX_ENGINE_RESULTS);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    Expected e;
    if (fields >> name >> e.digest >> e.region0_bytes_32 >> e.region0_bytes_64) expected[name] = e;
  }
  return expected;
}

// The seeded input, drawn from the raw Mersenne Twister (its output is fixed
// by the C++ standard; distributions are not): a 7-channel stream of values
// in [-8000, 8000].
std::vector<int16_t> SeededInput(int hop) {
  std::mt19937 rng(kSeed);
  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * kInputChannels * hop);
  for (int16_t& s : samples) s = static_cast<int16_t>(static_cast<int32_t>(rng() % 16001u) - 8000);
  return samples;
}

TEST(PortableEngineResults, ShippedImagesGiveTheCommittedDigests) {
  const auto expected = ReadExpected();
  const bool print = std::getenv("CANTORIX_PRINT_ENGINE_RESULTS") != nullptr;
  for (const qemo_images::ArrayDescription& array : qemo_images::shipped_arrays()) {
    const std::string name = qemo_images::image_file_name(array.mic_type);
    SCOPED_TRACE(name);
    const auto words = qemo_images::read_image_file(std::string(CANTORIX_BINARY_DIR) + "/qemo/config/" + name);
    ASSERT_TRUE(words.has_value());
    qemo_test::Engine engine(*words);
    ASSERT_TRUE(engine.ok());
    const qemoug_context* ctx = engine.ctx();
    const int hop = ctx->hop, mics = ctx->mics, refs = ctx->references, outputs = ctx->outputs;
    ASSERT_LE(mics + refs, kInputChannels);

    const std::vector<int16_t> input = SeededInput(hop);
    std::vector<int16_t> mic(static_cast<size_t>(mics) * hop), ref(static_cast<size_t>(refs) * hop);
    std::vector<int16_t> out(static_cast<size_t>(outputs) * hop), mixed(static_cast<size_t>(hop));
    int16_t above[qemo::kMaxOutputs], level[qemo::kMaxOutputs], background[qemo::kMaxOutputs], held[qemo::kMaxOutputs];
    Digest digest;
    qemoug_status st;
    for (int f = 0; f < kFrames; ++f) {
      // Channel c of the frame: microphones first, references from the last
      // input channel down.
      const int16_t* frame = &input[static_cast<size_t>(f) * kInputChannels * hop];
      for (int m = 0; m < mics; ++m) std::copy_n(frame + m * hop, hop, &mic[static_cast<size_t>(m) * hop]);
      for (int r = 0; r < refs; ++r) {
        std::copy_n(frame + (kInputChannels - 1 - r) * hop, hop, &ref[static_cast<size_t>(r) * hop]);
      }
      ASSERT_EQ(qemoug_process_multibeam(&st, engine.handle(), mic.data(), ref.data(), out.data())->code, QEMOUG_OK);
      ASSERT_EQ(qemoug_process_beammux(&st, engine.handle(), mic.data(), ref.data(), mixed.data())->code, QEMOUG_OK);
      ASSERT_EQ(qemoug_bli_get(&st, engine.handle(), above, level, background, held)->code, QEMOUG_OK);
      digest.Add16(out.data(), outputs * hop);
      digest.Add16(mixed.data(), hop);
      digest.Add(qemoug_get_beammux_chan(engine.handle()), 4);
      digest.Add(qemoug_get_beammux_chan_real(engine.handle()), 4);
      for (const int16_t* readout : {above, level, background, held}) digest.Add16(readout, outputs);
    }

    const auto it = expected.find(name);
    const Expected committed = it != expected.end() ? it->second : Expected{};
    const int32_t committed_bytes = k32Bit ? committed.region0_bytes_32 : committed.region0_bytes_64;
    if (print) {
      std::printf("%s %s %d %d  (%d-bit value measured here)\n", name.c_str(), digest.Hex().c_str(),
                  k32Bit ? engine.needed : committed.region0_bytes_32,
                  k32Bit ? committed.region0_bytes_64 : engine.needed, k32Bit ? 32 : 64);
    }
    EXPECT_EQ(digest.Hex(), committed.digest) << "computed digest " << digest.Hex();
    EXPECT_EQ(engine.needed, committed_bytes) << "region 0 bytes on this architecture";
  }
}

// The context layout and hook size the engine's header documents.
TEST(PortableEngineResults, ContextLayoutAndHookSizeAreTheDocumentedOnes) {
  if (k32Bit) {
    EXPECT_EQ(sizeof(qemoug_context), 1020u);
    EXPECT_EQ(qemoug_get_hook_size(), 1028);
  } else {
    EXPECT_EQ(sizeof(qemoug_context), 1816u);
    EXPECT_EQ(qemoug_get_hook_size(), 1824);
  }
  EXPECT_EQ(QEMOUG_ALIGN, 8);
  EXPECT_EQ(alignof(qemoug_context) <= QEMOUG_ALIGN, true);
  EXPECT_EQ(offsetof(qemoug_context, end_magic) + 4, sizeof(qemoug_context));
  EXPECT_EQ(sizeof(qemoug_region), k32Bit ? 8u : 16u);
}

}  // namespace

// A damaged image never runs differently: every single-bit flip of every
// image the build writes is either refused at init or gives output
// bit-identical to the undamaged image over a short multi-channel signal.
// Header words outside the checksum are the ones that can pass; the entry
// count among them must not silently drop blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "image_words.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 24;

std::vector<int16_t> ReadWords(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return words;
}

// Both outputs of every frame (all beams, then the multiplexed single beam)
// over a fixed noisy signal, or nothing when init refuses the image.
std::optional<std::vector<int16_t>> RunImage(const std::vector<int16_t>& image) {
  qemo_test::Engine engine(image);
  if (!engine.ok()) return std::nullopt;
  const qemoug_context* ctx = engine.ctx();
  std::vector<int16_t> mic(static_cast<size_t>(ctx->mics) * ctx->hop);
  std::vector<int16_t> ref(static_cast<size_t>(ctx->references) * ctx->hop);
  std::vector<int16_t> beams(static_cast<size_t>(ctx->outputs) * ctx->hop);
  std::vector<int16_t> one(static_cast<size_t>(ctx->hop));
  std::vector<int16_t> all;
  uint32_t seed = 2024;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (size_t i = 0; i < mic.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      mic[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) / 4 + ((i / ctx->mics) % 16) * 600);
    }
    for (auto& s : ref) {
      seed = seed * 1664525u + 1013904223u;
      s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) / 16);
    }
    qemoug_status st;
    qemoug_process_multibeam(&st, engine.handle(), mic.data(), ref.data(), beams.data());
    qemoug_process_beammux(&st, engine.handle(), mic.data(), ref.data(), one.data());
    all.insert(all.end(), beams.begin(), beams.end());
    all.insert(all.end(), one.begin(), one.end());
  }
  return all;
}

std::vector<fs::path> BuiltImages() {
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(fs::path(CANTORIX_BINARY_DIR) / "qemo" / "config")) {
    if (entry.path().extension() == ".bix") images.push_back(entry.path());
  }
  std::sort(images.begin(), images.end());
  return images;
}

TEST(QemoImageBitFlips, TheBuildWritesAnImageForEveryArray) { EXPECT_GE(BuiltImages().size(), 4u); }

// One ctest entry per image, so that the images' sweeps run side by side.
struct BuiltImage {
  fs::path path;
};

// ctest lists each case by the image's name, not by its path.
void PrintTo(const BuiltImage& image, std::ostream* os) { *os << image.path.stem().string(); }

std::vector<BuiltImage> BuiltImageCases() {
  std::vector<BuiltImage> cases;
  for (const fs::path& path : BuiltImages()) cases.push_back({path});
  return cases;
}

class QemoImageFlips : public ::testing::TestWithParam<BuiltImage> {};

TEST_P(QemoImageFlips, EveryFlipIsRefusedOrChangesNothing) {
  const std::vector<int16_t> image = ReadWords(GetParam().path);
  const std::optional<std::vector<int16_t>> reference = RunImage(image);
  ASSERT_TRUE(reference.has_value());
  // The signal must reach the outputs, or equal outputs would prove little.
  EXPECT_TRUE(std::any_of(reference->begin(), reference->end(), [](int16_t s) { return s != 0; }));
  int passed = 0;
  for (size_t word = 0; word < image.size(); ++word) {
    for (int bit = 0; bit < 16; ++bit) {
      std::vector<int16_t> flipped = image;
      flipped[word] = static_cast<int16_t>(flipped[word] ^ (1 << bit));
      const std::optional<std::vector<int16_t>> out = RunImage(flipped);
      if (!out) continue;
      ++passed;
      EXPECT_TRUE(*out == *reference) << "word " << word << " bit " << bit << " runs differently";
    }
  }
  // Only words 0 and 2 are read by nothing: their 32 flips pass.
  EXPECT_EQ(32, passed);
}

INSTANTIATE_TEST_SUITE_P(BuiltImages, QemoImageFlips, ::testing::ValuesIn(BuiltImageCases()),
                         [](const ::testing::TestParamInfo<BuiltImage>& info) { return info.param.path.stem().string(); });

// The shortened directory of the report: clearing one set bit of the entry
// count drops the last blocks of the directory (whichever modules the image
// lists last), refused as a malformed container, status 6. Every set bit is
// tried, so the case holds whatever the count of blocks the image carries.
TEST(QemoImageBitFlips, ShortenedDirectoryIsRefusedWithStatusSix) {
  const std::vector<int16_t> image = ReadWords(fs::path(CANTORIX_BINARY_DIR) / "qemo/config/circular_6mic_7beam.bix");
  ASSERT_GT(image.size(), 4u);
  ASSERT_GT(image[1], 1);
  for (int bit = 0; bit < 15; ++bit) {
    if ((image[1] & (1 << bit)) == 0) continue;
    SCOPED_TRACE("entry count bit " + std::to_string(bit));
    std::vector<int16_t> flipped = image;
    flipped[1] = static_cast<int16_t>(flipped[1] ^ (1 << bit));
    ASSERT_LT(flipped[1], image[1]);
    qemo_test::Engine engine(flipped);
    const int16_t code = engine.size_status.code != QEMOUG_OK ? engine.size_status.code : engine.init_status.code;
    EXPECT_EQ(QEMOUG_ERR_INIT, code);
  }
}

// The same blocks laid out as the format allows but the builder never
// writes: in reverse order, with a gap after the directory and between the
// blocks. Such an image runs exactly as the plain one.
std::vector<int16_t> ReversedWithGaps(const std::vector<int16_t>& image) {
  const int entries = image[1];
  const int directory_end = 4 + 2 * entries;
  const int checksum_word = static_cast<uint16_t>(image[3]) - 1;
  // Each block's extent: up to the next block's start (the builder packs them).
  std::vector<int> starts;
  for (int k = 0; k < entries; ++k) starts.push_back(image[5 + 2 * k]);
  std::vector<int> sorted = starts;
  std::sort(sorted.begin(), sorted.end());
  sorted.push_back(checksum_word);
  std::vector<int16_t> out(image.begin(), image.begin() + directory_end);
  out.insert(out.end(), 37, 0);  // the gap after the directory
  for (int k = entries - 1; k >= 0; --k) {
    const int end = *std::upper_bound(sorted.begin(), sorted.end(), starts[k]);
    out[5 + 2 * k] = static_cast<int16_t>(out.size());
    out.insert(out.end(), image.begin() + starts[k], image.begin() + end);
    out.insert(out.end(), 3, static_cast<int16_t>(0x5A5A));  // a gap between blocks
  }
  out.push_back(0);
  out[3] = static_cast<int16_t>(out.size());
  qemo_test::Reseal(out);
  return out;
}

TEST(QemoImageLayouts, ReorderedGappedImageRunsAsThePlainOne) {
  for (const fs::path& path : BuiltImages()) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<int16_t> image = ReadWords(path);
    const std::vector<int16_t> moved = ReversedWithGaps(image);
    ASSERT_NE(image[5], moved[5]);
    const std::optional<std::vector<int16_t>> plain = RunImage(image);
    const std::optional<std::vector<int16_t>> reordered = RunImage(moved);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(reordered.has_value());
    EXPECT_TRUE(*plain == *reordered);
  }
}

}  // namespace

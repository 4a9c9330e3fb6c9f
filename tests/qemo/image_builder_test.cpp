// The shipped images: they decode to the descriptions they were built from,
// the engine accepts them, and their beam directions follow the conventions
// written in array_description.h.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixture.h"
#include "image_builder.h"

namespace {

using qemo_images::ArrayDescription;
using qemo_images::MicType;

TEST(QemoImages, DecodeOfBuildGivesTheDescriptionBack) {
  for (const ArrayDescription& a : qemo_images::shipped_arrays()) {
    std::string error;
    const auto decoded = qemo_images::decode_image(qemo_images::build_image(a), &error);
    ASSERT_TRUE(decoded.has_value()) << error;
    EXPECT_TRUE(*decoded == a) << qemo_images::image_file_name(a.mic_type);
  }
  // A changed description changes the image and survives the round trip.
  ArrayDescription odd = qemo_images::shipped_arrays()[0];
  odd.tuning.delay_samples_16k = -40;
  odd.tuning.eq = {{0, 100}, {4000, 3000}};
  odd.mics[2].y_um = -123456;
  EXPECT_TRUE(*qemo_images::decode_image(qemo_images::build_image(odd), nullptr) == odd);
  auto damaged = qemo_images::build_image(odd);
  damaged[10] ^= 4;
  std::string error;
  EXPECT_FALSE(qemo_images::decode_image(damaged, &error).has_value());
  EXPECT_EQ(error, "checksum mismatch");
}

TEST(QemoImages, GeneratedFilesAreTheBuiltImagesAndTheEngineAcceptsThem) {
  for (const ArrayDescription& a : qemo_images::shipped_arrays()) {
    const std::string path = std::string(CANTORIX_BINARY_DIR) + "/qemo/config/" + qemo_images::image_file_name(a.mic_type);
    const auto words = qemo_images::read_image_file(path);
    ASSERT_TRUE(words.has_value()) << path;
    EXPECT_EQ(*words, qemo_images::build_image(a)) << path;
    qemo_test::Engine e(*words);
    ASSERT_TRUE(e.ok()) << path << " " << e.size_status.code << " " << e.init_status.code;
    EXPECT_EQ(e.ctx()->mics, static_cast<int16_t>(a.mics.size()));
    EXPECT_EQ(e.ctx()->beams, static_cast<int16_t>(a.beam_azimuth_deg.size()));
    EXPECT_NE(e.ctx()->eq[0], nullptr);
  }
}

TEST(QemoImages, GeometryAndBeamOrderFollowTheConventions) {
  const auto& arrays = qemo_images::shipped_arrays();
  ASSERT_EQ(arrays.size(), 4u);
  for (const ArrayDescription& a : arrays) {
    const auto& az = a.beam_azimuth_deg;
    switch (a.mic_type) {
      case MicType::kCircular6Mic7Beam:
        ASSERT_EQ(az.size(), 7u);
        for (int g = 0; g < 6; ++g) EXPECT_EQ(az[g], (60 * (g + 1)) % 360);
        EXPECT_EQ(az[6], qemo_images::kNoAzimuth);
        break;
      case MicType::kCircular4Mic9Beam:
        ASSERT_EQ(az.size(), 9u);
        for (int g = 0; g < 8; ++g) EXPECT_EQ(az[g], 45 * g);
        EXPECT_EQ(az[8], qemo_images::kNoAzimuth);
        break;
      case MicType::kLinear6Mic8Beam:
        ASSERT_EQ(az.size(), 8u);
        for (int g = 0; g < 7; ++g) EXPECT_EQ(az[g], 180 - 30 * g);
        EXPECT_EQ(az[7], qemo_images::kNoAzimuth);
        break;
      case MicType::kLinear4Mic1Beam:
        ASSERT_EQ(az.size(), 1u);
        EXPECT_EQ(az[0], 0);
        break;
    }
    if (a.geometry == qemo_images::Geometry::kCircular) {
      // Microphone 0 on +x, the rest counterclockwise on one circle.
      const double r = std::hypot(a.mics[0].x_um, a.mics[0].y_um);
      EXPECT_GT(r, 20000);
      EXPECT_LT(r, 60000);
      EXPECT_EQ(a.mics[0].y_um, 0);
      EXPECT_GT(a.mics[1].y_um, 0);
      for (const auto& m : a.mics) EXPECT_NEAR(std::hypot(m.x_um, m.y_um), r, 2);
    } else {
      for (size_t k = 1; k < a.mics.size(); ++k) {
        EXPECT_GT(a.mics[k].x_um, a.mics[k - 1].x_um);
        EXPECT_EQ(a.mics[k].y_um, 0);
      }
      EXPECT_EQ(a.mics.front().x_um, -a.mics.back().x_um);
    }
  }
}

TEST(QemoImages, BlocksStartingPastTheSignedOffsetRangeAreRefused) {
  // Directory offsets are signed 16-bit words: a block may start at word
  // 32767 at the latest, never wrap to a negative offset.
  auto image_with_first_block_words = [](size_t words) {
    return qemo_images::assemble_image({{1, std::vector<int16_t>(words, 7)}, {2, {1, 2, 3}}});
  };
  const size_t header = 4 + 2 * 2;  // the second block starts at header + words
  const auto last_fit = image_with_first_block_words(32767 - header);
  ASSERT_FALSE(last_fit.empty());
  EXPECT_EQ(last_fit[7], 32767);
  EXPECT_TRUE(image_with_first_block_words(32768 - header).empty());
}

}  // namespace

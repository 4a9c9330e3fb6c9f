// The shipped images: they decode to the descriptions they were built from,
// the engine accepts them, and their beam directions follow the conventions
// written in array_description.h.
#include <gtest/gtest.h>

#include <cmath>

#include "adm.h"
#include "beamformer.h"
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
  odd.tuning.adm.mode = 3;
  odd.tuning.adm.step_main_q15 = 1000;
  odd.tuning.adm.stage_kind = 0;
  odd.tuning.adm.stage_hz = 1500;
  odd.tuning.adm.floor_l2_db = -91;
  EXPECT_TRUE(*qemo_images::decode_image(qemo_images::build_image(odd), nullptr) == odd);
  // A linear array's beams on and off their pair's axis keep their own modes.
  ArrayDescription line = qemo_images::shipped_arrays()[1];
  line.tuning.adm.mode = 1;
  line.tuning.adm.oblique_mode = 0;
  EXPECT_TRUE(*qemo_images::decode_image(qemo_images::build_image(line), nullptr) == line);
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

TEST(QemoImages, DirectionalBeamsCarryAReferenceBeamBehindTheCentre) {
  // Which beams get a reference beam and a post-processor: every directional
  // beam whose microphones behind the centre (projection on the look
  // direction below -2 mm) have their centroid at least 10 mm behind it. A
  // linear array's broadside beam and the whole-array beams have none.
  const std::vector<std::vector<int>> with_reference = {
      {0, 1, 2, 3, 4, 5}, {0, 1, 2, 4, 5, 6}, {0}, {0, 1, 2, 3, 4, 5, 6, 7}};
  const auto& arrays = qemo_images::shipped_arrays();
  for (size_t i = 0; i < arrays.size(); ++i) {
    const ArrayDescription& a = arrays[i];
    const auto image = qemo_images::build_image(a);
    qemo::BlockTable table;
    ASSERT_EQ(qemo::parse_param_directory(image.data(), static_cast<int32_t>(image.size()), &table).code, QEMOUG_OK);
    qemo_test::Engine e(image);
    ASSERT_TRUE(e.ok());
    std::vector<int> found;
    for (size_t b = 0; b < a.beam_azimuth_deg.size(); ++b) {
      const qemo::BlockRef& beams = table.block[qemo::BLID_MARDNS_BEAMS];
      const int32_t record = 1 + qemo::kBeamRecordWords * static_cast<int32_t>(b);
      const int16_t flags = beams.at(record + qemo::kRecFlags);
      const int16_t ref_mask = beams.at(record + qemo::kRecRefMicMask);
      const qemo::BlockRef& adm = table.block[qemo::BLID_ADM0 + b];
      EXPECT_EQ((flags & qemo::kMardnsHasRefBeam) != 0, adm.present()) << i << " beam " << b;
      EXPECT_EQ(e.ctx()->adm[b] != nullptr, adm.present()) << i << " beam " << b;
      if (!adm.present()) continue;
      found.push_back(static_cast<int>(b));
      const double az = a.beam_azimuth_deg[b] * M_PI / 180.0;
      double cx = 0, cy = 0;
      int count = 0, mask = 0;
      for (size_t k = 0; k < a.mics.size(); ++k) {
        if (a.mics[k].x_um * std::cos(az) + a.mics[k].y_um * std::sin(az) < -2000.0) {
          mask |= 1 << k;
          cx += a.mics[k].x_um;
          cy += a.mics[k].y_um;
          ++count;
        }
      }
      ASSERT_GT(count, 0);
      const double d_mm = -(cx / count * std::cos(az) + cy / count * std::sin(az)) / 1000.0;
      EXPECT_EQ(ref_mask, mask) << i << " beam " << b;
      EXPECT_GE(d_mm, 10.0);
      // The pair's axis runs from the reference's centroid through the
      // centre; the steering angle is its angle to the look direction.
      const double axis_mm = std::hypot(cx / count, cy / count) / 1000.0;
      const double axis_deg = std::atan2(-cy, -cx) * 180.0 / M_PI;
      const double off_deg = std::fabs(std::remainder(axis_deg - a.beam_azimuth_deg[b], 360.0));
      EXPECT_EQ(adm.at(qemo::adm::kSpacingMm), std::lround(2 * axis_mm)) << i << " beam " << b
                                                                          << ": the spacing is twice the pair distance";
      EXPECT_EQ(adm.at(qemo::adm::kSteerDeg), std::lround(off_deg)) << i << " beam " << b
                                                                    << ": the steering angle is the axis' angle";
      if (a.geometry == qemo_images::Geometry::kCircular) {
        EXPECT_EQ(adm.at(qemo::adm::kSteerDeg), 0) << i << " beam " << b
                                                   << ": a circular array's reference lies straight behind";
      }
    }
    EXPECT_EQ(found, with_reference[i]) << qemo_images::image_file_name(a.mic_type);
  }
}

}  // namespace

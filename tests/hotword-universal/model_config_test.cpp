// config.json of a universal model: the two records and the conversion of
// the MFCC keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model_dir.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"
#include "ostrel-hotword-lib/src/model/mfcc_conversion.h"
#include "ostrel-hotword-lib/src/universal/model_infos.h"
#include "ostrel-hotword-lib/src/universal/model_parameters.h"

namespace ostrel::universal {
namespace {

// The expected outer error wraps the path's plain string in double quotes after a leading space.
std::string ConfigPathMessage(const ModelDir& dir) {
  return " unable to read file \"" + (dir.path() / "config.json").string() + "\"";
}

// The text passed to UniversalConfig is appended after the standard keys, so an unknown key with
// nested values must be skipped. w_smooth and w_max are read as unsigned integers.
TEST(ModelParameters, ReadsTheFifteenKeysAmongOthers) {
  ModelDir dir;
  dir.Write("config.json", UniversalConfig(", \"unrelated\": {\"deep\": [1, null]}"));
  Result<ModelParameters> p = ReadModelParameters(dir.path());
  ASSERT_TRUE(p.ok()) << p.error().Pretty();
  EXPECT_EQ(p.value().sample_rate, 16000.0f);
  EXPECT_EQ(p.value().num_mfcc, 13);
  EXPECT_EQ(p.value().window_type, "povey");
  EXPECT_EQ(p.value().preemphasis_coefficient, 0.97f);
  EXPECT_EQ(p.value().w_smooth, 2u);
  EXPECT_EQ(p.value().w_max, 3u);
}

// Each case pairs a file text with a substring that must appear anywhere in the cause message, a
// looser check than the prefix test used for personal models.
TEST(ModelParameters, RefusesBadFilesWithTheFileAsContext) {
  struct Case {
    std::string config;
    std::string cause;
  };
  // An empty third argument leaves the named key out, which is why the first case reports w_max as
  // missing.
  const Case cases[] = {
      {UniversalConfig("", "w_max", ""), "missing field `w_max`"},
      {UniversalConfig(", \"dither\": 1"), "duplicate field `dither`"},
      {UniversalConfig("", "num_mfcc", "13.0"), "i32"},
      {UniversalConfig("", "w_smooth", "-1"), "u32"},
      {UniversalConfig("", "use_energy", "1"), "a boolean"},
      {"[16000, 25, 10, 13]", "struct ModelParameters with 15 elements"},
      {"{\"sample_rate\": ", "EOF"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh directory, so no earlier file can leak into it.
    ModelDir dir;
    dir.Write("config.json", c.config);
    Result<ModelParameters> p = ReadModelParameters(dir.path());
    ASSERT_FALSE(p.ok()) << c.config;
    EXPECT_EQ(p.error().message(), ConfigPathMessage(dir));
    ASSERT_NE(p.error().cause(), nullptr);
    EXPECT_NE(p.error().cause()->message().find(c.cause), std::string::npos) << p.error().cause()->message();
  }
  // A directory without config.json fails at the open, with the operating system error as the
  // cause.
  ModelDir empty;
  Result<ModelParameters> missing = ReadModelParameters(empty.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Pretty(),
            ConfigPathMessage(empty) + "\n -> caused by: No such file or directory (os error 2)\n");
}

// frame_length_ms is a float field, so both 25 and 25.0 parse to the same value, whereas num_mfcc
// (an i32) refuses 13.0.
TEST(ModelParameters, NumbersMayBeWrittenAsIntegersOrNot) {
  ModelDir a, b;
  a.Write("config.json", UniversalConfig("", "frame_length_ms", "25.0"));
  b.Write("config.json", UniversalConfig("", "frame_length_ms", "25"));
  Result<ModelParameters> pa = ReadModelParameters(a.path()), pb = ReadModelParameters(b.path());
  ASSERT_TRUE(pa.ok() && pb.ok());
  EXPECT_EQ(pa.value().frame_length_ms, pb.value().frame_length_ms);
}

// ReadModelInfos reads a lenient record from the same file. Absent keys give empty optionals, and
// the node names fall back to "inputs" and "logits".
TEST(ModelInfos, FallbacksAndDefaults) {
  ModelDir plain;
  plain.Write("config.json", "{\"kind\": \"universal\", \"w_max\": 3}");
  Result<ModelInfos> none = ReadModelInfos(plain.path());
  ASSERT_TRUE(none.ok()) << none.error().Pretty();
  EXPECT_FALSE(none.value().hotword_key().has_value());
  EXPECT_FALSE(none.value().model_id().has_value());
  EXPECT_EQ(none.value().input_node(), "inputs");
  EXPECT_EQ(none.value().output_node(), "logits");

  ModelDir fallback;
  // hotword_id stands in when hotword_key is null, and uuid stands in when model_id is absent.
  fallback.Write("config.json",
                 "{\"hotword_id\": \"hid\", \"uuid\": \"u-1\", \"hotword_key\": null, \"output_node_name\": \"probs\"}");
  Result<ModelInfos> fb = ReadModelInfos(fallback.path());
  ASSERT_TRUE(fb.ok()) << fb.error().Pretty();
  EXPECT_EQ(fb.value().hotword_key(), "hid");
  EXPECT_EQ(fb.value().model_id(), "u-1");
  EXPECT_EQ(fb.value().output_node(), "probs");

  ModelDir both;
  // When both names are present, hotword_key and model_id win over hotword_id and uuid.
  both.Write("config.json", "{\"hotword_id\": \"hid\", \"hotword_key\": \"key\", \"model_id\": \"m\", \"uuid\": \"u\"}");
  Result<ModelInfos> b = ReadModelInfos(both.path());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().hotword_key(), "key");
  EXPECT_EQ(b.value().model_id(), "m");

  ModelDir wrong;
  // Even the lenient reader fails when a known key has the wrong type, or when the file is not an
  // object.
  wrong.Write("config.json", "{\"hotword_key\": 5}");
  EXPECT_FALSE(ReadModelInfos(wrong.path()).ok());
  wrong.Write("config.json", "5");
  Result<ModelInfos> number = ReadModelInfos(wrong.path());
  ASSERT_FALSE(number.ok());
  EXPECT_NE(number.error().cause()->message().find("expected struct ModelInfos"), std::string::npos)
      << number.error().Pretty();
}

// Sets the fields a conversion reads with values that convert cleanly; the other fields keep the
// ModelParameters defaults.
ModelParameters Defaults() {
  ModelParameters p;
  p.sample_rate = 16000;
  p.frame_length_ms = 25;
  p.frame_shift_ms = 10;
  p.num_mfcc = 13;
  p.num_mel_bins = 23;
  p.mel_low_freq = 20;
  p.cepstral_lifter = 22;
  p.dither = 0;
  p.window_type = "povey";
  p.preemphasis_coefficient = 0.97f;
  return p;
}

// Float fields are truncated to unsigned values, so 16000.7 becomes 16000 and 25.9 becomes 25.
// remove_dc_offset, round_to_power_of_two and snip_edges are always true, and high_freq is 0. A
// lifter of 0 is passed through unchanged.
TEST(MfccConversion, SetsEveryKey) {
  ModelParameters p = Defaults();
  p.sample_rate = 16000.7f;
  p.frame_length_ms = 25.9f;
  p.dither = 0.5f;
  p.mel_low_freq = 60;
  p.num_mel_bins = 30;
  p.energy_floor = 1.5f;
  p.cepstral_lifter = 0;
  p.window_type = "hamming";
  Result<mfcc::MfccOptions> o = to_mfcc_options(p);
  ASSERT_TRUE(o.ok()) << o.error().Pretty();
  EXPECT_EQ(o.value().num_ceps, 13u);
  EXPECT_EQ(o.value().frame_options.sample_freq, 16000u);
  EXPECT_EQ(o.value().frame_options.frame_length_ms, 25u);
  EXPECT_EQ(o.value().frame_options.frame_shift_ms, 10u);
  EXPECT_EQ(o.value().frame_options.dither, 0.5f);
  EXPECT_EQ(o.value().frame_options.preemph_coeff, 0.97f);
  EXPECT_EQ(o.value().frame_options.window_type.kind, mfcc::WindowKind::Hamming);
  EXPECT_TRUE(o.value().frame_options.remove_dc_offset);
  EXPECT_TRUE(o.value().frame_options.round_to_power_of_two);
  EXPECT_TRUE(o.value().frame_options.snip_edges);
  EXPECT_EQ(o.value().mel_options.low_freq, 60.0f);
  EXPECT_EQ(o.value().mel_options.num_bins, 30u);
  EXPECT_EQ(o.value().mel_options.high_freq, 0.0f);
  EXPECT_EQ(o.value().energy_floor, 1.5f);
  EXPECT_EQ(o.value().cepstral_lifter, 0.0f);
}

// Window names are matched exactly, with case and spaces significant, so "Hanning" and "povey "
// are refused just like an unknown name.
TEST(MfccConversion, WindowNamesAreExact) {
  const std::pair<const char*, mfcc::WindowKind> known[] = {{"hanning", mfcc::WindowKind::Hanning},
                                                            {"hamming", mfcc::WindowKind::Hamming},
                                                            {"povey", mfcc::WindowKind::Povey},
                                                            {"rectangular", mfcc::WindowKind::Rectangular}};
  for (const auto& [name, kind] : known) {
    ModelParameters p = Defaults();
    p.window_type = name;
    Result<mfcc::MfccOptions> o = to_mfcc_options(p);
    ASSERT_TRUE(o.ok()) << name;
    EXPECT_EQ(o.value().frame_options.window_type.kind, kind);
  }
  for (const char* name : {"Hanning", "blackman", "", "povey "}) {
    ModelParameters p = Defaults();
    p.window_type = name;
    Result<mfcc::MfccOptions> o = to_mfcc_options(p);
    ASSERT_FALSE(o.ok()) << name;
    EXPECT_NE(o.error().message().find("Unknown window type"), std::string::npos);
  }
}

// The strategy is NotNeeded whenever use_energy is false, whatever raw_energy holds. Otherwise
// raw_energy chooses between Raw and Nominal.
TEST(MfccConversion, EnergyStrategy) {
  struct Case {
    bool use_energy, raw_energy;
    mfcc::LogEnergyStrategy expected;
  } cases[] = {{false, false, mfcc::LogEnergyStrategy::NotNeeded},
               {false, true, mfcc::LogEnergyStrategy::NotNeeded},
               {true, true, mfcc::LogEnergyStrategy::Raw},
               {true, false, mfcc::LogEnergyStrategy::Nominal}};
  for (const Case& c : cases) {
    ModelParameters p = Defaults();
    p.use_energy = c.use_energy;
    p.raw_energy = c.raw_energy;
    Result<mfcc::MfccOptions> o = to_mfcc_options(p);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o.value().log_energy_strategy, c.expected) << c.use_energy << c.raw_energy;
  }
}

// Negative counts are refused before any conversion, and the message names the key and the value
// it got.
TEST(MfccConversion, NegativeCountsAreRefused) {
  ModelParameters p = Defaults();
  p.num_mfcc = -1;
  ASSERT_FALSE(to_mfcc_options(p).ok());
  EXPECT_EQ(to_mfcc_options(p).error().message(), "num_mfcc must not be negative, got -1");
  p = Defaults();
  p.num_mel_bins = -23;
  ASSERT_FALSE(to_mfcc_options(p).ok());
}

TEST(MfccConversion, TruncationToUnsigned) {
  // Truncation is toward zero and saturating: negatives and NaN give 0, while 5e9 and infinity
  // give 4294967295. 4294967040 is the largest float below 2^32, so it passes through unchanged.
  const std::pair<float, uint32_t> cases[] = {{25.9f, 25u},
                                              {0.99f, 0u},
                                              {-3.0f, 0u},
                                              {std::numeric_limits<float>::quiet_NaN(), 0u},
                                              {5e9f, 4294967295u},
                                              {std::numeric_limits<float>::infinity(), 4294967295u},
                                              {4294967040.0f, 4294967040u}};
  for (const auto& [in, out] : cases) EXPECT_EQ(TruncateToU32(in), out) << in;
}

}  // namespace
}  // namespace ostrel::universal

// The MFCC front end against torchaudio's Kaldi-compatible MFCC: golden files
// written by tools/mfcc-golden/make_golden.py for a table of option sets and
// deterministic signals. Values are compared in the log domain with a small
// tolerance (the reference computes in its own order of operations).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mfcc-lib/src/online_feature/online_feature_computer.h"

namespace ostrel::mfcc {
namespace {

// Option values are kept as strings until OptionsOf converts them. frames holds the expected
// features as doubles, one vector per frame.
struct Golden {
  std::map<std::string, std::string> options;
  std::vector<float> signal;
  std::vector<std::vector<double>> frames;
};

// Expected layout: a line of "options key=value ..." words, then a word and a count n followed by
// n samples, then a word, a row count, a column count and the values row by row. Nothing is
// checked while reading, so a short file leaves zeros or empty vectors.
Golden ReadGolden(const std::filesystem::path& path) {
  std::ifstream in(path);
  Golden g;
  std::string line, word;
  std::getline(in, line);
  std::istringstream opts(line);
  opts >> word;  // "options"
  while (opts >> word) {
    const auto eq = word.find('=');
    g.options[word.substr(0, eq)] = word.substr(eq + 1);
  }
  size_t n = 0;
  in >> word >> n;
  g.signal.resize(n);
  for (float& v : g.signal) in >> v;
  size_t rows = 0, cols = 0;
  in >> word >> rows >> cols;
  g.frames.assign(rows, std::vector<double>(cols));
  for (auto& row : g.frames)
    for (double& v : row) in >> v;
  return g;
}

MfccOptions OptionsOf(const std::map<std::string, std::string>& o) {
  // at() throws for a missing key, and stof or stoul throw for text that is not a number. A
  // boolean is true only for the text "1".
  auto f = [&](const char* k) { return std::stof(o.at(k)); };
  auto u = [&](const char* k) { return static_cast<uint32_t>(std::stoul(o.at(k))); };
  auto b = [&](const char* k) { return o.at(k) == "1"; };
  const std::map<std::string, WindowKind> kinds = {{"hanning", WindowKind::Hanning},
                                                   {"hamming", WindowKind::Hamming},
                                                   {"povey", WindowKind::Povey},
                                                   {"rectangular", WindowKind::Rectangular},
                                                   {"blackman", WindowKind::Blackman}};
  const FrameExtractionOptions frame = FrameExtractionOptions()
                                           .with_sample_freq(u("sample_freq"))
                                           .with_frame_length_ms(u("frame_length_ms"))
                                           .with_frame_shift_ms(u("frame_shift_ms"))
                                           .with_preemph_coeff(f("preemph_coeff"))
                                           .with_dither(0.0f)
                                           .with_window_kind(kinds.at(o.at("window")), BlackManCoef{f("blackman_coeff")})
                                           .with_remove_dc_offset(b("remove_dc_offset"))
                                           .with_round_to_power_of_two(b("round_to_power_of_two"))
                                           .with_snip_edges(b("snip_edges"));
  const MelBanksOptions mel =
      MelBanksOptions().with_num_bins(u("num_bins")).with_low_freq(f("low_freq")).with_high_freq(f("high_freq"));
  LogEnergyStrategy strategy = LogEnergyStrategy::NotNeeded;
  // Without use_energy no log energy is used. With it, raw_energy chooses between Raw and Nominal.
  if (b("use_energy")) strategy = b("raw_energy") ? LogEnergyStrategy::Raw : LogEnergyStrategy::Nominal;
  return MfccOptions()
      .with_frame_options(frame)
      .with_mel_options(mel)
      .with_num_ceps(u("num_ceps"))
      .with_cepstral_lifter(f("cepstral_lifter"))
      .with_energy_floor(f("energy_floor"))
      .with_log_energy_strategy(strategy);
}

TEST(MfccGolden, MatchesTorchaudioKaldiMfcc) {
  const std::filesystem::path dir = std::filesystem::path(CANTORIX_SOURCE_DIR) / "tools/mfcc-golden/golden";
  int files = 0;
  // Every file in the golden directory is a case, and SCOPED_TRACE names the file in any failure.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const Golden g = ReadGolden(entry.path());
    ASSERT_FALSE(g.frames.empty());
    const MfccOptions options = OptionsOf(g.options);
    auto computer = OnlineFeatureComputer::create(options);
    ASSERT_TRUE(computer.ok()) << computer.error().Pretty();
    // The whole signal is fed in one call at the rate taken from the options.
    auto rows = computer.value().accept_wave_form(options.frame_options.sample_freq, g.signal);
    ASSERT_TRUE(rows.ok()) << rows.error().Pretty();
    // An empty optional would mean that not a single frame came out.
    ASSERT_TRUE(rows.value().has_value());
    const MatrixF32& m = *rows.value();
    if (options.frame_options.snip_edges) {
      EXPECT_EQ(m.rows(), g.frames.size());
    } else {
      // The stream keeps back the last frames that reach past its end; the
      // reference (a whole signal) reflects them in.
      EXPECT_GE(m.rows() + 2, g.frames.size());
      EXPECT_LE(m.rows(), g.frames.size());
    }
    ASSERT_EQ(m.cols(), g.frames[0].size());
    for (size_t r = 0; r < m.rows(); ++r) {
      for (size_t c = 0; c < m.cols(); ++c) {
        const double want = g.frames[r][c];
        // The tolerance is 2e-3 absolute plus 1e-4 of the value. For want = -20 that is 2e-3 +
        // 2e-3 = 4e-3.
        EXPECT_NEAR(m(r, c), want, 2e-3 + 1e-4 * std::fabs(want)) << "row " << r << " col " << c;
      }
    }
    ++files;
  }
  // At least seven golden files must be found, so an empty or missing set cannot pass.
  EXPECT_GE(files, 7);
}

}  // namespace
}  // namespace ostrel::mfcc

// The post-processor on simulated recordings: for every beam of a shipped
// image that has one, an interferer from the opposite side along the
// beam-reference axis and then a talker at the beam's azimuth, each run
// against the same image in mode 2 (the beam untouched). The interferer must
// be reduced over the adapted bins, the talker must not be (and must not
// cancel itself over ten seconds of talk); figures are gated against a
// recorded baseline with a margin (post_processor_baseline.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "adm.h"
#include "array_fixture.h"

namespace {

using qemo_images::ArrayDescription;
using qemo_test::ArrayEngine;

constexpr int kRate = 16000;
constexpr int kHop = 128;
constexpr double kInterfererAloneS = 3.0;
constexpr double kDurationS = 13.0;

// Mean power per frame of bins [lo, hi) of a signal's 256-point Hann DFTs
// over samples [from, to).
double band_power(const std::vector<double>& x, size_t from, size_t to, int lo, int hi) {
  constexpr int n = 2 * kHop;
  double sum = 0.0;
  int frames = 0;
  for (size_t start = from; start + n <= to; start += kHop, ++frames) {
    for (int k = lo; k < hi; ++k) {
      std::complex<double> acc = 0.0;
      for (int t = 0; t < n; ++t) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * t / n);
        acc += w * x[start + t] * std::polar(1.0, -2.0 * M_PI * k * t / n);
      }
      sum += std::norm(acc);
    }
  }
  return frames > 0 ? sum / frames : 0.0;
}

struct Rendering {
  int mics = 0;
  std::vector<int16_t> parts;  // 3 x mics channels: target, interferer, sensor noise
};

Rendering render(const ArrayDescription& a, const std::string& args) {
  Rendering r;
  r.mics = static_cast<int>(a.mics.size());
  const std::string out = qemo_test::temp_dir() + "/two_sources.s16";
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + qemo_test::tool("two_sources.py") + " --geometry " +
                          qemo_test::write_geometry(a) + " " + args + " --out " + out;
  if (std::system(cmd.c_str()) != 0) return r;
  std::ifstream in(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  r.parts.resize(bytes.size() / 2);
  std::memcpy(r.parts.data(), bytes.data(), r.parts.size() * 2);
  return r;
}

// Microphone signals: the interferer until `interferer_until` samples, the
// target from then on, sensor noise throughout.
std::vector<int16_t> scene(const Rendering& r, size_t interferer_until) {
  const size_t samples = r.parts.size() / (3 * r.mics);
  std::vector<int16_t> mix(samples * r.mics);
  for (size_t n = 0; n < samples; ++n) {
    const int16_t* s = &r.parts[n * 3 * r.mics];
    for (int k = 0; k < r.mics; ++k) {
      const int32_t v = (n < interferer_until ? s[r.mics + k] : s[k]) + s[2 * r.mics + k];
      mix[n * r.mics + k] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
  }
  return mix;
}

// One engine over the scene; output channel b of every frame as doubles.
std::vector<std::vector<double>> run(const ArrayDescription& a, const std::vector<int16_t>& mix, int mics,
                                     std::vector<int>* adapted_bins = nullptr) {
  ArrayEngine e(qemo_images::build_image(a));
  const int beams = static_cast<int>(a.beam_azimuth_deg.size());
  std::vector<std::vector<double>> out(beams);
  if (!e.ok()) return out;
  if (adapted_bins != nullptr) {
    adapted_bins->assign(beams, 0);
    for (int b = 0; b < beams; ++b) (*adapted_bins)[b] = e.ctx()->adm[b] != nullptr ? e.ctx()->adm[b]->J : 0;
  }
  e.run(mix, mics, 0, mix.size() / mics, [&](int) {
    for (int b = 0; b < beams; ++b) {
      for (int i = 0; i < kHop; ++i) out[b].push_back(e.out()[b * kHop + i]);
    }
  });
  return out;
}

// Measurement description: the shipped image with its gain control bypassed
// (so that levels compare between runs) and a post-processor mode.
ArrayDescription measured(const ArrayDescription& shipped, int16_t adm_mode) {
  ArrayDescription a = shipped;
  a.tuning.agc.mode = 2;
  a.tuning.adm.mode = adm_mode;
  return a;
}

struct Figures {
  double interferer_reduction_db;
  double talker_loss_db;
  double talker_drift_db;
};

// Recorded baseline: "<image> <beam> <reduction> <loss> <drift>" per line.
std::map<std::string, Figures> baseline() {
  std::map<std::string, Figures> m;
  std::ifstream in(std::string(CANTORIX_SOURCE_DIR) + "/tests/qemo-beams/post_processor_baseline.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string image;
    int beam;
    Figures f;
    if (s >> image >> beam >> f.interferer_reduction_db >> f.talker_loss_db >> f.talker_drift_db) {
      m[image + "/" + std::to_string(beam)] = f;
    }
  }
  return m;
}

constexpr double kMarginDb = 1.0;

class PostProcessorPhysics : public ::testing::TestWithParam<int> {};

TEST_P(PostProcessorPhysics, ReducesTheInterfererAndKeepsTheTalker) {
  const ArrayDescription& shipped = qemo_images::shipped_arrays()[GetParam()];
  const std::string image = qemo_images::image_file_name(shipped.mic_type);
  const auto recorded = baseline();
  const int mics = static_cast<int>(shipped.mics.size());
  const size_t switch_at = static_cast<size_t>(kInterfererAloneS * kRate);
  const auto sec = [](double s) { return static_cast<size_t>(s * kRate); };
  int measured_beams = 0;
  for (size_t b = 0; b < shipped.beam_azimuth_deg.size(); ++b) {
    const int az = shipped.beam_azimuth_deg[b];
    if (az == qemo_images::kNoAzimuth) continue;
    std::ostringstream args;
    args << "--duration " << kDurationS << " --seed " << 70 + b << " --target speech@" << az << "@-26@"
         << kInterfererAloneS << " --interferer noise@" << (az + 180) % 360 << "@-26@0 --sensor-dbfs -70";
    const Rendering r = render(shipped, args.str());
    ASSERT_EQ(r.parts.size(), sec(kDurationS) * 3 * mics) << "simulator failed";
    const auto mix = scene(r, switch_at);
    std::vector<int> bins;
    const auto on = run(measured(shipped, qemo::adm::kProcess), mix, mics, &bins);
    if (bins[b] == 0) continue;  // this beam has no post-processor
    ++measured_beams;
    const auto off = run(measured(shipped, qemo::adm::kOutputBeam), mix, mics);
    const int J = bins[b];
    const double reduction = 10 * std::log10(band_power(off[b], sec(2.0), sec(3.0), 1, J) /
                                             band_power(on[b], sec(2.0), sec(3.0), 1, J));
    const auto loss = [&](double from, double to) {
      return 10 * std::log10(band_power(off[b], sec(from), sec(to), 4, 64) / band_power(on[b], sec(from), sec(to), 4, 64));
    };
    const double early = loss(3.5, 5.5), late = loss(11.0, 13.0);
    std::printf("%s %zu %.2f %.2f %.2f  (J %d)\n", image.c_str(), b, reduction, early, std::fabs(late - early), J);
    if (std::getenv("ADM_DEBUG") != nullptr) {
      for (int lo = 2; lo < 64; lo += 4) {
        std::printf("  bins %d-%d: %.2f dB\n", lo, lo + 4, 10 * std::log10(band_power(off[b], sec(3.5), sec(5.5), lo, lo + 4) / band_power(on[b], sec(3.5), sec(5.5), lo, lo + 4)));
      }
    }
    EXPECT_GE(reduction, 6.0) << image << " beam " << b;
    EXPECT_LE(early, 3.0) << image << " beam " << b;
    EXPECT_LT(std::fabs(late - early), 1.0) << image << " beam " << b;
    const auto base = recorded.find(image + "/" + std::to_string(b));
    if (base != recorded.end()) {
      EXPECT_GE(reduction, base->second.interferer_reduction_db - kMarginDb) << image << " beam " << b;
      EXPECT_LE(early, base->second.talker_loss_db + kMarginDb) << image << " beam " << b;
    }
  }
  EXPECT_GT(measured_beams, 0);
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, PostProcessorPhysics, ::testing::Values(0, 1, 2, 3));

}  // namespace

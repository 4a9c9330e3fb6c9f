// The post-processor on simulated recordings: for every beam of a shipped
// image that has one, an interferer from the opposite side of the array and
// then a talker at the beam's azimuth, each run against the same image in
// mode 2 (the beam untouched). The interferer must
// be reduced over the adapted bins, the talker must not be (and must not
// cancel itself over ten seconds of talk); with both at once, a bss_eval-style
// projection (numpy) measures the SIR and SDR against the beam. Figures are
// gated against a recorded baseline with a margin
// (post_processor_baseline.txt; re-recorded as recorded_baseline.h says).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <sstream>

#include "adm.h"
#include "array_fixture.h"
#include "../support/numeric_sweeps.h"
#include "../support/recorded_baseline.h"

namespace {

using qemo_images::ArrayDescription;
using cantorix_test::RecordedBaseline;
using qemo_test::ArrayEngine;

constexpr int kRate = 16000;
constexpr int kHop = 128;
constexpr double kInterfererAloneS = 3.0;
constexpr double kDurationS = 13.0;

// Mean power per frame of bins [lo, hi) of a signal's 256-point Hann DFTs
// over samples [from, to).
double band_power(const std::vector<double>& x, size_t from, size_t to, int lo, int hi) {
  constexpr int n = 2 * kHop;
  static const auto tables = [] {
    std::pair<std::vector<double>, std::vector<std::complex<double>>> t;
    for (int i = 0; i < n; ++i) {
      t.first.push_back(0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
      t.second.push_back(std::polar(1.0, -2.0 * M_PI * i / n));
    }
    return t;
  }();
  const auto& [window, twiddle] = tables;
  std::vector<double> frame(n);
  double sum = 0.0;
  int frames = 0;
  for (size_t start = from; start + n <= to; start += kHop, ++frames) {
    for (int t = 0; t < n; ++t) frame[t] = window[t] * x[start + t];
    for (int k = lo; k < hi; ++k) {
      double re = 0.0, im = 0.0;
      for (int t = 0, idx = 0; t < n; ++t, idx = (idx + k) & (n - 1)) {
        re += frame[t] * twiddle[idx].real();
        im += frame[t] * twiddle[idx].imag();
      }
      sum += re * re + im * im;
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

// A weighted sum of the three parts (target, interferer, sensor noise).
std::vector<int16_t> sum_of(const Rendering& r, int target, int interferer, int noise) {
  const size_t samples = r.parts.size() / (3 * r.mics);
  std::vector<int16_t> mix(samples * r.mics);
  for (size_t n = 0; n < samples; ++n) {
    const int16_t* s = &r.parts[n * 3 * r.mics];
    for (int k = 0; k < r.mics; ++k) {
      const int32_t v = target * s[k] + interferer * s[r.mics + k] + noise * s[2 * r.mics + k];
      mix[n * r.mics + k] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
  }
  return mix;
}

// SIR and SDR of an output against the two references (numpy projection).
std::pair<double, double> sir_sdr(const std::vector<double>& est, const std::vector<double>& target,
                                  const std::vector<double>& interferer, size_t from) {
  const std::string dir = qemo_test::temp_dir();
  const std::string names[3] = {dir + "/est.s16", dir + "/target.s16", dir + "/interferer.s16"};
  const std::vector<double>* sig[3] = {&est, &target, &interferer};
  for (int k = 0; k < 3; ++k) {
    std::ofstream out(names[k], std::ios::binary);
    for (size_t n = from; n < sig[k]->size(); ++n) {
      const int16_t v = static_cast<int16_t>(std::clamp((*sig[k])[n], -32768.0, 32767.0));
      out.write(reinterpret_cast<const char*>(&v), 2);
    }
  }
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR +
                          "/tests/qemo-beams/bss_projection.py " + names[0] + " " + names[1] + " " + names[2];
  std::pair<double, double> r{NAN, NAN};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  if (std::fscanf(p, "%lf %lf", &r.first, &r.second) != 2) r = {NAN, NAN};
  pclose(p);
  return r;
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
    for (int b = 0; b < beams; ++b) {
      const qemoug_adm_state* st = e.ctx()->adm[b];
      (*adapted_bins)[b] = st != nullptr && st->mode == qemo::adm::kProcess ? st->J : 0;
    }
  }
  e.run(mix, mics, 0, mix.size() / mics, [&](int) {
    for (int b = 0; b < beams; ++b) {
      for (int i = 0; i < kHop; ++i) out[b].push_back(e.out()[b * kHop + i]);
    }
  });
  return out;
}

// Measurement description: the shipped image with its gain control and noise
// suppressor bypassed (so that levels compare between runs and the
// post-processor is measured alone) and a post-processor mode for every beam
// that has one, whatever mode the image ships (circular_6mic_7beam and a
// linear array's oblique beams pass the beam as shipped).
ArrayDescription measured(const ArrayDescription& shipped, int16_t adm_mode) {
  ArrayDescription a = shipped;
  a.tuning.agc.mode = 2;
  a.tuning.ns2.mode = 2;
  a.tuning.adm.mode = adm_mode;
  a.tuning.adm.oblique_mode = adm_mode;
  return a;
}

struct Figures {
  double reduction_db;    // interferer alone, bins below J, after 3 s
  double loss_db;         // talker alone after it, 250-4000 Hz
  double sir_gain_db;     // both at once: SIR improvement over the beam
  double sdr_change_db;   // ... and SDR change
};

// Recorded figures may fall by this much before the gate closes.
constexpr double kMarginDb = 1.5;

struct PhysicsCase {
  int image;
  const char* interferer;  // "noise" or "speech" (a second voice)
  bool reverb;             // the simulator's small room instead of free field
  int beam;                // a beam with a post-processor
};

// ctest lists each case by this text, not by the case's bytes.
void PrintTo(const PhysicsCase& c, std::ostream* os) {
  *os << "image" << c.image << "_" << c.interferer << (c.reverb ? "_room" : "_free") << "_beam" << c.beam;
}

// The beams of a shipped image that have a post-processor once measured
// (mode 0 wherever the image has one).
std::vector<int> post_processed_beams(const ArrayDescription& shipped) {
  std::vector<int> beams;
  ArrayEngine e(qemo_images::build_image(measured(shipped, qemo::adm::kProcess)));
  if (!e.ok()) return beams;
  for (size_t b = 0; b < shipped.beam_azimuth_deg.size(); ++b) {
    const qemoug_adm_state* st = e.ctx()->adm[b];
    if (shipped.beam_azimuth_deg[b] != qemo_images::kNoAzimuth && st != nullptr &&
        st->mode == qemo::adm::kProcess && st->J > 0) {
      beams.push_back(static_cast<int>(b));
    }
  }
  return beams;
}

// Every image with both interferers in free field, two in the room; one
// case per beam, each scene on its own (a beam's scene has the talker at
// that beam). The sample keeps the noise in free field on each image's
// first and last beam.
std::vector<PhysicsCase> physics_cases() {
  struct Scene {
    int image;
    const char* interferer;
    bool reverb;
  };
  const Scene scenes[] = {{0, "noise", false}, {0, "speech", false}, {1, "noise", false}, {1, "speech", false},
                          {2, "noise", false}, {2, "speech", false}, {3, "noise", false}, {3, "speech", false},
                          {0, "noise", true},  {1, "speech", true}};
  std::vector<std::vector<int>> beams;
  for (const ArrayDescription& a : qemo_images::shipped_arrays()) beams.push_back(post_processed_beams(a));
  std::vector<PhysicsCase> all;
  for (const Scene& s : scenes) {
    for (int b : beams[s.image]) all.push_back({s.image, s.interferer, s.reverb, b});
  }
  return cantorix_test::SweepCases(all, [&](const PhysicsCase& c) {
    const std::vector<int>& of_image = beams[c.image];
    return !c.reverb && std::string(c.interferer) == "noise" && (c.beam == of_image.front() || c.beam == of_image.back());
  });
}

class PostProcessorPhysics : public ::testing::TestWithParam<PhysicsCase> {};

TEST_P(PostProcessorPhysics, ReducesTheInterfererAndKeepsTheTalker) {
  const PhysicsCase& c = GetParam();
  const ArrayDescription& shipped = qemo_images::shipped_arrays()[c.image];
  // Baseline key: the interferer, and the room when it reverberates.
  const std::string interferer = c.interferer, key = interferer + (c.reverb ? "-reverb" : "");
  const std::string image = qemo_images::image_file_name(shipped.mic_type);
  const int mics = static_cast<int>(shipped.mics.size());
  const auto sec = [](double s) { return static_cast<size_t>(s * kRate); };
  const int b = c.beam;
  const int az = shipped.beam_azimuth_deg[b];
  // The interferer from the opposite side: along the beam-reference axis
  // for the circular arrays and a linear array's endfire beams; for its
  // oblique beams it appears at the mirrored oblique direction, whose
  // phase across the pair is the talker's negated.
  std::ostringstream args;
  args << "--duration " << kDurationS << " --seed " << 70 + b << " --target speech@" << az << "@-26@0 --interferer "
       << interferer << "@" << (az + 180) % 360 << "@-26@0 --sensor-dbfs -70" << (c.reverb ? " --reverb" : "");
  const Rendering r = render(shipped, args.str());
  ASSERT_EQ(r.parts.size(), sec(kDurationS) * 3 * mics) << "simulator failed";
  // Interferer alone for 3 s, then the talker alone for 10 s.
  const auto sequence = scene(r, sec(kInterfererAloneS));
  std::vector<int> bins;
  const auto on = run(measured(shipped, qemo::adm::kProcess), sequence, mics, &bins);
  ASSERT_GT(bins[b], 0) << "beam " << b << " has no post-processor";
  const auto off = run(measured(shipped, qemo::adm::kOutputBeam), sequence, mics);
  const int J = bins[b];
  Figures f;
  f.reduction_db = 10 * std::log10(band_power(off[b], sec(2.0), sec(3.0), 1, J) /
                                   band_power(on[b], sec(2.0), sec(3.0), 1, J));
  const auto loss = [&](double from, double to) {
    return 10 * std::log10(band_power(off[b], sec(from), sec(to), 4, 64) / band_power(on[b], sec(from), sec(to), 4, 64));
  };
  f.loss_db = loss(3.5, 5.5);
  const double drift = std::fabs(loss(11.0, 13.0) - f.loss_db);
  // Both at once for 8 s, projected over the last 5 s onto the beam's own
  // rendering of each source.
  const auto both = sum_of(r, 1, 1, 1);
  const std::vector<int16_t> first8(both.begin(), both.begin() + sec(8.0) * mics);
  const auto mixed_on = run(measured(shipped, qemo::adm::kProcess), first8, mics);
  const auto mixed_off = run(measured(shipped, qemo::adm::kOutputBeam), first8, mics);
  const auto t_alone = sum_of(r, 1, 0, 0), i_alone = sum_of(r, 0, 1, 0);
  const auto t_ref = run(measured(shipped, qemo::adm::kOutputBeam),
                         std::vector<int16_t>(t_alone.begin(), t_alone.begin() + sec(8.0) * mics), mics);
  const auto i_ref = run(measured(shipped, qemo::adm::kOutputBeam),
                         std::vector<int16_t>(i_alone.begin(), i_alone.begin() + sec(8.0) * mics), mics);
  const auto proc = sir_sdr(mixed_on[b], t_ref[b], i_ref[b], sec(3.0));
  const auto beam = sir_sdr(mixed_off[b], t_ref[b], i_ref[b], sec(3.0));
  f.sir_gain_db = proc.first - beam.first;
  f.sdr_change_db = proc.second - beam.second;
  std::printf("%s %s %d %.2f %.2f %.2f %.2f   (J %d, drift %.2f, beam SIR %.1f SDR %.1f)\n", image.c_str(),
              key.c_str(), b, f.reduction_db, f.loss_db, f.sir_gain_db, f.sdr_change_db, J, drift, beam.first,
              beam.second);
  // In the room the reflections reach the reference from everywhere: the
  // reduction is only reported (and held to its baseline), the talker's
  // loss bound still holds.
  if (!c.reverb) {
    EXPECT_GE(f.reduction_db, 6.0);
  }
  EXPECT_LE(f.loss_db, 3.0);
  EXPECT_LT(drift, 1.0) << "the talker cancels itself";
  // Baseline rows: "<image> <interferer> <beam> <reduction> <loss> <sir
  // gain> <sdr change>".
  const std::string row = image + " " + key + " " + std::to_string(b);
  if (RecordedBaseline::Recording()) {
    RecordedBaseline::Record(row, {f.reduction_db, f.loss_db, f.sir_gain_db, f.sdr_change_db});
    return;
  }
  const RecordedBaseline recorded(std::string(CANTORIX_SOURCE_DIR) + "/tests/qemo-beams/post_processor_baseline.txt", 3);
  ASSERT_TRUE(recorded.has(row)) << "no recorded baseline";
  EXPECT_GE(f.reduction_db, recorded.at(row, 0) - kMarginDb);
  EXPECT_LE(f.loss_db, recorded.at(row, 1) + kMarginDb);
  EXPECT_GE(f.sir_gain_db, recorded.at(row, 2) - kMarginDb);
  EXPECT_GE(f.sdr_change_db, recorded.at(row, 3) - kMarginDb);
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, PostProcessorPhysics, ::testing::ValuesIn(physics_cases()));

// The cases come from the images: an image whose post-processor went
// missing would leave no case to fail.
TEST(PostProcessorPhysicsCases, EveryShippedImageHasAPostProcessedBeam) {
  for (const ArrayDescription& a : qemo_images::shipped_arrays()) {
    EXPECT_FALSE(post_processed_beams(a).empty()) << qemo_images::image_file_name(a.mic_type);
  }
}

}  // namespace

// Beamformer at module level: array gain and superposition against physics,
// every combining mode against its definition, pass-through, subset bin
// limits, the shared subset choice, both suppressors, beam links, zeroed
// bins, and refused blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <bit>
#include <random>
#include <vector>

#include "beamformer.h"
#include "block_writers.h"
#include "module_harness.h"

namespace {

using qemo_test::ModuleHarness;
using cd = std::complex<double>;

// Used only by linear_delays_s to turn a position along the array into an arrival delay in
// seconds.
constexpr double kSpeedOfSound = 343.0;
// Spacing of the spectrum bins in Hz, consistent with the suppressor test's mapping of 625 Hz to
// bin 10, 1250 Hz to bin 20 and 2500 Hz to bin 40.
constexpr double kBinHz = 62.5;

// One combining subset: a microphone mask inside the beam's own mask, and a bin limit. In the
// least-power test, a single with limit 40 competes only below bin 40, while limit 200 lets it
// compete in every bin of a beam ending at 120.
struct Subset {
  int16_t mask, limit;
};

// Test-side description of one beam, written into the beam records and the index, steering and
// subset blocks by write_blocks. The bin range defaults to 2 up to 120; the refusal test shows
// that lo 0, hi 127 and an inverted range are rejected.
struct BeamSpec {
  int16_t flags = 0;
  int16_t links = 0;
  int16_t mask = 0;
  int16_t ref_mask = 0;
  int16_t lo = 2, hi = 120;
  std::vector<Subset> subsets;
  std::vector<Subset> ref_subsets;
  std::vector<int16_t> steer;      // one index per microphone of mask (-1: none)
  std::vector<int16_t> ref_steer;  // one per microphone of ref_mask
};

// Writes blocks 2 to 6 for the beams and steering phasors given.
void write_blocks(ModuleHarness& h, const std::vector<BeamSpec>& beams, const std::vector<cd>& phasors) {
  // Each of the four lists starts with a single zero word, and the entries of every beam are
  // appended after it in beam order.
  std::vector<int16_t> rec{0}, idx{0}, masks{0}, limits{0};
  for (const auto& b : beams) {
    qemo_images::BeamRecordWords r;
    r.flags = b.flags;
    r.links = b.links;
    r.mic_mask = b.mask;
    r.ref_mic_mask = b.ref_mask;
    r.beam_subsets = static_cast<int16_t>(b.subsets.size());
    r.ref_subsets = static_cast<int16_t>(b.ref_subsets.size());
    r.lo_bin = b.lo;
    r.hi_bin = b.hi;
    const std::vector<int16_t> words = r.words();
    rec.insert(rec.end(), words.begin(), words.end());
    // A pass-through beam gets a record but no steering indexes or subsets, so the later blocks
    // hold entries only for combining beams.
    if (b.flags & qemo::kMardnsPassThrough) continue;
    auto steer = b.steer;
    // Padded with -1 (no phasor) or cut to one entry per set mask bit. For example, mask 0x3 with
    // steer {0} becomes {0, -1}.
    steer.resize(std::popcount(static_cast<uint16_t>(b.mask)), -1);
    auto ref_steer = b.ref_steer;
    ref_steer.resize(std::popcount(static_cast<uint16_t>(b.ref_mask)), -1);
    idx.insert(idx.end(), steer.begin(), steer.end());
    idx.insert(idx.end(), ref_steer.begin(), ref_steer.end());
    // Beam subsets come first, then reference subsets. Masks and limits go into two blocks in the
    // same order, so entry i of one pairs with entry i of the other.
    for (const auto* list : {&b.subsets, &b.ref_subsets}) {
      for (const auto& s : *list) {
        masks.push_back(s.mask);
        limits.push_back(s.limit);
      }
    }
  }
  // The first word equals the block's own length in words (two per phasor plus itself); one phasor
  // gives {3, re, im}. The refusal test rejects an even value and a value promising more pairs
  // than the block holds.
  std::vector<int16_t> steer{static_cast<int16_t>(2 * phasors.size() + 1)};
  for (const cd& p : phasors) {
    // Phasors are stored in Q15 with 32767 standing for one, rounded to the nearest step.
    steer.push_back(static_cast<int16_t>(std::lround(32767 * p.real())));
    steer.push_back(static_cast<int16_t>(std::lround(32767 * p.imag())));
  }
  // All five blocks are always written; the refusal test shows that init fails when any one of
  // them is dropped.
  h.set_block(qemo::BLID_MARDNS_BEAMS, rec);
  h.set_block(qemo::BLID_MARDNS_MICIDX, idx);
  h.set_block(qemo::BLID_MARDNS_STEER, steer);
  h.set_block(qemo::BLID_MARDNS_SUBSET_B, masks);
  h.set_block(qemo::BLID_MARDNS_SUBSET_A, limits);
}

// One harness output per beam at 16000 Hz. Every spectrum buffer holds bins + 1 complex values as
// interleaved real and imaginary int16 pairs.
struct Former {
  ModuleHarness h;
  std::vector<std::vector<int16_t>> mic;
  std::vector<int16_t> beam, ref;
  Former(int mics, const std::vector<BeamSpec>& beams, const std::vector<cd>& phasors = {})
      : h(16000, mics, static_cast<int>(beams.size())) {
    write_blocks(h, beams, phasors);
    mic.assign(mics, std::vector<int16_t>(2 * (h.bins() + 1), 0));
    beam.assign(2 * (h.bins() + 1), 0);
    ref.assign(2 * (h.bins() + 1), 0);
  }
  // Only the beamformer's init is registered, so no other module's blocks are needed.
  int init() { return h.init({qemoug_mardns_init}); }
  qemoug_mardns_state& st(int b = 0) { return *h.ctx().mardns[b]; }
  std::vector<const int16_t*> mics() const {
    std::vector<const int16_t*> p;
    for (const auto& m : mic) p.push_back(m.data());
    return p;
  }
  // The tests check its return value: 1 for a pass-through beam, 2 for a beam with a reference
  // beam.
  int form(int b = 0) { return qemo::mardns_form(st(b), mics().data(), beam.data(), ref.data()); }
  cd bin(const std::vector<int16_t>& s, int j) const { return {double(s[2 * j]), double(s[2 * j + 1])}; }
  void set(std::vector<int16_t>& s, int j, cd z) {
    s[2 * j] = static_cast<int16_t>(std::lround(z.real()));
    s[2 * j + 1] = static_cast<int16_t>(std::lround(z.imag()));
  }
};

// Linear array on the x axis, spacing d; plane wave from azimuth az
// (counter-clockwise from +x): microphone k hears it tau_k later.
std::vector<double> linear_delays_s(int mics, double spacing_m, double az_deg) {
  // Microphones are centred on the origin. For 4 microphones 0.04 m apart, x is -0.06, -0.02,
  // 0.02, 0.06; at 60 degrees the first gets 0.06 x 0.5 / 343, about 87.5 microseconds.
  std::vector<double> t;
  for (int k = 0; k < mics; ++k) {
    const double x = (k - (mics - 1) / 2.0) * spacing_m;
    t.push_back(-x * std::cos(az_deg * M_PI / 180.0) / kSpeedOfSound);
  }
  return t;
}

TEST(Beamformer, DelayAndSumGainInSpatiallyWhiteNoiseIsTenLogM) {
  for (int mics : {4, 6}) {
    const double look = 60.0;
    const auto tau = linear_delays_s(mics, 0.04, look);
    std::vector<cd> phasors;
    BeamSpec b;
    b.mask = static_cast<int16_t>((1 << mics) - 1);
    b.subsets = {{b.mask, 0}};
    for (int k = 0; k < mics; ++k) {
      // The table holds the phase for one bin spacing, while the signal at bin j carries j times
      // that delay.
      phasors.push_back(std::polar(1.0, 2 * M_PI * kBinHz * tau[k]));  // undoes the look delay
      b.steer.push_back(static_cast<int16_t>(k));
    }
    Former f(mics, {b}, phasors);
    ASSERT_EQ(f.init(), 0);
    EXPECT_EQ(f.h.left_over(), 0);
    std::mt19937 rng(1234 + mics);
    std::normal_distribution<double> noise(0.0, 1500.0);
    std::uniform_real_distribution<double> phase(0.0, 2 * M_PI);
    double sig_in = 0, noise_in = 0, sig_out = 0, noise_out = 0;
    for (int frame = 0; frame < 40; ++frame) {
      // Signal alone, then noise alone (the module is linear; superposition
      // is checked separately).
      for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < f.h.bins(); ++j) {
          const cd s = std::polar(3000.0, phase(rng));
          for (int k = 0; k < mics; ++k) {
            // Pass 0 delays one random-phase source per microphone so it adds coherently; pass 1
            // gives each microphone independent Gaussian noise, which adds only in power.
            const cd x = pass == 0 ? s * std::polar(1.0, -2 * M_PI * kBinHz * j * tau[k]) : cd(noise(rng), noise(rng));
            f.set(f.mic[k], j, x);
          }
        }
        f.form();
        for (int j = b.lo; j < b.hi; ++j) {
          double in = 0;
          // Input power is the mean over the microphones, so the reference is a single
          // microphone's SNR.
          for (int k = 0; k < mics; ++k) in += std::norm(f.bin(f.mic[k], j));
          (pass == 0 ? sig_in : noise_in) += in / mics;
          (pass == 0 ? sig_out : noise_out) += std::norm(f.bin(f.beam, j));
        }
      }
    }
    // The ratio of output SNR to input SNR, in dB, summed over all 40 frames and every bin from lo
    // to hi-1.
    const double gain_db = 10 * std::log10((sig_out / noise_out) / (sig_in / noise_in));
    EXPECT_NEAR(gain_db, 10 * std::log10(mics), 0.5) << mics << " microphones";
    // The look-direction signal power must stay at the single-microphone level, so the combination
    // is an average, not a sum.
    EXPECT_NEAR(10 * std::log10(sig_out / sig_in), 0.0, 0.3) << "the look direction passes unchanged";
  }
}

// Superposition: the beam of a + c must match the beams of a and c added, within 3 for the
// rounding of three separate runs.
TEST(Beamformer, AveragingModeIsLinear) {
  BeamSpec b;
  b.mask = 0x3F;
  b.subsets = {{0x3F, 0}};
  std::vector<cd> phasors;
  for (int k = 0; k < 6; ++k) {
    phasors.push_back(std::polar(1.0, 0.3 * k));
    b.steer.push_back(static_cast<int16_t>(k));
  }
  Former f(6, {b}, phasors);
  ASSERT_EQ(f.init(), 0);
  std::mt19937 rng(7);
  // Limits of plus or minus 8000 keep a + c within 16000, so the summed input never wraps in
  // int16.
  std::uniform_int_distribution<int> v(-8000, 8000);
  std::vector<std::vector<int16_t>> a(6), c(6);
  for (int k = 0; k < 6; ++k) {
    a[k].resize(f.mic[k].size());
    c[k].resize(f.mic[k].size());
    for (size_t i = 0; i < a[k].size(); ++i) {
      a[k][i] = static_cast<int16_t>(v(rng));
      c[k][i] = static_cast<int16_t>(v(rng));
    }
  }
  // Overwrites every microphone value through fill, forms the beam and returns a copy of it.
  auto run = [&](auto fill) {
    for (int k = 0; k < 6; ++k) {
      for (size_t i = 0; i < a[k].size(); ++i) f.mic[k][i] = fill(k, i);
    }
    f.form();
    return f.beam;
  };
  const auto ya = run([&](int k, size_t i) { return a[k][i]; });
  const auto yc = run([&](int k, size_t i) { return c[k][i]; });
  const auto ys = run([&](int k, size_t i) { return static_cast<int16_t>(a[k][i] + c[k][i]); });
  for (size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(ys[i], ya[i] + yc[i], 3) << "value " << i;
}

TEST(Beamformer, PassThroughCopiesOneMicrophoneAndZeroesTheRest) {
  BeamSpec b;
  b.flags = qemo::kMardnsPassThrough;
  // On a four-microphone harness with mask 3, the output equals microphone 3, so for pass-through
  // this word acts as a microphone number; likewise, mask 2 on two microphones is refused.
  b.mask = 3;
  b.lo = 5;
  b.hi = 90;
  Former f(4, {b});
  ASSERT_EQ(f.init(), 0);
  for (int k = 0; k < 4; ++k) {
    // Values are nonzero and differ per microphone, so copying the wrong microphone or leaving
    // zeros would show.
    for (size_t i = 0; i < f.mic[k].size(); ++i) f.mic[k][i] = static_cast<int16_t>(100 * k + i % 50 + 1);
  }
  // The prefill makes the test fail unless bins outside 5 to 89 are actively zeroed.
  std::fill(f.beam.begin(), f.beam.end(), int16_t{777});  // what an earlier beam left
  EXPECT_EQ(f.form(), 1);
  for (int j = 0; j < f.h.bins(); ++j) {
    const cd want = (j >= 5 && j < 90) ? f.bin(f.mic[3], j) : cd(0, 0);
    ASSERT_EQ(f.bin(f.beam, j), want) << "bin " << j;
  }
}

// Microphone k's bin j: a distinct, deterministic value.
void fill_distinct(Former& f, int mics) {
  // Magnitudes run from 400 to 10400 and phases grow with both microphone and bin, so the powers,
  // and therefore least-power choices, vary from bin to bin.
  for (int k = 0; k < mics; ++k) {
    for (int j = 0; j < f.h.bins(); ++j) {
      f.set(f.mic[k], j, std::polar(400.0 + 1000.0 * ((k * 7 + j * 3) % 11), 0.37 * (k + 1) * j));
    }
  }
}

// With only the default subset, all four modes must reduce to its plain average. Mask 0x5 takes
// microphones 0 and 2 and leaves out microphone 1, even though the beam mask includes it.
TEST(Beamformer, OneSubsetAveragesTheDefaultSubsetWhateverTheMode) {
  for (int16_t mode = 0; mode < 4; ++mode) {
    BeamSpec b;
    b.flags = mode;
    b.mask = 0x7;
    b.subsets = {{0x5, 0}};
    Former f(3, {b});
    ASSERT_EQ(f.init(), 0);
    fill_distinct(f, 3);
    f.form();
    for (int j = b.lo; j < b.hi; ++j) {
      const cd want = (f.bin(f.mic[0], j) + f.bin(f.mic[2], j)) / 2.0;
      ASSERT_NEAR(std::abs(f.bin(f.beam, j) - want), 0, 1.5) << "mode " << mode << " bin " << j;
    }
  }
}

TEST(Beamformer, LeastPowerChoiceHonoursSubsetBinLimits) {
  BeamSpec b;
  b.flags = 1;  // least power
  b.mask = 0x3;
  b.subsets = {{0x3, 0}, {0x1, 40}, {0x2, 200}};
  Former f(2, {b});
  ASSERT_EQ(f.init(), 0);
  for (int j = 0; j < f.h.bins(); ++j) {
    // Power 12500 against about 16.8 million: the quiet single always wins wherever it is a
    // candidate.
    f.set(f.mic[0], j, {100, 50});     // quiet
    f.set(f.mic[1], j, {-4000, 900});  // loud
  }
  f.form();
  for (int j = b.lo; j < b.hi; ++j) {
    // Below 40 both singles are candidates and the quiet one wins; from 40
    // only the loud one is.
    const cd want = j < 40 ? cd(100, 50) : cd(-4000, 900);
    ASSERT_NEAR(std::abs(f.bin(f.beam, j) - want), 0, 1.5) << "bin " << j;
  }
}

TEST(Beamformer, ReferenceBeamCanShareTheBeamsChoice) {
  BeamSpec b;
  b.flags = 1 | (1 << 2) | qemo::kMardnsHasRefBeam | qemo::kMardnsRefSharesChoice;
  b.mask = 0x3;
  b.ref_mask = 0xC;
  // Both singles have limit 200, above hi 120, so each competes in every bin of the range.
  b.subsets = {{0x3, 0}, {0x1, 200}, {0x2, 200}};
  b.ref_subsets = {{0xC, 0}, {0x4, 200}, {0x8, 200}};
  Former f(4, {b});
  ASSERT_EQ(f.init(), 0);
  fill_distinct(f, 4);
  EXPECT_EQ(f.form(), 2);
  int chose_first = 0;
  for (int j = b.lo; j < b.hi; ++j) {
    // A tie counts for microphone 0, matching the expected choice.
    const bool first = std::norm(f.bin(f.mic[0], j)) <= std::norm(f.bin(f.mic[1], j));
    chose_first += first;
    ASSERT_EQ(f.bin(f.beam, j), first ? f.bin(f.mic[0], j) : f.bin(f.mic[1], j)) << "bin " << j;
    // The reference beam takes the same subset number, whatever its own powers.
    ASSERT_EQ(f.bin(f.ref, j), first ? f.bin(f.mic[2], j) : f.bin(f.mic[3], j)) << "bin " << j;
  }
  // Requiring between 11 and 107 first choices among the 118 bins ensures that both subset numbers
  // occur, so the sharing is really exercised.
  EXPECT_GT(chose_first, 10);
  EXPECT_LT(chose_first, 108);
}

TEST(Beamformer, PhaseAndVectorSumModesFollowTheirDefinitions) {
  for (int16_t mode : {2, 3}) {
    BeamSpec b;
    b.flags = mode;
    b.mask = 0x7;
    b.subsets = {{0x7, 0}, {0x1, 200}, {0x2, 200}, {0x4, 200}};
    Former f(3, {b});
    ASSERT_EQ(f.init(), 0);
    fill_distinct(f, 3);
    f.form();
    for (int j = b.lo; j < b.hi; ++j) {
      cd chosen;
      double least = 1e300;
      cd unit_sum = 0, sum = 0;
      for (int k = 0; k < 3; ++k) {
        const cd a = f.bin(f.mic[k], j);
        if (std::norm(a) < least) {
          least = std::norm(a);
          chosen = a;
        }
        unit_sum += a / std::abs(a);
        sum += a;
      }
      // count = 4 subsets (the default one included).
      const cd want = mode == 2 ? unit_sum * std::abs(chosen) / 4.0 : sum / std::abs(sum) * std::abs(chosen);
      // The engine's magnitude is max + 0.417 min, within 4 % of |z|, and
      // mode 3 divides by two such magnitudes.
      ASSERT_NEAR(std::abs(f.bin(f.beam, j) - want), 0, 0.09 * std::abs(chosen) + 3) << "mode " << mode << " bin " << j;
    }
  }
}

TEST(Beamformer, BinsOutsideTheBeamsRangeAreZeroed) {
  BeamSpec b;
  b.mask = 0x3;
  b.subsets = {{0x3, 0}};
  b.lo = 10;
  b.hi = 60;
  Former f(2, {b});
  ASSERT_EQ(f.init(), 0);
  fill_distinct(f, 2);
  std::fill(f.beam.begin(), f.beam.end(), int16_t{-1234});
  f.form();
  for (int j = 0; j < f.h.bins(); ++j) {
    if (j < 10 || j >= 60) {
      ASSERT_EQ(f.bin(f.beam, j), cd(0, 0)) << "bin " << j;
    }
  }
}

// In numbers, the average is 2000 (power 4e6) against a mean microphone power of 40e6, so r =
// sqrt(0.1), about 0.316. Threshold 1000 gives a target near 0.0965, which 0.9^n first reaches at
// n = 23.
TEST(Beamformer, NonlinearSuppressorFallsTenPercentPerFrameTowardItsTarget) {
  // Two microphones half cancelling: the beam keeps r = sqrt(0.0625 / 0.625)
  // of the microphones' amplitude; with threshold T the target gain is T / r.
  BeamSpec b;
  b.flags = qemo::kMardnsSuppressors;
  b.mask = 0x3;
  b.subsets = {{0x3, 0}};
  for (int16_t threshold : {int16_t{1000}, int16_t{32764}}) {
    Former f(2, {b});
    f.h.set_block(qemo::BLID_MARDNS_NLP0, {0, threshold, 0, 32767, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(f.init(), 0);
    for (int j = 0; j < f.h.bins(); ++j) {
      f.set(f.mic[0], j, {8000, 0});
      f.set(f.mic[1], j, {-4000, 0});
    }
    const double r = std::sqrt(0.0625 / 0.625);
    const double target = threshold / 32768.0 / r;
    double g = 1.0;
    for (int frame = 0; frame < 40; ++frame) {
      f.form();
      // Bin 50's real part is sampled before and after the suppressor, so only the suppressor's
      // gain is measured.
      const int16_t before = f.beam[2 * 50];
      qemo::mardns_nlp(f.st(), f.mics().data(), f.beam.data(), f.ref.data());
      // With threshold 32764, target = 32764 / 32768 / 0.316 is above one, so the gain never falls
      // and the bin must stay exactly as formed.
      if (threshold > 32763) {
        ASSERT_EQ(f.beam[2 * 50], before);
        continue;
      }
      // The model steps the gain down by 10 % per frame, but never below the target.
      g = std::max(target, g * 0.9);
      ASSERT_NEAR(f.beam[2 * 50], before * g, 0.01 * before + 2) << "frame " << frame;
    }
  }
}

TEST(Beamformer, LowFrequencySuppressorPullsTheLowBandToTheReferenceRatio) {
  // Low band (bins lo..b7-1) coherent; reference band (b8..b9-1) half
  // cancelling: Rh = P / (M / 4) = 0.4, Rl = 1, so the low band is scaled by
  // sqrt(0.4) and returns to unity across b7..b8.
  BeamSpec b;
  b.flags = qemo::kMardnsSuppressors;
  b.mask = 0x3;
  b.subsets = {{0x3, 0}};
  b.lo = 2;
  Former f(2, {b});
  // b7 = 625 Hz -> bin 10, b8 = 1250 Hz -> bin 20, b9 = 2500 Hz -> bin 40.
  f.h.set_block(qemo::BLID_MARDNS_NLP0, {0, 32767, 0, 8192, 0, 0, 0, 625, 1250, 2500});
  ASSERT_EQ(f.init(), 0);
  for (int j = 0; j < f.h.bins(); ++j) {
    f.set(f.mic[0], j, {8000, 0});
    f.set(f.mic[1], j, {j < 10 ? 8000.0 : -4000.0, 0.0});
  }
  f.form();
  const auto before = f.beam;
  qemo::mardns_lfnlp(f.st(), f.mics().data(), f.beam.data(), f.ref.data());
  // sqrt(0.4) is about 0.632, so the low band loses roughly 4 dB.
  const double g = std::sqrt(0.4);
  for (int j = 2; j < 10; ++j) EXPECT_NEAR(f.beam[2 * j], before[2 * j] * g, 0.01 * before[2 * j] + 2) << "bin " << j;
  for (int j = 10; j < 20; ++j) {
    // A linear ramp over bins 10 to 19. Bin 15, for example, gets 0.632 + 0.368 x 0.5, about
    // 0.816.
    const double gj = g + (1.0 - g) * (j - 10) / 10.0;
    EXPECT_NEAR(f.beam[2 * j], before[2 * j] * gj, 0.01 * std::abs(before[2 * j]) + 2) << "bin " << j;
  }
  // From b8 upward, the suppressor must leave every value bit-exact.
  for (int j = 20; j < f.h.bins(); ++j) ASSERT_EQ(f.beam[2 * j], before[2 * j]) << "bin " << j;
}

TEST(Beamformer, LinksBorrowLowAndHighBinsWithShortCrossFades) {
  BeamSpec own, low, high;
  for (BeamSpec* s : {&own, &low, &high}) {
    s->mask = 0x1;
    s->subsets = {{0x1, 0}};
  }
  own.lo = 8;
  own.hi = 100;
  // The low byte names the low link and the high byte the high link, numbered from 1; with a
  // single beam, link 2 is refused.
  own.links = 2 | (3 << 8);  // low link to beam 2, high link to beam 3 (1-based)
  Former f(1, {own, low, high});
  ASSERT_EQ(f.init(), 0);
  const int n = 2 * (f.h.bins() + 1);
  std::vector<int16_t> o0(n, 0), o1(n, 0), o2(n, 0);
  for (int j = 0; j < f.h.bins(); ++j) {
    o0[2 * j] = 1000;
    o1[2 * j] = 5000;
    o2[2 * j] = 9000;
  }
  // All states and outputs are passed at once, since a beam's output is rebuilt from other beams'
  // outputs.
  qemoug_mardns_state* states[3] = {&f.st(0), &f.st(1), &f.st(2)};
  int16_t* outs[3] = {o0.data(), o1.data(), o2.data()};
  qemo::mardns_link_beams(states, 3, outs);
  // Below the beam's own lo of 8, the values come entirely from the low-linked beam.
  for (int j = 0; j < 8; ++j) EXPECT_EQ(o0[2 * j], 5000) << "bin " << j;
  // 3:1, 1:1, 1:3 and almost 0:1 of the linked beam against its own.
  const double share[4] = {0.75, 0.5, 0.25, 0.0};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(o0[2 * (8 + k)], 5000 * share[k] + 1000 * (1 - share[k]), 2) << "bin " << 8 + k;
  // High link: a ramp of hi / 8 = 12 bins below hi toward beam 3, then beam 3.
  for (int j = 12; j < 88; ++j) EXPECT_EQ(o0[2 * j], 1000) << "bin " << j;
  for (int j = 88; j < 100; ++j) {
    const double x = (j - 87) / 12.0;
    EXPECT_NEAR(o0[2 * j], 1000 * (1 - x) + 9000 * x, 25) << "bin " << j;
  }
  for (int j = 100; j < f.h.bins(); ++j) EXPECT_EQ(o0[2 * j], 9000) << "bin " << j;
}

TEST(Beamformer, BlocksThatWouldReadOrIndexOutOfRangeAreRefused) {
  auto base = [] {
    BeamSpec b;
    b.mask = 0x3;
    b.subsets = {{0x3, 0}, {0x1, 64}};
    // Microphone 0 uses phasor 0 and microphone 1 none; the one-phasor table supplied by every
    // case makes index 1 out of range.
    b.steer = {0, -1};
    return b;
  };
  struct Case {
    const char* what;
    BeamSpec b;
  };
  std::vector<Case> cases;
  cases.push_back({"mask names an absent microphone", base()});
  cases.back().b.mask = 0x7;
  cases.push_back({"empty mask", base()});
  cases.back().b.mask = 0;
  cases.push_back({"subset outside its beam", base()});
  cases.back().b.subsets[1].mask = 0x4;
  cases.push_back({"empty subset", base()});
  cases.back().b.subsets[1].mask = 0;
  cases.push_back({"no subsets", base()});
  cases.back().b.subsets.clear();
  cases.push_back({"lowest bin 0", base()});
  cases.back().b.lo = 0;
  cases.push_back({"highest bin past N/2 - 2", base()});
  cases.back().b.hi = 127;
  cases.push_back({"inverted bin range", base()});
  cases.back().b.lo = 50;
  cases.back().b.hi = 40;
  cases.push_back({"link to a beam that does not exist", base()});
  cases.back().b.links = 2;
  cases.push_back({"steering index without a table", base()});
  cases.back().b.steer = {1, -1};
  cases.push_back({"pass-through of an absent microphone", base()});
  cases.back().b.flags = qemo::kMardnsPassThrough;
  cases.back().b.mask = 2;
  cases.push_back({"suppressors without their settings", base()});
  cases.back().b.flags = qemo::kMardnsSuppressors;
  cases.push_back({"reference beam without subsets", base()});
  cases.back().b.flags = qemo::kMardnsHasRefBeam;
  cases.back().b.ref_mask = 0x1;
  for (const auto& c : cases) {
    Former f(2, {c.b}, {std::polar(1.0, 0.2)});
    EXPECT_NE(f.init(), 0) << c.what;
  }
  {
    Former f(2, {base()}, {std::polar(1.0, 0.2)});
    f.h.set_block(qemo::BLID_MARDNS_STEER, {4, 32767, 0});  // even word count
    EXPECT_NE(f.init(), 0) << "steering block with an even length word";
  }
  {
    Former f(2, {base()}, {std::polar(1.0, 0.2)});
    f.h.set_block(qemo::BLID_MARDNS_STEER, {5, 32767, 0});  // promises two tables, holds one
    EXPECT_NE(f.init(), 0) << "steering block shorter than its length word";
  }
  {
    Former f(2, {base()}, {std::polar(1.0, 0.2)});
    // The leading zero plus a single limit, while the beam declares two subsets.
    f.h.set_block(qemo::BLID_MARDNS_SUBSET_A, {0, 0});  // one limit for two subsets
    EXPECT_NE(f.init(), 0) << "subset limits cut short";
  }
  {
    Former f(2, {base()}, {std::polar(1.0, 0.2)});
    // The leading zero plus one index, while the beam's mask holds two microphones.
    f.h.set_block(qemo::BLID_MARDNS_MICIDX, {0, 0});  // one index for two microphones
    EXPECT_NE(f.init(), 0) << "steering indexes cut short";
  }
  {
    Former f(2, {base()}, {std::polar(1.0, 0.2)});
    f.h.set_block(qemo::BLID_MARDNS_BEAMS, std::vector<int16_t>(25, 0));  // one word short of a record
    EXPECT_NE(f.init(), 0) << "beam record cut short";
  }
  {
    Former f(2, {base()}, {std::polar(1.0, 0.2)});
    f.h.drop_block(qemo::BLID_MARDNS_SUBSET_B);
    EXPECT_NE(f.init(), 0) << "one beamformer block missing";
  }
}

}  // namespace

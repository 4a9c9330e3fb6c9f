// Post-processor at module level: the set-up arithmetic against libm and
// physics, the adapted bin count, the modes, the frozen weight, the top-bin
// fade, the level floor, convergence to an interference's transfer, zeroed
// bins above the processed band, refused blocks, and sizing = allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "adm.h"
#include "adm_fixture.h"
#include "array_fixture.h"
#include "module_harness.h"
#include "tests/qemo/engine_fixture.h"

namespace {

using qemo_test::Adm;
using qemo_test::ModuleHarness;
using qemo_test::random_spectrum;
using qemo_test::words;
using cd = std::complex<double>;
namespace adm = qemo::adm;

TEST(PostProcessorSetup, DbToLinFollowsTenToTheTwentieth) {
  for (int db = 0; db >= -96; --db) {
    const double want = 32768.0 * std::pow(10.0, db / 20.0);
    // 29204 / 32768 is 10^(-1/20) within 2e-5; the truncations cost an LSB.
    EXPECT_NEAR(adm::db_to_lin(db), want, 2.0 + want * -db * 2e-5) << db << " dB";
  }
}

TEST(PostProcessorSetup, SineAndCosineOverEveryInputMatchLibm) {
  int worst = 0;
  for (int a = -32768; a <= 32767; ++a) {
    const double x = M_PI * a / 32768.0;
    const int16_t s = adm::sin_q15(static_cast<int16_t>(a)), c = adm::cos_q15(static_cast<int16_t>(a));
    worst = std::max({worst, static_cast<int>(std::lround(std::fabs(s - 32767.0 * std::sin(x)))),
                      static_cast<int>(std::lround(std::fabs(c - 32767.0 * std::cos(x))))});
  }
  // Odd polynomial in Q15 with rounded products, times 8: each rounding
  // costs up to 8 LSB (18 measured).
  EXPECT_LE(worst, 20);
}

struct JCase {
  int rate, spacing_mm, upper_hz, active_bins, want;
};

TEST(PostProcessorSetup, AdaptedBinsStopBelowSpatialAliasing) {
  // Physics: floor(343 / (2 s) / 62.5) bins, rounded down to even, capped by
  // the upper edge (word 9) and the processed bandwidth.
  const JCase cases[] = {
      {16000, 50, 0, -1, 54},   {16000, 100, 0, -1, 26},   {16000, 25, 0, -1, 108},
      {16000, 50, 2000, -1, 32}, {16000, 50, 9000, -1, 54}, {16000, 50, 0, 79, 38},
      {8000, 50, 0, -1, 54},    {8000, 25, 0, -1, 64},     {24000, 100, 0, -1, 26},
      {32000, 50, 0, -1, 54},   {32000, 20, 0, -1, 136},
  };
  for (const auto& c : cases) {
    Adm a(words({{adm::kSpacingMm, static_cast<int16_t>(c.spacing_mm)}, {adm::kUpperHz, static_cast<int16_t>(c.upper_hz)}}),
          c.rate, c.active_bins);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.st().J, c.want) << c.rate << " Hz, " << c.spacing_mm << " mm, upper " << c.upper_hz;
  }
}

// Blocks the set-up refuses: too short, a mode outside 0..4, a spacing the
// bin counts divide by, a falling floor ramp of no width.
struct RefusedBlock {
  const char* what;
  std::vector<int16_t> w;
};
std::vector<RefusedBlock> refused_blocks() {
  std::vector<int16_t> short_block = words();
  short_block.resize(25);
  return {
      {"short block", short_block},
      {"mode 5", words({{adm::kMode, 5}})},
      {"mode -1", words({{adm::kMode, -1}})},
      {"spacing 0", words({{adm::kSpacingMm, 0}})},
      {"spacing -5", words({{adm::kSpacingMm, -5}})},
      {"floor ramp of no width", words({{adm::kFloorF1Hz, 2000}, {adm::kFloorF2Hz, 2000}, {adm::kFloorL1Db, -60},
                                        {adm::kFloorL2Db, -70}})},
  };
}

TEST(PostProcessorSetup, RefusedBlocks) {
  for (const auto& c : refused_blocks()) EXPECT_EQ(Adm(c.w).result, -1) << c.what;
  // The same frequencies are fine when the floor is flat.
  EXPECT_EQ(Adm(words({{adm::kFloorF1Hz, 2000}, {adm::kFloorF2Hz, 2000}})).result, 0);
}

TEST(PostProcessorSetup, SizingCountsWhatTheAllocationTakes) {
  const std::vector<int16_t> variants[] = {
      words(),
      words({{adm::kFlags, adm::kAltSet | adm::kPerBinSet}}),
      words({{adm::kFlags, adm::kAlternate}}),
      words({{adm::kFlags, adm::kAlternate | adm::kAltSet}}),
      words({{adm::kKind, 13}, {adm::kPostShaping, 16384}}),
      words({{adm::kMode, 1}}),
      words({{adm::kMode, 3}}),
      words({{adm::kStageKind, 0}, {adm::kStageHz, 1000}}),
  };
  for (const auto& w : variants) {
    Adm a(w);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.h.left_over(), 0);
  }
  // The weight cache exists for 0x04 alone; with 0x02 (or 0x10) the weight
  // is computed every frame instead.
  EXPECT_NE(Adm(words({{adm::kFlags, adm::kAlternate}})).st().weight, nullptr);
  EXPECT_EQ(Adm(words({{adm::kFlags, adm::kAlternate | adm::kAltSet}})).st().weight, nullptr);
  EXPECT_EQ(Adm(words({{adm::kFlags, adm::kAlternate | adm::kPerBinSet}})).st().weight, nullptr);
  // Raw beam mode builds nothing.
  ModuleHarness raw(16000, 2, 1);
  raw.ctx().unprocessed_beam_pairs = 2;
  raw.set_block(qemo::BLID_ADM0, words());
  EXPECT_EQ(raw.init({qemoug_adm_init}), 0);
  EXPECT_EQ(raw.ctx().adm[0], nullptr);
}

TEST(PostProcessorSetup, LevelFloorIsFlatOrFallsAndNeverBelowItsMinimum) {
  auto real_floor = [](const qemoug_adm_state& st, int i) { return st.floor_m[i] * std::pow(2.0, -st.floor_exp); };
  // A full-scale bin over sqrt(N/2): 32767 / sqrt(128).
  auto level = [](double db) { return 32767.0 * std::pow(10.0, db / 20.0) / std::sqrt(128.0); };
  {
    Adm flat(words({{adm::kFloorL1Db, -60}, {adm::kFloorL2Db, -50}, {adm::kFloorMinDb, -70}}));
    ASSERT_EQ(flat.result, 0);
    for (int i = 0; i < flat.st().J; ++i) EXPECT_NEAR(real_floor(flat.st(), i), level(-70), level(-70) * 0.03);
  }
  Adm fall(words({{adm::kFloorF1Hz, 500}, {adm::kFloorF2Hz, 2000}, {adm::kFloorL1Db, -50}, {adm::kFloorL2Db, -60},
                  {adm::kFloorMinDb, -63}}));
  ASSERT_EQ(fall.result, 0);
  const auto& st = fall.st();
  EXPECT_NEAR(real_floor(st, 8), level(-50), level(-50) * 0.03);    // 500 Hz
  EXPECT_NEAR(real_floor(st, 32), level(-60), level(-60) * 0.05);   // 2000 Hz
  for (int i = 1; i < st.J; ++i) {
    EXPECT_LE(st.floor_m[i], st.floor_m[i - 1]) << i;
    EXPECT_GE(real_floor(st, i), level(-63) * 0.97) << i;
  }
  EXPECT_NEAR(real_floor(st, st.J - 1), level(-63), level(-63) * 0.03);  // held at the minimum
}

TEST(PostProcessorSetup, PostGainIsNeverBelowUnity) {
  for (int16_t shaping : {0, 8192, 16384, 32767}) {
    Adm a(words({{adm::kKind, 11}, {adm::kPostShaping, shaping}}));
    ASSERT_EQ(a.result, 0);
    for (int i = 0; i < 128; ++i) EXPECT_GE(a.st().post_gain_q12[i], 4096) << shaping << " bin " << i;
  }
}

struct ModeCase {
  int16_t mode;
  bool adapts;
  bool outputs_reference;
  bool outputs_input;  // an exact copy of beam or reference
};

TEST(PostProcessorFrame, ModesOutputAndAdaptAsNamed) {
  const ModeCase cases[] = {
      {0, true, false, false}, {1, true, false, true}, {2, false, false, true},
      {3, true, true, true},   {4, false, true, true},
  };
  for (const auto& c : cases) {
    Adm a(words({{adm::kMode, c.mode}}));
    ASSERT_EQ(a.result, 0);
    const int J = a.st().J;
    const std::vector<qemo::cplx32> slow_before(a.st().slow_x, a.st().slow_x + J);
    const std::vector<int32_t> fast_before(a.st().fast_p, a.st().fast_p + J);
    std::mt19937 rng(7);
    std::vector<int16_t> out;
    std::vector<int16_t> beam, ref;
    for (int f = 0; f < 20; ++f) {
      ref = random_spectrum(rng, 128);
      beam = random_spectrum(rng, 128);
      out = a.frame(beam, ref);
    }
    const bool moved = std::memcmp(slow_before.data(), a.st().slow_x, J * sizeof(qemo::cplx32)) != 0 ||
                       std::memcmp(fast_before.data(), a.st().fast_p, J * sizeof(int32_t)) != 0;
    EXPECT_EQ(moved, c.adapts) << "mode " << c.mode;
    if (c.outputs_input) {
      EXPECT_EQ(out, c.outputs_reference ? ref : beam) << "mode " << c.mode;
    } else {
      EXPECT_NE(out, beam);
    }
    EXPECT_EQ(a.st().frame, 20u);
  }
}

TEST(PostProcessorFrame, FrozenStartingWeightSubtractsTheReference) {
  // 0x40: the weight stays at its start, cross ((gain + 4096) >> 13, 0) over
  // a power of 4, i.e. 1 at 0 dB: the output is beam - reference.
  Adm a(words({{adm::kFlags, adm::kFrozen}}));
  ASSERT_EQ(a.result, 0);
  std::mt19937 rng(3);
  for (int f = 0; f < 5; ++f) {
    const auto beam = random_spectrum(rng, 128), ref = random_spectrum(rng, 128, 1000);
    const auto out = a.frame(beam, ref);
    for (int i = 0; i < a.st().J; ++i) {
      for (int k = 0; k < 2; ++k) EXPECT_NEAR(out[2 * i + k], beam[2 * i + k] - ref[2 * i + k], 2) << "bin " << i;
    }
  }
  // With zero statistics the weight is zero: the output is the beam.
  for (int i = 0; i < a.st().J; ++i) {
    a.st().slow_x[i] = {0, 0};
    a.st().slow_p[i] = 0;
  }
  const auto beam = random_spectrum(rng, 128), ref = random_spectrum(rng, 128);
  const auto out = a.frame(beam, ref);
  for (int i = 0; i < 2 * a.st().J; ++i) EXPECT_NEAR(out[i], beam[i], 1) << i;
}

TEST(PostProcessorFrame, TopFadeRampsBackToTheBeamBy2047PerBin) {
  for (int16_t spacing : {50, 300}) {  // J = 54, and J = 8 (fewer bins than the fade)
    Adm a(words({{adm::kFlags, adm::kFrozen | adm::kTopFade}, {adm::kSpacingMm, spacing}}));
    ASSERT_EQ(a.result, 0);
    const int J = a.st().J;
    std::vector<int16_t> beam(256), ref(256, 0);
    for (int i = 0; i < 128; ++i) beam[2 * i] = ref[2 * i] = 10000;  // beam - W0 x ref = 0
    const auto out = a.frame(beam, ref);
    for (int i = 0; i < J; ++i) {
      const int k = i - (J - 17);
      const double want = k < 0 ? 0.0 : 2047.0 * k / 32768.0 * 10000.0;
      EXPECT_NEAR(out[2 * i], want, 3) << "J " << J << " bin " << i;
    }
  }
}

TEST(PostProcessorFrame, StatisticsConvergeToTheInterferencesTransfer) {
  // The beam hears the reference's interference through H = 0.5 e^{-0.3 i}
  // (a source behind the pair: the cross-spectrum's phase is negative). The
  // weight must approach H and the output drop far below the beam.
  Adm a(words());
  ASSERT_EQ(a.result, 0);
  const cd H = std::polar(0.5, -0.3);
  std::mt19937 rng(11);
  double in_power = 0, out_power = 0;
  for (int f = 0; f < 300; ++f) {
    const auto ref = random_spectrum(rng, 128, 8000);
    std::vector<int16_t> beam(256);
    for (int i = 0; i < 128; ++i) {
      const cd b = H * cd(ref[2 * i], ref[2 * i + 1]);
      beam[2 * i] = static_cast<int16_t>(std::lround(b.real()));
      beam[2 * i + 1] = static_cast<int16_t>(std::lround(b.imag()));
    }
    const auto out = a.frame(beam, ref);
    if (f < 250) continue;
    for (int i = 4; i < a.st().J; ++i) {
      in_power += std::norm(cd(beam[2 * i], beam[2 * i + 1]));
      out_power += std::norm(cd(out[2 * i], out[2 * i + 1]));
    }
  }
  // Bins whose phase bound (four phase steps per bin) admits H's phase.
  for (int i = 4; i < a.st().J; ++i) {
    const cd w = cd(a.st().slow_x[i].re, a.st().slow_x[i].im) / static_cast<double>(a.st().slow_p[i]);
    EXPECT_NEAR(std::abs(w - H), 0.0, 0.03) << "bin " << i;
    EXPECT_LT(a.st().counter[i], -2) << "bin " << i << " classed as interference";
  }
  EXPECT_GT(10 * std::log10(in_power / out_power), 25.0);
}

TEST(PostProcessorFrame, PostGainHoldsWhileItsBinsAreBelowTheFloor) {
  // Kind 13 lifts a bin only in a frame whose cross-spectrum agrees with the
  // talker. A talker from the look direction (the reference hears it a
  // phase step per bin later) first lifts the gains; then the same talker
  // far below the level floor: those bins are not judged at all, so their
  // gains must stay where they were, not follow the last loud frame's flag.
  Adm a(words({{adm::kKind, 13}, {adm::kFloorL1Db, -40}, {adm::kFloorL2Db, -40}, {adm::kFloorMinDb, -40}}));
  ASSERT_EQ(a.result, 0);
  const int J = a.st().J;
  const double step_rad = 2 * M_PI * (50 * 2048000.0 / 343000) / 65536;  // 50 mm
  std::mt19937 rng(21);
  auto talker = [&](double scale) {
    const auto beam = random_spectrum(rng, 128, 8000);
    std::vector<int16_t> b(256), r(256);
    for (int i = 0; i < 128; ++i) {
      const cd x = scale * cd(beam[2 * i], beam[2 * i + 1]);
      const cd y = x * std::polar(1.0, -step_rad * i);
      b[2 * i] = static_cast<int16_t>(std::lround(x.real()));
      b[2 * i + 1] = static_cast<int16_t>(std::lround(x.imag()));
      r[2 * i] = static_cast<int16_t>(std::lround(y.real()));
      r[2 * i + 1] = static_cast<int16_t>(std::lround(y.imag()));
    }
    a.frame(b, r);
  };
  for (int f = 0; f < 6; ++f) talker(1.0);
  const std::vector<int16_t> lifted(a.st().post_gain_q12, a.st().post_gain_q12 + J);
  int risen = 0;
  for (int i = 0; i < J; ++i) risen += lifted[i] > 4096;
  ASSERT_GT(risen, J / 2) << "the loud talker lifts most adapted bins";
  for (int f = 0; f < 20; ++f) talker(1.0 / 4096);  // about -72 dB: below the -40 dB floor
  for (int i = 0; i < J; ++i) {
    ASSERT_TRUE(a.st().low_level[i]) << "bin " << i;
    EXPECT_EQ(a.st().post_gain_q12[i], lifted[i]) << "bin " << i;
  }
}

TEST(PostProcessorFrame, BinsAboveTheProcessedBandAreZero) {
  // Bandwidth bin 39 (active bins 79): bins 39..127 are zero even where the
  // beam is not; a bandwidth word of 0 (all bins active) passes them all.
  std::mt19937 rng(5);
  const auto beam = random_spectrum(rng, 128), ref = random_spectrum(rng, 128);
  Adm narrow(words(), 16000, 79);
  ASSERT_EQ(narrow.result, 0);
  const auto out = narrow.frame(beam, ref);
  for (int i = 39; i < 128; ++i) EXPECT_EQ(out[2 * i] | out[2 * i + 1], 0) << i;
  Adm full(words());
  ASSERT_EQ(full.result, 0);
  const auto all = full.frame(beam, ref);
  for (int i = full.st().D - 1; i < 127; ++i) EXPECT_NE(all[2 * i], 0x5A5A) << i;
  EXPECT_EQ(full.st().D, 128);
}

TEST(PostProcessorInTheFrame, BeamWithoutReferenceBeamSeesSilenceAsItsReference) {
  // linear_6mic_8beam's broadside beam (3) has no reference beam; beam 2
  // before it has one. A frozen post-processor on beam 3 (beam - 1 x
  // reference) must output beam 3 itself, not beam 3 minus beam 2's
  // reference beam left in the shared buffer.
  // The noise suppressor passes the beams, so the outputs compare sample for
  // sample.
  qemo_images::ArrayDescription a = qemo_images::shipped_arrays()[1];
  a.tuning.ns2.mode = 2;
  std::vector<qemo_images::ImageBlock> blocks;
  for (const auto& w : qemo_images::block_writers()) w.write(a, blocks);
  const auto plain = qemo_images::assemble_image(blocks);
  // Spacing 20 mm: J reaches the processed band, so no bin takes the fixed
  // combination (which mixes in the reference).
  blocks.push_back({static_cast<int16_t>(qemo::BLID_ADM0 + 3), words({{adm::kFlags, adm::kFrozen}, {adm::kSpacingMm, 20}})});
  const auto with_adm = qemo_images::assemble_image(blocks);
  const auto audio = qemo_test::simulate(qemo_test::write_geometry(a),
                                         "--azimuth 90 --duration 1 --source noise --source-dbfs -26 --seed 9");
  ASSERT_EQ(audio.size(), static_cast<size_t>(16000 * 6)) << "simulator failed";
  qemo_test::ArrayEngine e0(plain), e1(with_adm);
  ASSERT_TRUE(e0.ok() && e1.ok());
  ASSERT_NE(e1.ctx()->adm[3], nullptr);
  std::vector<double> p(2, 0.0), diff(1, 0.0);
  std::vector<int16_t> out0;
  e0.run(audio, 6, 0, audio.size() / 6, [&](int) { out0.insert(out0.end(), e0.out().begin() + 3 * 128, e0.out().begin() + 4 * 128); });
  size_t n = 0;
  e1.run(audio, 6, 0, audio.size() / 6, [&](int) {
    for (int i = 0; i < 128; ++i, ++n) {
      const double x = out0[n], y = e1.out()[3 * 128 + i];
      p[0] += x * x;
      diff[0] += (x - y) * (x - y);
    }
  });
  ASSERT_GT(p[0], 0.0);
  EXPECT_LT(10 * std::log10(diff[0] / p[0]), -30.0);
}

TEST(PostProcessorInTheFrame, ABrokenBlockFailsTheWholeEngineInitialisation) {
  // A shipped image whose post-processor block of one beam is broken: the
  // sizing pass still answers, the initialisation reports status 6; the same
  // image with a sound block starts.
  const qemo_images::ArrayDescription& a = qemo_images::shipped_arrays()[3];
  auto image_with = [&](const std::vector<int16_t>& adm_words) {
    std::vector<qemo_images::ImageBlock> blocks;
    for (const auto& w : qemo_images::block_writers()) w.write(a, blocks);
    for (auto& b : blocks) {
      if (b.id == qemo::BLID_ADM0 + 2) b.words = adm_words;
    }
    return qemo_images::assemble_image(blocks);
  };
  qemo_test::Engine sound(image_with(words()));
  ASSERT_TRUE(sound.ok());
  ASSERT_NE(sound.ctx()->adm[2], nullptr);
  for (const auto& c : refused_blocks()) {
    // A block's length is what the image holds up to its checksum: a short
    // block followed by others is read on into them, so it is refused only
    // at the image's end (the module-level table covers it).
    if (c.w.size() < adm::kBlockWords) continue;
    qemo_test::Engine e(image_with(c.w));
    EXPECT_EQ(e.size_status.code, QEMOUG_OK) << c.what;
    EXPECT_EQ(e.init_status.code, QEMOUG_ERR_INIT) << c.what;
  }
}

}  // namespace

// The frame order and the conditioning modules: gains, delay line, DC
// removal, equaliser, raw beam mode, and independence of instances.
#include <cantorix/qemoug.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dcremoval.h"
#include "engine_fixture.h"
#include "eq.h"
#include "beam_levels.h"
#include "beamformer.h"
#include "beam_selection.h"
#include "frame_body.h"
#include "gain_control.h"
#include "ns2_state.h"
#include "image_builder.h"
#include "image_words.h"
#include "rpd.h"
#include "synanal.h"

namespace {

using qemo_test::Block;
using qemo_test::Engine;
using qemo_test::MakeImage;
using qemo_test::System;

TEST(QemoFrame, InputAndOutputGainsSaturate) {
  struct Case {
    int16_t gain, in, out;
  };
  const Case cases[] = {{2048, 20000, 20000}, {4096, 20000, 32767}, {4096, -20000, -32768},
                        {4096, 100, 200},     {1024, 101, 50},      {1024, -101, -51}};
  for (const Case& c : cases) {
    int16_t x = c.in;
    qemoug_apply_gain_at_inouts(nullptr, &x, c.gain, 1);
    EXPECT_EQ(x, c.out) << c.gain << " " << c.in;
  }
  int16_t untouched = 5;
  qemoug_apply_gain_at_inouts(nullptr, &untouched, 4096, 0);
  EXPECT_EQ(untouched, 5);
}

// Runs the delay line over a counting signal (sample value = time index
// within 15 bits) and returns the lag between input and output.
void ExpectDelay(int16_t delay_word, int16_t rate_hz, int expected_lag, bool mics_delayed) {
  System sys;
  sys.rate_hz = rate_hz;
  sys.hop = static_cast<int16_t>(rate_hz / 125);
  sys.mics = 2;
  sys.beams = 1;
  sys.references_minus1 = 1;
  sys.delay_samples = delay_word;
  Engine e(MakeImage({sys.block()}));
  ASSERT_TRUE(e.ok());
  qemoug_context* ctx = e.ctx();
  ASSERT_NE(ctx->rpd, nullptr);
  const int hop = ctx->hop;
  int t = 0;
  for (int frame = 0; frame < 8; ++frame) {
    std::vector<int16_t> mic(2 * hop), ref(2 * hop);
    for (int i = 0; i < hop; ++i, ++t) {
      for (int c = 0; c < 2; ++c) {
        mic[c * hop + i] = static_cast<int16_t>(1 + t + 5000 * c);
        ref[c * hop + i] = static_cast<int16_t>(1 + t + 10000 + 5000 * c);
      }
    }
    const std::vector<int16_t> mic_in = mic, ref_in = ref;
    int16_t* new_mic = mic.data();
    int16_t* new_ref = ref.data();
    qemoug_apply_rpd(ctx, mic.data(), ref.data(), &new_mic, &new_ref);
    EXPECT_EQ(mic, mic_in);  // the caller's buffers stay as they were
    EXPECT_EQ(ref, ref_in);
    int16_t* delayed = mics_delayed ? new_mic : new_ref;
    const int16_t* original = mics_delayed ? mic_in.data() : ref_in.data();
    EXPECT_EQ(mics_delayed ? new_ref : new_mic, mics_delayed ? ref.data() : mic.data());
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < hop; ++i) {
        const int now = t - hop + i;
        const int16_t want = now - expected_lag < 0 ? 0 : static_cast<int16_t>(original[c * hop + i] - expected_lag);
        ASSERT_EQ(delayed[c * hop + i], want) << "frame " << frame << " ch " << c << " i " << i;
      }
    }
  }
}

TEST(QemoFrame, DelayLineDelaysTheChosenGroupExactly) {
  ExpectDelay(100, 16000, 100, false);
  ExpectDelay(-100, 16000, 100, true);
  ExpectDelay(100, 8000, 50, false);
  ExpectDelay(300, 16000, 300, false);  // more than two frames
  ExpectDelay(64, 32000, 128, false);
  ExpectDelay(1, 8000, 0, false);       // rounds to no delay: a copy
  ExpectDelay(100, 24000, 150, false);  // 1.5 D at 24 kHz
  ExpectDelay(-7, 24000, 11, true);     // (-7 - 7 x 23) >> 4 = -11: the shift rounds down
}

TEST(QemoFrame, DcRemovalIsTheOnePoleHighPass) {
  qemo::dcremoval_state st{};
  const std::vector<int16_t> words = {0, 100};
  const qemo::BlockRef blk{words.data(), 2};
  ASSERT_TRUE(qemo::dcremoval_setup(16000, &st, blk));
  const double c = st.pole_q15 / 32768.0, g = st.gain_q15 / 32768.0;
  EXPECT_EQ(st.pole_q15, 32439 - 900);
  // |H| of y = c y' + g (x - x') at 1 kHz and at 100 Hz.
  auto gain_at = [&](double hz) {
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / 16000);
    return std::abs(g * (1.0 - z) / (1.0 - c * z));
  };
  qemoug_context ctx{};
  ctx.hop = 128;
  for (double hz : {1000.0, 100.0}) {
    qemo::dcremoval_state s = st;
    std::vector<int16_t> x(128);
    int16_t* ch = x.data();
    double peak = 0;
    for (int frame = 0; frame < 40; ++frame) {
      for (int i = 0; i < 128; ++i) x[i] = static_cast<int16_t>(2000 + 10000 * std::sin(2 * M_PI * hz * (frame * 128 + i) / 16000));
      qemoug_dcremove(&ctx, &s, &ch, 1);
      if (frame >= 30) for (int16_t v : x) peak = std::max(peak, std::abs(static_cast<double>(v)));
    }
    EXPECT_NEAR(peak / 10000.0, gain_at(hz), 0.01) << hz;
  }
  // Mode 1 follows the signal without writing; mode 2 does nothing.
  for (int16_t mode : {1, 2}) {
    qemo::dcremoval_state s = st;
    s.mode = mode;
    std::vector<int16_t> x(128, 3000);
    int16_t* ch = x.data();
    qemoug_dcremove(&ctx, &s, &ch, 1);
    EXPECT_EQ(x, std::vector<int16_t>(128, 3000));
    EXPECT_EQ(s.channel[0].scaled_in, mode == 1 ? (3000 * 16383) >> 15 : 0);
  }
  // A loud step saturates instead of wrapping around.
  qemo::dcremoval_state s = st;
  std::vector<int16_t> x(128, -32768);
  x[0] = 32767;
  int16_t* ch = x.data();
  qemoug_dcremove(&ctx, &s, &ch, 1);
  EXPECT_GT(x[0], 30000);
  EXPECT_LT(x[1], -30000);
}

// Pole c = 32439 - 9 x cutoff, squared at 8 kHz (c x c x 2 >> 16), gain
// (c >> 1) + 16383; values worked out by hand.
TEST(QemoFrame, DcRemovalPoleAndGainPerRate) {
  struct Case {
    int32_t rate_hz;
    int16_t cutoff_hz, pole_q15, gain_q15;
  };
  const Case cases[] = {{8000, 10, 31935, 32350},  {8000, 500, 23821, 28293}, {16000, 10, 32349, 32557},
                        {16000, 500, 27939, 30352}, {24000, 60, 31899, 32332}, {32000, 60, 31899, 32332}};
  for (const Case& c : cases) {
    qemo::dcremoval_state st{};
    const std::vector<int16_t> words = {0, c.cutoff_hz};
    ASSERT_TRUE(qemo::dcremoval_setup(c.rate_hz, &st, qemo::BlockRef{words.data(), 2}));
    EXPECT_EQ(st.pole_q15, c.pole_q15) << c.rate_hz << " " << c.cutoff_hz;
    EXPECT_EQ(st.gain_q15, c.gain_q15) << c.rate_hz << " " << c.cutoff_hz;
  }
}

// The frame scales the microphones (not the references) in the caller's
// buffer; DC removal of the references also works in place.
TEST(QemoFrame, InputGainAndDcRemovalWorkOnTheCallersBuffers) {
  System sys;
  sys.mics = 2;
  sys.beams = 1;
  sys.input_gain_q11 = 4096;
  for (bool dc_refs : {false, true}) {
    std::vector<Block> blocks = {sys.block()};
    if (dc_refs) blocks.push_back({24, {0, 100}});
    Engine e(MakeImage(blocks));
    ASSERT_TRUE(e.ok());
    std::vector<int16_t> mic(2 * 128), ref(128, 3000), out(128);
    for (int i = 0; i < 256; ++i) mic[i] = static_cast<int16_t>(i % 2 ? 20000 : -150);
    qemoug_status st;
    qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data());
    ASSERT_EQ(st.code, QEMOUG_OK);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(mic[i], i % 2 ? 32767 : -300) << i;
    if (dc_refs) {
      EXPECT_NE(ref, std::vector<int16_t>(128, 3000));  // a step through the high-pass
      EXPECT_LT(ref[127], ref[0]);
    } else {
      EXPECT_EQ(ref, std::vector<int16_t>(128, 3000));
    }
  }
}

TEST(QemoFrame, EqualiserCurveFromPoints) {
  Engine e(MakeImage({System{}.block(), {60, {6, 0, 250, 2048, 1000, 4096}}, {61, {6, 1, 250, 2048, 1000, 4096}}}));
  ASSERT_TRUE(e.ok());
  const int16_t* g = e.ctx()->eq[0]->gains_q11;
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 2048);
  EXPECT_EQ(g[2], 2730);
  EXPECT_EQ(g[3], 3412);
  EXPECT_EQ(g[4], 4096);
  for (int k = 5; k < 128; ++k) ASSERT_EQ(g[k], g[k - 1] - 33) << k;
  EXPECT_EQ(g[127], 37);
  const int16_t* silenced = e.ctx()->eq[1]->gains_q11;
  for (int k = 0; k < 128; ++k) ASSERT_EQ(silenced[k], 0);
  // Gains far apart ramp between them instead of wrapping around:
  // -1 at bin 0 up to 32767 at bin 4, then down to 0 at bin 128.
  Engine wide(MakeImage({System{}.block(), {60, {6, 0, 0, -1, 1000, 32767}}}));
  ASSERT_TRUE(wide.ok());
  const int16_t* w = wide.ctx()->eq[0]->gains_q11;
  const int16_t want[] = {-1, 8191, 16383, 24575, 32767};  // step 32768 / 4 = 8192
  for (int k = 0; k < 5; ++k) EXPECT_EQ(w[k], want[k]) << k;
  for (int k = 5; k < 128; ++k) ASSERT_EQ(w[k], 32767 - 264 * (k - 4)) << k;  // step -32767 / 124
  // Blocks of two words or fewer build nothing.
  Engine short_block(MakeImage({System{}.block(), {60, {2, 0}}}));
  ASSERT_TRUE(short_block.ok());
  EXPECT_EQ(short_block.ctx()->eq[0], nullptr);
  // Per frame: gains applied with saturation.
  int16_t spec[4] = {1000, -1000, 30000, 30000};
  const int16_t gains[2] = {1024, 4096};
  qemoug_eq_process_frame(nullptr, spec, gains, 2);
  EXPECT_EQ(spec[0], 500);
  EXPECT_EQ(spec[1], -500);
  EXPECT_EQ(spec[2], 32767);
}

std::vector<int16_t> Noise(size_t n, unsigned seed, int amplitude = 6000) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> x(n);
  for (auto& v : x) v = static_cast<int16_t>(d(rng));
  return x;
}

// Frames of one engine; returns all outputs, frame after frame.
std::vector<int16_t> RunFrames(Engine& e, unsigned seed, int frames) {
  qemoug_context* ctx = e.ctx();
  std::vector<int16_t> all;
  for (int f = 0; f < frames; ++f) {
    auto mic = Noise(static_cast<size_t>(ctx->mics) * ctx->hop, seed * 1000 + f);
    auto ref = Noise(static_cast<size_t>(ctx->references) * ctx->hop, seed * 7000 + f);
    std::vector<int16_t> out(static_cast<size_t>(ctx->outputs) * ctx->hop);
    qemoug_status st;
    qemoug_process_multibeam(&st, e.handle(), mic.data(), ref.data(), out.data());
    EXPECT_EQ(st.code, QEMOUG_OK);
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

TEST(QemoFrame, RawBeamModeSkipsTheOutputStages) {
  System raw;
  raw.flags = 2;
  raw.mics = 3;
  raw.beams = 3;
  raw.output_gain_q11 = 4096;  // not applied in raw beam mode
  System plain = raw;
  plain.flags = 0;
  plain.output_gain_q11 = 2048;
  Engine r(MakeImage({raw.block(), {60, {4, 0, 0, 4096}}}));
  Engine p(MakeImage({plain.block()}));
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(r.ctx()->outputs, 6);
  const auto raw_out = RunFrames(r, 3, 6);
  const auto plain_out = RunFrames(p, 3, 6);
  const int hop = 128;
  double energy = 0;
  for (int f = 0; f < 6; ++f) {
    for (int b = 0; b < 3; ++b) {
      for (int i = 0; i < hop; ++i) {
        // Without a beamformer, beam b carries microphone b; its reference
        // beam output stays silent.
        ASSERT_EQ(raw_out[(f * 6 + 2 * b) * hop + i], plain_out[(f * 3 + b) * hop + i]);
        ASSERT_EQ(raw_out[(f * 6 + 2 * b + 1) * hop + i], 0);
        energy += std::abs(static_cast<double>(plain_out[(f * 3 + b) * hop + i]));
      }
    }
  }
  EXPECT_GT(energy, 0);
}

TEST(QemoFrame, InterleavedInstancesMatchSeparateRuns) {
  const auto& arrays = qemo_images::shipped_arrays();
  const auto image_a = qemo_images::build_image(arrays[0]);
  const auto image_b = qemo_images::build_image(arrays[3]);
  std::vector<int16_t> alone_a, alone_b;
  {
    Engine a(image_a);
    ASSERT_TRUE(a.ok());
    alone_a = RunFrames(a, 1, 12);
  }
  {
    Engine b(image_b);
    ASSERT_TRUE(b.ok());
    alone_b = RunFrames(b, 2, 12);
  }
  Engine a(image_a), b(image_b);
  std::vector<int16_t> mixed_a, mixed_b;
  for (int f = 0; f < 12; ++f) {
    // One frame each, alternating, with the same inputs as the lone runs.
    for (auto [engine, seed, sink] : {std::tuple{&a, 1u, &mixed_a}, std::tuple{&b, 2u, &mixed_b}}) {
      qemoug_context* ctx = engine->ctx();
      auto mic = Noise(static_cast<size_t>(ctx->mics) * ctx->hop, seed * 1000 + f);
      auto ref = Noise(static_cast<size_t>(ctx->references) * ctx->hop, seed * 7000 + f);
      std::vector<int16_t> out(static_cast<size_t>(ctx->outputs) * ctx->hop);
      qemoug_status st;
      qemoug_process_multibeam(&st, engine->handle(), mic.data(), ref.data(), out.data());
      sink->insert(sink->end(), out.begin(), out.end());
    }
  }
  EXPECT_EQ(mixed_a, alone_a);
  EXPECT_EQ(mixed_b, alone_b);
}

TEST(QemoFrame, BeammuxWithoutMultiplexerWritesSilenceAndSucceeds) {
  Engine e(MakeImage({System{}.block()}));
  ASSERT_TRUE(e.ok());
  std::vector<int16_t> mic(4 * 128, 100), ref(128), out(128, 9);
  qemoug_status st;
  qemoug_process_beammux(&st, e.handle(), mic.data(), ref.data(), out.data());
  EXPECT_EQ(st.code, QEMOUG_OK);
  EXPECT_EQ(out, std::vector<int16_t>(128, 0));
  std::vector<int16_t> above(2, 5), level(2, 5), bkg(2, 5), held(2, 5);
  qemoug_bli_get(&st, e.handle(), above.data(), level.data(), bkg.data(), held.data());
  EXPECT_EQ(st.code, QEMOUG_OK);
  EXPECT_EQ(above, std::vector<int16_t>(2, 0));
  EXPECT_EQ(qemoug_get_beammux_chan(e.handle()), 0u);
  EXPECT_EQ(qemoug_get_beammux_chan_real(e.handle()), 0);
}

// A beam switched off (flag 0x800 in its record) gives silence, with or
// without a multiplexer, however the caller's buffer was filled before,
// and runs none of the per-output stages: noise suppressor, equaliser,
// synthesis, gain control, levels and selection leave it as they found it.
TEST(QemoFrame, SwitchedOffBeamIsSilentAndSkipsEveryOutputStage) {
  constexpr int kOff = 2;
  constexpr int kOn = 0;
  qemo_images::ArrayDescription array = qemo_images::shipped_arrays()[0];
  array.tuning.output_gain_q11 = 4096;  // would double stale samples every frame
  for (bool with_mux : {true, false}) {
    SCOPED_TRACE(with_mux ? "with multiplexer" : "without multiplexer");
    std::vector<Block> blocks;
    for (const auto& w : qemo_images::block_writers()) w.write(array, blocks);
    for (Block& b : blocks) {
      if (b.id == qemo::BLID_MARDNS_BEAMS) {
        b.words[1 + kOff * qemo::kBeamRecordWords + qemo::kRecFlags] |= qemo::kMardnsSwitchedOff;  // after the count word
      }
    }
    if (!with_mux) std::erase_if(blocks, [](const Block& b) { return b.id == qemo::BLID_MUX; });
    Engine e(MakeImage(blocks));
    ASSERT_TRUE(e.ok());
    qemoug_context* ctx = e.ctx();
    ASSERT_TRUE(ctx->ns2[kOff] != nullptr && ctx->agc[kOff] != nullptr && ctx->eq[kOff] != nullptr);
    ASSERT_EQ(with_mux, ctx->mux != nullptr);
    const int32_t level_before = ctx->bli->out[kOff].level_cdb;
    const int32_t held_before = with_mux ? ctx->mux->out[kOff].held_cdb : 0;
    const size_t hop = static_cast<size_t>(ctx->hop);
    std::vector<int16_t> out(static_cast<size_t>(ctx->outputs) * hop, 100);
    double live = 0;
    for (int f = 0; f < 40; ++f) {
      auto mic = Noise(static_cast<size_t>(ctx->mics) * hop, 500 + f);
      std::vector<int16_t> ref(static_cast<size_t>(ctx->references) * hop, 0);
      qemoug_status st;
      qemoug_process_multibeam(&st, e.handle(), mic.data(), ref.data(), out.data());
      ASSERT_EQ(QEMOUG_OK, st.code);
      for (size_t i = 0; i < hop; ++i) {
        ASSERT_EQ(0, out[kOff * hop + i]) << "frame " << f;
        live += std::abs(out[kOn * hop + i]);
      }
      if (with_mux) {
        EXPECT_NE(kOff, static_cast<int>(qemoug_get_beammux_chan(e.handle())));
      }
    }
    EXPECT_GT(live, 0);
    EXPECT_EQ(0, ctx->ns2[kOff]->frames);
    EXPECT_GT(ctx->ns2[kOn]->frames, 0);
    EXPECT_EQ(0, ctx->agc[kOff]->held_peak);
    EXPECT_GT(ctx->agc[kOn]->held_peak, 0);
    const auto silent = [hop](const int16_t* tail) { return std::all_of(tail, tail + hop, [](int16_t v) { return v == 0; }); };
    EXPECT_TRUE(silent(ctx->out_group[kOff].tail));
    EXPECT_FALSE(silent(ctx->out_group[kOn].tail));
    EXPECT_EQ(level_before, ctx->bli->out[kOff].level_cdb);
    EXPECT_NE(level_before, ctx->bli->out[kOn].level_cdb);
    if (with_mux) {
      EXPECT_EQ(held_before, ctx->mux->out[kOff].held_cdb);
    }
  }
}

}  // namespace

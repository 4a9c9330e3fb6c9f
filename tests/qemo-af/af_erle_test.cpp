// Echo-return-loss enhancement through the engine: the same input run with
// the canceller off (w1 = 2) and on; ERLE = output power off / on. With one
// microphone the output is the engine's (raw beam) output; with six, each
// microphone's spectrum after the echo step, over the cancelled band (the
// filter bank's aliasing, which synthesis removes, stays in it: those
// figures are lower). Gated
// on a recorded baseline with a margin (erle_baseline.txt); the figures are
// printed for the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include <fstream>
#include <map>
#include <string>

#include "af_fixture.h"
#include "../support/recorded_baseline.h"

namespace qemo_af_test {
namespace {

// Window bounds below are in frames of kHop samples; 16000 / 128 divides exactly, so a second is
// exactly 125 frames.
constexpr size_t kFramesPerSecond = kRate / kHop;  // 125

// Per microphone, spectra after the echo step.
double erle(const Capture& off, const Capture& on, int mic, size_t from, size_t to) {
  // Sums the per-frame bin energies over frames [from, to) in each run and returns their ratio in
  // dB; frames past the end of a capture are skipped by energy_between, so an over-long window
  // just counts fewer frames.
  return db(off.energy_between(mic, from, to) / on.energy_between(mic, from, to));
}

// The engine's output.
double erle_out(const Capture& off, const Capture& on, size_t from, size_t to) {
  // Same ratio on output channel 0, where each frame is kHop squared output samples; a positive
  // result means the canceller made the output quieter.
  return db(off.output_between(from, to) / on.output_between(from, to));
}

// First frame from which the ERLE over 0.2 s windows stays within 3 dB of
// `steady`, counted from `start`.
size_t frames_to_converge(const Capture& off, const Capture& on, size_t start, size_t end, double steady) {
  // With 125 frames per second, w = 25 frames (0.2 s) and the step w / 2 = 12 frames, so
  // neighbouring windows overlap by 13 frames.
  const size_t w = kFramesPerSecond / 5;
  // Starting at `start` makes the result 0 when every window is already within 3 dB.
  size_t last_bad = start;
  for (size_t f = start; f + w <= end; f += w / 2) {
    // Each failing window moves last_bad to its own end, so only the last failure counts. For
    // example, if only the windows at start and start + 12 fail, the result is 12 + 25 = 37
    // frames. A trailing partial window that does not fit before `end` is never tested.
    if (erle_out(off, on, f, f + w) < steady - 3.0) last_bad = f + w;
  }
  return last_bad - start;
}

// The per-bin least-squares bound of subband_bound.py on the off run's
// microphone and reference spectra.
double subband_bound(const Capture& off, int taps, size_t fit_from, size_t fit_to, size_t test_from, size_t test_to) {
  // The process id in the name keeps test processes that run at the same time from sharing a file.
  const std::string path = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                           "/qemo-af-bound-" + std::to_string(::getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  // The 1e9 sentinel makes the caller's `spectral > bound - 2` fail instead of passing without a
  // bound.
  if (f == nullptr) return 1e9;
  // One text line per frame and bin: frame, bin, microphone re/im, reference re/im. mic0 and ref0
  // are only filled when run_engine was called with keep_mic0, as the off run is.
  for (size_t t = 0; t < off.mic0.size(); ++t) {
    for (size_t k = 0; k < off.mic0[t].size(); ++k) {
      std::fprintf(f, "%zu %zu %.9g %.9g %.9g %.9g\n", t, k, off.mic0[t][k].real(), off.mic0[t][k].imag(),
                   off.ref0[t][k].real(), off.ref0[t][k].imag());
    }
  }
  std::fclose(f);
  // The script gets the file, the tap count and the fit and test windows in frames, and its first
  // printed number is read back as the bound in dB.
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR + "/tests/qemo-af/subband_bound.py " +
                          path + " " + std::to_string(taps) + " " + std::to_string(fit_from) + " " +
                          std::to_string(fit_to) + " " + std::to_string(test_from) + " " + std::to_string(test_to);
  // Stays 1e9 if the pipe cannot be opened or nothing parses as a number.
  double bound = 1e9;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &bound) != 1) bound = 1e9;
    pclose(p);
  }
  // pclose has waited for the script, so the file is no longer in use when it is removed.
  std::remove(path.c_str());
  return bound;
}

// Compares a figure with erle_baseline.txt, allowing the value under `margin`; pass
// higher_is_better = false for figures where smaller is better, such as frame counts and absolute
// level changes.
void check(const char* key, double value, bool higher_is_better = true, const char* margin = "margin_db") {
  // In recording mode the value is only stored and nothing is compared.
  if (cantorix_test::RecordedBaseline::Recording()) {
    cantorix_test::RecordedBaseline::Record(key, {value});
    return;
  }
  // Static, so the baseline file is parsed once per process, on the first call that compares.
  static const cantorix_test::RecordedBaseline b(std::string(CANTORIX_SOURCE_DIR) + "/tests/qemo-af/erle_baseline.txt");
  // An ASSERT inside this helper returns from check only; the calling test goes on to its next
  // statement.
  ASSERT_TRUE(b.has(key) && b.has(margin)) << "baseline has no " << key;
  std::printf("%s %.2f (baseline %.2f)\n", key, value, b.at(key));
  if (higher_is_better) {
    // For example, a baseline of 30 dB with margin_db 2 accepts any value from 28 dB up.
    EXPECT_GE(value, b.at(key) - b.at(margin)) << key;
  } else {
    EXPECT_LE(value, b.at(key) + b.at(margin)) << key;
  }
}

TEST(AfErle, WhiteNoiseConvergesAndFollowsAnEchoPathChange) {
  // Seven seconds of noise, with the echo path switched at 4 s.
  const size_t n = 7 * kRate, change = 4 * kRate;
  const Signal x = white_noise(n, -24.0, 11);
  // The two paths differ only in seed and bulk delay (40 vs 70 samples).
  const Signal y = switched_echo(x, echo_path(21, 40, 120.0, 1600, -6.0), echo_path(22, 70, 120.0, 1600, -6.0), change);
  const auto a = one_mic_array();
  // Mode 2 is the canceller-off run; only this run keeps the microphone and reference spectra,
  // because only the bound needs them.
  const Capture off = run_engine(image_with_af(a, 2), {y}, {x}, true);
  const Capture on = run_engine(image_with_af(a, 0), {y}, {x});
  ASSERT_FALSE(on.energy.empty());
  // c = 64000 / 128 = 500 frames and e = 112000 / 128 = 875 frames.
  const size_t c = change / kHop, e = n / kHop;
  // Independent bound: the best 26-tap per-bin filter on the same spectra
  // (numpy least squares); the filter bank's aliasing limits every per-bin
  // canceller to it.
  const double bound = subband_bound(off, 26, kFramesPerSecond, c - 2 * kFramesPerSecond, c - 2 * kFramesPerSecond, c);
  std::printf("per-bin least-squares bound %.2f dB\n", bound);
  const double spectral = erle(off, on, 0, c - 2 * kFramesPerSecond, c);
  // The canceller must come within 2 dB of the least-squares bound.
  EXPECT_GT(spectral, bound - 2.0);
  check("noise_spectral_erle_db", spectral);
  // steady uses the 2 s before the change; steady_after uses the last second of the run, frames
  // 750 to 875.
  const double steady = erle_out(off, on, c - 2 * kFramesPerSecond, c);
  const double steady_after = erle_out(off, on, e - kFramesPerSecond, e);
  EXPECT_GE(steady, 25.0);
  check("noise_steady_erle_db", steady);
  check("noise_after_change_erle_db", steady_after);
  // Convergence is judged against the run's own steady figure, so it measures how soon that level
  // is reached, not a fixed threshold.
  const size_t converge = frames_to_converge(off, on, 0, c, steady);
  EXPECT_LE(converge, 2 * kFramesPerSecond);
  check("noise_frames_to_converge", static_cast<double>(converge), false, "margin_frames");
  check("noise_frames_to_reconverge", static_cast<double>(frames_to_converge(off, on, c, e, steady_after)),
        false, "margin_frames");
}

TEST(AfErle, DoubleTalkKeepsTheNearEndAndTheFilter) {
  // The near-end talker is active from 3 s to 4.5 s.
  const size_t n = 7 * kRate, dt_from = 3 * kRate, dt_to = 9 * kRate / 2;
  const Signal x = white_noise(n, -24.0, 31);
  const Signal echo = convolve(x, echo_path(41, 40, 120.0, 1600, -6.0));
  Signal near = speech(n, -30.0, "The near end talker speaks while the loudspeaker plays.", "en-us+f3");
  ASSERT_FALSE(near.empty()) << "espeak-ng or sox failed";
  // Gates the speech to the double-talk interval.
  for (size_t i = 0; i < n; ++i) {
    if (i < dt_from || i >= dt_to) near[i] = 0.0;
  }
  const auto a = one_mic_array();
  const Capture off = run_engine(image_with_af(a, 2), {add(echo, near)}, {x});
  const Capture on = run_engine(image_with_af(a, 0), {add(echo, near)}, {x});
  // The near-end alone (no playback): what the output should keep of it.
  const Capture near_only = run_engine(image_with_af(a, 0), {near}, {Signal(n, 0.0)});
  ASSERT_FALSE(on.energy.empty());
  ASSERT_FALSE(near_only.out0.empty());
  // f0 = 375 + 10 = 385 skips 80 ms after talk onset; f1 = 72000 / 128 = 562 after integer
  // truncation.
  const size_t f0 = dt_from / kHop + 10, f1 = dt_to / kHop;
  // Least-squares gain of the double-talk output onto the near-end-only one.
  double cross = 0.0, power = 0.0;
  for (size_t i = f0 * kHop; i < f1 * kHop; ++i) {
    cross += on.out0[i] * near_only.out0[i];
    power += near_only.out0[i] * near_only.out0[i];
  }
  // cross / power is the least-squares amplitude gain, hence 20·log10; taking abs lets a
  // sign-inverted copy still count as kept.
  const double near_change_db = 20.0 * std::log10(std::abs(cross) / power);
  // Before is the second just ahead of the double talk; after is the last second of the run, so
  // the check below asks that the filter was not pulled away by the talker.
  const double before = erle_out(off, on, dt_from / kHop - kFramesPerSecond, dt_from / kHop);
  const double after = erle_out(off, on, n / kHop - kFramesPerSecond, n / kHop);
  std::printf("double talk: near-end change %.2f dB, ERLE before %.1f after %.1f\n", near_change_db, before, after);
  EXPECT_LT(std::abs(near_change_db), 1.0);
  EXPECT_GT(after, before - 3.0);
  check("doubletalk_near_end_change_abs_db", std::abs(near_change_db), false, "margin_near_end_db");
  check("doubletalk_erle_after_db", after);
}

TEST(AfErle, SpeechThroughAKnownPath) {
  const size_t n = 8 * kRate;
  const Signal x = speech(n, -26.0, "Playback from the board: a weather report with rain in the morning and sun later on.", "en");
  ASSERT_FALSE(x.empty()) << "espeak-ng or sox failed";
  const Signal y = convolve(x, echo_path(111, 40, 120.0, 1600, -6.0));
  const auto a = one_mic_array();
  const Capture off = run_engine(image_with_af(a, 2), {y}, {x});
  const Capture on = run_engine(image_with_af(a, 0), {y}, {x});
  ASSERT_FALSE(on.energy.empty());
  const size_t e = n / kHop;
  // e = 1000 frames; the steady figure covers the last 3 s, frames 625 to 1000.
  const double steady = erle_out(off, on, e - 3 * kFramesPerSecond, e);
  EXPECT_GE(steady, 25.0);
  check("speech_steady_erle_db", steady);
}

// Speech playback in a room (RT60 250 ms): the echo path changes at 8 s,
// its tail alone or its tail and a 2.5 ms longer delay (someone moved, the
// board was pushed). ERLE before the change, 3-4 s after it, and, in a run
// with a near-end talker over 12-13.5 s, in the second after the talk.
TEST(AfErle, SpeechRecoversFromAnEchoPathChangeAndFromDoubleTalk) {
  // The change is at frame 1000 and the double talk runs from 12 s to 13.5 s.
  const size_t n = 15 * kRate, change = 8 * kRate, dt_from = 12 * kRate, dt_to = 27 * kRate / 2;
  const Signal x = speech(n, -24.0,
                          "The weather for tomorrow: cloudy in the morning with a chance of rain, turning brighter "
                          "later, with light winds from the west and temperatures near fifteen degrees.",
                          "en");
  Signal near = speech(n, -30.0, "Hey, can you turn that down a little?", "en-us+f3");
  ASSERT_FALSE(x.empty() || near.empty()) << "espeak-ng or sox failed";
  for (size_t i = 0; i < n; ++i) {
    if (i < dt_from || i >= dt_to) near[i] = 0.0;
  }
  // The first path has a 250 ms decay over 3200 taps after a 40-sample delay.
  const Signal first = echo_path(201, 40, 250.0, 3200, -6.0);
  const struct {
    int delay;
    const char* key;
  } changes[] = {{40, "speech_tail_change_3s_erle_db"}, {80, "speech_tail_delay_change_3s_erle_db"}};
  const auto a = one_mic_array();
  const size_t c = change / kHop, s = kFramesPerSecond;
  for (const auto& ch : changes) {
    const Signal y = switched_echo(x, first, echo_path(202, ch.delay, 250.0, 3200, -6.0), change);
    const Capture off = run_engine(image_with_af(a, 2), {y}, {x});
    const Capture on = run_engine(image_with_af(a, 0), {y}, {x});
    ASSERT_FALSE(on.out0.empty());
    // Steady covers frames 500 to 1000; recovered covers frames 1125 to 1250.
    const double steady = erle_out(off, on, c - 4 * s, c), recovered = erle_out(off, on, c + 3 * s, c + 4 * s);
    std::printf("%s: steady %.1f, 3-4 s after the change %.1f\n", ch.key, steady, recovered);
    // Both loop passes check this same key against one baseline value.
    check("speech_room_steady_erle_db", steady);
    check(ch.key, recovered);
  }
  const Signal y = add(switched_echo(x, first, echo_path(202, 80, 250.0, 3200, -6.0), change), near);
  const Capture off = run_engine(image_with_af(a, 2), {y}, {x});
  const Capture on = run_engine(image_with_af(a, 0), {y}, {x});
  ASSERT_FALSE(on.out0.empty());
  // Measured from frame 216000 / 128 = 1687 over one second after the talk ends.
  check("speech_after_doubletalk_erle_db", erle_out(off, on, dt_to / kHop, dt_to / kHop + s));
}

TEST(AfErle, SixMicrophonesOnTheirOwnPathsRecoverFromALoudBurst) {
  // A 0.25 s burst at −3 dBFS starting at 3 s, added equally to every microphone.
  const size_t n = 6 * kRate, burst_from = 3 * kRate, burst_to = burst_from + kRate / 4;
  const Signal x = white_noise(n, -24.0, 61);
  const auto& a = six_mic_array();
  Signal burst = white_noise(n, -3.0, 71);
  for (size_t i = 0; i < n; ++i) {
    if (i < burst_from || i >= burst_to) burst[i] = 0.0;
  }
  std::vector<Signal> mics;
  for (size_t m = 0; m < a.mics.size(); ++m) {
    // Microphone m gets its own path with seed 80 + m and delay 40 + 3m samples.
    mics.push_back(add(convolve(x, echo_path(80 + static_cast<uint32_t>(m), 40 + 3 * static_cast<int>(m), 120.0,
                                             1600, -6.0)),
                       burst));
  }
  const Capture off = run_engine(image_with_af(a, 2), mics, {x});
  const Capture on = run_engine(image_with_af(a, 0), mics, {x});
  // Capture.energy has one row per engine microphone, so this confirms all six were measured.
  ASSERT_EQ(on.energy.size(), a.mics.size());
  const size_t b0 = burst_from / kHop, e = n / kHop;
  // The 1e9 starting value is replaced by the first microphone's figure through min.
  double worst_before = 1e9, worst_after = 1e9;
  for (size_t m = 0; m < a.mics.size(); ++m) {
    // Per-microphone ERLE from the spectra after the echo step, over the last second before the
    // burst and the last second of the run.
    const double before = erle(off, on, static_cast<int>(m), b0 - kFramesPerSecond, b0);
    const double after = erle(off, on, static_cast<int>(m), e - kFramesPerSecond, e);
    std::printf("mic %zu: ERLE before the burst %.1f, after %.1f\n", m, before, after);
    EXPECT_GT(after, before - 3.0) << "mic " << m;
    worst_before = std::min(worst_before, before);
    worst_after = std::min(worst_after, after);
  }
  check("six_mics_worst_erle_db", worst_before);
  check("six_mics_worst_erle_after_burst_db", worst_after);
}

TEST(AfErle, TwoLoudspeakersThroughTheSumAndDifferenceCascade) {
  const size_t n = 6 * kRate;
  // Two independent noises, each 3 dB below the −24 dBFS used elsewhere, so their sum has about
  // the same total power.
  const Signal x1 = white_noise(n, -27.0, 91), x2 = white_noise(n, -27.0, 92);
  const Signal y = add(convolve(x1, echo_path(93, 40, 120.0, 1600, -6.0)),
                       convolve(x2, echo_path(94, 60, 120.0, 1600, -6.0)));
  auto a = one_mic_array();
  // Two reference channels, with bit 0 of the canceller flags also set for this run.
  a.tuning.references = 2;
  a.tuning.af.flags |= 1;
  const Capture off = run_engine(image_with_af(a, 2), {y}, {x1, x2});
  const Capture on = run_engine(image_with_af(a, 0), {y}, {x1, x2});
  ASSERT_FALSE(on.energy.empty());
  const size_t e = n / kHop;
  check("stereo_steady_erle_db", erle_out(off, on, e - 2 * kFramesPerSecond, e));
}

TEST(AfErle, UncorrelatedReferenceLeavesTheMicrophoneAlone) {
  const size_t n = 5 * kRate;
  const Signal x = white_noise(n, -24.0, 101);
  const Signal near = white_noise(n, -30.0, 102);
  const auto a = one_mic_array();
  const Capture off = run_engine(image_with_af(a, 2), {near}, {x});
  const Capture on = run_engine(image_with_af(a, 0), {near}, {x});
  ASSERT_FALSE(on.energy.empty());
  // Measured from 1 s to the end; the printed value is negated so that a positive number means the
  // canceller made the output louder.
  const double change = erle_out(off, on, kFramesPerSecond, n / kHop);
  std::printf("uncorrelated reference: output moved by %.2f dB\n", -change);
  EXPECT_LT(std::abs(change), 1.0);
}

}  // namespace
}  // namespace qemo_af_test

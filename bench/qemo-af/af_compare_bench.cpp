// One table on the same 16 kHz files (white noise and espeak-ng speech
// played through the same known echo path, and white-noise playback with a
// near-end talker): the engine's canceller (a one-microphone image with the
// shipped block 25, raw beam output), SpeexDSP's echo canceller
// (speex_echo_state_init(128, 3200)), the same followed by its preprocessor
// with the echo state, and WebRTC 0.3's AEC through AudioProcessingModule
// (its figure includes its nonlinear suppression).
//
// Counters: steady_erle_db (white noise, last 2 s), speech_erle_db (last
// 3 s), frames_to_20db (8 ms frames until every later 0.2 s window stays at
// 20 dB or more; -1: never), near_end_change_db (least-squares gain of the
// double-talk output onto the near-end-only output, during the talk), and
// the time per 8 ms of audio and microphone (the benchmark's own time).
// Room scenes (speech, RT60 250 ms, the echo path changing at 8 s): steady
// ERLE before the change, ERLE 3-4 s and 6-10 s after a change of the tail
// alone and of the tail and the delay, and ERLE in the second after a
// near-end talker.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "af_fixture.h"
#include "audio_processing_module.h"
#include "test_mixer.h"

namespace {

using namespace qemo_af_test;

constexpr size_t kSeconds = 7;
constexpr size_t kN = kSeconds * kRate;

// Speech playback in a room (RT60 250 ms) whose echo path changes at 8 s,
// in its tail alone or in its tail and a 2.5 ms longer delay; and the same
// playback over the first path with a near-end talker over 8-9.5 s.
constexpr size_t kRoomN = 18 * kRate, kChange = 8 * kRate, kTalkFrom = 8 * kRate, kTalkTo = 19 * kRate / 2;

struct RoomFiles {
  Signal x, tail, tail_delay, double_talk;
  RoomFiles() {
    x = qemo_af_test::speech(kRoomN, -24.0,
                             "The weather for tomorrow: cloudy in the morning with a chance of rain, turning "
                             "brighter later, with light winds from the west and temperatures near fifteen degrees.",
                             "en");
    Signal near = qemo_af_test::speech(kRoomN, -30.0, "Hey, can you turn that down a little?", "en-us+f3");
    if (x.empty() || near.empty()) return;
    const Signal first = echo_path(201, 40, 250.0, 3200, -6.0);
    tail = switched_echo(x, first, echo_path(202, 40, 250.0, 3200, -6.0), kChange);
    tail_delay = switched_echo(x, first, echo_path(202, 80, 250.0, 3200, -6.0), kChange);
    for (size_t i = 0; i < kRoomN; ++i) {
      if (i < kTalkFrom || i >= kTalkTo) near[i] = 0.0;
    }
    double_talk = add(convolve(x, first), near);
  }
};

struct Files {
  Signal noise, noise_echo, speech, speech_echo, near;
  RoomFiles room;
  Files() {
    const Signal h = echo_path(21, 40, 120.0, 1600, -6.0);
    noise = white_noise(kN, -24.0, 11);
    noise_echo = convolve(noise, h);
    speech = qemo_af_test::speech(kN, -26.0, "Playback from the board: a weather report with rain in the morning.", "en");
    speech_echo = speech.empty() ? Signal() : convolve(speech, h);
    near = qemo_af_test::speech(kN, -30.0, "The near end talker speaks while the loudspeaker plays.", "en-us+f3");
    for (size_t i = 0; i < near.size(); ++i) {
      if (i < 3 * kRate || i >= 9 * kRate / 2) near[i] = 0.0;
    }
  }
};

const Files& files() {
  static const Files f;
  return f;
}

// A canceller on blocks of its own length; one microphone, one reference.
class Canceller {
 public:
  virtual ~Canceller() = default;
  virtual size_t block() const = 0;
  virtual void process(const int16_t* mic, const int16_t* ref, int16_t* out) = 0;

  Signal run(const Signal& mic, const Signal& ref) {
    const size_t b = block();
    std::vector<int16_t> m(b), r(b), o(b);
    Signal y(mic.size(), 0.0);
    for (size_t at = 0; at + b <= mic.size(); at += b) {
      for (size_t i = 0; i < b; ++i) {
        m[i] = to_s16(mic[at + i]);
        r[i] = to_s16(ref[at + i]);
      }
      process(m.data(), r.data(), o.data());
      for (size_t i = 0; i < b; ++i) y[at + i] = o[i] / 32768.0;
    }
    return y;
  }
};

class EngineCanceller : public Canceller {
 public:
  explicit EngineCanceller(int16_t mode) : engine_(image(mode)) {}
  bool ok() { return engine_.ok(); }
  size_t block() const override { return kHop; }
  void process(const int16_t* mic, const int16_t* ref, int16_t* out) override {
    std::copy_n(mic, kHop, mic_);
    std::copy_n(ref, kHop, ref_);
    qemoug_status st;
    qemoug_process(&st, engine_.handle(), mic_, ref_, out_);
    std::copy_n(out_, kHop, out);  // output 0: the beam of the one microphone
  }

 private:
  static std::vector<int16_t> image(int16_t mode) {
    return image_with_af(one_mic_array(), mode);  // raw beam output: the canceller's effect alone
  }
  qemo_test::Engine engine_;
  int16_t mic_[kHop], ref_[kHop], out_[4 * kHop];
};

class SpeexCanceller : public Canceller {
 public:
  explicit SpeexCanceller(bool preprocess) {
    echo_ = speex_echo_state_init(128, 3200);
    int rate = kRate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    if (preprocess) {
      pre_ = speex_preprocess_state_init(128, kRate);
      speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    }
  }
  ~SpeexCanceller() override {
    if (pre_ != nullptr) speex_preprocess_state_destroy(pre_);
    speex_echo_state_destroy(echo_);
  }
  size_t block() const override { return 128; }
  void process(const int16_t* mic, const int16_t* ref, int16_t* out) override {
    speex_echo_cancellation(echo_, mic, ref, out);
    if (pre_ != nullptr) speex_preprocess_run(pre_, out);
  }

 private:
  SpeexEchoState* echo_ = nullptr;
  SpeexPreprocessState* pre_ = nullptr;
};

class WebRtcCanceller : public Canceller {
 public:
  WebRtcCanceller() : apm_(kRate, 1, false, false, AEC, NO_AGC, true) { apm_.set_system_delay(0); }
  size_t block() const override { return kRate / 100; }
  void process(const int16_t* mic, const int16_t* ref, int16_t* out) override {
    const size_t bytes = block() * sizeof(int16_t);
    apm_.process_reverse_stream(std::string(reinterpret_cast<const char*>(ref), bytes));
    const std::string y = apm_.process_stream(std::string(reinterpret_cast<const char*>(mic), bytes), false);
    std::copy_n(reinterpret_cast<const int16_t*>(y.data()), y.size() / 2, out);
  }

 private:
  AudioProcessingModule apm_;
};

double power(const Signal& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) e += x[i] * x[i];
  return e;
}

struct Quality {
  double steady = 0, speech = 0, frames_to_20 = -1, near_change = 0;
  double room_steady = 0, tail_3s = 0, tail_late = 0, delay_3s = 0, delay_late = 0, after_talk = 0;
};

// ERLE of y against y0 between two times in seconds.
double erle_between(const Signal& y0, const Signal& y, double from_s, double to_s) {
  const auto at = [](double t) { return static_cast<size_t>(t * kRate); };
  return db(power(y0, at(from_s), at(to_s)) / power(y, at(from_s), at(to_s)));
}

// The room scenes: steady before the change (4-8 s), 3-4 s and 6-10 s after
// it, and the second after the near-end talk.
void measure_room(Canceller& tail, Canceller& delay, Canceller& talk, Canceller* off_engine, Quality& q) {
  const RoomFiles& r = files().room;
  if (r.x.empty()) return;
  const double c = static_cast<double>(kChange) / kRate, t = static_cast<double>(kTalkTo) / kRate;
  auto off = [&](const Signal& mic) { return off_engine ? off_engine->run(mic, r.x) : mic; };
  const Signal y_tail = tail.run(r.tail, r.x), y0_tail = off(r.tail);
  q.room_steady = erle_between(y0_tail, y_tail, c - 4, c);
  q.tail_3s = erle_between(y0_tail, y_tail, c + 3, c + 4);
  q.tail_late = erle_between(y0_tail, y_tail, c + 6, c + 10);
  const Signal y_delay = delay.run(r.tail_delay, r.x), y0_delay = off(r.tail_delay);
  q.delay_3s = erle_between(y0_delay, y_delay, c + 3, c + 4);
  q.delay_late = erle_between(y0_delay, y_delay, c + 6, c + 10);
  q.after_talk = erle_between(off(r.double_talk), talk.run(r.double_talk, r.x), t, t + 1);
}

// `off` is what the microphone gives without cancelling (for the engine,
// its own run with the canceller switched off).
Quality measure(Canceller& on, Canceller* off_engine) {
  const Files& f = files();
  Quality q;
  const Signal y = on.run(f.noise_echo, f.noise);
  const Signal y0 = off_engine ? off_engine->run(f.noise_echo, f.noise) : f.noise_echo;
  q.steady = db(power(y0, kN - 2 * kRate, kN) / power(y, kN - 2 * kRate, kN));
  const size_t w = kRate / 5;
  size_t last_bad = 0;
  for (size_t at = 0; at + w <= kN; at += w / 2) {
    if (db(power(y0, at, at + w) / power(y, at, at + w)) < 20.0) last_bad = at + w;
  }
  q.frames_to_20 = last_bad + w > kN ? -1.0 : static_cast<double>(last_bad / kHop);
  if (!f.speech.empty()) {
    const Signal s = on.run(f.speech_echo, f.speech);
    const Signal s0 = off_engine ? off_engine->run(f.speech_echo, f.speech) : f.speech_echo;
    q.speech = db(power(s0, kN - 3 * kRate, kN) / power(s, kN - 3 * kRate, kN));
  }
  return q;
}

double near_end_change(Canceller& dt, Canceller& near_only) {
  const Files& f = files();
  if (f.near.empty()) return 0.0;
  const Signal d = dt.run(add(f.noise_echo, f.near), f.noise);
  const Signal n = near_only.run(f.near, Signal(kN, 0.0));
  double cross = 0.0, p = 0.0;
  for (size_t i = 3 * kRate + kRate / 10; i < 9 * kRate / 2; ++i) {
    cross += d[i] * n[i];
    p += n[i] * n[i];
  }
  return 20.0 * std::log10(std::abs(cross) / p);
}

void UseTestCard() {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
}

std::unique_ptr<Canceller> make(int kind) {
  switch (kind) {
    case 0: return std::make_unique<EngineCanceller>(0);
    case 1: return std::make_unique<SpeexCanceller>(false);
    case 2: return std::make_unique<SpeexCanceller>(true);
    default: return std::make_unique<WebRtcCanceller>();
  }
}

const char* name(int kind) {
  switch (kind) {
    case 0: return "engine (one microphone, shipped block 25)";
    case 1: return "speex_echo_cancellation(128, 3200)";
    case 2: return "speex echo + speex_preprocess";
    default: return "WebRTC 0.3 AEC via AudioProcessingModule (incl. its NLP)";
  }
}

void BM_EchoCancellerTable(benchmark::State& state) {
  UseTestCard();
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  const int kind = static_cast<int>(state.range(0));
  Quality q;
  {
    auto on = make(kind);
    std::unique_ptr<Canceller> off = kind == 0 ? std::make_unique<EngineCanceller>(2) : nullptr;
    q = measure(*on, off.get());
    auto dt = make(kind), near_only = make(kind);
    q.near_change = near_end_change(*dt, *near_only);
    auto tail = make(kind), delay = make(kind), talk = make(kind);
    measure_room(*tail, *delay, *talk, off.get(), q);
  }
  auto timed = make(kind);
  const Files& f = files();
  const size_t b = timed->block();
  std::vector<int16_t> m(kN), r(kN), o(b);
  for (size_t i = 0; i < kN; ++i) {
    m[i] = to_s16(f.noise_echo[i]);
    r[i] = to_s16(f.noise[i]);
  }
  size_t at = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    timed->process(m.data() + at, r.data() + at, o.data());
    at = at + 2 * b <= kN ? at + b : 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double per_block = seconds / static_cast<double>(state.iterations());
  state.SetLabel(name(kind));
  state.counters["steady_erle_db"] = q.steady;
  state.counters["speech_erle_db"] = q.speech;
  state.counters["frames_to_20db"] = q.frames_to_20;
  state.counters["near_end_change_db"] = q.near_change;
  state.counters["room_steady_erle_db"] = q.room_steady;
  state.counters["tail_change_3s_erle_db"] = q.tail_3s;
  state.counters["tail_change_6_10s_erle_db"] = q.tail_late;
  state.counters["delay_change_3s_erle_db"] = q.delay_3s;
  state.counters["delay_change_6_10s_erle_db"] = q.delay_late;
  state.counters["after_double_talk_erle_db"] = q.after_talk;
  state.counters["us_per_8ms_per_mic"] = per_block * (0.008 * kRate / static_cast<double>(b)) * 1e6;
}
BENCHMARK(BM_EchoCancellerTable)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

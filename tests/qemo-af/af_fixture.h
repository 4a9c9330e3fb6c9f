// Echo scenes for the canceller: a loudspeaker signal heard by every
// microphone through its own known, decaying echo path, an optional
// near-end talker, and an engine run that measures each microphone's
// spectrum after the echo step (true scale, the cancelled band only).
#ifndef CANTORIX_TESTS_QEMO_AF_AF_FIXTURE_H
#define CANTORIX_TESTS_QEMO_AF_AF_FIXTURE_H

#include <cantorix/qemoug.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>
#include <random>
#include <vector>

#include "af_state.h"
#include "array_description.h"
#include "engine_fixture.h"
#include "image_builder.h"
#include "synanal.h"

namespace qemo_af_test {

using Signal = std::vector<double>;  // full scale = 1.0

constexpr int kRate = 16000;
constexpr int kHop = 128;

inline Signal white_noise(size_t n, double dbfs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, std::pow(10.0, dbfs / 20.0));
  Signal x(n);
  for (double& v : x) v = g(rng);
  return x;
}

// A room-like echo path: a bulk delay, then taps of random sign under an
// exponential envelope falling 60 dB in rt60_ms, scaled to the given gain
// (sum of squares).
inline Signal echo_path(uint32_t seed, int delay_samples, double rt60_ms, int length, double gain_db) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  Signal h(static_cast<size_t>(delay_samples + length), 0.0);
  double energy = 0.0;
  for (int n = 0; n < length; ++n) {
    const double env = std::pow(10.0, -3.0 * n / (rt60_ms * kRate / 1000.0));
    h[delay_samples + n] = g(rng) * env;
    energy += h[delay_samples + n] * h[delay_samples + n];
  }
  const double scale = std::pow(10.0, gain_db / 20.0) / std::sqrt(energy);
  for (double& v : h) v *= scale;
  return h;
}

// espeak-ng speech at 16 kHz, undithered (sox dithers at random otherwise,
// and every run would measure other samples), scaled to an RMS of `dbfs`
// over its voiced part and repeated or cut to n samples; empty when
// espeak-ng or sox fail.
inline Signal speech(size_t n, double dbfs, const std::string& text, const std::string& voice) {
  const std::string base = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                           "/qemo-af-speech-" + std::to_string(::getpid()) + "-" + voice;
  const std::string cmd = "espeak-ng -v " + voice + " -s 150 -w " + base + ".wav '" + text + "' && sox -D " + base +
                          ".wav -r 16000 -c 1 -b 16 -e signed-integer -t raw " + base + ".raw && rm -f " + base +
                          ".wav";
  if (std::system(cmd.c_str()) != 0) return {};
  std::FILE* f = std::fopen((base + ".raw").c_str(), "rb");
  if (f == nullptr) return {};
  std::vector<int16_t> raw;
  int16_t v;
  while (std::fread(&v, sizeof v, 1, f) == 1) raw.push_back(v);
  std::fclose(f);
  std::remove((base + ".raw").c_str());
  if (raw.empty()) return {};
  double energy = 0.0;
  size_t voiced = 0;
  for (int16_t s : raw) {
    if (std::abs(s) > 300) {
      energy += double(s) * s;
      ++voiced;
    }
  }
  const double scale = std::pow(10.0, dbfs / 20.0) / std::sqrt(energy / (voiced ? voiced : 1)) * 32768.0;
  Signal x(n);
  for (size_t i = 0; i < n; ++i) x[i] = raw[i % raw.size()] * scale / 32768.0;
  return x;
}

// y = x * h; samples before `from` are left 0 (not needed by the caller).
inline Signal convolve(const Signal& x, const Signal& h, size_t from = 0) {
  Signal y(x.size(), 0.0);
  for (size_t n = from; n < x.size(); ++n) {
    double s = 0.0;
    const size_t taps = h.size() < n + 1 ? h.size() : n + 1;
    for (size_t k = 0; k < taps; ++k) s += h[k] * x[n - k];
    y[n] = s;
  }
  return y;
}

// The echo of x through h1 until sample `change`, through h2 from there on.
inline Signal switched_echo(const Signal& x, const Signal& h1, const Signal& h2, size_t change) {
  Signal y = convolve(x, h2, change);
  const Signal before = convolve(Signal(x.begin(), x.begin() + change), h1);
  std::copy(before.begin(), before.end(), y.begin());
  return y;
}

inline Signal add(const Signal& a, const Signal& b) {
  Signal y(a);
  for (size_t n = 0; n < y.size() && n < b.size(); ++n) y[n] += b[n];
  return y;
}

inline int16_t to_s16(double v) {
  const double s = std::lround(v * 32768.0);
  return static_cast<int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
}

// A one-microphone array: the linear 4-microphone description cut to its
// first microphone (one beam, the shipped echo canceller block), in raw beam mode so
// that its output 0 is the microphone after the echo step and synthesis,
// with no output stage adapting to the level.
inline qemo_images::ArrayDescription one_mic_array() {
  qemo_images::ArrayDescription a = qemo_images::shipped_arrays()[2];
  a.mics.resize(1);
  a.tuning.unprocessed_beam_pairs = true;
  return a;
}

inline const qemo_images::ArrayDescription& six_mic_array() { return qemo_images::shipped_arrays()[0]; }

// Per frame and microphone: the spectrum after the echo step at true scale.
struct Capture {
  std::vector<std::vector<double>> energy;                             // [mic][frame]
  std::vector<std::vector<std::complex<double>>> mic0;                 // [frame][bin]
  std::vector<std::vector<std::complex<double>>> ref0;                 // [frame][bin]
  Signal out0;                                                         // output channel 0
  double output_between(size_t from_frame, size_t to_frame) const {
    double e = 0.0;
    for (size_t i = from_frame * kHop; i < to_frame * kHop && i < out0.size(); ++i) e += out0[i] * out0[i];
    return e;
  }
  double energy_between(int mic, size_t from_frame, size_t to_frame) const {
    double e = 0.0;
    for (size_t f = from_frame; f < to_frame && f < energy[mic].size(); ++f) e += energy[mic][f];
    return e;
  }
};

// Runs the engine over planar microphone and reference signals (equal
// lengths), whole frames only.
inline Capture run_engine(const std::vector<int16_t>& image, const std::vector<Signal>& mics,
                          const std::vector<Signal>& refs, bool keep_mic0 = false) {
  qemo_test::Engine e(image);
  Capture c;
  if (!e.ok()) return c;
  qemoug_context* ctx = e.ctx();
  const int m = ctx->mics, r = ctx->references;
  const size_t frames = mics[0].size() / kHop;
  std::vector<int16_t> mic(static_cast<size_t>(m) * kHop), ref(static_cast<size_t>(r) * kHop),
      out(static_cast<size_t>(ctx->outputs) * kHop);
  c.energy.assign(m, {});
  const int16_t first = 1, last = static_cast<int16_t>(qemo::af_bins(ctx, 7750) - 2);
  for (size_t f = 0; f < frames; ++f) {
    for (int i = 0; i < m; ++i) {
      for (int n = 0; n < kHop; ++n) mic[i * kHop + n] = to_s16(mics[i][f * kHop + n]);
    }
    for (int j = 0; j < r; ++j) {
      for (int n = 0; n < kHop; ++n) ref[j * kHop + n] = j < static_cast<int>(refs.size()) ? to_s16(refs[j][f * kHop + n]) : 0;
    }
    qemoug_status st;
    qemoug_process(&st, e.handle(), mic.data(), ref.data(), out.data());
    for (int n = 0; n < kHop; ++n) c.out0.push_back(out[n] / 32768.0);
    if (keep_mic0) {
      const qemo::AnalysisRecord& rec = ctx->ref_group[0];
      const double scale = std::ldexp(1.0, -rec.exponent);
      std::vector<std::complex<double>> bins;
      for (int k = first; k <= last; ++k) bins.emplace_back(rec.spectrum[2 * k] * scale, rec.spectrum[2 * k + 1] * scale);
      c.ref0.push_back(std::move(bins));
    }
    for (int i = 0; i < m; ++i) {
      const qemo::AnalysisRecord& rec = ctx->mic_group[i];
      const double scale = std::ldexp(1.0, -rec.exponent);
      double en = 0.0;
      std::vector<std::complex<double>> bins;
      for (int k = first; k <= last; ++k) {
        const std::complex<double> v(rec.spectrum[2 * k] * scale, rec.spectrum[2 * k + 1] * scale);
        en += std::norm(v);
        if (keep_mic0 && i == 0) bins.push_back(v);
      }
      c.energy[i].push_back(en);
      if (keep_mic0 && i == 0) c.mic0.push_back(std::move(bins));
    }
  }
  return c;
}

inline std::vector<int16_t> image_with_af(qemo_images::ArrayDescription a, int16_t mode) {
  a.tuning.af.mode = mode;
  return qemo_images::build_image(a);
}

inline double db(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace qemo_af_test

#endif  // CANTORIX_TESTS_QEMO_AF_AF_FIXTURE_H

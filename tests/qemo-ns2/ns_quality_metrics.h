// Quality of a noise suppressor on speech in noise, G.160 Appendix II style:
// the processed signal against the same path unprocessed, frames of 8 ms
// classed by the clean talker track. Shared by the quality test and the
// comparison with SpeexDSP and WebRTC.
#ifndef CANTORIX_TESTS_QEMO_NS2_NS_QUALITY_METRICS_H
#define CANTORIX_TESTS_QEMO_NS2_NS_QUALITY_METRICS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ns_quality {

constexpr int kFrame = 128;  // 8 ms at 16 kHz

struct Metrics {
  double nr = 0;         // noise reduction in pauses, dB
  double snri = 0;       // SNR improvement, dB
  double slc = 0;        // speech-level change, dB (negative: speech attenuated)
  double vad = 0;        // share of speech frames with voice activity at or above the gate
  double vadn = 0;       // share of noise-only frames with any voice activity
  double agreement = 0;  // share of classed frames whose activity matches their class
};

inline std::vector<int16_t> read_s16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
  }
  return s;
}

inline double energy(const std::vector<int16_t>& x, size_t at, size_t n) {
  double e = 0;
  for (size_t i = at; i < at + n && i < x.size(); ++i) e += double(x[i]) * x[i];
  return e / static_cast<double>(n);
}

// Lag (samples, 0..max) of y against x: the largest cross-correlation.
inline int lag_of(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int max) {
  int best = 0;
  double best_c = -1e300;
  for (int l = 0; l <= max; ++l) {
    double c = 0;
    for (size_t i = 0; i + l < y.size() && i < 32000; ++i) c += double(x[i]) * y[i + l];
    if (c > best_c) {
      best_c = c;
      best = l;
    }
  }
  return best;
}

// processed[n + latency + delay] and unprocessed[n + latency] belong to
// clean[n]. vad_level holds one value per 8 ms frame of the clean timeline
// (empty: no voice figures). Frames before `start` are start-up.
inline Metrics measure(const std::vector<int16_t>& processed, const std::vector<int16_t>& unprocessed,
                       const std::vector<int16_t>& clean, int latency, int delay,
                       const std::vector<int>& vad_level, int vad_gate, size_t start = 40) {
  const size_t frames = clean.size() / kFrame;
  std::vector<double> ce(frames);
  double peak = 0;
  for (size_t f = 0; f < frames; ++f) peak = std::max(peak, ce[f] = energy(clean, f * kFrame, kFrame));
  auto speech = [&](size_t f) { return ce[f] > peak * 0.03; };  // within 15 dB of the loudest frame
  auto pause = [&](size_t f, size_t before) {
    for (size_t g = f - before; g <= f + 1; ++g) {
      if (ce[g] != 0) return false;
    }
    return true;
  };
  double sp_p = 0, sp_u = 0, pa_p = 0, pa_u = 0;
  int n_sp = 0, n_pa = 0;
  for (size_t f = std::max<size_t>(start, 1); f + 4 < frames; ++f) {
    const size_t at = f * kFrame + latency;
    if (at + delay + kFrame > processed.size() || at + kFrame > unprocessed.size()) break;
    const double ep = energy(processed, at + delay, kFrame), eu = energy(unprocessed, at, kFrame);
    if (speech(f)) {
      sp_p += ep;
      sp_u += eu;
      ++n_sp;
    } else if (pause(f, 1)) {
      pa_p += ep;
      pa_u += eu;
      ++n_pa;
    }
  }
  Metrics m;
  if (n_sp == 0 || n_pa == 0) return m;
  const double ps_p = sp_p / n_sp, ps_u = sp_u / n_sp, pn_p = pa_p / n_pa, pn_u = pa_u / n_pa;
  m.nr = 10 * std::log10(pn_u / pn_p);
  m.slc = 10 * std::log10(ps_p / ps_u);
  m.snri = 10 * std::log10(std::max(ps_p - pn_p, 1e-3) / pn_p) - 10 * std::log10(std::max(ps_u - pn_u, 1e-3) / pn_u);
  int vad_sp = 0, vad_n = 0, n_vsp = 0, n_vn = 0;
  for (size_t f = std::max<size_t>(start, 3); f + 2 < frames && f < vad_level.size(); ++f) {
    if (speech(f)) {
      vad_sp += vad_level[f] >= vad_gate;
      ++n_vsp;
    } else if (pause(f, 3)) {
      vad_n += vad_level[f] > 0;
      ++n_vn;
    }
  }
  m.vad = double(vad_sp) / std::max(1, n_vsp);
  m.vadn = double(vad_n) / std::max(1, n_vn);
  m.agreement = double(vad_sp + n_vn - vad_n) / std::max(1, n_vsp + n_vn);
  return m;
}

}  // namespace ns_quality

#endif  // CANTORIX_TESTS_QEMO_NS2_NS_QUALITY_METRICS_H

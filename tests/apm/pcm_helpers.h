#ifndef CANTORIX_TESTS_APM_PCM_HELPERS_H
#define CANTORIX_TESTS_APM_PCM_HELPERS_H

// Small PCM helpers of the audio processing tests: blocks as byte strings,
// layouts, WAV files through libsndfile.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace apm_test {

inline std::string Bytes(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
}

inline std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// planar[c * frames + f] -> interleaved[f * channels + c]
inline std::vector<int16_t> Interleave(const std::vector<int16_t>& planar, int channels) {
  const size_t frames = planar.size() / channels;
  std::vector<int16_t> out(planar.size());
  for (int c = 0; c < channels; ++c)
    for (size_t f = 0; f < frames; ++f) out[f * channels + c] = planar[c * frames + f];
  return out;
}

// White noise, a different stream per channel, planar.
inline std::vector<int16_t> Noise(size_t frames, int channels, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> out(frames * channels);
  for (int16_t& s : out) s = static_cast<int16_t>(d(rng));
  return out;
}

// A sine of amplitude and frequency, one channel.
inline std::vector<int16_t> Sine(size_t frames, int rate_hz, double freq_hz, double amplitude) {
  std::vector<int16_t> out(frames);
  for (size_t f = 0; f < frames; ++f)
    out[f] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * freq_hz * f / rate_hz)));
  return out;
}

// A mono 16-bit WAV file's samples; empty when it cannot be read.
inline std::vector<int16_t> ReadMonoWav(const std::string& path, int* rate_hz) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file || info.channels != 1) {
    if (file) sf_close(file);
    return {};
  }
  std::vector<int16_t> out(static_cast<size_t>(info.frames));
  out.resize(static_cast<size_t>(sf_read_short(file, out.data(), info.frames)));
  sf_close(file);
  *rate_hz = info.samplerate;
  return out;
}

}  // namespace apm_test

#endif  // CANTORIX_TESTS_APM_PCM_HELPERS_H

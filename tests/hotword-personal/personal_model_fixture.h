// Test helpers that build personal model directories on disk: WAV files of
// any layout, the 21-key configuration, temporary folders, test signals.
#ifndef CANTORIX_TESTS_HOTWORD_PERSONAL_FIXTURE_H
#define CANTORIX_TESTS_HOTWORD_PERSONAL_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace personal_fixture {

namespace fs = std::filesystem;

// A fresh folder under the build tree, removed by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::string pattern = std::string(CANTORIX_BINARY_DIR) + "/tmp-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
}

struct WavLayout {
  std::uint16_t channels = 1;
  std::uint32_t rate_hz = 16000;
  std::uint16_t bits = 16;
  bool is_float = false;
};

// Writes a plain PCM (or IEEE float) WAV file. Integer samples are given as
// 16-bit values and widened for 24/32-bit layouts.
inline void WriteWav(const fs::path& path, const std::vector<std::int16_t>& samples,
                     WavLayout layout = {}) {
  std::string data;
  for (std::int16_t s : samples) {
    for (int c = 0; c < layout.channels; ++c) {
      if (layout.is_float) {
        float f = s / 32768.0f;
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutLe(data, bits, 4);
      } else if (layout.bits == 16) {
        PutLe(data, static_cast<std::uint16_t>(s), 2);
      } else {
        const std::int64_t wide = static_cast<std::int64_t>(s) << (layout.bits - 16);
        PutLe(data, static_cast<std::uint64_t>(wide), layout.bits / 8);
      }
    }
  }
  const std::uint16_t block = static_cast<std::uint16_t>(layout.channels * layout.bits / 8);
  std::string out = "RIFF";
  PutLe(out, 36 + data.size(), 4);
  out += "WAVEfmt ";
  PutLe(out, 16, 4);
  PutLe(out, layout.is_float ? 3 : 1, 2);
  PutLe(out, layout.channels, 2);
  PutLe(out, layout.rate_hz, 4);
  PutLe(out, static_cast<std::uint64_t>(layout.rate_hz) * block, 4);
  PutLe(out, block, 2);
  PutLe(out, layout.bits, 2);
  out += "data";
  PutLe(out, data.size(), 4);
  out += data;
  std::ofstream(path, std::ios::binary) << out;
}

// Samples of the data chunk of a mono 16-bit WAV file (empty on any problem).
inline std::vector<std::int16_t> ReadWav16(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) {
      std::vector<std::int16_t> out(std::min<std::size_t>(size, bytes.size() - pos - 8) / 2);
      std::memcpy(out.data(), bytes.data() + pos + 8, out.size() * 2);
      return out;
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}

// A voiced-speech-like test signal: a harmonic tone whose pitch and formant
// glide with `variant`, with a little noise. Different variants give clearly
// different MFCC rows; equal variants equal samples.
inline std::vector<std::int16_t> Utterance(int variant, std::size_t samples, unsigned seed = 1) {
  std::mt19937 rng(seed + 1000u * static_cast<unsigned>(variant));
  std::normal_distribution<double> noise(0.0, 80.0);
  std::vector<std::int16_t> out(samples);
  const double pi = 3.14159265358979323846;
  double phase = 0.0;
  for (std::size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / samples;
    const double f0 = 110.0 + 40.0 * variant + 60.0 * std::sin(pi * t * (1 + variant));
    phase += 2.0 * pi * f0 / 16000.0;
    double v = 0.0;
    for (int h = 1; h <= 12; ++h) {
      const double formant = 500.0 + 900.0 * std::fabs(std::sin(pi * (t + 0.3 * variant)));
      const double gain = 1.0 / (1.0 + std::pow((h * f0 - formant) / 300.0, 2.0));
      v += gain * std::sin(h * phase);
    }
    out[n] = static_cast<std::int16_t>(std::lround(std::clamp(3000.0 * v + noise(rng), -32768.0, 32767.0)));
  }
  return out;
}

// The 21 personal keys with values that suit 16 kHz speech; tests change
// single entries. Values are JSON texts, so a test can write any JSON there.
struct PersonalConfig {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"kind", "\"personal\""},
      {"hotword_key", "\"hey_test\""},
      {"sample_rate", "16000"},
      {"frame_length_ms", "25.0"},
      {"frame_shift_ms", "10.0"},
      {"num_mfcc", "13"},
      {"num_mel_bins", "23"},
      {"mel_low_freq", "20.0"},
      {"cepstral_lifter", "22.0"},
      {"dither", "0.0"},
      {"window_type", "\"povey\""},
      {"use_energy", "false"},
      {"energy_floor", "0.0"},
      {"raw_energy", "true"},
      {"preemphasis_coefficient", "0.97"},
      {"shift", "5"},
      {"window_size", "100"},
      {"dtw_ref", "0.22"},
      {"from_mfcc", "1"},
      {"to_mfcc", "13"},
      {"band_radius", "10"},
  };

  PersonalConfig& Set(const std::string& key, const std::string& json) {
    for (auto& e : entries) {
      if (e.first == key) {
        e.second = json;
        return *this;
      }
    }
    entries.emplace_back(key, json);
    return *this;
  }
  PersonalConfig& Remove(const std::string& key) {
    std::erase_if(entries, [&](const auto& e) { return e.first == key; });
    return *this;
  }
  std::string ObjectJson() const {
    std::string out = "{";
    for (std::size_t k = 0; k < entries.size(); ++k) {
      out += (k ? ", \"" : "\"") + entries[k].first + "\": " + entries[k].second;
    }
    return out + "}";
  }
  std::string ArrayJson() const {
    std::string out = "[";
    for (std::size_t k = 0; k < entries.size(); ++k) out += (k ? ", " : "") + entries[k].second;
    return out + "]";
  }
};

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A personal model directory: the configuration and one recording per
// given utterance, named ref-<n>.wav.
inline void MakePersonalModel(const fs::path& dir, const PersonalConfig& config,
                              const std::vector<std::vector<std::int16_t>>& recordings) {
  fs::create_directories(dir);
  WriteText(dir / "config.json", config.ObjectJson());
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    WriteWav(dir / ("ref-" + std::to_string(k + 1) + ".wav"), recordings[k]);
  }
}

}  // namespace personal_fixture

#endif  // CANTORIX_TESTS_HOTWORD_PERSONAL_FIXTURE_H

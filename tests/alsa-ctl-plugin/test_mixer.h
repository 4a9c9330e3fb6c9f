#ifndef CANTORIX_TESTS_ALSA_CTL_PLUGIN_TEST_MIXER_H
#define CANTORIX_TESTS_ALSA_CTL_PLUGIN_TEST_MIXER_H

// The state file of the test sound card (see cantorix_test_ctl.c), for tests:
// write the controls a card should have before ALSA opens it, read back what
// the code under test wrote. A TestMixer owns a fresh temporary directory and
// points CANTORIX_TEST_MIXER_STATE at its state file; ALSA_CONFIG_PATH must
// name the test configuration (set per test in CTest).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace cantorix_test {

struct MixerControl {
  std::string name;  // control name, e.g. "ADC1 PGA gain Capture Volume"
  long min = 0;
  long max = 31;
  long value = 0;
  bool inactive = false;
  bool no_values = false;  // a broken driver's control: a capture volume of zero channels
};

// The capture gain controls of the board: four microphone PGAs that carry
// the analog gain, two ADC7/ADC8 PGAs (loopback channels) that must be left
// alone, one inactive PGA, a PGA with a playback volume only, and an
// unrelated boost control.
inline std::vector<MixerControl> BoardControls(long pga_gain, long loopback_gain = 5) {
  return {
      {"ADC1 PGA gain Capture Volume", 0, 31, pga_gain, false},
      {"ADC2 PGA gain Capture Volume", 0, 31, pga_gain, false},
      {"ADC3 PGA gain Capture Volume", 0, 31, pga_gain, false},
      {"ADC4 PGA gain Capture Volume", 0, 31, pga_gain, false},
      {"ADC5 PGA gain Capture Volume", 0, 31, 3, true},
      {"ADC7 PGA gain Capture Volume", 0, 31, loopback_gain, false},
      {"ADC8 PGA gain Capture Volume", 0, 31, loopback_gain, false},
      {"Speaker PGA gain Playback Volume", 0, 31, 9, false},
      {"Mic Boost Capture Volume", 0, 3, 1, false},
  };
}

class TestMixer {
 public:
  explicit TestMixer(std::vector<MixerControl> controls, std::vector<std::string> failures = {})
      : controls_(std::move(controls)), failures_(std::move(failures)) {
    char dir_template[] = "/tmp/cantorix-mixer-XXXXXX";
    if (!mkdtemp(dir_template)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    path_ = dir_ + "/state";
    Save();
    setenv("CANTORIX_TEST_MIXER_STATE", path_.c_str(), 1);
  }
  ~TestMixer() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  TestMixer(const TestMixer&) = delete;
  TestMixer& operator=(const TestMixer&) = delete;

  const std::string& path() const { return path_; }

  // The value of a control as the state file holds it now; -1 when absent.
  long Value(const std::string& name) const {
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string word, flags, rest;
      long min, max, value;
      if (!(fields >> word) || word != "control") continue;
      if (!(fields >> min >> max >> value >> flags)) continue;
      std::getline(fields >> std::ws, rest);
      if (rest == name) return value;
    }
    return -1;
  }

  // Replaces the failures the card injects: "open" (the card cannot be
  // opened), "load" or "read" (loading the mixer fails), "write" (writing a
  // new value fails).
  void SetFailures(std::vector<std::string> failures) {
    LoadValues();
    failures_ = std::move(failures);
    Save();
  }

  void SetValue(const std::string& name, long value) {
    LoadValues();
    for (MixerControl& c : controls_)
      if (c.name == name) c.value = value;
    Save();
  }

 private:
  void LoadValues() {
    for (MixerControl& c : controls_) c.value = Value(c.name);
  }
  void Save() const {
    std::ofstream out(path_, std::ios::trunc);
    out << "# cantorix test card state\n";
    for (const MixerControl& c : controls_)
      out << "control " << c.min << ' ' << c.max << ' ' << c.value << ' ' << Flags(c) << ' ' << c.name << '\n';
    for (const std::string& f : failures_) out << "fail " << f << '\n';
  }

  static std::string Flags(const MixerControl& c) {
    if (c.inactive && c.no_values) return "inactive,novalues";
    if (c.inactive) return "inactive";
    return c.no_values ? "novalues" : "-";
  }

  std::vector<MixerControl> controls_;
  std::vector<std::string> failures_;
  std::string dir_;
  std::string path_;
};

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_ALSA_CTL_PLUGIN_TEST_MIXER_H

// The test sound card itself: ALSA's simple mixer and the system's amixer see
// the controls of the state file, writes land in it, failures are injected.
#include "test_mixer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "support/command_output.h"

namespace {

using cantorix_test::CommandOutput;
using cantorix_test::BoardControls;
using cantorix_test::TestMixer;

// Lets a unique_ptr close the mixer on every return path, including after a later setup step
// fails.
struct MixerCloser {
  void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using MixerPtr = std::unique_ptr<snd_mixer_t, MixerCloser>;

// Opens the simple mixer of hw:00 step by step; the first failing step's
// error is returned through *err.
MixerPtr OpenMixer(int* err, const char** failed_step) {
  snd_mixer_t* raw = nullptr;
  *failed_step = "open";
  if ((*err = snd_mixer_open(&raw, 0)) < 0) return nullptr;
  // The mixer is wrapped right after it opens, so a failure at attach, register or load still
  // closes it.
  MixerPtr mixer(raw);
  *failed_step = "attach";
  if ((*err = snd_mixer_attach(raw, "hw:00")) < 0) return nullptr;
  *failed_step = "register";
  if ((*err = snd_mixer_selem_register(raw, nullptr, nullptr)) < 0) return nullptr;
  *failed_step = "load";
  if ((*err = snd_mixer_load(raw)) < 0) return nullptr;
  *failed_step = "";
  return mixer;
}

// Finds a simple element by name alone, ignoring its index; returns null when no element has that
// name.
snd_mixer_elem_t* FindSimple(snd_mixer_t* mixer, const char* name) {
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e))
    if (std::string(snd_mixer_selem_get_name(e)) == name) return e;
  return nullptr;
}

TEST(AlsaCtlPlugin, SimpleMixerSeesTheStateFile) {
  TestMixer card(BoardControls(20, 5));
  int err;
  const char* step;
  MixerPtr mixer = OpenMixer(&err, &step);
  ASSERT_TRUE(mixer) << step << ": " << snd_strerror(err);

  // For each control, the expected active flag and whether it has a capture volume. The value is
  // checked only when capture_volume is true, so the -1 for the speaker control is never compared.
  struct Expect {
    const char* name;
    long value;
    bool active;
    bool capture_volume;
  } expected[] = {
      {"ADC1 PGA gain", 20, true, true},   {"ADC2 PGA gain", 20, true, true},  {"ADC3 PGA gain", 20, true, true},
      {"ADC4 PGA gain", 20, true, true},   {"ADC5 PGA gain", 3, false, true},  {"ADC7 PGA gain", 5, true, true},
      {"ADC8 PGA gain", 5, true, true},    {"Speaker PGA gain", -1, true, false}, {"Mic Boost", 1, true, true},
  };
  for (const Expect& e : expected) {
    snd_mixer_elem_t* elem = FindSimple(mixer.get(), e.name);
    ASSERT_NE(elem, nullptr) << e.name;
    EXPECT_EQ(snd_mixer_selem_is_active(elem) != 0, e.active) << e.name;
    EXPECT_EQ(snd_mixer_selem_has_capture_volume(elem) != 0, e.capture_volume) << e.name;
    if (!e.capture_volume) continue;
    // The sentinel -100 shows up in the failure message if the getter never writes the value.
    long value = -100;
    EXPECT_EQ(snd_mixer_selem_get_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value), 0) << e.name;
    EXPECT_EQ(value, e.value) << e.name;
  }
  // Checks the range of one control only: 0 to 31.
  long min = -1, max = -1;
  ASSERT_EQ(snd_mixer_selem_get_capture_volume_range(FindSimple(mixer.get(), "ADC1 PGA gain"), &min, &max), 0);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 31);
}

TEST(AlsaCtlPlugin, WritesLandInTheStateFileAndAmixerAgrees) {
  TestMixer card(BoardControls(20, 5));
  int err;
  const char* step;
  MixerPtr mixer = OpenMixer(&err, &step);
  ASSERT_TRUE(mixer) << step << ": " << snd_strerror(err);
  // A write through the simple mixer reaches the plugin's write callback, which rewrites the state
  // file.
  ASSERT_EQ(snd_mixer_selem_set_capture_volume(FindSimple(mixer.get(), "ADC3 PGA gain"), SND_MIXER_SCHN_FRONT_LEFT, 27), 0);
  EXPECT_EQ(card.Value("ADC3 PGA gain Capture Volume"), 27);
  // Only the written control changes; its neighbours keep 20.
  EXPECT_EQ(card.Value("ADC1 PGA gain Capture Volume"), 20);

  // The system's mixer tool reads the same card through the same configuration.
  const std::string shown = CommandOutput("amixer -D hw:00 sget 'ADC3 PGA gain' 2>&1");
  // 27 of the range 0..31 is 27 / 31, about 87%, which amixer shows as a percentage.
  EXPECT_NE(shown.find("Capture 27 [87%]"), std::string::npos) << shown;
  // ... and its writes reach the state file and the next mixer that loads.
  CommandOutput("amixer -q -D hw:00 sset 'ADC7 PGA gain' 11 2>&1");
  EXPECT_EQ(card.Value("ADC7 PGA gain Capture Volume"), 11);
  // A fresh mixer loads the state again, so it sees the value amixer wrote rather than a cached
  // one.
  MixerPtr again = OpenMixer(&err, &step);
  ASSERT_TRUE(again) << step << ": " << snd_strerror(err);
  long value = -1;
  snd_mixer_selem_get_capture_volume(FindSimple(again.get(), "ADC7 PGA gain"), SND_MIXER_SCHN_FRONT_LEFT, &value);
  EXPECT_EQ(value, 11);
  const std::string all = CommandOutput("amixer -D hw:00 scontrols 2>&1");
  EXPECT_NE(all.find("Simple mixer control 'ADC8 PGA gain',0"), std::string::npos) << all;
}

TEST(AlsaCtlPlugin, InjectedFailures) {
  struct Case {
    const char* failure;
    const char* failed_step;  // where opening the mixer stops; "" = it opens
  } cases[] = {{"open", "attach"}, {"load", "load"}, {"read", "load"}, {"write", ""}};
  for (const Case& c : cases) {
    TestMixer card(BoardControls(20), {c.failure});
    int err;
    const char* step;
    MixerPtr mixer = OpenMixer(&err, &step);
    EXPECT_STREQ(step, c.failed_step) << c.failure;
    if (!mixer) {
      // A failed step must also have left a negative error code in err.
      EXPECT_LT(err, 0) << c.failure;
      continue;
    }
    // Writing a new value fails and leaves the file alone.
    EXPECT_LT(snd_mixer_selem_set_capture_volume(FindSimple(mixer.get(), "ADC1 PGA gain"), SND_MIXER_SCHN_FRONT_LEFT, 30), 0);
    EXPECT_EQ(card.Value("ADC1 PGA gain Capture Volume"), 20);
  }
}

TEST(AlsaCtlPlugin, MissingStateFileMeansNoCard) {
  // The state path now names a file that cannot exist, so the card cannot be opened and attach is
  // the step that fails.
  setenv("CANTORIX_TEST_MIXER_STATE", "/nonexistent/cantorix/state", 1);
  int err;
  const char* step;
  EXPECT_FALSE(OpenMixer(&err, &step));
  EXPECT_STREQ(step, "attach");
}

}  // namespace

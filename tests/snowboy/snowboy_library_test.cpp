// Our Snowboy library through its C++ interface, as the keyword nodes call
// it: refused files and sensitivities, the energy decision with its
// hangover, scripted results, two models with their own index, and the
// enrolled wake-word model on the speech corpus.
#include <gtest/gtest.h>

#include <snowboy/snowboy_api.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;
using personal_fixture::TempDir;
using personal_fixture::Utterance;
using personal_fixture::WriteText;

// Every test builds its detector here, so the constructor, SetSensitivity and ApplyFrontend(false)
// always run in that order; callers that capture stderr wrap this whole call, so a refusal printed
// at any of the three steps is caught.
std::unique_ptr<snowboy::SnowboyApi> MakeDetector(const fs::path& resource, const std::string& models,
                                                  const std::string& sensitivity) {
  std::unique_ptr<snowboy::SnowboyApi> d(new snowboy::SnowboyApi(resource.c_str(), models.c_str()));
  d->SetSensitivity(sensitivity.c_str());
  d->ApplyFrontend(false);
  return d;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Each case changes one input from a good set; the detector must print exactly one line and then
// answer -1 to every call, whatever the samples say.
TEST(SnowboyLibrary, RefusedFilesAndSensitivitiesPrintOneLineThenAnswerMinusOne) {
  TempDir tmp("snowboy-refused");
  const fs::path good_res = tmp.path() / "good.res";
  cantorix_test::WriteSnowboyResource(good_res, -50, 100);
  const fs::path scripted = tmp.path() / "scripted.model";
  cantorix_test::WriteSnowboyScriptedModel(scripted);
  struct Case {
    const char* what;
    std::string resource_text;  // empty: the good resource
    std::string model_text;     // empty: the scripted model
    std::string models;         // model list; "@" stands for the written model file
    std::string sensitivity;
    std::string stderr_part;
  };
  const std::vector<Case> cases = {
      {"missing resource", "-", "", "@", "0.5", "cannot open"},
      {"threshold above 0 dBFS", "vad_threshold_dbfs = 3\nvad_hangover_ms = 0\n", "", "@", "0.5",
       "\"vad_threshold_dbfs\" must be"},
      {"hangover not whole", "vad_threshold_dbfs = -50\nvad_hangover_ms = 10.5\n", "", "@", "0.5", "whole number"},
      {"hangover missing", "vad_threshold_dbfs = -50\n", "", "@", "0.5", "\"vad_hangover_ms\" missing"},
      {"unknown key", "vad_threshold_dbfs = -50\nvad_hangover_ms = 0\ncolour = blue\n", "", "@", "0.5",
       "unknown key \"colour\""},
      {"key twice", "vad_threshold_dbfs = -50\nvad_threshold_dbfs = -40\nvad_hangover_ms = 0\n", "", "@", "0.5",
       "given twice"},
      {"not key = value", "vad_threshold_dbfs -50\nvad_hangover_ms = 0\n", "", "@", "0.5", "line 1 is not"},
      {"number with junk", "vad_threshold_dbfs = -50dB\nvad_hangover_ms = 0\n", "", "@", "0.5", "must be"},
      {"missing model file", "", "", "/nonexistent/x.model", "0.5", "cannot open"},
      {"empty model entry", "", "", "@,", "0.5,0.5", "empty entry"},
      {"unknown kind", "", "kind = neural\n", "@", "0.5", "kind \"neural\""},
      {"hotword kind without keys", "", "kind = hotword\n", "@", "0.5", "needs more keys"},
      {"engine range above 1", "", "kind = hotword\nmodel_dir = m\nsensitivity_at_0 = 0\nsensitivity_at_1 = 2\n", "@",
       "0.5", "\"sensitivity_at_1\" must be"},
      {"engine model missing", "", "kind = hotword\nmodel_dir = none\nsensitivity_at_0 = 0\nsensitivity_at_1 = 1\n",
       "@", "0.5", "does not load"},
      {"too few sensitivities", "", "", "@,@", "0.5", "has 1 values for 2 models"},
      {"too many sensitivities", "", "", "@", "0.5,0.5", "has 2 values for 1 models"},
      {"sensitivity above 1", "", "", "@", "1.5", "not a number from 0 to 1"},
      {"sensitivity text", "", "", "@", "high", "not a number from 0 to 1"},
      {"empty sensitivity", "", "", "@", "", "not a number from 0 to 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path resource = good_res;
    // "-" names a file that is never written, so the resource cannot be opened; an empty text
    // keeps the good resource.
    if (c.resource_text == "-") {
      resource = tmp.path() / "absent.res";
    } else if (!c.resource_text.empty()) {
      resource = tmp.path() / "case.res";
      WriteText(resource, c.resource_text);
    }
    fs::path model = scripted;
    if (!c.model_text.empty()) {
      model = tmp.path() / "case.model";
      WriteText(model, c.model_text);
    }
    std::string models;
    // Every '@' becomes the model path, so "@," with model /t/s.model gives "/t/s.model,"; every
    // other character is copied as it stands.
    for (char ch : c.models) models += ch == '@' ? model.string() : std::string(1, ch);

    testing::internal::CaptureStderr();
    std::unique_ptr<snowboy::SnowboyApi> d = MakeDetector(resource, models, c.sensitivity);
    const std::string err = testing::internal::GetCapturedStderr();
    // The "snowboy: " prefix must occur exactly once, so a single refusal is never reported again
    // by a later step.
    EXPECT_EQ(1, CountOf(err, "snowboy: ")) << err;
    EXPECT_NE(std::string::npos, err.find(c.stderr_part)) << err;
    // The first sample is 1, which a working scripted model would answer with 1; -1 on two calls
    // in a row shows the refusal persists.
    const short block[160] = {1};
    EXPECT_EQ(-1, d->RunDetection(block, 160, false));
    EXPECT_EQ(-1, d->RunDetection(block, 160, false));
  }
}

TEST(SnowboyLibrary, ScriptedModelsAnswerTheFirstSampleAndBadCallsMinusOne) {
  TempDir tmp("snowboy-scripted");
  cantorix_test::WriteSnowboyResource(tmp.path() / "r.res", -50, 0);
  cantorix_test::WriteSnowboyScriptedModel(tmp.path() / "s.model");
  const std::string two = (tmp.path() / "s.model").string() + "," + (tmp.path() / "s.model").string();
  testing::internal::CaptureStderr();
  // Two copies of the same model with two sensitivities; the empty stderr shows that one value per
  // model is accepted.
  std::unique_ptr<snowboy::SnowboyApi> d = MakeDetector(tmp.path() / "r.res", two, "0.5,0.9");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  struct Case {
    short first;
    int expected;
  };
  // First samples from -2 to 2 come back unchanged, while 3, -3 and 7 all give -1.
  for (const Case& c : std::vector<Case>{{-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, -1}, {-3, -1}, {7, -1}}) {
    std::vector<short> block(640, 0);
    block[0] = c.first;
    EXPECT_EQ(c.expected, d->RunDetection(block.data(), 640, false)) << c.first;
  }
  const short one[1] = {1};
  // Null data with samples promised, or a negative count, is an error; null data with zero samples
  // gets -2, the same answer silence gets below.
  EXPECT_EQ(-1, d->RunDetection(nullptr, 640, false));
  EXPECT_EQ(-1, d->RunDetection(one, -1, false));
  EXPECT_EQ(-2, d->RunDetection(nullptr, 0, false));
  EXPECT_EQ(1, d->RunDetection(one, 1, true));  // the last argument changes nothing
}

// Levels are checked by physics: a sine of amplitude A has mean power A^2/2,
// so its level is 20 log10(A / 32768 / sqrt 2) dBFS; Gaussian noise of RMS r
// lies at 20 log10(r / 32768).
TEST(SnowboyLibrary, EnergyDecisionWithHangoverOnSilenceNoiseAndSpeech) {
  // The model can never fire, so results are limited to -2 (silence) and 0 (sound), and the
  // resource puts the threshold at -40 dBFS with a 200 ms hangover.
  TempDir tmp("snowboy-energy");
  const fs::path model_dir = tmp.path() / "m";
  personal_fixture::MakePersonalModel(model_dir, personal_fixture::PersonalConfig(),
                                      {Utterance(1, 14000, 1), Utterance(1, 16000, 2)});
  cantorix_test::WriteSnowboyHotwordModel(tmp.path() / "m.model", model_dir, 0.0, 0.0);  // never fires
  cantorix_test::WriteSnowboyResource(tmp.path() / "r.res", -40.0, 200);

  // A 440 Hz tone sampled at 16 kHz, rounded to the nearest integer sample.
  auto sine = [](double amplitude, std::size_t n) {
    std::vector<short> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<short>(std::lround(amplitude * std::sin(2 * M_PI * 440.0 * i / 16000.0)));
    return s;
  };
  auto noise = [](double rms, std::size_t n) {
    // The fixed seed makes the noise, and so its measured level, the same on every run.
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<short> s(n);
    for (short& v : s) v = static_cast<short>(std::lround(g(rng)));
    return s;
  };
  struct Case {
    const char* what;
    std::vector<short> signal;
    int expected;
  };
  // Each signal is 1600 samples, ten 160-sample frames, and every frame must give the same answer:
  // -43.8 and -44.3 dBFS lie below the threshold, -37.0 and -38.3 above it.
  const std::vector<Case> cases = {
      {"digital silence", std::vector<short>(1600, 0), -2},
      {"sine at -43.8 dBFS", sine(300, 1600), -2},
      {"sine at -37.0 dBFS", sine(656, 1600), 0},
      {"noise at -44.3 dBFS", noise(200, 1600), -2},
      {"noise at -38.3 dBFS", noise(400, 1600), 0},
  };
  for (const Case& c : cases) {
    // A fresh detector for each case, so a hangover left by one case cannot reach the next.
    std::unique_ptr<snowboy::SnowboyApi> d = MakeDetector(tmp.path() / "r.res", (tmp.path() / "m.model").string(), "0.5");
    // Every 160-sample call holds one whole frame.
    for (std::size_t pos = 0; pos < c.signal.size(); pos += 160) {
      EXPECT_EQ(c.expected, d->RunDetection(c.signal.data() + pos, 160, false)) << c.what << " at " << pos;
    }
  }

  // Hangover: 200 ms of sound after the last loud frame, then silence; a
  // call too short to finish a frame keeps the last decision.
  std::unique_ptr<snowboy::SnowboyApi> d = MakeDetector(tmp.path() / "r.res", (tmp.path() / "m.model").string(), "0.5");
  // Amplitude 2000 is 20 log10(2000 / 32768 / sqrt 2), about -27.3 dBFS, well above the threshold.
  const std::vector<short> loud = sine(2000, 1600), quiet(160, 0);
  for (std::size_t pos = 0; pos < loud.size(); pos += 160) EXPECT_EQ(0, d->RunDetection(loud.data() + pos, 160, false));
  // At 16 kHz, 200 ms is 3200 samples, which is 20 frames of 160, so twenty silent frames still
  // report sound and the 21st reports silence.
  for (int frame = 1; frame <= 20; ++frame) EXPECT_EQ(0, d->RunDetection(quiet.data(), 160, false)) << frame;
  EXPECT_EQ(-2, d->RunDetection(quiet.data(), 160, false));
  // 100 samples do not finish a frame, so the -2 from the last silent frame stands; the next 60
  // complete one loud frame of 160 samples.
  EXPECT_EQ(-2, d->RunDetection(loud.data(), 100, false));  // frame not yet complete
  EXPECT_EQ(0, d->RunDetection(loud.data(), 60, false));

  // Speech from the corpus: sound throughout a rendition's loud middle, and
  // silence in the corpus's pauses (noise floor about -64 dBFS).
  const std::vector<std::int16_t> stream = cantorix_test::CorpusStream();
  // The segment's start and end are sample offsets into the stream.
  const cantorix_test::CorpusSegment first = cantorix_test::ReadCorpusSegments().at(0);
  std::unique_ptr<snowboy::SnowboyApi> s = MakeDetector(tmp.path() / "r.res", (tmp.path() / "m.model").string(), "0.5");
  int sound_calls = 0, silent_calls_before = 0;
  // Each 640-sample call covers four frames; only calls that end at or before the segment's end
  // are made.
  for (std::size_t pos = 0; pos + 640 <= first.end; pos += 640) {
    const int r = s->RunDetection(stream.data() + pos, 640, false);
    if (pos + 640 <= first.start) silent_calls_before += r == -2;
    if (pos >= first.start) sound_calls += r == 0;
  }
  // Every call that ends by the segment's start must be silent; with start 20000 that is the 31
  // calls ending at or before sample 19840.
  EXPECT_EQ(static_cast<int>(first.start / 640), silent_calls_before);
  // More than half of the calls inside the rendition must report sound, which leaves room for
  // quiet stretches within it.
  EXPECT_GT(sound_calls, static_cast<int>((first.end - first.start) / 640 / 2));
}

TEST(SnowboyLibrary, TwoModelsReportTheirOwnIndex) {
  TempDir tmp("snowboy-two");
  personal_fixture::MakePersonalModel(tmp.path() / "a", personal_fixture::PersonalConfig(),
                                      {Utterance(1, 14000, 1), Utterance(1, 16000, 2), Utterance(1, 18000, 3)});
  personal_fixture::MakePersonalModel(tmp.path() / "b", personal_fixture::PersonalConfig(),
                                      {Utterance(3, 14000, 1), Utterance(3, 16000, 2), Utterance(3, 18000, 3)});
  cantorix_test::WriteSnowboyHotwordModel(tmp.path() / "a.model", "a", 0.0, 1.0);  // relative to the model file
  cantorix_test::WriteSnowboyHotwordModel(tmp.path() / "b.model", tmp.path() / "b", 0.0, 1.0);
  cantorix_test::WriteSnowboyResource(tmp.path() / "r.res", -60.0, 0);
  std::unique_ptr<snowboy::SnowboyApi> d = MakeDetector(
      tmp.path() / "r.res", (tmp.path() / "a.model").string() + "," + (tmp.path() / "b.model").string(), "0.5,0.5");

  // One second of silence first, then each utterance followed by 24000 samples, 1.5 s at 16 kHz,
  // so the hangover and any pending detection end before the next utterance.
  std::vector<std::int16_t> stream(16000, 0);
  for (const std::vector<std::int16_t>& part : {Utterance(3, 16500, 9), std::vector<std::int16_t>(24000, 0),
                                                Utterance(1, 16500, 9), std::vector<std::int16_t>(24000, 0)}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  std::vector<int> fired;
  for (std::size_t pos = 0; pos + 640 <= stream.size(); pos += 640) {
    const int r = d->RunDetection(stream.data() + pos, 640, false);
    ASSERT_GE(r, -2);
    // Only positive results are kept, in call order; the expected {2, 1} means the Utterance(3)
    // audio played first is credited to the second model in the list.
    if (r > 0) fired.push_back(r);
  }
  EXPECT_EQ((std::vector<int>{2, 1}), fired);
}

// The enrolled wake-word model on the corpus stream in 640-sample calls, as
// the keyword nodes feed it: every positive rendition fires once, counted as
// in the hotword engine's real-speech test (a firing belongs to the segment
// it falls in, or up to one second after its end).
TEST(SnowboyLibrary, WakeWordFiresOncePerPositiveRendition) {
  TempDir tmp("snowboy-corpus");
  const fs::path model = cantorix_test::EnrolWakeWordModel(tmp.path());
  // The resource is expected in the same folder, left there by EnrolWakeWordModel.
  std::unique_ptr<snowboy::SnowboyApi> d = MakeDetector(tmp.path() / "common.res", model.string(), "0.8");
  const std::vector<std::int16_t> stream = cantorix_test::CorpusStream();
  const std::vector<cantorix_test::CorpusSegment> segments = cantorix_test::ReadCorpusSegments();
  std::vector<int> firings(segments.size(), 0);
  int outside = 0;
  for (std::size_t pos = 0; pos + 640 <= stream.size(); pos += 640) {
    const int r = d->RunDetection(stream.data() + pos, 640, false);
    ASSERT_GE(r, -2);
    if (r <= 0) continue;
    // A firing is dated at the sample just after the call, because it can only be reported once
    // the call's samples are in.
    const std::size_t at = pos + 640;
    bool placed = false;
    for (std::size_t k = 0; k < segments.size() && !placed; ++k) {
      // The window runs from just after the segment's start to one second past its end: a segment
      // at 32000..48000 takes firings at samples 32001 to 64000. A firing falling in two windows
      // is credited to the first segment in list order.
      if (at > segments[k].start && at <= segments[k].end + 16000) {
        ++firings[k];
        placed = true;
      }
    }
    outside += !placed;
  }
  std::map<std::string, int> fired_segments;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    // This counts segments that fired in each category, not firings, so a segment firing twice
    // counts once here.
    if (firings[k] > 0) ++fired_segments[segments[k].category];
    if (segments[k].category == "positive") {
      // Only positive renditions have an exact count; firings in other categories are printed and
      // then limited by category below.
      EXPECT_EQ(1, firings[k]) << segments[k].label;
    } else if (firings[k] > 0) {
      std::printf("fired on %s: %s (%d)\n", segments[k].category.c_str(), segments[k].label.c_str(), firings[k]);
    }
  }
  for (const auto& f : fired_segments) std::printf("%s %d\n", f.first.c_str(), f.second);
  // Recorded at "0.8": every positive, 4 of 6 carrier sentences, no impostor,
  // nothing in ordinary speech. Margin: one impostor.
  EXPECT_EQ(0, outside);
  // Any firing in ordinary speech fails the test.
  EXPECT_EQ(0, fired_segments["speech"]);
  // At most one firing among impostor voices and confusable words together.
  EXPECT_LE(fired_segments["voice"] + fired_segments["confusable"], 1);
}

}  // namespace

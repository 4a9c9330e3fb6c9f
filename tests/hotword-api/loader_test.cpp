// Loading model directories through the interface: the kind record, the
// listing of recordings, enrolment failures and the limits a personal model
// must respect before any detector runs.
#include <gtest/gtest.h>

#include <cantorix/ostrel_hotword.h>

#include <string>
#include <vector>

#include "tests/hotword-api/api_helpers.h"
#include "tests/hotword-api/c_usage.h"
#include "tests/hotword-personal/personal_model_fixture.h"

namespace {

using api_helpers::LastError;
using personal_fixture::PersonalConfig;
using personal_fixture::TempDir;
using personal_fixture::Utterance;
using personal_fixture::WavLayout;
namespace fs = std::filesystem;

// Loads and expects failure; returns the stored error text.
std::string LoadFailure(const fs::path& dir) {
  // Stderr is captured around the load so the check can require that the failure printed the
  // stored error text there, followed by one more newline.
  HotwordModelHandle* model = nullptr;
  testing::internal::CaptureStderr();
  const OSTREL_RESULT result = ostrel_hotword_load_model(dir.c_str(), &model);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(OSTREL_RESULT_KO, result);
  const std::string text = LastError();
  EXPECT_EQ(text + "\n", printed);
  // Should the load succeed against expectation, the handle is destroyed so the failed check leaks
  // nothing.
  if (result == OSTREL_RESULT_OK) ostrel_hotword_destroy_model(model);
  return text;
}

std::string Quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

struct ConfigCase {
  const char* name;
  std::string config_json;
  // Matched as a prefix, since the JSON reader's messages end with a line and column that the
  // table leaves out.
  std::string expected_prefix;  // of the whole error text
};

// What the JSON reader says about a config.json comes under the file's name.
TEST(HotwordApiLoader, KindRecordDecidesTheBranch) {
  TempDir tmp("loader-kind");
  const std::string reader_error = "{reader}";  // stands for the file's context line
  // The kind is case-sensitive and is read as a struct, either from an object with a string field
  // or from an array of exactly one element. A repeated field, or a second JSON value after the
  // first, is refused by the reader.
  const std::vector<ConfigCase> table = {
      {"kind with a capital", R"({"kind": "Personal"})", "Model kind Personal is not supported\n"},
      {"unknown kind", R"({"kind": "neural"})", "Model kind neural is not supported\n"},
      {"empty array", "[]", reader_error + "invalid length 0, expected struct Kind with 1 element at line 1 column "},
      {"number", "7", reader_error + "invalid type: integer `7`, expected struct Kind at line 1 column 1\n"},
      {"kind not a string", R"({"kind": 3})", reader_error + "invalid type: integer `3`, expected a string"},
      {"repeated kind", R"({"kind": "universal", "kind": "personal"})", reader_error + "duplicate field `kind`"},
      {"second value", R"({"kind": "personal"} {})", reader_error + "trailing characters"},
      {"not JSON", "kind = personal", reader_error + "expected value at line 1 column 1\n"},
  };
  for (const ConfigCase& c : table) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, named after the case, so no config.json is shared between
    // cases.
    const fs::path dir = tmp.path() / c.name;
    fs::create_directories(dir);
    personal_fixture::WriteText(dir / "config.json", c.config_json);
    std::string expected = c.expected_prefix;
    // A case that begins with the placeholder expects the reader's text under the file's context
    // line. The placeholder is swapped for that line, built from this case's own path.
    if (expected.rfind(reader_error, 0) == 0) {
      expected.replace(0, reader_error.size(),
                       " unable to read file " + Quoted(dir / "config.json") + "\n -> caused by: ");
    }
    const std::string text = LoadFailure(dir);
    // rfind from position 0 can only match at the start, so this is a starts-with check on the
    // whole error.
    EXPECT_EQ(0u, text.rfind(expected, 0)) << text;
  }
}

// A universal directory loads from "config.json" alone; its other files are
// read only when a detector or a threshold is asked for.
TEST(HotwordApiLoader, UniversalDirectoriesLoadLazily) {
  TempDir tmp("loader-universal");
  const std::string universal_keys =
      R"("sample_rate": 16000, "frame_length_ms": 25, "frame_shift_ms": 10, "num_mfcc": 13,)"
      R"( "num_mel_bins": 23, "mel_low_freq": 20, "cepstral_lifter": 22, "dither": 0,)"
      R"( "window_type": "povey", "use_energy": false, "energy_floor": 0, "raw_energy": true,)"
      R"( "preemphasis_coefficient": 0.97, "w_smooth": 5, "w_max": 10)";
  // An empty object and a null kind both load as universal, as does the full universal record.
  // None of the three directories holds model.pb or thresholds_curve.json.
  for (const std::string& config :
       {std::string("{}"), std::string(R"({"kind": null})"), R"({"kind": "universal", )" + universal_keys + "}"}) {
    SCOPED_TRACE(config);
    // The three configs are 2, 14 and over 20 characters long, so the size gives each a distinct
    // directory.
    const fs::path dir = tmp.path() / std::to_string(config.size());
    fs::create_directories(dir);
    personal_fixture::WriteText(dir / "config.json", config);
    HotwordModelHandle* model = nullptr;
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.c_str(), &model)) << LastError();
    HotwordDetectorHandle* detector = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_create_detector(model, &detector));
    float threshold = 0;
    EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_sensitivity_to_threshold(model, &threshold, 0.5f));
    testing::internal::GetCapturedStderr();
    // The last error belongs to the threshold call, the later of the two failures, and it names
    // the missing curve file.
    EXPECT_EQ(0u, LastError().rfind(" unable to read file " + Quoted(dir / "thresholds_curve.json"), 0));
    // Only the full universal record is longer than 20 characters. For it, a detector alone fails
    // with the bare operating-system error, not wrapped with a file name.
    if (config.size() > 20) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_create_detector(model, &detector));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ("No such file or directory (os error 2)\n", LastError());
    }
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_model(model));
  }
  // Read from an array, the universal record needs six elements. The single element that satisfies
  // the kind record is too few, and the text is compared only up to its position tail.
  const fs::path array_form = tmp.path() / "array";
  fs::create_directories(array_form);
  personal_fixture::WriteText(array_form / "config.json", R"(["universal"])");
  const std::string text = LoadFailure(array_form);
  EXPECT_EQ(" unable to read file " + Quoted(array_form / "config.json") +
                "\n -> caused by: invalid length 1, expected struct ModelInfos with 6 elements",
            text.substr(0, text.find(" at line")));
}

TEST(HotwordApiLoader, OnlyWavRecordingsInPathOrder) {
  TempDir tmp("loader-order");
  const fs::path dir = tmp.path() / "model";
  fs::create_directories(dir);
  PersonalConfig config;
  config.Set("shift", "1");
  personal_fixture::WriteText(dir / "config.json", config.ObjectJson());
  // b.wav is long and a.wav short: a window length of their mean shows that
  // both were used; the others would break the load if they were read.
  personal_fixture::WriteWav(dir / "a.wav", Utterance(1, 400 + 9 * 160));      // 10 frames
  personal_fixture::WriteWav(dir / "b.wav", Utterance(2, 400 + 29 * 160));     // 30 frames
  personal_fixture::WriteText(dir / "c.WAV", "not a wav file");
  personal_fixture::WriteText(dir / ".wav", "not a wav file");
  personal_fixture::WriteText(dir / "notes.wav.txt", "not a wav file");
  // The load below succeeds, so none of c.WAV, .wav or notes.wav.txt was read as a recording.
  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.c_str(), &model)) << LastError();
  ostrel_hotword_destroy_model(model);
  // window length 20, shift 21: refused, which confirms the mean of 10 and 30.
  config.Set("shift", "21");
  personal_fixture::WriteText(dir / "config.json", config.ObjectJson());
  EXPECT_EQ("shift 21 must lie between 1 and the window length 20\n", LoadFailure(dir));
  // A directory named like a recording is kept too, and fails to read.
  config.Set("shift", "1");
  personal_fixture::WriteText(dir / "config.json", config.ObjectJson());
  // The listing goes by name alone: a directory called d.wav is taken as a recording and fails as
  // not a regular file.
  fs::create_directories(dir / "d.wav");
  EXPECT_EQ("Unable to read reference recording " + Quoted(dir / "d.wav") + "\n -> caused by: " + Quoted(dir / "d.wav") +
                " is not a regular file\n",
            LoadFailure(dir));
}

// A personal config.json holds the same 21 values as an object or as an
// array: both load, and detectors made from them report the same.
TEST(HotwordApiLoader, PersonalObjectAndArrayFormsLoadAlike) {
  TempDir tmp("loader-forms");
  const std::vector<std::int16_t> stream = Utterance(3, 16000);
  std::vector<std::vector<float>> confidences;
  // The same stream is run through each model so their outputs can be compared.
  for (const bool array : {false, true}) {
    SCOPED_TRACE(array ? "array" : "object");
    const fs::path dir = tmp.path() / (array ? "array" : "object");
    personal_fixture::MakePersonalModel(dir, PersonalConfig(), {Utterance(1, 8000), Utterance(2, 9000)});
    // MakePersonalModel writes the object form; for the array pass, the same values are rewritten
    // as an array before loading.
    if (array) personal_fixture::WriteText(dir / "config.json", PersonalConfig().ArrayJson());
    HotwordModelHandle* model = nullptr;
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.c_str(), &model)) << LastError();
    HotwordDetectorHandle* detector = nullptr;
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector)) << LastError();
    const float* out = nullptr;
    std::size_t count = 0;
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(detector, stream.data(), stream.size(), &out, &count))
        << LastError();
    confidences.emplace_back(out, out + count);
    ostrel_hotword_destroy_detector(detector);
    ostrel_hotword_destroy_model(model);
  }
  EXPECT_FALSE(confidences[0].empty());
  // The confidences are compared exactly, value for value, so both forms must yield identical
  // detectors.
  EXPECT_EQ(confidences[0], confidences[1]);
}

TEST(HotwordApiLoader, EnrolmentFailures) {
  TempDir tmp("loader-enrol");
  // The only layout accepted: mono, 16000 Hz, 16-bit integer samples.
  const std::string required = "WavSpec { channels: 1, sample_rate: 16000, bits_per_sample: 16, sample_format: Int }";
  struct RecordingCase {
    const char* name;
    WavLayout layout;
    std::size_t samples;
    std::string expected;  // "" when the text is built below
  };
  // Each case adds one.wav beside a valid good.wav, so the error must name one.wav. Each of the
  // four format cases differs from the required spec in one field.
  const std::vector<RecordingCase> table = {
      {"stereo", {2, 16000, 16, false}, 8000,
       "Expected wav in form: " + required +
           " got: WavSpec { channels: 2, sample_rate: 16000, bits_per_sample: 16, sample_format: Int }\n"},
      {"8000 Hz", {1, 8000, 16, false}, 8000,
       "Expected wav in form: " + required +
           " got: WavSpec { channels: 1, sample_rate: 8000, bits_per_sample: 16, sample_format: Int }\n"},
      {"24 bit", {1, 16000, 24, false}, 8000,
       "Expected wav in form: " + required +
           " got: WavSpec { channels: 1, sample_rate: 16000, bits_per_sample: 24, sample_format: Int }\n"},
      {"float", {1, 16000, 32, true}, 8000,
       "Expected wav in form: " + required +
           " got: WavSpec { channels: 1, sample_rate: 16000, bits_per_sample: 32, sample_format: Float }\n"},
      {"too short", {}, 399, ""},
  };
  for (const RecordingCase& c : table) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.path() / c.name;
    fs::create_directories(dir);
    personal_fixture::WriteText(dir / "config.json", PersonalConfig().ObjectJson());
    personal_fixture::WriteWav(dir / "good.wav", Utterance(1, 8000));
    personal_fixture::WriteWav(dir / "one.wav", Utterance(1, c.samples), c.layout);
    // The too-short case holds 399 samples, one short of a first 400-sample frame. Its error is
    // not wrapped in the reading context.
    const std::string expected = c.expected.empty() ? Quoted(dir / "one.wav") + " is too short\n"
                                                    : "Unable to read reference recording " + Quoted(dir / "one.wav") +
                                                          "\n -> caused by: " + c.expected;
    EXPECT_EQ(expected, LoadFailure(dir));
  }
  // Not a WAV file at all.
  const fs::path bad = tmp.path() / "bad";
  fs::create_directories(bad);
  personal_fixture::WriteText(bad / "config.json", PersonalConfig().ObjectJson());
  // RIFX instead of RIFF: the reader rejects the header, and only the start of its message is
  // checked.
  personal_fixture::WriteText(bad / "x.wav", "RIFX....WAVE");
  EXPECT_EQ(0u, LoadFailure(bad).rfind("Unable to read reference recording " + Quoted(bad / "x.wav") +
                                       "\n -> caused by: Ill-formed WAVE file: ",
                                       0));
  // No recording at all.
  const fs::path empty = tmp.path() / "empty";
  fs::create_directories(empty);
  personal_fixture::WriteText(empty / "config.json", PersonalConfig().ObjectJson());
  // A directory with only config.json fails, and the message names the extension it looked for.
  EXPECT_EQ("Personal model directory " + Quoted(empty) + " holds no reference recording with the extension \"wav\"\n",
            LoadFailure(empty));
}

TEST(HotwordApiLoader, PersonalLimitsAreRefusedBeforeAnyDetectorRuns) {
  TempDir tmp("loader-limits");
  const std::string dtw_ref_range = "must be a finite distance from 0.00001 to 1\n";
  // 8000 samples give 1 + (8000 - 400) / 160 = 48 frames with integer division, which is the
  // window length in the messages below.
  const std::vector<std::vector<std::int16_t>> refs = {Utterance(1, 8000)};  // 48 frames
  struct LimitCase {
    const char* name;
    PersonalConfig config;
    std::string expected;
  };
  // Values are reported as the loader parsed them: 1e39 and 1e308 overflow a float and show as
  // inf. from_mfcc 4294967295 with to_mfcc 0 is refused as beyond num_mfcc before the empty-range
  // rule is reached.
  const std::vector<LimitCase> table = {
      {"shift 0", PersonalConfig().Set("shift", "0"), "shift 0 must lie between 1 and the window length 48\n"},
      {"shift above window", PersonalConfig().Set("shift", "49"), "shift 49 must lie between 1 and the window length 48\n"},
      {"to_mfcc beyond", PersonalConfig().Set("to_mfcc", "14"),
       "Coefficient range from_mfcc 1 to_mfcc 14 lies beyond num_mfcc 13\n"},
      {"from_mfcc beyond", PersonalConfig().Set("from_mfcc", "4294967295").Set("to_mfcc", "0"),
       "Coefficient range from_mfcc 4294967295 to_mfcc 0 lies beyond num_mfcc 13\n"},
      {"empty coefficient range", PersonalConfig().Set("from_mfcc", "4").Set("to_mfcc", "4"),
       "Coefficient range from_mfcc 4 to_mfcc 4 holds no coefficient: to_mfcc must be above from_mfcc\n"},
      {"reversed coefficient range", PersonalConfig().Set("from_mfcc", "9").Set("to_mfcc", "2"),
       "Coefficient range from_mfcc 9 to_mfcc 2 holds no coefficient: to_mfcc must be above from_mfcc\n"},
      {"dtw_ref negative", PersonalConfig().Set("dtw_ref", "-1"), "dtw_ref -1 " + dtw_ref_range},
      {"dtw_ref zero", PersonalConfig().Set("dtw_ref", "0"), "dtw_ref 0 " + dtw_ref_range},
      {"dtw_ref beyond float", PersonalConfig().Set("dtw_ref", "1e39"), "dtw_ref inf " + dtw_ref_range},
      // Beyond every match distance of unrelated sound: noise would pass.
      {"dtw_ref 1.5", PersonalConfig().Set("dtw_ref", "1.5"), "dtw_ref 1.5 " + dtw_ref_range},
      {"dtw_ref 2^31", PersonalConfig().Set("dtw_ref", "2147483648"), "dtw_ref 2147483600 " + dtw_ref_range},
      {"dtw_ref 1e9", PersonalConfig().Set("dtw_ref", "1e9"), "dtw_ref 1000000000 " + dtw_ref_range},
      // So small that every distance a capture can give maps to confidence 0.
      {"dtw_ref 1e-30", PersonalConfig().Set("dtw_ref", "1e-30"),
       "dtw_ref 0.000000000000000000000000000001 " + dtw_ref_range},
      {"dtw_ref below the floor", PersonalConfig().Set("dtw_ref", "0.0000099"), "dtw_ref 0.0000099 " + dtw_ref_range},
      // The DCT of 23 log energies has 23 coefficients: a 24th is 0 in every frame.
      {"num_mfcc above num_mel_bins", PersonalConfig().Set("num_mfcc", "40"),
       "num_mfcc 40 must not exceed num_mel_bins 23\n"},
      {"num_mfcc one above num_mel_bins", PersonalConfig().Set("num_mfcc", "24"),
       "num_mfcc 24 must not exceed num_mel_bins 23\n"},
      // MFCC keys no recording could be enrolled with: every feature NaN.
      {"dither beyond float", PersonalConfig().Set("dither", "1e308"), "dither inf must lie between 0 and 32768\n"},
      {"lifter beyond float", PersonalConfig().Set("cepstral_lifter", "1e308"),
       "cepstral_lifter inf must lie between 0 and 10000\n"},
      {"frame shift below 1 ms", PersonalConfig().Set("frame_shift_ms", "0.5"),
       "frame_shift_ms 0.5 must be at least 1 (whole milliseconds)\n"},
      // One frame per recording: refused for the frame shift, not for the
      // window length that follows from it.
      {"frame shift 1e9 ms", PersonalConfig().Set("frame_shift_ms", "1e9"),
       "frame_shift_ms 1000000000 exceeds the limit of 4096 ms at sample_rate 16000\n"},
      {"unknown window", PersonalConfig().Set("window_type", "\"blackman\""), "Unknown window type \"blackman\", expected \"hanning\", \"hamming\", \"povey\" or \"rectangular\"\n"},
      {"sample rate 8000", PersonalConfig().Set("sample_rate", "8000"), "Sampling frequency mismatch: 16000, 8000\n"},
      {"missing key", PersonalConfig().Remove("band_radius"), ""},
  };
  for (const LimitCase& c : table) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.path() / c.name;
    // MakePersonalModel writes the case's config and the one recording, so each case differs from
    // the defaults only in the keys it sets.
    personal_fixture::MakePersonalModel(dir, c.config, refs);
    const std::string text = LoadFailure(dir);
    // An empty expectation marks the missing band_radius case. Its reader error ends in a
    // position, which is cut off before comparing.
    if (c.expected.empty()) {
      EXPECT_EQ(" unable to read file " + Quoted(dir / "config.json") + "\n -> caused by: missing field `band_radius`",
                text.substr(0, text.find(" at line")));
    } else {
      EXPECT_EQ(c.expected, text);
    }
  }
}

// Each limit on both of its sides: the last value refused and the first one
// that loads and gives a detector.
TEST(HotwordApiLoader, PersonalLimitsOnBothSides) {
  TempDir tmp("loader-limit-sides");
  const std::vector<std::vector<std::int16_t>> refs = {Utterance(1, 8000)};
  struct SideCase {
    const char* name;
    PersonalConfig config;
    std::string expected;  // "" when the model loads
  };
  // num_mfcc 23 is paired with to_mfcc 23 so the range reaches the new bound. At 16000 Hz the 4096
  // ms limit is 65536 samples, and with each recording one frame, shift 1 is the only shift the
  // window allows.
  const std::vector<SideCase> table = {
      {"dtw_ref below the floor", PersonalConfig().Set("dtw_ref", "0.0000099"),
       "dtw_ref 0.0000099 must be a finite distance from 0.00001 to 1\n"},
      {"dtw_ref at the floor", PersonalConfig().Set("dtw_ref", "0.00001"), ""},
      {"dtw_ref typical", PersonalConfig().Set("dtw_ref", "0.15"), ""},
      {"dtw_ref at most", PersonalConfig().Set("dtw_ref", "1"), ""},
      {"num_mfcc one above num_mel_bins", PersonalConfig().Set("num_mfcc", "24"),
       "num_mfcc 24 must not exceed num_mel_bins 23\n"},
      // Equal counts: the whole DCT, every coefficient independent.
      {"num_mfcc equal to num_mel_bins", PersonalConfig().Set("num_mfcc", "23").Set("to_mfcc", "23"), ""},
      // 65536 samples at 16000 Hz; shift 1, since each recording is one frame.
      {"frame shift beyond the limit", PersonalConfig().Set("frame_shift_ms", "4097").Set("shift", "1"),
       "frame_shift_ms 4097 exceeds the limit of 4096 ms at sample_rate 16000\n"},
      {"frame shift at the limit", PersonalConfig().Set("frame_shift_ms", "4096").Set("shift", "1"), ""},
  };
  for (const SideCase& c : table) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.path() / c.name;
    personal_fixture::MakePersonalModel(dir, c.config, refs);
    if (!c.expected.empty()) {
      // A refused value must fail at load, before any detector exists.
      EXPECT_EQ(c.expected, LoadFailure(dir));
      continue;
    }
    HotwordModelHandle* model = nullptr;
    ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.c_str(), &model)) << LastError();
    HotwordDetectorHandle* detector = nullptr;
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector)) << LastError();
    // Creation is checked with EXPECT, so a failed creation leaves the handle null and it must not
    // be destroyed.
    if (detector != nullptr) ostrel_hotword_destroy_detector(detector);
    ostrel_hotword_destroy_model(model);
  }
}

TEST(HotwordApiLoader, ConfigChangedAfterLoadIsCheckedAtDetectorCreation) {
  TempDir tmp("loader-changed");
  const fs::path dir = tmp.path() / "model";
  personal_fixture::MakePersonalModel(dir, PersonalConfig(), {Utterance(1, 8000)});
  HotwordModelHandle* model = nullptr;
  // The detector made here, before the file changes, is the one run at the end.
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.c_str(), &model));
  HotwordDetectorHandle* before = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &before));

  // Fewer coefficients than the loaded range needs: no detector.
  personal_fixture::WriteText(dir / "config.json", PersonalConfig().Set("num_mfcc", "8").ObjectJson());
  HotwordDetectorHandle* after = nullptr;
  testing::internal::CaptureStderr();
  // Detector creation reads config.json again. The loaded range from_mfcc 1 to_mfcc 13 no longer
  // fits num_mfcc 8, so creation fails even though the model loaded.
  EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_create_detector(model, &after));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ("Coefficient range from_mfcc 1 to_mfcc 13 lies beyond num_mfcc 8\n", LastError());
  // A broken file: the read error, wrapped with the file's path.
  fs::remove(dir / "config.json");
  testing::internal::CaptureStderr();
  // With the file gone, creation fails on the read itself, which shows the file is read again on
  // each creation.
  EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_create_detector(model, &after));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(" unable to read file " + Quoted(dir / "config.json") +
                "\n -> caused by: No such file or directory (os error 2)\n",
            LastError());
  // The detector built before keeps running on what it read.
  const std::vector<std::int16_t> audio = Utterance(1, 16000);
  // RunStream must return confidences from the old detector even after both failed creations.
  EXPECT_FALSE(api_helpers::RunStream(before, audio, 640).empty());
  ostrel_hotword_destroy_detector(before);
  ostrel_hotword_destroy_model(model);
}

TEST(HotwordApiLoader, CallableFromC) {
  TempDir tmp("loader-c");
  const fs::path dir = tmp.path() / "model";
  personal_fixture::MakePersonalModel(dir, PersonalConfig(), {Utterance(1, 8000)});
  // 16000 samples are exactly 25 calls of 640, so the C loop leaves no sample out.
  const std::vector<std::int16_t> audio = Utterance(2, 16000);
  // 100 frames, window 48, shift 5: evaluations after frames 48, 53, ..., 98.
  // A known last error first (earlier tests leave theirs): the C program reads
  // it back unchanged, since none of its calls failed.
  testing::internal::CaptureStderr();
  // destroy_string on a null pointer fails and stores the known text, so the last error no longer
  // depends on which test ran before.
  EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_destroy_string(nullptr));
  testing::internal::GetCapturedStderr();
  const std::string known = "could not take raw pointer, unexpected null pointer\n";
  // 11 evaluations, (98 - 48) / 5 + 1, each giving one confidence.
  EXPECT_EQ(11, c_usage_load_and_count(dir.c_str(), audio.data(), audio.size()));
  // The C side counts characters up to the terminating NUL, so the length includes the text's
  // trailing newline.
  EXPECT_EQ(static_cast<int>(known.size()), c_usage_last_error_length());
  // Reading and freeing the error text through C leaves the stored error in place.
  EXPECT_EQ(known, LastError());
}

}  // namespace

// Every interface function with null or bad arguments, as an application
// would meet them: the result, the text on standard error (the error text
// followed by an empty line) and the stored last error (the same text,
// without the extra line break). Out-locations stay untouched on failure.
#include <gtest/gtest.h>

#include <cantorix/ostrel_hotword.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/hotword-api/api_helpers.h"
#include "tests/hotword-personal/personal_model_fixture.h"

namespace {

using api_helpers::LastError;
using personal_fixture::TempDir;

struct FailingCall {
  const char* name;
  std::function<OSTREL_RESULT()> call;
  std::string expected_text;
};

// A model and a detector that exist, for the calls that need a valid handle
// besides the bad argument.
struct LiveDetector {
  TempDir dir{"api-null"};
  HotwordModelHandle* model = nullptr;
  HotwordDetectorHandle* detector = nullptr;
  LiveDetector() {
    personal_fixture::MakePersonalModel(dir.path() / "model", personal_fixture::PersonalConfig(),
                                        {personal_fixture::Utterance(0, 8000)});
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model((dir.path() / "model").c_str(), &model));
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector));
  }
  ~LiveDetector() {
    ostrel_hotword_destroy_detector(detector);
    ostrel_hotword_destroy_model(model);
  }
};

TEST(HotwordApiErrors, NullAndBadArgumentsOfEveryFunction) {
  LiveDetector live;
  HotwordModelHandle* const untouched_model = reinterpret_cast<HotwordModelHandle*>(0x1234);
  HotwordModelHandle* model_out = untouched_model;
  HotwordDetectorHandle* const untouched_detector = reinterpret_cast<HotwordDetectorHandle*>(0x5678);
  HotwordDetectorHandle* detector_out = untouched_detector;
  float threshold = 42.0f;
  const float* const untouched_conf = reinterpret_cast<const float*>(0x9abc);
  const float* conf = untouched_conf;
  std::size_t count = 77;
  const std::string not_utf8 = "/tmp/\xff\xfe-model";
  const std::string regular_file = (live.dir.path() / "model" / "config.json").string();

  const std::vector<FailingCall> table = {
      {"load_model null path", [&] { return ostrel_hotword_load_model(nullptr, &model_out); },
       "could not borrow, unexpected null pointer\n"},
      {"load_model path not UTF-8", [&] { return ostrel_hotword_load_model(not_utf8.c_str(), &model_out); },
       "could not convert pointer to a UTF-8 string\n"
       " -> caused by: invalid utf-8 sequence of 1 bytes from index 5\n"},
      {"load_model missing directory",
       [&] { return ostrel_hotword_load_model("/nonexistent/cantorix-model", &model_out); },
       "Model directory \"/nonexistent/cantorix-model\" cannot be opened\n"
       " -> caused by: No such file or directory (os error 2)\n"},
      {"load_model path is a file", [&] { return ostrel_hotword_load_model(regular_file.c_str(), &model_out); },
       "Model directory \"" + regular_file + "\" cannot be opened\n -> caused by: Not a directory (os error 20)\n"},
      {"destroy_model null", [&] { return ostrel_hotword_destroy_model(nullptr); },
       "could not take raw pointer, unexpected null pointer\n"},
      {"sensitivity_to_threshold null model",
       [&] { return ostrel_hotword_sensitivity_to_threshold(nullptr, &threshold, 0.5f); },
       "Unexpected null model\n"},
      {"create_detector null model", [&] { return ostrel_hotword_create_detector(nullptr, &detector_out); },
       "Unexpected null model\n"},
      {"destroy_detector null", [&] { return ostrel_hotword_destroy_detector(nullptr); },
       "could not take raw pointer, unexpected null pointer\n"},
      {"detector_run null detector",
       [&] {
         const std::int16_t s[4] = {1, 2, 3, 4};
         return ostrel_hotword_detector_run(nullptr, s, 4, &conf, &count);
       },
       "Unexpected null detector\n"},
      {"detector_run null samples with a count",
       [&] { return ostrel_hotword_detector_run(live.detector, nullptr, 640, &conf, &count); },
       "Unexpected null samples\n"},
      {"destroy_string null", [&] { return ostrel_hotword_destroy_string(nullptr); },
       "could not take raw pointer, unexpected null pointer\n"},
  };
  for (const FailingCall& c : table) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const OSTREL_RESULT result = c.call();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(OSTREL_RESULT_KO, result);
    EXPECT_EQ(c.expected_text + "\n", printed);
    EXPECT_EQ(c.expected_text, LastError());
  }
  EXPECT_EQ(untouched_model, model_out);
  EXPECT_EQ(untouched_detector, detector_out);
  EXPECT_EQ(42.0f, threshold);
  EXPECT_EQ(untouched_conf, conf);
  EXPECT_EQ(77u, count);
}

// The store lives as long as the process and earlier tests of this binary
// fail on purpose: the question is asked of a fresh process (the
// "threadsafe" style runs the statement in a new run of this test binary).
TEST(HotwordApiErrors, LastErrorIsEmptyBeforeAnyFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(LastError().empty() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(HotwordApiErrors, LastErrorKeepsTheLatestTextAndSurvivesReading) {
  testing::internal::CaptureStderr();
  HotwordModelHandle* model = nullptr;
  EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_create_detector(nullptr, nullptr));
  EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_load_model(nullptr, &model));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ("could not borrow, unexpected null pointer\n", LastError());
  EXPECT_EQ("could not borrow, unexpected null pointer\n", LastError());
}

TEST(HotwordApiErrors, RunWithoutSamplesSucceedsWithNoConfidence) {
  LiveDetector live;
  const float* conf = nullptr;
  std::size_t count = 5;
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(live.detector, nullptr, 0, &conf, &count));
  EXPECT_EQ(0u, count);
}

}  // namespace

namespace {

// An error text can hold a NUL byte (a model kind written "\u0000" in
// "config.json"): it cannot be handed out as a C string, so reading it fails
// and that failure becomes the stored text.
TEST(HotwordApiErrors, LastErrorWithANulByteCannotBeHandedOut) {
  TempDir dir("api-nul");
  personal_fixture::WriteText(dir.path() / "config.json", R"({"kind": "a\u0000b"})");
  HotwordModelHandle* model = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_load_model(dir.path().c_str(), &model));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string("Model kind a\0b is not supported\n\n", 33), printed);

  char* text = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OSTREL_RESULT_KO, ostrel_hotword_get_last_error(&text));
  const std::string conversion = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, text);
  const std::string expected =
      "Could not convert String to C Repr\n -> caused by: nul byte found in provided data at position: 12\n";
  EXPECT_EQ(expected + "\n", conversion);
  EXPECT_EQ(expected, LastError());
}

}  // namespace

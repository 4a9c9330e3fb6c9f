// Small helpers for tests that use the hotword engine through its C
// interface only.
#ifndef CANTORIX_TESTS_HOTWORD_API_HELPERS_H
#define CANTORIX_TESTS_HOTWORD_API_HELPERS_H

#include <gtest/gtest.h>

#include <cantorix/ostrel_hotword.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace api_helpers {

// The stored last error, read and released through the interface.
inline std::string LastError() {
  char* text = nullptr;
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_get_last_error(&text));
  if (text == nullptr) return "<null>";
  std::string copy = text;
  EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_destroy_string(text));
  return copy;
}

// Runs a stream through a detector in calls of `call_samples` and collects
// every confidence in order. Fails the test on an engine error.
inline std::vector<float> RunStream(HotwordDetectorHandle* detector, const std::vector<std::int16_t>& stream,
                                    std::size_t call_samples) {
  std::vector<float> all;
  for (std::size_t pos = 0; pos < stream.size(); pos += call_samples) {
    const std::size_t n = std::min(call_samples, stream.size() - pos);
    const float* conf = nullptr;
    std::size_t count = 0;
    EXPECT_EQ(OSTREL_RESULT_OK, ostrel_hotword_detector_run(detector, stream.data() + pos, n, &conf, &count));
    all.insert(all.end(), conf, conf + count);
  }
  return all;
}

}  // namespace api_helpers

#endif  // CANTORIX_TESTS_HOTWORD_API_HELPERS_H

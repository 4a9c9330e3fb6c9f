/* The interface header as a C program sees it: compiled as C11 with
 * pedantic warnings, and called from C by the tests. */
#include <cantorix/ostrel_hotword.h>

#include "tests/hotword-api/c_usage.h"

int c_usage_last_error_length(void) {
  char *text = 0;
  int length = 0;
  if (ostrel_hotword_get_last_error(&text) != OSTREL_RESULT_OK) return -1;
  while (text[length] != '\0') ++length;
  if (ostrel_hotword_destroy_string(text) != OSTREL_RESULT_OK) return -1;
  return length;
}

int c_usage_load_and_count(const char *model_dir, const int16_t *samples, size_t count) {
  HotwordModelHandle *model = 0;
  HotwordDetectorHandle *detector = 0;
  const float *confidences = 0;
  size_t outputs = 0;
  int total = 0;
  size_t pos;
  if (ostrel_hotword_load_model(model_dir, &model) != OSTREL_RESULT_OK) return -1;
  if (ostrel_hotword_create_detector(model, &detector) != OSTREL_RESULT_OK) return -2;
  for (pos = 0; pos + 640 <= count; pos += 640) {
    if (ostrel_hotword_detector_run(detector, samples + pos, 640, &confidences, &outputs) != OSTREL_RESULT_OK) {
      return -3;
    }
    total += (int)outputs;
  }
  ostrel_hotword_destroy_detector(detector);
  ostrel_hotword_destroy_model(model);
  return total;
}

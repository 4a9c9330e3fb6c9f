#ifndef CANTORIX_TESTS_HOTWORD_API_C_USAGE_H
#define CANTORIX_TESTS_HOTWORD_API_C_USAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length of the last error text read through the interface, or -1. */
int c_usage_last_error_length(void);
/* Loads a model, runs the samples in 640-sample calls and returns the number
 * of confidences, or a negative step number on failure. */
int c_usage_load_and_count(const char *model_dir, const int16_t *samples, size_t count);

#ifdef __cplusplus
}
#endif

#endif

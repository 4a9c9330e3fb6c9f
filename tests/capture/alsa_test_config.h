#ifndef CANTORIX_TESTS_CAPTURE_ALSA_TEST_CONFIG_H
#define CANTORIX_TESTS_CAPTURE_ALSA_TEST_CONFIG_H

// Points alsa-lib at the test configuration (our test capture PCMs) before
// any test opens a device. Set from the test itself so the test's other
// environment stays free for the sanitizer options.

#include <cstdlib>

namespace capture_test {

inline const bool kAlsaTestConfigSet = [] {
  return setenv("ALSA_CONFIG_PATH", CANTORIX_ALSA_PCM_TEST_CONF, 1) == 0;
}();

}  // namespace capture_test

#endif  // CANTORIX_TESTS_CAPTURE_ALSA_TEST_CONFIG_H

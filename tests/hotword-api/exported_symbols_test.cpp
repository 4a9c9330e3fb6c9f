// The shared object is built with hidden symbols: the eight interface
// functions must still be reachable by name, as another program finds them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

TEST(HotwordApiSymbols, TheEightFunctionsAreExported) {
  const std::string library = std::string(CANTORIX_BINARY_DIR) + "/libcantorix.so.2";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  for (const char* name :
       {"ostrel_hotword_load_model", "ostrel_hotword_destroy_model", "ostrel_hotword_sensitivity_to_threshold",
        "ostrel_hotword_create_detector", "ostrel_hotword_destroy_detector", "ostrel_hotword_detector_run",
        "ostrel_hotword_get_last_error", "ostrel_hotword_destroy_string"}) {
    EXPECT_NE(nullptr, dlsym(handle, name)) << name;
  }
  // The run's worker stays internal.
  EXPECT_EQ(nullptr, dlsym(handle, "detector_run"));
  EXPECT_EQ(nullptr, dlsym(handle, "_ZN6ostrel3ffi11DetectorRunEP21HotwordDetectorHandlePKsmPPKfPm"));
  dlclose(handle);
}

}  // namespace

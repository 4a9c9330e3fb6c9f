// The installed Snowboy library knows only hotword models: a model file of
// the tests' "scripted" kind is refused like any unknown kind, so a stray
// test model can never make a product's detector answer what its first
// sample says. (The tests' own build accepts it: snowboy_library_test.)
#include <gtest/gtest.h>

#include <snowboy/snowboy_api.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;
using personal_fixture::TempDir;
using personal_fixture::WriteText;

TEST(InstalledSnowboyLibrary, RefusesScriptedModels) {
  TempDir tmp("snowboy-installed-kinds");
  cantorix_test::WriteSnowboyResource(tmp.path() / "r.res", -50, 0);
  struct Case {
    const char* what;
    std::string model_text;
    std::string stderr_part;
  } cases[] = {
      {"kind alone", "kind = scripted\n", "kind \"scripted\" needs more keys or is unknown"},
      {"with a hotword model's keys",
       "kind = scripted\nmodel_dir = m\nsensitivity_at_0 = 0\nsensitivity_at_1 = 0.5\n",
       "kind \"scripted\" is not \"hotword\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path model = tmp.path() / "s.model";
    WriteText(model, c.model_text);
    testing::internal::CaptureStderr();
    std::unique_ptr<snowboy::SnowboyApi> d(new snowboy::SnowboyApi((tmp.path() / "r.res").c_str(), model.c_str()));
    d->SetSensitivity("0.5");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.stderr_part)) << err;
    EXPECT_EQ(std::string::npos, err.find("or \"scripted\"")) << err;
    // The first sample asks for hotword 1, which only a scripted model obeys.
    std::vector<short> block(640, 0);
    block[0] = 1;
    EXPECT_EQ(-1, d->RunDetection(block.data(), 640, false));
  }
}

}  // namespace

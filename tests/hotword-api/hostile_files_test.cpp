// Model directories written by someone who wants the engine to allocate: a
// graph whose small file declares gigabytes of constants, JSON files that are
// too long or never end. Each call must fail with an error that says why,
// without the memory the files ask for, and the process must live on; memory
// that really runs out must fail the call, not end the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cantorix/ostrel_hotword.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cantorix_tf_graph.pb.h"
#include "tests/hotword-api/api_helpers.h"
#include "tests/hotword-personal/personal_model_fixture.h"
#include "tests/hotword-universal/model_dir.h"
#include "tests/support/peak_memory.h"

namespace {

using api_helpers::LastError;
using cantorix::tfgraph::GraphDef;
using cantorix::tfgraph::NodeDef;

NodeDef* AddNode(GraphDef& def, const std::string& name, const std::string& op) {
  NodeDef* node = def.add_node();
  node->set_name(name);
  node->set_op(op);
  return node;
}

// A float constant holding one value: a scalar, or a splat over `elements`.
void AddSplat(GraphDef& def, const std::string& name, float value, int64_t elements = -1) {
  auto* t = (*AddNode(def, name, "Const")->mutable_attr())["value"].mutable_tensor();
  t->set_dtype(1);  // float
  if (elements >= 0) t->mutable_tensor_shape()->add_dim()->set_size(elements);
  t->add_float_val(value);
}

// A graph "in" -> ... -> "out" where "out" packs `count` constants of
// `elements` floats, each a one-value splat: a few bytes per constant.
std::string SplatGraph(int count, int64_t elements) {
  GraphDef def;
  AddNode(def, "in", "Placeholder");
  NodeDef* out = AddNode(def, "out", "Pack");
  (*out->mutable_attr())["N"].set_i(count);
  for (int k = 0; k < count; ++k) {
    AddSplat(def, "c" + std::to_string(k), 0.5f, elements);
    out->add_input("c" + std::to_string(k));
  }
  return def.SerializeAsString();
}

// "in" -> Mul by a NaN constant -> "out": a graph whose every score, and so
// every confidence, is not a number (as a mutated weight makes them).
std::string NanGraph() {
  GraphDef def;
  AddNode(def, "in", "Placeholder");
  AddSplat(def, "nan", std::numeric_limits<float>::quiet_NaN());
  NodeDef* out = AddNode(def, "out", "Mul");
  out->add_input("in");
  out->add_input("nan");
  return def.SerializeAsString();
}

std::string UniversalModelConfig() {
  return UniversalConfig(", \"input_node_name\": \"in\", \"output_node_name\": \"out\"");
}

// Calls and expects failure; returns the stored error text.
std::string Failure(const std::function<OSTREL_RESULT()>& call) {
  testing::internal::CaptureStderr();
  const OSTREL_RESULT result = call();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(OSTREL_RESULT_KO, result);
  return LastError();
}

std::string Quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

TEST(HotwordApiHostileFiles, RefusedBeforeTheirMemoryIsTaken) {
  ModelDir graph_dir;  // 64 constants of 2^24 floats: 4 GiB from some 2 KB
  graph_dir.Write("config.json", UniversalModelConfig());
  graph_dir.Write("model.pb", SplatGraph(64, int64_t{1} << 24));
  ModelDir long_config;  // valid JSON, only longer than any configuration
  long_config.Write("config.json", UniversalModelConfig() + std::string(2 << 20, ' '));
  ModelDir endless_config;
  std::filesystem::create_symlink("/dev/zero", endless_config.path() / "config.json");
  ModelDir long_curve;
  long_curve.Write("config.json", UniversalModelConfig());
  long_curve.Write("thresholds_curve.json", "[" + std::string(2 << 20, ' ') + "]");

  struct Case {
    const char* name;
    const ModelDir& dir;
    // Loads the model and makes the call that must fail.
    std::function<OSTREL_RESULT(HotwordModelHandle*)> call;
    std::string expected;  // the error text, or a part of it
  };
  auto create_detector = [](HotwordModelHandle* model) {
    HotwordDetectorHandle* detector = nullptr;
    const OSTREL_RESULT r = ostrel_hotword_create_detector(model, &detector);
    if (r == OSTREL_RESULT_OK) ostrel_hotword_destroy_detector(detector);
    return r;
  };
  auto threshold = [](HotwordModelHandle* model) {
    float t = 0;
    return ostrel_hotword_sensitivity_to_threshold(model, &t, 0.5f);
  };
  const std::string too_long = "File larger than the limit of 1048576 bytes";
  const Case cases[] = {
      {"constants of 4 GiB", graph_dir, create_detector,
       "the graph's constants exceed the limit of 33554432 elements for a whole graph"},
      {"config.json of 2 MiB", long_config, nullptr,
       " unable to read file " + Quoted(long_config.path() / "config.json") + "\n -> caused by: " + too_long + "\n"},
      {"config.json without end", endless_config, nullptr,
       " unable to read file " + Quoted(endless_config.path() / "config.json") + "\n -> caused by: " +
           Quoted(endless_config.path() / "config.json") + " is not a regular file\n"},
      {"thresholds_curve.json of 2 MiB", long_curve, threshold, too_long},
  };
  const long peak_before = cantorix_test::PeakResidentMiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    if (c.call == nullptr) {
      HotwordModelHandle* model = nullptr;
      text = Failure([&] { return ostrel_hotword_load_model(c.dir.path().c_str(), &model); });
      EXPECT_EQ(c.expected, text);
    } else {
      HotwordModelHandle* model = nullptr;
      ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(c.dir.path().c_str(), &model)) << LastError();
      text = Failure([&] { return c.call(model); });
      ostrel_hotword_destroy_model(model);
      EXPECT_NE(std::string::npos, text.find(c.expected)) << text;
    }
    EXPECT_LT(cantorix_test::PeakResidentMiB() - peak_before, cantorix_test::kHostileInputPeakMiB);
  }
}

// A confidence that is not a number can never pass a threshold: the run
// says so instead of reporting a detector that can never fire as working.
TEST(HotwordApiHostileFiles, ARunThatGivesNaNFails) {
  ModelDir dir;
  dir.Write("config.json", UniversalModelConfig());
  dir.Write("model.pb", NanGraph());
  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.path().c_str(), &model)) << LastError();
  HotwordDetectorHandle* detector = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector)) << LastError();
  const std::vector<int16_t> second(16000, 100);
  const float* confidences = nullptr;
  std::size_t count = 77;
  const std::string text = Failure([&] {
    return ostrel_hotword_detector_run(detector, second.data(), second.size(), &confidences, &count);
  });
  EXPECT_EQ(0u, text.rfind("The detector's confidence 0 of this run is not a number", 0)) << text;
  EXPECT_EQ(nullptr, confidences);
  EXPECT_EQ(77u, count);
  ostrel_hotword_destroy_detector(detector);
  ostrel_hotword_destroy_model(model);
}

// A FIFO in place of a model file would block its reader until some writer
// came (forever): every model file is refused unless it is a regular file,
// and the error names it.
TEST(HotwordApiHostileFiles, SpecialFilesAreRefusedWithoutWaiting) {
  ModelDir fifo_config;
  ModelDir fifo_graph;
  fifo_graph.Write("config.json", UniversalModelConfig());
  ModelDir fifo_curve;
  fifo_curve.Write("config.json", UniversalModelConfig());
  fifo_curve.Write("model.pb", NanGraph());
  ModelDir fifo_recording;
  fifo_recording.Write("config.json", personal_fixture::PersonalConfig().ObjectJson());
  personal_fixture::WriteWav(fifo_recording.path() / "a.wav", personal_fixture::Utterance(1, 8000));
  const auto create_detector = [](HotwordModelHandle* model) {
    HotwordDetectorHandle* detector = nullptr;
    const OSTREL_RESULT r = ostrel_hotword_create_detector(model, &detector);
    if (r == OSTREL_RESULT_OK) ostrel_hotword_destroy_detector(detector);
    return r;
  };
  const auto threshold = [](HotwordModelHandle* model) {
    float t = 0;
    return ostrel_hotword_sensitivity_to_threshold(model, &t, 0.5f);
  };
  struct Case {
    const char* name;
    const ModelDir& dir;
    const char* fifo;
    std::function<OSTREL_RESULT(HotwordModelHandle*)> call;  // null: the load fails
  };
  const Case cases[] = {
      {"config.json", fifo_config, "config.json", nullptr},
      {"model.pb", fifo_graph, "model.pb", create_detector},
      {"thresholds_curve.json", fifo_curve, "thresholds_curve.json", threshold},
      {"reference recording", fifo_recording, "b.wav", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path fifo = c.dir.path() / c.fifo;
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    HotwordModelHandle* model = nullptr;
    std::string text;
    if (c.call == nullptr) {
      text = Failure([&] { return ostrel_hotword_load_model(c.dir.path().c_str(), &model); });
    } else {
      ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(c.dir.path().c_str(), &model)) << LastError();
      text = Failure([&] { return c.call(model); });
      ostrel_hotword_destroy_model(model);
    }
    EXPECT_NE(std::string::npos, text.find(Quoted(fifo) + " is not a regular file\n")) << text;
  }
}

// The child of the test below: 0 when detector creation failed with the
// out-of-memory text once the address space was capped near its current use.
[[noreturn]] void CreateDetectorWithCappedMemory(const std::filesystem::path& dir) {
  HotwordModelHandle* model = nullptr;
  if (ostrel_hotword_load_model(dir.c_str(), &model) != OSTREL_RESULT_OK) std::_Exit(2);
  if (!cantorix_test::CapAddressSpaceAbovePresentUse(48u << 20)) std::_Exit(3);
  HotwordDetectorHandle* detector = nullptr;
  const OSTREL_RESULT r = ostrel_hotword_create_detector(model, &detector);
  char* text = nullptr;
  ostrel_hotword_get_last_error(&text);
  const bool said = text != nullptr && std::string(text) == "out of memory in ostrel_hotword_create_detector\n";
  std::_Exit(r == OSTREL_RESULT_KO && said ? 0 : 4);
}

// Constants within every limit but beyond the memory the process may have:
// the detector is not made, the call says so, and the process goes on (run
// in a child whose address space is capped).
TEST(HotwordApiHostileFiles, MemoryThatRunsOutFailsTheCall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space far beyond any cap this test could set";
#endif
  ModelDir dir;
  dir.Write("config.json", UniversalModelConfig());
  dir.Write("model.pb", SplatGraph(7, int64_t{1} << 22));  // 7 x 16 MiB
  EXPECT_EXIT(CreateDetectorWithCappedMemory(dir.path()), testing::ExitedWithCode(0), "");
}

}  // namespace

// A universal model run end to end through the function interface, checked
// against the oracles of its stages: the signal and its MFCC come from
// torchaudio (tools/mfcc-golden), the network's logits for those MFCC rows
// from the graph runner's NumPy evaluation of the same graph
// (tests/tf-graph-runner/make_graphs.py), and the post-processing and the
// threshold curve are the plain formulas, computed here in double.
#include <gtest/gtest.h>

#include <cantorix/ostrel_hotword.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/hotword-api/api_helpers.h"
#include "tests/hotword-universal/model_dir.h"
#include "tests/tf-graph-runner/tensor_file.h"

namespace {

using api_helpers::LastError;

// The samples of a golden file ("signal <n>" then one value per line).
std::vector<std::int16_t> GoldenSignal(const std::string& name) {
  std::ifstream in(std::string(CANTORIX_SOURCE_DIR) + "/tools/mfcc-golden/golden/" + name + ".txt");
  std::string line, word;
  std::getline(in, line);  // the options
  std::size_t n = 0;
  in >> word >> n;
  std::vector<std::int16_t> signal(n);
  for (std::int16_t& v : signal) in >> v;
  return signal;
}

// Confidences from logit rows: softmax per row, the mean over the last
// w_smooth + 1 rows, per class the maximum over the last w_max + 1 smoothed
// rows, and the geometric mean of those maxima over every class but 0.
std::vector<double> PostProcessed(const tfgraph::Tensor& logits, std::size_t w_smooth, std::size_t w_max) {
  const std::size_t rows = static_cast<std::size_t>(logits.dim(0));
  const std::size_t classes = static_cast<std::size_t>(logits.dim(1));
  std::vector<std::vector<double>> probs(rows, std::vector<double>(classes));
  std::vector<std::vector<double>> smoothed = probs;
  std::vector<double> confidences;
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = logits.floats().data() + r * classes;
    const double top = *std::max_element(row, row + classes);
    double sum = 0;
    for (std::size_t c = 0; c < classes; ++c) sum += std::exp(row[c] - top);
    for (std::size_t c = 0; c < classes; ++c) probs[r][c] = std::exp(row[c] - top) / sum;
    for (std::size_t c = 0; c < classes; ++c) {
      const std::size_t first = r >= w_smooth ? r - w_smooth : 0;
      for (std::size_t k = first; k <= r; ++k) smoothed[r][c] += probs[k][c] / static_cast<double>(r - first + 1);
    }
    double product = 1;
    for (std::size_t c = 1; c < classes; ++c) {
      double top_c = 0;
      for (std::size_t k = r >= w_max ? r - w_max : 0; k <= r; ++k) top_c = std::max(top_c, smoothed[k][c]);
      product *= top_c;
    }
    confidences.push_back(std::pow(product, 1.0 / static_cast<double>(classes - 1)));
  }
  return confidences;
}

TEST(HotwordApiUniversal, ConfidencesOfARealRunMatchTheStagesOracles) {
  // The golden file's MFCC settings (torchaudio's defaults) and windows of
  // 3 and 4 rows.
  ModelDir dir;
  dir.Write("config.json", UniversalConfig("", "use_energy", "true"));
  dir.CopyIn(KEYWORD_GRAPH, "model.pb");
  dir.Write("thresholds_curve.json",
            R"([{"threshold": 0.9, "sensitivity": 0.0, "recall": 0, "far": 0},)"
            R"( {"threshold": 0.6, "sensitivity": 0.5, "recall": 0, "far": 0},)"
            R"( {"threshold": 0.2, "sensitivity": 1.0, "recall": 0, "far": 0}])");
  const std::optional<tfgraph::Tensor> logits =
      ReadTensorFile(std::string(GRAPH_CASES_DIR) + "/keyword_model_golden_window.expected.tensor");
  ASSERT_TRUE(logits.has_value());
  ASSERT_EQ(42, logits->dim(0));  // one window of 82 rows through a receptive field of 41
  const std::vector<double> expected = PostProcessed(*logits, 2, 3);

  HotwordModelHandle* model = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_load_model(dir.path().c_str(), &model)) << LastError();
  float threshold = 0;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_sensitivity_to_threshold(model, &threshold, 0.25f)) << LastError();
  EXPECT_NEAR(0.9 + (0.25 * (0.6 - 0.9)) / 0.5, threshold, 1e-6);
  HotwordDetectorHandle* detector = nullptr;
  ASSERT_EQ(OSTREL_RESULT_OK, ostrel_hotword_create_detector(model, &detector)) << LastError();
  // One second in the nodes' 40 ms blocks: 98 frames, one window of 82.
  const std::vector<float> confidences =
      api_helpers::RunStream(detector, GoldenSignal("default_tones_one_second"), 640);
  ostrel_hotword_destroy_detector(detector);
  ostrel_hotword_destroy_model(model);

  ASSERT_EQ(expected.size(), confidences.size());
  // Confidences that move over the window: a comparison that means something.
  const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
  EXPECT_GT(*high - *low, 0.05) << *low << " .. " << *high;
  double worst = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    worst = std::max(worst, std::fabs(confidences[k] - expected[k]));
  }
  // The MFCC differ from torchaudio's in their last digits; the largest
  // difference measured is 2e-5.
  EXPECT_LT(worst, 2e-4);
  std::printf("largest difference from the oracles: %.3g\n", worst);
}

}  // namespace

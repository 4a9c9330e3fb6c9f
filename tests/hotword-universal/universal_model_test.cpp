// The assembled universal detector over a model directory holding the
// keyword-model-shaped graph: which files are read when, the errors of each,
// and streaming behaviour through the whole stack.
#include <gtest/gtest.h>

#include <cmath>

#include "model_dir.h"
#include "ostrel-hotword-lib/src/universal/tf/tf_graph_runner.h"
#include "ostrel-hotword-lib/src/universal/universal_model.h"

namespace ostrel::universal {
namespace {

// Arrays of threshold, sensitivity, recall and far, so sensitivity 0.25 maps to 0.699999988.
constexpr const char* kCurve = "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]";

// Two tones with a little noise, in the 16-bit range, deterministic.
std::vector<float> Audio(size_t samples) {
  std::vector<float> out(samples);
  // A linear congruential step with a fixed seed gives the same noise on every run.
  uint32_t state = 12345;
  for (size_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 16000.0;
    // The top 24 bits of state, scaled to [0, 1), give noise in [-200, 200). Added to tone peaks
    // of 6000 and 3000, no sample exceeds 9200 in magnitude.
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 400.0;
    out[i] = static_cast<float>(std::round(6000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                           3000.0 * std::sin(2 * M_PI * 1250.0 * t) + noise));
  }
  return out;
}

// Takes count samples starting at from and labels them 16000 Hz.
SharedAudio Message(const std::vector<float>& samples, size_t from, size_t count) {
  return std::make_shared<const AudioMessage>(
      AudioMessage{std::vector<float>(samples.begin() + static_cast<ptrdiff_t>(from),
                                      samples.begin() + static_cast<ptrdiff_t>(from + count)),
                   16000});
}

// Each test gets a fresh directory holding config.json and model.pb but no threshold curve.
class UniversalModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("config.json", UniversalConfig());
    dir_.CopyIn(KEYWORD_GRAPH, "model.pb");
  }
  Model Load() const {
    Result<ModelInfos> infos = ReadModelInfos(dir_.path());
    // A failed read is reported here, not returned.
    EXPECT_TRUE(infos.ok());
    return Model(dir_.path(), infos.value());
  }
  ModelDir dir_;
};

TEST_F(UniversalModelTest, IdentityFromConfig) {
  Model model = Load();
  // id comes from hotword_key and version from model_id.
  EXPECT_EQ(model.id(), "hey-cantorix");
  EXPECT_EQ(model.version(), "v3");
  EXPECT_EQ(model.model_kind(), ModelKind::kUniversal);
  EXPECT_EQ(model.tf_graph_filename(), dir_.path() / "model.pb");

  ModelDir bare;
  bare.Write("config.json", "{\"kind\": \"universal\"}");
  Model anonymous(bare.path(), ReadModelInfos(bare.path()).value());
  // With only kind set, id falls back to "default" and version is empty.
  EXPECT_EQ(anonymous.id(), "default");
  EXPECT_FALSE(anonymous.version().has_value());
}

TEST_F(UniversalModelTest, OneSecondGivesOneWindowOf42Confidences) {
  Model model = Load();
  Result<std::unique_ptr<DetectorStage>> detector = model.full_detector_stack();
  ASSERT_TRUE(detector.ok()) << detector.error().Pretty();
  // 16000 samples hold 98 frames of 25 ms every 10 ms: one window of 82.
  Result<std::vector<SharedOutput>> out = detector.value()->process(Message(Audio(16000), 0, 16000));
  ASSERT_TRUE(out.ok()) << out.error().Pretty();
  // The 82-row window yields 42 confidences, all from the first message, so batch id 0.
  ASSERT_EQ(out.value().size(), 42u);
  for (const SharedOutput& o : out.value()) {
    EXPECT_EQ(o->batch_id, 0u);
    EXPECT_GT(o->confidence, 0.0f);
    EXPECT_LE(o->confidence, 1.0f);
  }
}

TEST_F(UniversalModelTest, StreamingInPiecesEqualsOneCall) {
  Model model = Load();
  const std::vector<float> audio = Audio(32000);
  std::unique_ptr<DetectorStage> whole = model.full_detector_stack().value();
  // Two detectors from one model keep separate state.
  std::unique_ptr<DetectorStage> pieces = model.full_detector_stack().value();
  Result<std::vector<SharedOutput>> all = whole->process(Message(audio, 0, audio.size()));
  ASSERT_TRUE(all.ok()) << all.error().Pretty();
  std::vector<float> streamed;
  for (size_t at = 0; at < audio.size(); at += 640) {  // the keyword nodes' 40 ms cycle
    // The last slice is clipped at the end of the audio; 640 divides 32000, so none is short here.
    Result<std::vector<SharedOutput>> out = pieces->process(Message(audio, at, std::min<size_t>(640, audio.size() - at)));
    ASSERT_TRUE(out.ok()) << out.error().Pretty();
    for (const SharedOutput& o : out.value()) streamed.push_back(o->confidence);
  }
  // 32000 samples hold 198 frames: windows complete at frames 82, 124, 166.
  ASSERT_EQ(streamed.size(), 3u * 42u);
  ASSERT_EQ(all.value().size(), streamed.size());
  // Exact equality: splitting the audio must not change a single confidence.
  for (size_t i = 0; i < streamed.size(); ++i) EXPECT_EQ(all.value()[i]->confidence, streamed[i]) << i;
}

TEST_F(UniversalModelTest, ClearStartsAfreshWhileBatchIdsContinue) {
  Model model = Load();
  std::unique_ptr<DetectorStage> detector = model.full_detector_stack().value();
  const std::vector<float> audio = Audio(16000);
  Result<std::vector<SharedOutput>> first = detector->process(Message(audio, 0, 16000));
  ASSERT_TRUE(first.ok());
  // After clear the same audio must give the same confidences as the first time, while the message
  // count goes on.
  ASSERT_TRUE(detector->clear().ok());
  Result<std::vector<SharedOutput>> second = detector->process(Message(audio, 0, 16000));
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(first.value().size(), second.value().size());
  for (size_t i = 0; i < first.value().size(); ++i) {
    EXPECT_EQ(first.value()[i]->confidence, second.value()[i]->confidence);
    EXPECT_EQ(second.value()[i]->batch_id, 1u);
  }
}

TEST_F(UniversalModelTest, ThresholdCurveIsReadOnlyWhenMapping) {
  Model model = Load();
  // No curve: detectors still build.
  EXPECT_TRUE(model.full_detector_stack().ok());
  Result<float> none = model.sensitivity_to_threshold(0.5f);
  ASSERT_FALSE(none.ok());
  // Without a curve the error is the file context alone.
  EXPECT_EQ(none.error().message(),
            " unable to read file \"" + (dir_.path() / "thresholds_curve.json").string() + "\"");
  dir_.Write("thresholds_curve.json", kCurve);
  Result<float> t = model.sensitivity_to_threshold(0.25f);
  ASSERT_TRUE(t.ok()) << t.error().Pretty();
  EXPECT_EQ(t.value(), 0.699999988f);
  // Re-read on every call.
  dir_.Write("thresholds_curve.json", "[[0.8, 0, 0, 0], [0.4, 0.5, 0, 0], [0.2, 1, 0, 0]]");
  // Sensitivity 0.5 hits the middle point exactly, so the new file's 0.4 comes back.
  EXPECT_EQ(model.sensitivity_to_threshold(0.5f).value(), 0.4f);
}

TEST_F(UniversalModelTest, EveryCreationRereadsTheFiles) {
  Model model = Load();
  std::unique_ptr<DetectorStage> before = model.full_detector_stack().value();

  dir_.Remove("model.pb");
  // Creation reads model.pb again and fails on the missing file.
  Result<std::unique_ptr<DetectorStage>> gone = model.full_detector_stack();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Pretty(), "No such file or directory (os error 2)\n");  // bare, no path
  // The detector built before keeps running on what it read.
  Result<std::vector<SharedOutput>> out = before->process(Message(Audio(16000), 0, 16000));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().size(), 42u);

  // An unknown window type fails before "model.pb" is opened.
  dir_.Write("config.json", UniversalConfig("", "window_type", "\"blackman\""));
  Result<std::unique_ptr<DetectorStage>> blackman = model.full_detector_stack();
  ASSERT_FALSE(blackman.ok());
  EXPECT_NE(blackman.error().message().find("Unknown window type \"blackman\""), std::string::npos);

  dir_.Remove("config.json");
  Result<std::unique_ptr<DetectorStage>> no_config = model.full_detector_stack();
  ASSERT_FALSE(no_config.ok());
  // A missing config.json gets the file context as its message and the OS error as its cause.
  EXPECT_EQ(no_config.error().Pretty(), " unable to read file \"" + (dir_.path() / "config.json").string() +
                                            "\"\n -> caused by: No such file or directory (os error 2)\n");
}

TEST_F(UniversalModelTest, CreationFailures) {
  struct Case {
    std::string config;
    std::string graph;  // empty: the keyword graph
    std::string text;
  } cases[] = {
      {UniversalConfig(", \"output_node_name\": \"probabilities\""), "",
       std::string(tf::kGraphRunnerErrorPrefix) + "GraphError(\"no node named \\\"probabilities\\\"\")"},
      {UniversalConfig(), "not a graph at all", tf::kGraphRunnerErrorPrefix},
      {UniversalConfig("", "num_mel_bins", "2"), "", ""},  // the MFCC computer's own error
      {UniversalConfig("", "num_mfcc", "-13"), "", "num_mfcc must not be negative, got -13"},
      // A shift of 0 samples could never frame anything: refused at creation,
      // naming the value the file holds.
      {UniversalConfig("", "frame_shift_ms", "0.05"), "", "frame_shift_ms 0.05 must be at least 1 (whole milliseconds)"},
      {UniversalConfig("", "frame_shift_ms", "0.5"), "", "frame_shift_ms 0.5 must be at least 1 (whole milliseconds)"},
      {UniversalConfig("", "frame_length_ms", "0.9"), "", "frame_length_ms 0.9 must be at least 1 (whole milliseconds)"},
      // Beyond the longest frame: one frame per utterance.
      {UniversalConfig("", "frame_shift_ms", "1e9"), "",
       "frame_shift_ms 1000000000 exceeds the limit of 4096 ms at sample_rate 16000"},
      {UniversalConfig("", "frame_length_ms", "4097"), "",
       "frame_length_ms 4097 exceeds the limit of 4096 ms at sample_rate 16000"},
      // The DCT of 23 log energies has 23 coefficients: a 24th is 0 in every frame.
      {UniversalConfig("", "num_mfcc", "24"), "", "num_mfcc 24 must not exceed num_mel_bins 23"},
      // Values that would make every feature, so every confidence, NaN.
      {UniversalConfig("", "dither", "1e308"), "", "dither inf must lie between 0 and 32768"},
      {UniversalConfig("", "dither", "-1"), "", "dither -1 must lie between 0 and 32768"},
      {UniversalConfig("", "cepstral_lifter", "1e308"), "", "cepstral_lifter inf must lie between 0 and 10000"},
      {UniversalConfig("", "energy_floor", "-1e39"), "", "energy_floor -inf must be a finite number"},
      // Windows whose rows would never be dropped: cost and memory unbounded.
      {UniversalConfig("", "w_smooth", "4294967295"), "", "w_smooth 4294967295 exceeds the limit of 10000 rows"},
      {UniversalConfig("", "w_max", "10001"), "", "w_max 10001 exceeds the limit of 10000 rows"},
  };
  // Each case gets its own directory, so no bad graph or config carries over to the next.
  for (const Case& c : cases) {
    ModelDir dir;
    dir.Write("config.json", c.config);
    // An empty graph field means the keyword graph is copied in.
    if (c.graph.empty()) {
      dir.CopyIn(KEYWORD_GRAPH, "model.pb");
    } else {
      dir.Write("model.pb", c.graph);
    }
    // ReadModelInfos accepts each of these configs; the error comes only when the detector stack
    // is built.
    Result<ModelInfos> infos = ReadModelInfos(dir.path());
    ASSERT_TRUE(infos.ok());
    Result<std::unique_ptr<DetectorStage>> d = Model(dir.path(), infos.value()).full_detector_stack();
    ASSERT_FALSE(d.ok()) << c.config;
    // find with an empty text matches at 0, so the num_mel_bins case checks only that creation
    // fails. The 4096 ms limit at 16000 Hz is 65536 samples, and 1e308 and -1e39 overflow the
    // float range, so they print as inf and -inf.
    EXPECT_NE(d.error().message().find(c.text), std::string::npos) << d.error().Pretty();
  }
}

TEST_F(UniversalModelTest, AnotherSampleRateFailsEveryRun) {
  // A rate of 8000 in the config is accepted at creation.
  dir_.Write("config.json", UniversalConfig("", "sample_rate", "8000"));
  Model model = Load();
  Result<std::unique_ptr<DetectorStage>> d = model.full_detector_stack();
  ASSERT_TRUE(d.ok()) << d.error().Pretty();
  Result<std::vector<SharedOutput>> out = d.value()->process(Message(Audio(1600), 0, 1600));
  ASSERT_FALSE(out.ok());
  // The run fails because the message is labelled 16000 Hz while the config says 8000.
  EXPECT_EQ(out.error().message(), "Sampling frequency mismatch: 16000, 8000");
}

}  // namespace
}  // namespace ostrel::universal

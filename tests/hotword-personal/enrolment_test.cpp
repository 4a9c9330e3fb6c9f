// Enrolment of reference recordings into templates, the personal model's
// operations and its detector chain, checked against independent
// computations of what the templates must hold.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/load_model/load_model.h"
#include "ostrel-hotword-lib/src/personal/enrolment.h"
#include "ostrel-hotword-lib/src/personal/personal_layer.h"
#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"
#include "ostrel-hotword-lib/src/personal/personal_model.h"
#include "tests/hotword-personal/personal_model_fixture.h"

namespace ostrel::personal {
namespace {

using personal_fixture::PersonalConfig;
using personal_fixture::TempDir;
using personal_fixture::Utterance;
namespace fs = std::filesystem;

std::unique_ptr<HotwordModel> Load(const fs::path& dir) {
  // A failed load is reported with its message and yields nullptr, which the callers then ASSERT
  // against.
  Result<std::unique_ptr<HotwordModel>> model = load_model::LoadModelDirectory(dir.string());
  EXPECT_TRUE(model.ok()) << model.error().Pretty();
  return model.ok() ? std::move(model).value() : nullptr;
}

const PersonalModelData& DataOf(const HotwordModel& model) {
  // dynamic_cast on a reference throws std::bad_cast when the model is not a PersonalModel, so a
  // wrong kind fails the test loudly.
  return *dynamic_cast<const PersonalModel&>(model).data();
}

// Gives the sample count of exactly `frames` frames of 400 samples at a 160-sample shift, e.g. 101
// frames give 400 + 100 * 160 = 16400. frames must be at least 1.
std::size_t Samples(std::size_t frames) { return 400 + (frames - 1) * 160; }

TEST(PersonalEnrolment, WindowLengthIsTheMeanTemplateLength) {
  TempDir tmp("enrol-length");
  personal_fixture::MakePersonalModel(tmp.path() / "m", PersonalConfig(),
                                      {Utterance(1, Samples(101)), Utterance(2, Samples(120)), Utterance(3, Samples(150))});
  std::unique_ptr<HotwordModel> model = Load(tmp.path() / "m");
  ASSERT_NE(nullptr, model);
  const PersonalModelData& data = DataOf(*model);
  ASSERT_EQ(3u, data.templates.size());
  EXPECT_EQ(101u, data.templates[0].rows);
  EXPECT_EQ(120u, data.templates[1].rows);
  EXPECT_EQ(150u, data.templates[2].rows);
  // The mean is truncated, not rounded: 123.67 becomes 123.
  EXPECT_EQ(123u, data.window_length);  // 371 / 3
  EXPECT_EQ("hey_test", model->id());
  EXPECT_FALSE(model->version().has_value());
  EXPECT_EQ(ModelKind::kPersonal, model->model_kind());
  // Pins kPersonal's underlying value, not only its name.
  EXPECT_EQ(1, static_cast<int>(model->model_kind()));
  // For this model, a sensitivity of 0.8 maps to a threshold of 0.2.
  EXPECT_FLOAT_EQ(0.2f, model->sensitivity_to_threshold(0.8f).value());
}

// Each template is the recording's MFCC columns 1..12, centred: recomputed
// here from the extractor's rows with double-precision means.
TEST(PersonalEnrolment, TemplatesAreCentredCoefficientRanges) {
  TempDir tmp("enrol-centre");
  const std::vector<std::int16_t> recording = Utterance(2, 12000);
  personal_fixture::MakePersonalModel(tmp.path() / "m", PersonalConfig(), {recording});
  std::unique_ptr<HotwordModel> model = Load(tmp.path() / "m");
  ASSERT_NE(nullptr, model);
  const Template& t = DataOf(*model).templates[0];

  // The features are recomputed with the options the model reads from its own directory, outside
  // the enrolment code.
  Result<RawPersonalModelParameters> params = ReadPersonalParameters(tmp.path() / "m");
  ASSERT_TRUE(params.ok());
  auto extractor = mfcc::OnlineFeatureComputer::create(ToMfccOptions(params.value()).value());
  ASSERT_TRUE(extractor.ok());
  const std::vector<float> samples(recording.begin(), recording.end());
  const MatrixF32 features = *extractor.value().accept_wave_form(16000, samples).value();
  ASSERT_EQ(features.rows(), t.rows);
  ASSERT_EQ(12u, t.cols);
  for (std::size_t c = 0; c < 12; ++c) {
    double mean = 0;
    // Template column c is compared with feature column c + 1, so feature column 0 is left out.
    for (std::size_t r = 0; r < t.rows; ++r) mean += features(r, c + 1);
    mean /= static_cast<double>(t.rows);
    double centred_sum = 0;
    for (std::size_t r = 0; r < t.rows; ++r) {
      // The tolerance grows with the mean, because centring in float loses precision relative to
      // the mean's size.
      EXPECT_NEAR(features(r, c + 1) - mean, t.values[r * t.cols + c], 1e-3 * (1 + std::fabs(mean))) << r << "," << c;
      centred_sum += t.values[r * t.cols + c];
    }
    // Every centred column must average to zero.
    EXPECT_NEAR(0.0, centred_sum / t.rows, 1e-4 * (1 + std::fabs(mean)));
    // Checks that row_norms[0] is the Euclidean norm of the template's first row.
    EXPECT_NEAR(std::sqrt(0.0 + [&] {
                  double s = 0;
                  for (std::size_t k = 0; k < t.cols; ++k) s += double(t.values[k]) * t.values[k];
                  return s;
                }()),
                t.row_norms[0], 1e-4 * (1 + t.row_norms[0]));
  }
}

TEST(PersonalEnrolment, OneFrameRecordingGivesAZeroTemplate) {
  TempDir tmp("enrol-one");
  // 400 samples fill exactly one frame. A single row minus its own mean is zero in every column.
  personal_fixture::MakePersonalModel(tmp.path() / "m", PersonalConfig().Set("shift", "1"), {Utterance(1, 400)});
  std::unique_ptr<HotwordModel> model = Load(tmp.path() / "m");
  ASSERT_NE(nullptr, model);
  const Template& t = DataOf(*model).templates[0];
  EXPECT_EQ(1u, t.rows);
  for (float v : t.values) EXPECT_EQ(0.0f, v);
}

TEST(PersonalEnrolment, DitherMakesEveryLoadDifferent) {
  TempDir tmp("enrol-dither");
  personal_fixture::MakePersonalModel(tmp.path() / "plain", PersonalConfig(), {Utterance(1, 9000)});
  personal_fixture::MakePersonalModel(tmp.path() / "dither", PersonalConfig().Set("dither", "1.0"), {Utterance(1, 9000)});
  // Two loads of the same directory: with dither 1.0 their templates differ, and without dither
  // they are equal. Templates are therefore computed anew at each load.
  std::unique_ptr<HotwordModel> a = Load(tmp.path() / "plain");
  std::unique_ptr<HotwordModel> b = Load(tmp.path() / "plain");
  std::unique_ptr<HotwordModel> c = Load(tmp.path() / "dither");
  std::unique_ptr<HotwordModel> d = Load(tmp.path() / "dither");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(DataOf(*a).templates[0].values, DataOf(*b).templates[0].values);
  EXPECT_NE(DataOf(*c).templates[0].values, DataOf(*d).templates[0].values);
}

std::vector<SharedOutput> RunDetector(const HotwordModel& model, const std::vector<std::int16_t>& audio) {
  // Each call builds a fresh detector stack, so it picks up whatever configuration is on disk at
  // that moment.
  Result<std::unique_ptr<DetectorStage>> detector = model.full_detector_stack();
  EXPECT_TRUE(detector.ok()) << detector.error().Pretty();
  auto message = std::make_shared<const AudioMessage>(AudioMessage{std::vector<float>(audio.begin(), audio.end()), 16000});
  Result<std::vector<SharedOutput>> out = detector.value()->process(message);
  EXPECT_TRUE(out.ok());
  // On failure this returns an empty vector, so the callers' checks on size and emptiness fail
  // instead of reading outputs.
  return out.ok() ? out.value() : std::vector<SharedOutput>{};
}

// A muted microphone: every centred live row is zero, without direction. It
// is as far from the templates as rows can be, so the confidences stay low
// numbers in [0, 1], never NaN.
TEST(PersonalEnrolment, DigitalSilenceGivesLowConfidences) {
  TempDir tmp("enrol-silence");
  personal_fixture::MakePersonalModel(tmp.path() / "m", PersonalConfig().Set("dither", "0"), {Utterance(1, 9000)});
  std::unique_ptr<HotwordModel> model = Load(tmp.path() / "m");
  ASSERT_NE(nullptr, model);
  // Two seconds of zeros at 16000 Hz.
  const std::vector<SharedOutput> outputs = RunDetector(*model, std::vector<std::int16_t>(32000, 0));
  ASSERT_FALSE(outputs.empty());
  for (const SharedOutput& o : outputs) {
    EXPECT_GE(o->confidence, 0.0f);
    EXPECT_LT(o->confidence, 0.5f);
  }
}

TEST(PersonalEnrolment, ConfigChangesReachNewDetectorsNotTemplates) {
  TempDir tmp("enrol-change");
  const fs::path dir = tmp.path() / "m";
  personal_fixture::MakePersonalModel(dir, PersonalConfig(), {Utterance(1, 9000)});
  std::unique_ptr<HotwordModel> model = Load(dir);
  ASSERT_NE(nullptr, model);
  const std::vector<float> templ = DataOf(*model).templates[0].values;
  const std::vector<std::int16_t> audio = Utterance(1, 16000);
  const std::vector<SharedOutput> before = RunDetector(*model, audio);
  // config.json is rewritten after the load. The templates already loaded stay the same, but the
  // next detector stack uses the new window type, so the confidences change.
  personal_fixture::WriteText(dir / "config.json", PersonalConfig().Set("window_type", "\"hamming\"").ObjectJson());
  const std::vector<SharedOutput> after = RunDetector(*model, audio);
  EXPECT_EQ(templ, DataOf(*model).templates[0].values);
  ASSERT_EQ(before.size(), after.size());
  bool differ = false;
  // A single differing confidence is enough to pass.
  for (std::size_t k = 0; k < before.size(); ++k) differ = differ || before[k]->confidence != after[k]->confidence;
  EXPECT_TRUE(differ);
}

// The layer's batch numbering: all outputs of one call share the call's
// number; calls without output, and clear, keep counting.
TEST(PersonalLayerStage, BatchIdsAndClear) {
  // A hand-built model: windows of 4 rows evaluated every 2 rows, band radius 1, and one template
  // of 4 rows by 2 columns. The feature rows below have 3 columns, and only the first two are
  // filled.
  auto data = std::make_shared<PersonalModelData>();
  data->window_length = 4;
  data->shift = 2;
  data->dtw_ref = 0.22f;
  data->from_mfcc = 0;
  data->to_mfcc = 2;
  data->band_radius = 1;
  Template t;
  t.rows = 4;
  t.cols = 2;
  t.values = {1, 0, 0, 1, -1, 0, 0, -1};
  PrepareForMatch(t);
  data->templates.push_back(t);
  PersonalLayer layer(data);
  auto rows = [](std::size_t n) {
    FeaturesMessage m;
    m.features = MatrixF32(n, 3);
    for (std::size_t r = 0; r < n; ++r) {
      m.features(r, 0) = std::sin(0.7f * r);
      m.features(r, 1) = std::cos(0.3f * r);
    }
    return std::make_shared<const FeaturesMessage>(std::move(m));
  };
  // 6 rows: evaluations after rows 4 and 6, both in call 0.
  auto first = layer.process(rows(6));
  ASSERT_TRUE(first.ok());
  // With a window of 4 and a shift of 2, six rows complete evaluations at rows 4 and 6.
  ASSERT_EQ(2u, first.value().size());
  EXPECT_EQ(0u, first.value()[0]->batch_id);
  EXPECT_EQ(0u, first.value()[1]->batch_id);
  // No rows: no output, the counter still moves.
  auto empty = layer.process(rows(0));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  // clear empties the row window but, as the next steps show, not the batch counter.
  EXPECT_TRUE(layer.clear().ok());
  // After clear a full window is needed again: 3 rows give nothing...
  EXPECT_TRUE(layer.process(rows(3)).value().empty());
  // ...the fourth gives an output numbered 3.
  auto fourth = layer.process(rows(1));
  ASSERT_EQ(1u, fourth.value().size());
  // The calls are 0 (six rows), 1 (empty), 2 (three rows) and 3 (one row). The output carries
  // batch id 3, and the counter stands at 4 after the four calls.
  EXPECT_EQ(3u, fourth.value()[0]->batch_id);
  EXPECT_EQ(4u, layer.batch_counter());
}

}  // namespace
}  // namespace ostrel::personal

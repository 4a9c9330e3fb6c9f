// The threshold curve: validation and the piecewise-linear mapping.
#include <gtest/gtest.h>

#include <cmath>

#include "model_dir.h"
#include "ostrel-hotword-lib/src/universal/threshold.h"

namespace ostrel::universal {
namespace {

// Takes sensitivity first but fills CurvePoint in its field order (threshold, sensitivity, recall,
// far), leaving recall and far at 0.
CurvePoint P(float sensitivity, float threshold) { return CurvePoint{threshold, sensitivity, 0, 0}; }

TEST(Curve, ValidationRules) {
  struct Case {
    std::vector<CurvePoint> points;
    const char* error;  // null: valid
  };
  // The first case is given out of order yet accepted, and its points come back sorted by
  // sensitivity. Two points that share a sensitivity report the duplicate before the count, and a
  // NaN sensitivity ends in the last-point error.
  const Case cases[] = {
      {{P(1.0f, 0.1f), P(0.0f, 0.9f), P(0.5f, 0.5f)}, nullptr},
      {{P(0.0f, 0.9f), P(1.0f, 0.1f)}, "sorted_points is supposed to have a len > 3"},
      {{}, "sorted_points is supposed to have a len > 3"},
      {{P(0.0f, 0.9f), P(0.5f, 0.5f), P(0.5f, 0.4f), P(1.0f, 0.1f)}, "All points need to have different sensitivity"},
      {{P(0.5f, 0.5f), P(0.5f, 0.4f)}, "All points need to have different sensitivity"},
      {{P(0.01f, 0.9f), P(0.5f, 0.5f), P(1.0f, 0.1f)}, "First element of sorted_points is supposed to be 0.0"},
      {{P(0.0f, 0.9f), P(0.5f, 0.5f), P(0.99f, 0.1f)},
       "Last element of sorted_points is supposed to have a sensitivity at 1.0"},
      {{P(0.0f, 0.9f), P(NAN, 0.5f), P(1.0f, 0.1f)},
       "Last element of sorted_points is supposed to have a sensitivity at 1.0"},
  };
  for (const Case& c : cases) {
    Result<Curve> curve = Curve::create(c.points);
    if (c.error == nullptr) {
      ASSERT_TRUE(curve.ok()) << curve.error().Pretty();
      EXPECT_EQ(curve.value().points()[0].sensitivity, 0.0f);
      EXPECT_EQ(curve.value().points()[1].sensitivity, 0.5f);
      EXPECT_EQ(curve.value().points()[2].sensitivity, 1.0f);
    } else {
      ASSERT_FALSE(curve.ok()) << c.error;
      // Pretty ends each error with a newline; these errors have no cause.
      EXPECT_EQ(curve.error().Pretty(), std::string(c.error) + "\n");
    }
  }
}

TEST(Curve, MapsSensitivityToThreshold) {
  // Between points the threshold moves linearly: 0.75 lies halfway from 0.5 to 1, giving 0.5 + 0.5
  // x (0.1 - 0.5) = 0.3. Inputs below 0 or above 1 take the end thresholds 0.9 and 0.1.
  Result<Curve> curve = Curve::create({P(0.0f, 0.9f), P(0.5f, 0.5f), P(1.0f, 0.1f)});
  ASSERT_TRUE(curve.ok());
  // 0.9 + (0.25 * (0.5 - 0.9)) / 0.5 in f32 is 0.699999988 (NumPy float32).
  const std::pair<float, float> cases[] = {{0.25f, 0.699999988f}, {0.5f, 0.5f},   {-1.0f, 0.9f},
                                           {2.0f, 0.1f},          {0.0f, 0.9f},   {1.0f, 0.1f},
                                           {0.75f, 0.3f}};
  for (const auto& [s, t] : cases) {
    Result<float> r = curve.value().sensitivity_to_threshold(s);
    ASSERT_TRUE(r.ok());
    EXPECT_FLOAT_EQ(r.value(), t) << s;
  }
  // An exact compare: the float result must equal 0.699999988f bit for bit, not just within
  // EXPECT_FLOAT_EQ's tolerance.
  EXPECT_EQ(curve.value().sensitivity_to_threshold(0.25f).value(), 0.699999988f);
  // A NaN sensitivity is refused rather than mapped.
  Result<float> nan = curve.value().sensitivity_to_threshold(NAN);
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().message(), "Curve should have at least one element");
}

TEST(CurveFile, ReadsObjectsAndArraysAndReportsTheFile) {
  ModelDir dir;
  // Points may be objects with named fields in any order, extra keys ignored, or arrays ordered
  // threshold, sensitivity, recall, far. Sorted, they form the same 0, 0.5, 1 curve as above, so
  // 0.25 maps to 0.699999988.
  dir.Write("thresholds_curve.json",
            "[{\"threshold\": 0.9, \"sensitivity\": 0, \"recall\": 0.2, \"far\": 3, \"note\": \"x\"},"
            " [0.1, 1, 0.9, 10], {\"sensitivity\": 0.5, \"threshold\": 0.5, \"far\": 1, \"recall\": 0.5}]");
  Result<float> t = SensitivityToThreshold(dir.path(), 0.25f);
  ASSERT_TRUE(t.ok()) << t.error().Pretty();
  EXPECT_EQ(t.value(), 0.699999988f);

  // The context message begins with a space and quotes the full file path.
  const std::string context = " unable to read file \"" + (dir.path() / "thresholds_curve.json").string() + "\"";
  struct Case {
    const char* json;
    const char* cause;
  } cases[] = {
      {"[{\"threshold\": 0.9, \"sensitivity\": 0, \"recall\": 0.2}]", "missing field `far`"},
      {"[[0.9, 0, 0.2]]", "struct CurvePoint with 4 elements"},
      {"[5]", "struct CurvePoint"},
      {"{}", "a sequence"},
  };
  for (const Case& c : cases) {
    dir.Write("thresholds_curve.json", c.json);
    Result<float> r = SensitivityToThreshold(dir.path(), 0.5f);
    ASSERT_FALSE(r.ok()) << c.json;
    // A read or parse error puts the file context in the message and the parser's text in the
    // cause.
    EXPECT_EQ(r.error().message(), context);
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_NE(r.error().cause()->message().find(c.cause), std::string::npos) << r.error().cause()->message();
  }
  // Curve errors come without the file context.
  dir.Write("thresholds_curve.json", "[[0.9, 0, 0, 0], [0.1, 1, 0, 0]]");
  Result<float> two = SensitivityToThreshold(dir.path(), 0.5f);
  ASSERT_FALSE(two.ok());
  // Two points parse as JSON but then fail Curve::create.
  EXPECT_EQ(two.error().Pretty(), "sorted_points is supposed to have a len > 3\n");

  dir.Remove("thresholds_curve.json");
  Result<float> missing = SensitivityToThreshold(dir.path(), 0.5f);
  ASSERT_FALSE(missing.ok());
  // A missing file chains the OS error under the same context.
  EXPECT_EQ(missing.error().Pretty(), context + "\n -> caused by: No such file or directory (os error 2)\n");
}

TEST(CurvePoint, DebugForm) {
  EXPECT_EQ(DebugString(CurvePoint{0.5f, 0.25f, 0.0f, 3.0f}),
            "CurvePoint { threshold: 0.5, sensitivity: 0.25, recall: 0, far: 3 }");
}

}  // namespace
}  // namespace ostrel::universal

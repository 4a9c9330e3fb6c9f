/*
 * Turns threshold-curve points from JSON into a validated Curve and maps a sensitivity to a
 * threshold on it. Spec names the four point fields once, shared by ParseCurvePoints and the file
 * reader in SensitivityToThreshold. Curve::create sorts, then checks its rules in a fixed order,
 * so the returned error names the first rule broken. sensitivity_to_threshold relies on those
 * rules (sorted, distinct, spanning 0 to 1) to clamp at the ends and interpolate between
 * neighbours.
 */
#include "ostrel-hotword-lib/src/universal/threshold.h"

#include <algorithm>
#include <cmath>

#include "json-lib/src/record.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel::universal {

namespace {

// A function-local static, built on the first call and shared by every later call.
const json::RecordSpec<CurvePoint>& Spec() {
  static const json::RecordSpec<CurvePoint> spec{
      "CurvePoint",
      {
          json::MakeField("threshold", &CurvePoint::threshold),
          json::MakeField("sensitivity", &CurvePoint::sensitivity),
          json::MakeField("recall", &CurvePoint::recall),
          json::MakeField("far", &CurvePoint::far),
      }};
  return spec;
}

constexpr const char* kTooFewPoints = "sorted_points is supposed to have a len > 3";

}  // namespace

std::string DebugString(const CurvePoint& p) {
  return "CurvePoint { threshold: " + DisplayF32(p.threshold) + ", sensitivity: " + DisplayF32(p.sensitivity) +
         ", recall: " + DisplayF32(p.recall) + ", far: " + DisplayF32(p.far) + " }";
}

Result<Curve> Curve::create(std::vector<CurvePoint> points) {
  // Ascending, NaN last: a strict weak order even for NaN, so sorting stays
  // well defined; a NaN sensitivity then fails the last-point rule.
  std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) {
    if (std::isnan(a.sensitivity)) return false;
    return std::isnan(b.sensitivity) || a.sensitivity < b.sensitivity;
  });
  // An empty list reports too few points before any other rule is checked.
  if (points.empty()) return Error(kTooFewPoints);
  for (size_t i = 1; i < points.size(); ++i) {
    // After sorting, equal sensitivities are adjacent, so comparing neighbours finds every
    // duplicate. NaN never compares equal, so NaN points pass this check.
    if (points[i - 1].sensitivity == points[i].sensitivity) {
      return Error("All points need to have different sensitivity");
    }
  }
  if (points.size() < 3) return Error(kTooFewPoints);
  // Exact comparisons: end points at 0.001 or 0.999 are refused.
  if (points.front().sensitivity != 0.0f) return Error("First element of sorted_points is supposed to be 0.0");
  if (points.back().sensitivity != 1.0f) {
    return Error("Last element of sorted_points is supposed to have a sensitivity at 1.0");
  }
  return Curve(std::move(points));
}

Result<float> Curve::sensitivity_to_threshold(float s) const {
  const std::vector<CurvePoint>& p = points_;
  if (p.empty()) return Error("Curve is supposed to have at least one element");
  // Values at or outside the ends clamp. For example, s = -0.2 returns the first threshold and s =
  // 1.5 returns the last.
  if (s <= p.front().sensitivity) return p.front().threshold;
  if (s >= p.back().sensitivity) return p.back().threshold;
  for (size_t i = 1; i < p.size(); ++i) {
    // The first point at or above s bounds the segment. The clamps above ensure i - 1 exists and
    // that the two sensitivities differ.
    if (p[i].sensitivity >= s) {
      const CurvePoint& a = p[i - 1];
      const CurvePoint& b = p[i];
      // With points (sensitivity 0, threshold 0.2) and (0.5, 0.6) and s = 0.25, rise = 0.25 x 0.4
      // = 0.1, and 0.1 / 0.5 = 0.2 gives a threshold of 0.4.
      const float rise = (s - a.sensitivity) * (b.threshold - a.threshold);
      return a.threshold + rise / (b.sensitivity - a.sensitivity);
    }
  }
  return Error("Curve should have at least one element");  // s is NaN
}

Result<std::vector<CurvePoint>> ParseCurvePoints(std::string_view json_text) {
  return json::ParseRecordArray(json_text, Spec());
}

Result<float> SensitivityToThreshold(const std::filesystem::path& model_dir, float s) {
  const std::filesystem::path file = model_dir / "thresholds_curve.json";
  OSTREL_TRY_ASSIGN(std::vector<CurvePoint> points,
                    WithConfigLoad(file, json::ReadRecordArrayFile(file, Spec())));
  OSTREL_TRY_ASSIGN(Curve curve, Curve::create(std::move(points)));
  return curve.sensitivity_to_threshold(s);
}

}  // namespace ostrel::universal

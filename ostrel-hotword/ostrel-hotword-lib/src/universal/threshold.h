// The threshold curve of a universal model ("thresholds_curve.json"): points
// that map the user's sensitivity (0 to 1) to a threshold on the detection
// confidence, and the piecewise-linear mapping between them.
#ifndef OSTREL_HOTWORD_UNIVERSAL_THRESHOLD_H
#define OSTREL_HOTWORD_UNIVERSAL_THRESHOLD_H

#include <filesystem>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::universal {

// Field order is the order of the positional (array) form.
struct CurvePoint {
  float threshold = 0;    // the y of the curve
  float sensitivity = 0;  // the x of the curve
  float recall = 0;       // carried, not used
  float far = 0;          // carried, not used
};

// "CurvePoint { threshold: 0.5, sensitivity: 0.5, recall: 0, far: 0 }".
std::string DebugString(const CurvePoint& point);

// Points sorted by rising sensitivity: at least 3, pairwise distinct
// sensitivities, the first exactly 0.0 and the last exactly 1.0. Immutable.
class Curve {
 public:
  // Sorts (stably) and validates; the errors name the first rule broken.
  static Result<Curve> create(std::vector<CurvePoint> points);

  // The threshold at sensitivity s: the end thresholds outside 0..1, linear
  // interpolation (in f32) between the two neighbouring points inside.
  Result<float> sensitivity_to_threshold(float s) const;

  const std::vector<CurvePoint>& points() const { return points_; }

 private:
  explicit Curve(std::vector<CurvePoint> points) : points_(std::move(points)) {}
  std::vector<CurvePoint> points_;
};

// Decodes a JSON array of points (objects or 4-element arrays).
Result<std::vector<CurvePoint>> ParseCurvePoints(std::string_view json_text);

// Reads "thresholds_curve.json" of the model directory afresh, builds the
// curve and maps s. Reading errors carry the context
// " unable to read file \"<dir>/thresholds_curve.json\""; the curve's own
// errors come unchanged.
Result<float> SensitivityToThreshold(const std::filesystem::path& model_dir, float s);

}  // namespace ostrel::universal

#endif  // OSTREL_HOTWORD_UNIVERSAL_THRESHOLD_H

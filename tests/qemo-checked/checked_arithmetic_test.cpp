// Every shipped image over simulated speech with the saturation counters on.
// At a normal speech level (-26 dBFS at the array) no saturating primitive
// may clamp: a clamp there is an overflow, not a limit. Q15 fractions that
// reach their one by design (cap_unit_q15) are counted apart and only
// reported. The same speech raised until its peak reaches full scale is run
// too, and what clamps then is reported (the limits doing their work), not
// judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "array_fixture.h"
#include "fixed_point.h"

namespace {

using qemo::Primitive;
using qemo_images::ArrayDescription;

constexpr int kRate = 16000;
constexpr double kSeconds = 3.0;

std::vector<int64_t> Counts() {
  std::vector<int64_t> c;
  for (int p = 0; p < static_cast<int>(Primitive::kCount); ++p) c.push_back(qemo::saturation_count(Primitive(p)));
  return c;
}

std::string Describe(const std::vector<int64_t>& counts) {
  std::string s;
  for (int p = 0; p < static_cast<int>(Primitive::kCount); ++p) {
    s += std::string(s.empty() ? "" : ", ") + qemo::primitive_name(Primitive(p)) + " " + std::to_string(counts[p]);
  }
  return s;
}

// Runs the array's image over the interleaved audio; returns the counts.
std::vector<int64_t> RunCounted(const ArrayDescription& a, const std::vector<int16_t>& audio) {
  const int mics = static_cast<int>(a.mics.size());
  qemo_test::ArrayEngine e(qemo_images::build_image(a));
  EXPECT_TRUE(e.ok());
  if (!e.ok()) return {};
  qemo::reset_saturation_counts();
  e.run(audio, mics, 0, audio.size() / mics, [](int) {});
  return Counts();
}

// The caps written for the modules' 16-bit limits count what they clamp,
// each under its own name, and nothing else (not the value at the limit,
// not a floor of the caller's format).
TEST(CheckedArithmetic, CapsCountOnlyWhatTheyClamp) {
  struct Case {
    const char* what;
    int64_t (*op)(int64_t);
    int64_t in, out;
    Primitive counted;  // kCount: nothing counted
  };
  const Case cases[] = {
      {"cap16 above", [](int64_t x) { return qemo::cap16(x); }, 40000, 32767, Primitive::kCap16},
      {"cap16 at the limit", [](int64_t x) { return qemo::cap16(x); }, 32767, 32767, Primitive::kCount},
      {"cap16 below -32768", [](int64_t x) { return qemo::cap16(x); }, -40000, -40000, Primitive::kCount},
      {"floor_cap16 above", [](int64_t x) { return qemo::floor_cap16<int64_t>(x, -16000); }, 32768, 32767,
       Primitive::kCap16},
      {"floor_cap16 floor", [](int64_t x) { return qemo::floor_cap16<int64_t>(x, -16000); }, -20000, -16000,
       Primitive::kCount},
      {"cap_unit_q15 above", [](int64_t x) { return qemo::cap_unit_q15(x); }, 32768, 32767, Primitive::kUnitQ15},
      {"clamp_unit_q15 above", [](int64_t x) { return qemo::clamp_unit_q15(x); }, 1 << 20, 32767,
       Primitive::kUnitQ15},
      {"clamp_unit_q15 below zero", [](int64_t x) { return qemo::clamp_unit_q15(x); }, -5, 0, Primitive::kCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qemo::reset_saturation_counts();
    EXPECT_EQ(c.op(c.in), c.out);
    std::vector<int64_t> expected(static_cast<size_t>(Primitive::kCount), 0);
    if (c.counted != Primitive::kCount) expected[static_cast<int>(c.counted)] = 1;
    EXPECT_EQ(Counts(), expected) << Describe(Counts());
  }
}

TEST(CheckedArithmetic, NothingClampsAtSpeechLevelAndFullScaleIsReported) {
  for (const ArrayDescription& a : qemo_images::shipped_arrays()) {
    const std::string name = qemo_images::image_file_name(a.mic_type);
    SCOPED_TRACE(name);
    const int mics = static_cast<int>(a.mics.size());
    const auto speech = qemo_test::simulate(
        qemo_test::write_geometry(a), "--azimuth 30 --duration 3 --lead-silence 0.5 --source speech --source-dbfs -26 "
                                      "--diffuse-dbfs -50 --sensor-dbfs -65 --reverb --seed 26");
    ASSERT_EQ(speech.size(), static_cast<size_t>(kSeconds * kRate * mics)) << "simulator failed";

    const std::vector<int64_t> normal = RunCounted(a, speech);
    std::vector<int64_t> overflows = normal;
    overflows[static_cast<int>(Primitive::kUnitQ15)] = 0;
    EXPECT_EQ(overflows, std::vector<int64_t>(normal.size(), 0)) << Describe(normal);
    RecordProperty(name + "_speech_level", Describe(normal));

    int32_t peak = 1;
    for (int16_t s : speech) peak = std::max(peak, std::abs(int32_t{s}));
    std::vector<int16_t> loud(speech.size());
    for (size_t i = 0; i < speech.size(); ++i) loud[i] = static_cast<int16_t>(int64_t{speech[i]} * 32767 / peak);
    const std::vector<int64_t> full = RunCounted(a, loud);
    std::printf("%s at full scale (x%.1f): %s\n", name.c_str(), 32767.0 / peak, Describe(full).c_str());
    RecordProperty(name + "_full_scale", Describe(full));
  }
}

}  // namespace

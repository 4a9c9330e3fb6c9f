// Every shipped image over simulated speech with the saturation counters on.
// At a normal speech level (-26 dBFS at the array) no primitive may clamp:
// a clamp there is an overflow, not a limit. The same speech raised until its
// peak reaches full scale is run too, and what clamps then is reported (the
// limits doing their work), not judged.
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
    EXPECT_EQ(normal, std::vector<int64_t>(normal.size(), 0)) << Describe(normal);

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

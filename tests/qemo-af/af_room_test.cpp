// The array simulator's loudspeaker in its image-source room, speaking
// through the shipped circular 6-microphone image: every microphone's echo
// is cancelled (each microphone's spectrum after the echo step, off against
// on; measured 18.4 to 19.3 dB, gated at 15).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "af_fixture.h"
#include "array_fixture.h"
#include "synanal.h"

namespace qemo_af_test {
namespace {

// Per microphone, the spectrum energy over the cancelled band from frame
// `from` on.
std::vector<double> mic_energy(const qemo_images::ArrayDescription& a, const std::vector<int16_t>& rec, size_t from) {
  qemo_test::ArrayEngine e(qemo_images::build_image(a));
  std::vector<double> energy(a.mics.size(), 0.0);
  if (!e.ok()) return {};
  const int channels = static_cast<int>(a.mics.size()) + 1;
  e.run(rec, channels, 0, rec.size() / channels, [&](int frame) {
    if (static_cast<size_t>(frame) < from) return;
    for (size_t m = 0; m < a.mics.size(); ++m) {
      const qemo::AnalysisRecord& r = e.ctx()->mic_group[m];
      const double s = std::ldexp(1.0, -r.exponent);
      for (int k = 1; k < 123; ++k) energy[m] += std::pow(r.spectrum[2 * k] * s, 2) + std::pow(r.spectrum[2 * k + 1] * s, 2);
    }
  });
  return energy;
}

TEST(AfRoom, SimulatedLoudspeakerIsCancelledOnEveryMicrophone) {
  const auto& shipped = six_mic_array();
  const std::string geometry = qemo_test::write_geometry(shipped);
  const auto rec = qemo_test::simulate(geometry,
                                       "--duration 6 --seed 3 --source none --loudspeaker speech "
                                       "--loudspeaker-dbfs -20 --echo-paths room --sensor-dbfs -70");
  ASSERT_FALSE(rec.empty()) << "simulator failed";
  auto off = shipped;
  off.tuning.af.mode = 2;
  const size_t from = 3 * 125;
  const auto e_on = mic_energy(shipped, rec, from), e_off = mic_energy(off, rec, from);
  ASSERT_EQ(e_on.size(), shipped.mics.size());
  double worst = 1e9;
  for (size_t m = 0; m < e_on.size(); ++m) {
    const double erle = db(e_off[m] / e_on[m]);
    std::printf("room speech, mic %zu: ERLE %.1f dB\n", m, erle);
    worst = std::min(worst, erle);
  }
  // Spectra keep the filter bank's aliasing (the output's synthesis removes
  // it): this is a floor of what the beams see.
  EXPECT_GT(worst, 15.0);
}

}  // namespace
}  // namespace qemo_af_test

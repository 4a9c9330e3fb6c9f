// The single-beam output through the engine's entry points: the
// cross-faded frame is the chosen beam's output of F - 1 frames earlier, the
// beammux call after the multibeam call does not process again, and the
// getters name the beam of that delayed frame.
#include <gtest/gtest.h>

#include <deque>

#include "array_fixture.h"

namespace {

using qemo_images::ArrayDescription;

TEST(SingleBeamOutput, MixedFrameIsTheChosenBeamDelayedByTheLookBack) {
  const ArrayDescription& a = qemo_images::shipped_arrays()[0];
  const auto audio = qemo_test::simulate(qemo_test::write_geometry(a),
                                         "--azimuth 120 --duration 3 --lead-silence 1.0 --source speech "
                                         "--source-dbfs -26 --diffuse-dbfs -50 --sensor-dbfs -65 --seed 5");
  ASSERT_EQ(audio.size(), static_cast<size_t>(3 * 16000 * 6)) << "simulator failed";
  qemo_test::ArrayEngine e(qemo_images::build_image(a));
  ASSERT_TRUE(e.ok());
  const int hop = 128, beams = 7;
  const int delay = a.tuning.mux.lookback_ms / 8 - 1;
  std::deque<std::vector<int16_t>> outputs;  // the multibeam outputs of the last frames
  std::deque<int> selected;                  // the mux's selection after each frame
  std::vector<int16_t> mixed(hop), copy(hop), junk_mic(6 * hop, 12345), junk_ref(hop, 321);
  int checked = 0, steady = 0, last = -1;
  e.run(audio, 6, 0, audio.size() / 6, [&](int frame) {
    qemoug_status st;
    // The same frame again: the inputs are ignored, nothing is processed.
    qemoug_process_beammux(&st, e.handle(), junk_mic.data(), junk_ref.data(), mixed.data());
    ASSERT_EQ(st.code, QEMOUG_OK);
    qemoug_mux_out(&st, e.handle(), copy.data());
    ASSERT_EQ(mixed, copy);
    outputs.push_back(e.out());
    selected.push_back(qemo_test::selected_beam(e.ctx()));
    steady = selected.back() == last ? steady + 1 : 0;  // frames since the last switch
    last = selected.back();
    if (static_cast<int>(outputs.size()) > delay + 1) {
      outputs.pop_front();
      selected.pop_front();
    }
    if (frame < 200 || static_cast<int>(outputs.size()) <= delay) return;
    // Long after the last switch the gains have settled on one beam.
    const int beam = qemoug_get_beammux_chan_real(e.handle());
    ASSERT_EQ(beam, selected.front()) << "frame " << frame;
    ASSERT_GE(beam, 0);
    ASSERT_LT(beam, beams);
    // The 64 ms cross-fade has ended and the delayed frames are all of this beam.
    if (steady < 8 + delay) return;
    const auto& old = outputs.front();
    for (int n = 0; n < hop; ++n) {
      ASSERT_NEAR(mixed[n], old[beam * hop + n], 1 + std::abs(old[beam * hop + n]) / 1000) << "frame " << frame;
    }
    ++checked;
  });
  EXPECT_GT(checked, 100);
}

}  // namespace

// Per-frame cost of the echo canceller on every shipped image, with a noise
// reference playing and its echo in every microphone (a silent reference
// would time only the idle path): the canceller alone (the frame's echo
// step on the analysed spectra) and the whole frame, as time and as a share
// of the 8 ms frame budget; region sizes as counters.
#include <benchmark/benchmark.h>

#include <chrono>

#include "af_fixture.h"

namespace {

using namespace qemo_af_test;

class Runner {
 public:
  explicit Runner(const qemo_images::ArrayDescription& a) : engine_(qemo_images::build_image(a)) {
    if (!engine_.ok()) return;
    qemoug_context* c = engine_.ctx();
    const size_t n = 64 * kHop;
    const Signal x = white_noise(n, -24.0, 5);
    ref_.resize(static_cast<size_t>(c->references) * n);
    mic_.resize(static_cast<size_t>(c->mics) * n);
    for (int m = 0; m < c->mics; ++m) {
      const Signal y = add(convolve(x, echo_path(9 + static_cast<uint32_t>(m), 40, 120.0, 1600, -6.0)),
                           white_noise(n, -50.0, 70 + static_cast<uint32_t>(m)));
      for (size_t i = 0; i < n; ++i) mic_[static_cast<size_t>(m) * n + i] = to_s16(y[i]);
    }
    for (size_t i = 0; i < n; ++i) ref_[i] = to_s16(x[i]);
    frame_mic_.resize(static_cast<size_t>(c->mics) * kHop);
    frame_ref_.resize(static_cast<size_t>(c->references) * kHop);
    out_.resize(static_cast<size_t>(c->outputs) * kHop);
    for (int f = 0; f < 200; ++f) Frame();  // converged filters, steady exponents
    ok = true;
  }

  void Frame() {
    const size_t n = 64 * kHop, at = (frame_++ % 64) * kHop;
    qemoug_context* c = engine_.ctx();
    for (int m = 0; m < c->mics; ++m) {
      std::copy_n(mic_.begin() + static_cast<long>(m * n + at), kHop, frame_mic_.begin() + m * kHop);
    }
    std::fill(frame_ref_.begin(), frame_ref_.end(), int16_t{0});
    std::copy_n(ref_.begin() + static_cast<long>(at), kHop, frame_ref_.begin());
    qemoug_status st;
    qemoug_process_multibeam(&st, engine_.handle(), frame_mic_.data(), frame_ref_.data(), out_.data());
  }

  void Canceller() { qemo::af_echo_cancel(engine_.ctx(), frame_ref_.data()); }

  bool ok = false;
  qemo_test::Engine engine_;

 private:
  std::vector<int16_t> mic_, ref_, frame_mic_, frame_ref_, out_;
  size_t frame_ = 0;
};

void BM_EchoCanceller(benchmark::State& state) {
  const auto& array = qemo_images::shipped_arrays()[static_cast<size_t>(state.range(0))];
  const bool whole_frame = state.range(1) != 0;
  Runner runner(array);
  if (!runner.ok) {
    state.SkipWithError("engine did not initialise");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (whole_frame) {
      runner.Frame();
    } else {
      runner.Canceller();
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetLabel(qemo_images::image_file_name(array.mic_type) + (whole_frame ? " frame" : " canceller"));
  state.counters["budget_percent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / 0.008;
  state.counters["region0_bytes"] = runner.engine_.needed;
}
BENCHMARK(BM_EchoCanceller)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

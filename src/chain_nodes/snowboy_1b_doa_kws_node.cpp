/*
 * Detects the wake word on a single beam while rejecting the board's own playback, which is heard
 * on a reference channel. The KeywordNode cycle gathers blocks into cycles. On each full cycle the
 * node copies the beam and the reference, applies gain control to the beam only, and reads a
 * direction from the score channel. While the chain waits, it runs both detectors and accepts a
 * beam detection only outside 800 ms windows after a reference firing or after an earlier
 * acceptance. auto_doa_update is the one value the application thread writes; the samples and time
 * stamps stay on the worker.
 */
#include "chain_nodes/snowboy_1b_doa_kws_node_impl.h"

namespace cantorix {

namespace {

constexpr char kClassName[] = "Snowboy1bDoaKwsNode";
constexpr int kInputChannels = 3;  // beam, reference, score
constexpr int kDefaultCycleBlocks = 5;
constexpr int kGainTargetDbfs = 6;

}  // namespace

// Defaults: 5 blocks per cycle, gain control on, deinterleaved output.
Snowboy1bDoaKwsNode* Snowboy1bDoaKwsNode::Create(std::string resource, std::string model, std::string sensitivity) {
  return Create(resource, model, sensitivity, kDefaultCycleBlocks, true, false);
}

Snowboy1bDoaKwsNode* Snowboy1bDoaKwsNode::Create(std::string resource, std::string model, std::string sensitivity,
                                                 int n_blocks) {
  return Create(resource, model, sensitivity, n_blocks, true, false);
}

// Passes the steady clock; the constructor accepts any NanosecondClock, which is what every time
// comparison below reads through cycle.Now().
Snowboy1bDoaKwsNode* Snowboy1bDoaKwsNode::Create(std::string resource, std::string model, std::string sensitivity,
                                                 int n_blocks, bool enable_agc, bool interleaved) {
  return new Snowboy1bDoaKwsNodeImpl(resource, model, sensitivity, n_blocks, enable_agc, interleaved, SteadyClockNs);
}

// The reference detector gets ReferenceSensitivity, which is 0.8 per model whatever values the
// application gave. Failures to use the files are reported only when the thread starts.
Snowboy1bDoaKwsNodeImpl::Snowboy1bDoaKwsNodeImpl(const std::string& resource, const std::string& model,
                                                 const std::string& sensitivity, int n_blocks, bool enable_agc,
                                                 bool interleaved, NanosecondClock clock)
    : KeywordNode({.class_name = kClassName,
                   .cycle_blocks = n_blocks,
                   .gain_control = enable_agc,
                   .interleaved_output = interleaved,
                   .gain_channels = 1,
                   .gain_target_dbfs = kGainTargetDbfs,
                   .voice_activity_source = true,
                   .sensitivity_list = sensitivity,
                   .model_list = model},
                  std::move(clock), SNOWBOY_1B_DOA_KWS_NODE),
      mic_detector(MakeSnowboyDetector(resource, model, sensitivity)),
      ref_detector(MakeSnowboyDetector(resource, model, ReferenceSensitivity(sensitivity))) {}

Snowboy1bDoaKwsNodeImpl::~Snowboy1bDoaKwsNodeImpl() = default;

bool Snowboy1bDoaKwsNodeImpl::OnStartThread() {
  // The reference detector is built from the same resource and model, and only mic_detector is
  // asked here.
  if (!mic_detector->ReadyToStart(cycle.logger(), kClassName)) return false;
  if (input_format.channels != kInputChannels) {
    CANTORIX_LOG_ERROR(cycle.logger(),
                       "Snowboy1bDoaKwsNode only accepts 3 channels data, the first channel is a mic channel, the "
                       "second channel is reference channel, and the third channel is some qemo scores.");
    return false;
  }
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(cycle.logger(), "Snowboy1bDoaKwsNode only accepts deinterleaved data.");
    return false;
  }
  if (!_StartCycle()) return false;
  // The buffers are sized to one cycle before any block arrives, so CopyChannel writes into
  // storage that already exists.
  mic_samples.assign(cycle.cycle_frames(), 0);
  ref_samples.assign(cycle.cycle_frames(), 0);
  return true;
}

std::string Snowboy1bDoaKwsNodeImpl::ProcessBlock(std::string block, bool&) {
  // Until a cycle is complete, the node returns an empty block.
  if (!cycle.Collect(block)) return std::string();
  const ChainState state = cycle.ReadChainState();
  cycle.CopyChannel(0, mic_samples.data());
  cycle.CopyChannel(1, ref_samples.data());
  cycle.ApplyGainControl(mic_samples.data(), 1);

  // The direction is score value 0 of the cycle's last block.
  const int direction = cycle.Score(cycle.cycle_blocks() - 1, 0);
  // With auto update on, the direction is pushed every cycle whatever the chain state.
  if (auto_doa_update.load()) cycle.SetDirection(KeywordCycle::NormalisedDirection(direction));
  if (KeywordCycle::IsWaiting(state)) _Detect(direction);
  return cycle.FinishCycle(mic_samples.data());
}

// ref_has_fired stops the initial stamp of 0 from counting as a firing. For example, with a firing
// at 1.0 s, a detection at 1.7 s is rejected and one at 1.9 s passes.
bool Snowboy1bDoaKwsNodeImpl::_ReferenceFiredRecently(std::int64_t now) const {
  return ref_has_fired && now - ref_fired_at_ns <= kHoldOffNs;
}

void Snowboy1bDoaKwsNodeImpl::_Detect(int direction) {
  // Snowboy gives a positive keyword index for a detection, 0 for sound without one, and negative
  // values for silence or an error.
  const int e = mic_detector->RunDetection(mic_samples.data(), cycle.cycle_frames(), false);
  const int f = ref_detector->RunDetection(ref_samples.data(), cycle.cycle_frames(), false);
  if (e >= 0) cycle.HeardSound();
  // The board's own playback reaches the beam later than the reference
  // (filter bank plus the beam multiplexer's look-back, about 48 ms, more
  // than one cycle), so a reference firing rejects beam detections for
  // 800 ms, not only within its own cycle.
  if (f > 0) {
    ref_has_fired = true;
    ref_fired_at_ns = cycle.Now();
  }
  // When the beam did not fire, a reference firing is only logged.
  if (e <= 0) {
    if (f > 0) CANTORIX_LOG_DEBUG(cycle.logger(), "Ref-Channel triggered");
    return;
  }
  // The trigger is raised for every beam detection, before the reference and hold-off checks that
  // may still reject it.
  cycle.RaiseTrigger();
  if (_ReferenceFiredRecently(cycle.Now())) {
    CANTORIX_LOG_DEBUG(cycle.logger(), "Ref-Channel triggered");
    return;
  }
  // Because accepted_at_ns starts at 0, the first detection is held off only while the clock is
  // below 800 ms.
  if (cycle.Now() - accepted_at_ns < kHoldOffNs) return;
  _LogScores();
  // With auto update on, an accepted detection is logged and stamped but not recorded here.
  if (!auto_doa_update.load()) cycle.Record(e, KeywordCycle::NormalisedDirection(direction));
  accepted_at_ns = cycle.Now();
}

void Snowboy1bDoaKwsNodeImpl::_LogScores() {
  // When DEBUG is off this returns before any score line is built.
  if (!cycle.logger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) return;
  for (int j = 0; j < cycle.cycle_blocks(); ++j) {
    CANTORIX_LOG_DEBUG(cycle.logger(), cycle.ScoreLine(j) << " Chan_real: " << cycle.Score(j, 9));
  }
}

}  // namespace cantorix

/*
 * Detects the wake word on one of several beams that the application can select, and rejects
 * detections caused by the board's own playback. The input holds the beams, then the reference in
 * the second-to-last channel, then the scores in the last. Each full cycle takes the beam
 * BeamDecision selects and runs it and the reference through their detectors while the chain
 * waits. With KWS enabled, a first detection raises the trigger and opens a window. Later
 * detections restart the window's count, and after enough quiet cycles _Confirm either rejects the
 * window as the board's own playback or records the keyword and moves the chain to listening.
 */
#include "chain_nodes/snowboy_manual_beam_kws_node_impl.h"

#include "chain_nodes/beam_decision.h"

namespace cantorix {

namespace {

constexpr char kClassName[] = "SnowboyManKwsNode";
constexpr int kGainTargetDbfs = 3;

}  // namespace

SnowboyManKwsNode* SnowboyManKwsNode::Create(std::string resource, std::string model, std::string sensitivity,
                                             int n_blocks, bool enable_agc, bool enable_kws, bool interleaved) {
  return new SnowboyManKwsNodeImpl(resource, model, sensitivity, n_blocks, enable_agc, enable_kws, interleaved,
                                   SteadyClockNs);
}

SnowboyManKwsNodeImpl::SnowboyManKwsNodeImpl(const std::string& resource, const std::string& model,
                                             const std::string& sensitivity, int n_blocks, bool enable_agc,
                                             bool enable_kws, bool interleaved, NanosecondClock clock)
    : KeywordNode({.class_name = kClassName,
                   .cycle_blocks = n_blocks,
                   .gain_control = enable_agc,
                   .interleaved_output = interleaved,
                   .gain_channels = 1,
                   .gain_target_dbfs = kGainTargetDbfs,
                   .voice_activity_source = true,
                   .sensitivity_list = sensitivity,
                   .model_list = model},
                  std::move(clock), SNOWBOY_MAN_KWS_NODE),
      beams(cycle.logger()), detection_on(enable_kws),
      beam_detector(MakeSnowboyDetector(resource, model, sensitivity)),
      ref_detector(MakeSnowboyDetector(resource, model, ReferenceSensitivity(sensitivity))) {}

SnowboyManKwsNodeImpl::~SnowboyManKwsNodeImpl() = default;

bool SnowboyManKwsNodeImpl::OnStartThread() {
  CANTORIX_LOG_INFO(cycle.logger(), "SnowboyManKwsNode " << (detection_on ? "enabled" : "disabled") << " KWS.");
  if (!beam_detector->ReadyToStart(cycle.logger(), kClassName)) return false;
  // At least one beam is needed besides the reference and score channels.
  if (input_format.channels <= 2) {
    CANTORIX_LOG_ERROR(cycle.logger(),
                       "SnowboyManKwsNode accepts 3 channels or more data. The second-to-last channel is reference "
                       "channel, the last channel is some qemo scores.");
    return false;
  }
  beams.CheckAtStart(kClassName, input_format.channels);
  beams.LogRange();
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(cycle.logger(), "SnowboyManKwsNode only accepts deinterleaved data.");
    return false;
  }
  if (!_StartCycle()) return false;
  beam_samples.assign(cycle.cycle_frames(), 0);
  ref_samples.assign(cycle.cycle_frames(), 0);
  return true;
}

std::string SnowboyManKwsNodeImpl::ProcessBlock(std::string block, bool&) {
  if (!cycle.Collect(block)) return std::string();
  // The beam selected when the cycle's last block arrived.
  const int beam = beams.ForCycle(cycle.input_channels());
  const ChainState state = cycle.ReadChainState();
  const bool waiting = KeywordCycle::IsWaiting(state);
  cycle.CopyChannel(beam, beam_samples.data());
  // For example, with 6 channels the beams are 0 to 3, the reference is 4 and the scores are 5.
  cycle.CopyChannel(cycle.input_channels() - 2, ref_samples.data());
  cycle.ApplyGainControl(beam_samples.data(), 1);

  // When the chain is not waiting, the detectors do not run and fired is false, so an open window
  // only counts down.
  const bool fired = waiting && _Detect(beam);
  // With KWS disabled, detection still runs and reports heard sound, but it neither triggers nor
  // confirms.
  if (detection_on) {
    if (fired && !collecting) {
      cycle.RaiseTrigger();
      collecting = true;
      window_count = 0;
    } else if (collecting) {
      if (fired) {
        window_count = 0;
      } else if (++window_count > cycle.post_confirm_ms() / cycle.cycle_ms()) {
        _Confirm();
      }
    }
  }
  return cycle.FinishCycle(beam_samples.data());
}

bool SnowboyManKwsNodeImpl::_Detect(int beam) {
  const int b = beam_detector->RunDetection(beam_samples.data(), cycle.cycle_frames(), false);
  const int f = ref_detector->RunDetection(ref_samples.data(), cycle.cycle_frames(), false);
  // Sound heard on either detector counts.
  if (b >= 0 || f >= 0) cycle.HeardSound();
  if (f > 0) {
    // Every firing moves the stamp: the board's own wake word played long
    // after an earlier firing must still count as its own.
    reference_fired = true;
    reference_fired_ns = cycle.Now();
  }
  if (b <= 0) return false;
  CANTORIX_LOG_DEBUG(cycle.logger(), "Beam " << beam << " triggered," << " hotword: " << b);
  // Each detection in the window overwrites the index, so the last one is recorded.
  last_index = b;
  return true;
}

void SnowboyManKwsNodeImpl::_Confirm() {
  // The hold-off is measured at confirmation, from the latest reference firing. A firing from any
  // earlier moment within kReferenceHoldOffNs, including one before the window opened, makes the
  // window a fake trigger.
  if (reference_fired && cycle.Now() - reference_fired_ns <= kReferenceHoldOffNs) {
    CANTORIX_LOG_WARN(cycle.logger(), ">>>> Fake trigger. <<<<");
  } else {
    // Moving the chain to listening is handed to RecordWithoutDirection as a callback.
    cycle.RecordWithoutDirection(last_index, [this] { cycle.MoveChainToListening(); });
  }
  // The window's state is cleared whatever the outcome, so the next detection opens a fresh
  // window.
  reference_fired = false;
  collecting = false;
  last_index = 0;
}

}  // namespace cantorix

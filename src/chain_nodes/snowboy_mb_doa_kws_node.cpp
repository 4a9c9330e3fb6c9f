/*
 * Runs keyword spotting over the beamformer's nine-channel multi-beam output. Each complete cycle
 * of blocks is copied into per-channel buffers, and six beam detectors plus one reference detector
 * scan it. A beam hit opens a window that stays open while hits keep coming. After enough quiet
 * cycles, _Decide picks the trigger beam from the collected triggers and the reference firing, or
 * calls the trigger fake. OnStartThread sizes the buffers that ProcessBlock and _Scan index into.
 * Each cycle's output is the channel of output_beam, which is the whole-array beam until a
 * decision moves it.
 */
#include "chain_nodes/snowboy_mb_doa_kws_node_impl.h"

#include <cstring>

namespace cantorix {

namespace {

constexpr char kClassName[] = "SnowboyMbDoaKwsNode";
constexpr int kDefaultCycleBlocks = 1;
constexpr int kGainTargetDbfs = 3;

}  // namespace

// The shorter overloads default to one block per cycle, with gain control and interleaved output
// off.
SnowboyMbDoaKwsNode* SnowboyMbDoaKwsNode::Create(std::string resource, std::string model, std::string sensitivity) {
  return Create(resource, model, sensitivity, kDefaultCycleBlocks, false, false);
}

SnowboyMbDoaKwsNode* SnowboyMbDoaKwsNode::Create(std::string resource, std::string model, std::string sensitivity,
                                                 int n_blocks) {
  return Create(resource, model, sensitivity, n_blocks, false, false);
}

SnowboyMbDoaKwsNode* SnowboyMbDoaKwsNode::Create(std::string resource, std::string model, std::string sensitivity,
                                                 int n_blocks, bool enable_agc, bool interleaved) {
  return new SnowboyMbDoaKwsNodeImpl(resource, model, sensitivity, n_blocks, enable_agc, interleaved, SteadyClockNs);
}

SnowboyMbDoaKwsNodeImpl::SnowboyMbDoaKwsNodeImpl(const std::string& resource, const std::string& model,
                                                 const std::string& sensitivity, int n_blocks, bool enable_agc,
                                                 bool interleaved, NanosecondClock clock)
    : KeywordNode({.class_name = kClassName,
                   .cycle_blocks = n_blocks,
                   .gain_control = enable_agc,
                   .interleaved_output = interleaved,
                   .gain_channels = kBufferedChannels,
                   .gain_target_dbfs = kGainTargetDbfs,
                   .voice_activity_source = true,
                   .sensitivity_list = sensitivity,
                   .model_list = model},
                  std::move(clock), SNOWBOY_MB_DOA_KWS_NODE) {
  // Only detector 6, the reference, gets its sensitivity through ReferenceSensitivity. Detectors
  // 0..5 take the list unchanged.
  for (int j = 0; j < kDetectors; ++j) {
    detectors[j] = MakeSnowboyDetector(resource, model,
                                       j == kReferenceDetector ? ReferenceSensitivity(sensitivity) : sensitivity);
  }
}

SnowboyMbDoaKwsNodeImpl::~SnowboyMbDoaKwsNodeImpl() = default;

bool SnowboyMbDoaKwsNodeImpl::OnStartThread() {
  // Readiness is checked on detector 0 only; all seven were built from the same resource and
  // model.
  if (!detectors[0]->ReadyToStart(cycle.logger(), kClassName)) return false;
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(cycle.logger(), "SnowboyMbDoaKwsNode only accepts deinterleaved data.");
    return false;
  }
  if (input_format.node_type != QEMO_AEC_BEAMFORMING_NODE) {
    CANTORIX_LOG_ERROR(cycle.logger(), "SnowboyMbDoaKwsNode only accepts QemoAecBeamformingNode's data.");
    return false;
  }
  if (input_format.extra != CIRCULAR_6MIC_7BEAM) {
    CANTORIX_LOG_ERROR(cycle.logger(), "SnowboyMbDoaKwsNode only support CIRCULAR_6MIC_7BEAM for now.");
    return false;
  }
  array_info = FindMicArray(CIRCULAR_6MIC_7BEAM)->info;
  // Every cycle reads channels 0..8: the single-beam output's 3 channels
  // would be read past.
  if (input_format.channels != kInputChannels) {
    CANTORIX_LOG_ERROR_FMT(cycle.logger(),
                           "SnowboyMbDoaKwsNode only accepts the beamforming node's multi-beam output of 9 "
                           "channels, the input has %d channels.",
                           input_format.channels);
    return false;
  }
  if (!_StartCycle()) return false;
  // Channel c occupies elements [c * cycle_frames, (c + 1) * cycle_frames), which is the slice
  // _Samples(c) and _Controlled(c) point at.
  samples.assign(static_cast<std::size_t>(kBufferedChannels) * cycle.cycle_frames(), 0);
  controlled.assign(samples.size(), 0);
  return true;
}

std::string SnowboyMbDoaKwsNodeImpl::ProcessBlock(std::string block, bool&) {
  // Until a full cycle has been collected, the node emits an empty string.
  if (!cycle.Collect(block)) return std::string();
  const ChainState state = cycle.ReadChainState();
  // Only channels 0..7 are copied; the score channel 8 is read through cycle.Score instead.
  for (int c = 0; c < kBufferedChannels; ++c) cycle.CopyChannel(c, _Samples(c));
  if (cycle.gain_control()) {
    controlled = samples;
    cycle.ApplyGainControl(controlled.data(), kBufferedChannels);
  }
  // Detection runs only while the chain waits. Otherwise no triggers arrive, so an open window
  // counts down and closes.
  const int beam_triggers = KeywordCycle::IsWaiting(state) ? _Scan() : 0;
  if (beam_triggers > 0) {
    CANTORIX_LOG_DEBUG(cycle.logger(), "^^^ " << beam_triggers << " triggers.");
    // Only the first hit of a window raises the trigger; later hits just restart the quiet count.
    if (!collecting) {
      cycle.RaiseTrigger();
      collecting = true;
    }
    window_count = 0;
  } else if (collecting && ++window_count > cycle.post_confirm_ms() / cycle.cycle_ms()) {
    _Decide();
  }
  return cycle.FinishCycle(cycle.gain_control() ? _Controlled(output_beam) : _Samples(output_beam));
}

int SnowboyMbDoaKwsNodeImpl::_Scan() {
  const int frames = cycle.cycle_frames();
  int beam_triggers = 0;
  for (int j = 0; j < kDetectors; ++j) {
    // The reference keeps max = 1 so its firing passes the max <= 0 test below, and it always
    // reads the raw reference channel.
    int max = 1, mean = 1;
    const short* input = _Samples(kReferenceChannel);  // never gain-controlled
    if (j != kReferenceDetector) {
      // Element j + 1 of the score channel: beam j's level above background.
      max = -1;
      long long sum = 0;
      for (int b = 0; b < cycle.cycle_blocks(); ++b) {
        const int level = cycle.Score(b, j + 1);
        if (level > max) max = level;
        sum += level;
      }
      mean = static_cast<int>(sum / cycle.cycle_blocks());
      input = cycle.gain_control() ? _Controlled(j) : _Samples(j);
    }
    const int r = detectors[j]->RunDetection(input, frames, false);
    // A negative result skips the detector entirely, including the sound-heard mark.
    if (r < 0) continue;
    // Any non-negative beam result counts as sound, even one that is not a hotword.
    if (j != kReferenceDetector) cycle.HeardSound();
    if (max <= 0 || r <= 0) continue;
    CANTORIX_LOG_DEBUG(cycle.logger(), "Beam " << j << " triggered, the max score is " << max << ", avg score is "
                                               << mean << ", hotword is " << r);
    if (j == kReferenceDetector) {
      // Every firing moves the stamp: the board's own wake word played long
      // after an earlier firing must still count as its own.
      reference_fired = true;
      reference_fired_ns = cycle.Now();
    } else {
      ++beam_triggers;
      // The trigger is stored keyed by its peak score, for DecideBeam to rank.
      triggers.emplace(max, j);
      results[j] = r;
    }
  }
  return beam_triggers;
}

// The window state is cleared before the fake check, so a fake trigger also closes the window and
// empties the triggers and results.
void SnowboyMbDoaKwsNodeImpl::_Decide() {
  const BeamDecision d = DecideBeam(BeamWindow{triggers, results, reference_fired, reference_fired_ns, cycle.Now()});
  if (d.pair) CANTORIX_LOG_DEBUG(cycle.logger(), "beam1: " << d.beam1 << ", beam2: " << d.beam2);
  collecting = false;
  reference_fired = false;
  triggers.clear();
  results.fill(0);
  // On a fake trigger nothing is recorded, output_beam keeps its value and the chain is not moved
  // to listening.
  if (d.fake) {
    CANTORIX_LOG_WARN(cycle.logger(), ">>>> Fake trigger. <<<<");
    return;
  }
  cycle.Record(d.index, d.direction);
  CANTORIX_LOG_INFO(cycle.logger(), ">>>> The decided trigger beam is " << d.beam << "(" << d.PositionText()
                                                                        << "), dir: " << d.direction << "`. <<<<");
  if (d.ambiguous) CANTORIX_LOG_WARN(cycle.logger(), ">>>> Hotword is ambiguous. <<<<");
  output_beam = d.output_beam();
  cycle.MoveChainToListening();
}

}  // namespace cantorix

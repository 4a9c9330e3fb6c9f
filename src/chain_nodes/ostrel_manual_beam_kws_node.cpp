#include "chain_nodes/ostrel_manual_beam_kws_node_impl.h"

namespace cantorix {

namespace {

constexpr char kClassName[] = "OstrelManBeamKwsNode";
constexpr int kCycleBlocks = 5;
constexpr int kGainTargetDbfs = 6;
constexpr int kHotwordIndex = 1;  // the engine's nodes detect one wake word

KeywordCycle::Settings CycleSettings(bool enable_agc) {
  KeywordCycle::Settings s;
  s.class_name = kClassName;
  s.cycle_blocks = kCycleBlocks;
  s.gain_control = enable_agc;
  s.interleaved_output = false;
  s.gain_channels = 1;
  s.gain_target_dbfs = kGainTargetDbfs;
  s.voice_activity_source = false;
  return s;
}

}  // namespace

OstrelManBeamKwsNode* OstrelManBeamKwsNode::Create(std::string model_dir, float sensitivity, bool enable_agc,
                                                   bool enable_kws, bool) {
  return new OstrelManBeamKwsNodeImpl(model_dir, sensitivity, enable_agc, enable_kws, SteadyClockNs);
}

OstrelManBeamKwsNodeImpl::OstrelManBeamKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc,
                                                   bool enable_kws, NanosecondClock clock)
    : model_dir(model_dir), sensitivity(sensitivity), detection_on(enable_kws),
      cycle(CycleSettings(enable_agc), std::move(clock)), beams(cycle.logger()), engine(kClassName) {
  output_format.node_type = OSTREL_MAN_BEAM_KWS_NODE;
  process_returns_interleaved = false;
}

OstrelManBeamKwsNodeImpl::~OstrelManBeamKwsNodeImpl() = default;

void OstrelManBeamKwsNodeImpl::_LogBeamRange(int highest_beam) {
  if (highest_beam == 0) {
    CANTORIX_LOG_INFO(cycle.logger(),
                      "You can only select beam 0, as you are using a single beam output, or the mic type only has 1 "
                      "beam.");
  } else {
    CANTORIX_LOG_INFO(cycle.logger(), "You can select beam number from 0 to " << highest_beam << ". Now is beam ["
                                                                               << beams.Get() << "].");
  }
}

bool OstrelManBeamKwsNodeImpl::OnStartThread() {
  CANTORIX_LOG_INFO(cycle.logger(),
                    (detection_on ? "OstrelManBeamKwsNode enabled KWS." : "OstrelManBeamKwsNode disabled KWS."));
  if (input_format.channels <= 2) {
    CANTORIX_LOG_ERROR(cycle.logger(),
                       "OstrelManBeamKwsNode accepts 3 channels or more data. The second-to-last channel is reference "
                       "channel, the last channel is some qemo scores.");
    return false;
  }
  beams.CheckAtStart(kClassName, input_format.channels);
  _LogBeamRange(input_format.channels - 3);
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(cycle.logger(), "OstrelManBeamKwsNode only accepts deinterleaved data.");
    return false;
  }
  if (detection_on && !engine.Load(model_dir, sensitivity)) return false;
  if (!cycle.gain_control()) CANTORIX_LOG_INFO(cycle.logger(), "OstrelManBeamKwsNode disabled AGC.");
  KeywordNodeFormats formats{input_format, output_format, process_returns_interleaved, conv_frames, conv_channels};
  if (!cycle.Start(formats, chain_shared_data)) {
    engine.Release();  // no stop follows a failed start
    return false;
  }
  beam_samples.assign(cycle.cycle_frames(), 0);
  return true;
}

bool OstrelManBeamKwsNodeImpl::OnJoinThread() {
  // The worker may still be inside a detector run.
  _WaitForWorkerLoopExit();
  engine.Release();
  cycle.LogThreadJoined();
  return true;
}

std::string OstrelManBeamKwsNodeImpl::ProcessBlock(std::string block, bool&) {
  if (!cycle.Collect(block)) return std::string();
  const ChainState state = cycle.ReadChainState();
  cycle.CopyChannel(beams.Get(), beam_samples.data());
  cycle.ApplyGainControl(beam_samples.data(), 1);
  if (!detection_on || !KeywordCycle::IsWaiting(state)) {
    engine.SkipCycle();
  } else if (!_Detect()) {
    cycle.DiscardCycle();
    return std::string();
  }
  return cycle.FinishCycle(beam_samples.data());
}

bool OstrelManBeamKwsNodeImpl::_Detect() {
  const int direction = cycle.Score(cycle.cycle_blocks() - 1, 0);
  const OstrelDetection::Outcome outcome = engine.Run(beam_samples.data(), cycle.cycle_frames());
  if (outcome == OstrelDetection::Outcome::kError) return false;
  if (outcome == OstrelDetection::Outcome::kNothing) return true;
  cycle.RaiseTrigger();
  if (!engine.HoldOffPassed(cycle.Now())) return true;
  CANTORIX_LOG_DEBUG(cycle.logger(), "DoA: " << direction);
  cycle.Record(kHotwordIndex, direction);
  engine.MarkAccepted(cycle.Now());
  return true;
}

}  // namespace cantorix

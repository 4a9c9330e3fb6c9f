#include "chain_nodes/ostrel_1b_doa_kws_node_impl.h"

namespace cantorix {

namespace {

constexpr char kClassName[] = "Ostrel1bDoaKwsNode";
constexpr int kInputChannels = 3;  // beam, reference, score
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

// The direction of a score-channel value, in 0..359 for every value the
// beamforming node writes (its own value lies within -359..359).
int NormalisedDirection(int d) { return (d + 360) % 360; }

}  // namespace

Ostrel1bDoaKwsNode* Ostrel1bDoaKwsNode::Create(std::string model_dir, float sensitivity, bool enable_agc, bool) {
  return new Ostrel1bDoaKwsNodeImpl(model_dir, sensitivity, enable_agc, SteadyClockNs);
}

Ostrel1bDoaKwsNodeImpl::Ostrel1bDoaKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc,
                                               NanosecondClock clock)
    : model_dir(model_dir), sensitivity(sensitivity), cycle(CycleSettings(enable_agc), std::move(clock)),
      engine(kClassName) {
  output_format.node_type = OSTREL_1B_DOA_KWS_NODE;
  process_returns_interleaved = false;
}

Ostrel1bDoaKwsNodeImpl::~Ostrel1bDoaKwsNodeImpl() = default;

bool Ostrel1bDoaKwsNodeImpl::OnStartThread() {
  if (input_format.channels != kInputChannels) {
    CANTORIX_LOG_ERROR(cycle.logger(),
                       "Ostrel1bDoaKwsNode only accepts 3 channels data, the first channel is a mic channel, the "
                       "second channel is reference channel, and the third channel is some qemo scores.");
    return false;
  }
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(cycle.logger(), "Ostrel1bDoaKwsNode only accepts deinterleaved data.");
    return false;
  }
  if (!engine.Load(model_dir, sensitivity)) return false;
  KeywordNodeFormats formats{input_format, output_format, process_returns_interleaved, conv_frames, conv_channels};
  if (!cycle.Start(formats, chain_shared_data)) {
    engine.Release();  // no stop follows a failed start
    return false;
  }
  beam_samples.assign(cycle.cycle_frames(), 0);
  return true;
}

bool Ostrel1bDoaKwsNodeImpl::OnJoinThread() {
  // The worker may still be inside a detector run.
  _WaitForWorkerLoopExit();
  engine.Release();
  cycle.LogThreadJoined();
  return true;
}

std::string Ostrel1bDoaKwsNodeImpl::ProcessBlock(std::string block, bool&) {
  if (!cycle.Collect(block)) return std::string();
  const ChainState state = cycle.ReadChainState();
  cycle.CopyChannel(0, beam_samples.data());
  cycle.ApplyGainControl(beam_samples.data(), 1);
  if (!KeywordCycle::IsWaiting(state)) {
    engine.SkipCycle();
  } else if (!_Detect()) {
    cycle.DiscardCycle();
    return std::string();
  }
  return cycle.FinishCycle(beam_samples.data());
}

bool Ostrel1bDoaKwsNodeImpl::_Detect() {
  const int direction = cycle.Score(cycle.cycle_blocks() - 1, 0);
  const OstrelDetection::Outcome outcome = engine.Run(beam_samples.data(), cycle.cycle_frames());
  if (outcome == OstrelDetection::Outcome::kError) return false;
  if (outcome == OstrelDetection::Outcome::kNothing) return true;
  cycle.RaiseTrigger();
  if (!engine.HoldOffPassed(cycle.Now())) return true;
  _LogScores();
  cycle.Record(kHotwordIndex, NormalisedDirection(direction));
  engine.MarkAccepted(cycle.Now());
  return true;
}

void Ostrel1bDoaKwsNodeImpl::_LogScores() {
  if (!cycle.logger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) return;
  for (int j = 0; j < cycle.cycle_blocks(); ++j) CANTORIX_LOG_DEBUG(cycle.logger(), cycle.ScoreLine(j));
}

}  // namespace cantorix

/*
 * Checks for three planar channels at start, loads the engine, then starts the shared cycle. Each
 * completed cycle copies channel 0, gain-controls it when on, and runs the detector only while the
 * chain waits; otherwise the next run gets a fresh detector. An accepted detection logs the scores
 * and records the wake word with the last block's direction in 0..359. A run error drops the cycle
 * and returns nothing.
 */
#include "chain_nodes/ostrel_1b_doa_kws_node_impl.h"

namespace cantorix {

namespace {

constexpr char kClassName[] = "Ostrel1bDoaKwsNode";
constexpr int kInputChannels = 3;  // beam, reference, score

}  // namespace

Ostrel1bDoaKwsNode* Ostrel1bDoaKwsNode::Create(std::string model_dir, float sensitivity, bool enable_agc, bool) {
  // The fourth argument is ignored; tests pass their own clock to the constructor.
  return new Ostrel1bDoaKwsNodeImpl(model_dir, sensitivity, enable_agc, SteadyClockNs);
}

Ostrel1bDoaKwsNodeImpl::Ostrel1bDoaKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc,
                                               NanosecondClock clock)
    : OstrelKeywordNode(kClassName, enable_agc, std::move(clock), OSTREL_1B_DOA_KWS_NODE, model_dir, sensitivity) {}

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
  // A failed load has already released every handle it made.
  if (!engine.Load(model_dir, sensitivity)) return false;
  return _StartCycleAfterEngine();
}

std::string Ostrel1bDoaKwsNodeImpl::ProcessBlock(std::string block, bool&) {
  // Blocks before the cycle's fifth yield an empty output.
  if (!cycle.Collect(block)) return std::string();
  const ChainState state = cycle.ReadChainState();
  cycle.CopyChannel(0, beam_samples.data());
  cycle.ApplyGainControl(beam_samples.data(), 1);
  const bool ok = _DetectOrSkip(KeywordCycle::IsWaiting(state), [this](int direction) {
    _LogScores();
    cycle.Record(kHotwordIndex, KeywordCycle::NormalisedDirection(direction));
  });
  return _FinishCycle(ok);
}

void Ostrel1bDoaKwsNodeImpl::_LogScores() {
  // Checked first so no score lines are built only to be dropped.
  if (!cycle.logger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) return;
  for (int j = 0; j < cycle.cycle_blocks(); ++j) CANTORIX_LOG_DEBUG(cycle.logger(), cycle.ScoreLine(j));
}

}  // namespace cantorix

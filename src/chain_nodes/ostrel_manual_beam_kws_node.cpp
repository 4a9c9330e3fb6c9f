/*
 * Runs the manual-beam keyword node on the shared keyword cycle. The start checks the channel
 * layout, the beam range and the layout of the data, and it loads the engine only when detection
 * is on. Each complete block then hands the chosen beam's channel, after gain control, to the
 * detector while the chain waits for the wake word.
 */
#include "chain_nodes/ostrel_manual_beam_kws_node_impl.h"

namespace cantorix {

namespace {

constexpr char kClassName[] = "OstrelManBeamKwsNode";

}  // namespace

// The trailing flag is accepted and ignored, and the node is always built with the steady
// nanosecond clock.
OstrelManBeamKwsNode* OstrelManBeamKwsNode::Create(std::string model_dir, float sensitivity, bool enable_agc,
                                                   bool enable_kws, bool) {
  return new OstrelManBeamKwsNodeImpl(model_dir, sensitivity, enable_agc, enable_kws, SteadyClockNs);
}

OstrelManBeamKwsNodeImpl::OstrelManBeamKwsNodeImpl(const std::string& model_dir, float sensitivity, bool enable_agc,
                                                   bool enable_kws, NanosecondClock clock)
    : OstrelKeywordNode(kClassName, enable_agc, std::move(clock), OSTREL_MAN_BEAM_KWS_NODE, model_dir, sensitivity),
      detection_on(enable_kws), beams(cycle.logger()) {}

OstrelManBeamKwsNodeImpl::~OstrelManBeamKwsNodeImpl() = default;

bool OstrelManBeamKwsNodeImpl::OnStartThread() {
  CANTORIX_LOG_INFO(cycle.logger(),
                    (detection_on ? "OstrelManBeamKwsNode enabled KWS." : "OstrelManBeamKwsNode disabled KWS."));
  // At least three channels are required, since the message gives the last two to the reference
  // and the scores.
  if (input_format.channels <= 2) {
    CANTORIX_LOG_ERROR(cycle.logger(),
                       "OstrelManBeamKwsNode accepts 3 channels or more data. The second-to-last channel is reference "
                       "channel, the last channel is some qemo scores.");
    return false;
  }
  beams.CheckAtStart(kClassName, input_format.channels);
  beams.LogRange();
  if (input_format.interleaved) {
    CANTORIX_LOG_ERROR(cycle.logger(), "OstrelManBeamKwsNode only accepts deinterleaved data.");
    return false;
  }
  // With detection off the engine is never loaded, and ProcessBlock passes false to _DetectOrSkip.
  if (detection_on && !engine.Load(model_dir, sensitivity)) return false;
  if (!cycle.gain_control()) CANTORIX_LOG_INFO(cycle.logger(), "OstrelManBeamKwsNode disabled AGC.");
  return _StartCycleAfterEngine();
}

std::string OstrelManBeamKwsNodeImpl::ProcessBlock(std::string block, bool&) {
  // An empty string is returned, with no further work, whenever Collect reports false.
  if (!cycle.Collect(block)) return std::string();
  const ChainState state = cycle.ReadChainState();
  cycle.CopyChannel(beams.ForCycle(cycle.input_channels()), beam_samples.data());
  cycle.ApplyGainControl(beam_samples.data(), 1);
  // Detection runs only with detection on and a waiting chain state; the callback logs each
  // reported direction and records it under kHotwordIndex.
  const bool ok = _DetectOrSkip(detection_on && KeywordCycle::IsWaiting(state), [this](int direction) {
    CANTORIX_LOG_DEBUG(cycle.logger(), "DoA: " << direction);
    cycle.Record(kHotwordIndex, direction);
  });
  return _FinishCycle(ok);
}

}  // namespace cantorix

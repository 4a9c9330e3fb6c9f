/*
 * Builds and runs a chain node that passes audio through an AudioProcessingModule for noise
 * suppression, gain control and voice activity detection. The factories check the requested levels
 * and hand a settings struct to HybridNodeImpl. OnStartThread checks the input format, builds or
 * reuses the module and the re-blockers, and claims the chain's single voice-activity slot.
 * FetchBlock then cuts uplink blocks into module-sized planar pieces, through the input re-blocker
 * for planar input or a deinterleaving byte accumulator for interleaved input. ProcessBlock runs
 * each piece through the module and regathers output blocks of the input length, so both rely on
 * the state a successful start sets up.
 */
#include "chain_nodes/hybrid_node_impl.h"

#include <cstring>

#include "block_samples.h"

namespace cantorix {

namespace {

// The unsigned cast folds the negative check into one compare: -1 becomes a huge value and fails,
// so only 0, 1, 2 and 3 pass.
bool IsLevel(int level) { return static_cast<unsigned>(level) <= 3u; }
// Accepts only the gain-control types from FIXED_DIGITAL_AGC through ADAPTIVE_ANALOG_AGC in the
// AgcType order; NO_AGC and any other value fail.
bool IsGainControl(int agc_type) { return agc_type >= FIXED_DIGITAL_AGC && agc_type <= ADAPTIVE_ANALOG_AGC; }
bool IsListening(ChainState state) { return state == LISTENING || state == LISTENING_WITH_AEC; }

}  // namespace

// Returns nullptr for a level outside 0..3 rather than building a node; the other settings keep
// their struct defaults, so no gain control or voice activity is enabled.
HybridNode* HybridNode::CreateNsOnly(int ns_level, bool interleaved) {
  if (!IsLevel(ns_level)) return nullptr;
  return new HybridNodeImpl({.enable_ns = true, .ns_level = ns_level, .interleaved = interleaved});
}

// Only the gain-control type is checked; the target is passed through unchecked, and noise
// suppression and voice activity stay off.
HybridNode* HybridNode::CreateAgcOnly(int agc_type, int agc_target_dbfs, bool interleaved) {
  if (!IsGainControl(agc_type)) return nullptr;
  return new HybridNodeImpl({.agc_type = agc_type, .agc_target_dbfs = agc_target_dbfs, .interleaved = interleaved});
}

HybridNode* HybridNode::CreateVadOnly(int vad_level, bool interleaved) {
  if (!IsLevel(vad_level)) return nullptr;
  return new HybridNodeImpl({.enable_vad = true, .vad_level = vad_level, .interleaved = interleaved});
}

HybridNode* Create(bool enable_ns, int ns_level, int agc_type, int agc_target_dbfs, bool enable_vad, int vad_level,
                   bool interleaved) {
  // Any failing level yields nullptr, so the caller owns and must delete any node returned.
  if (!IsLevel(ns_level) || !IsLevel(agc_type) || !IsLevel(vad_level)) return nullptr;
  return new HybridNodeImpl({.enable_ns = enable_ns,
                             .ns_level = ns_level,
                             .agc_type = agc_type,
                             .agc_target_dbfs = agc_target_dbfs,
                             .enable_vad = enable_vad,
                             .vad_level = vad_level,
                             .interleaved = interleaved});
}

namespace {
// Maps any unknown gain-control type to NO_AGC, so the module is never built with a type outside
// the known range.
HybridNodeSettings WithKnownGainControl(HybridNodeSettings s) {
  if (!IsGainControl(s.agc_type)) s.agc_type = NO_AGC;
  return s;
}
}  // namespace

HybridNodeImpl::HybridNodeImpl(const HybridNodeSettings& requested)
    : settings(WithKnownGainControl(requested)), enable_agc(IsGainControl(requested.agc_type)), logger(MainLogger()) {
  output_format.node_type = HYBRID_NODE;
  output_format.interleaved = settings.interleaved;
  // Pieces leave ProcessBlock in planar layout whatever the output layout is.
  process_returns_interleaved = false;
}

HybridNodeImpl::~HybridNodeImpl() = default;

// Each level setter runs only for the stage it tunes, after construction, and the gain target only
// when a known gain-control type was requested.
void HybridNodeImpl::_BuildModule() {
  module.reset(new AudioProcessingModule(sample_rate, channels, settings.enable_ns, settings.enable_vad,
                                         settings.enable_aec ? AEC : NO_AEC, static_cast<AgcType>(settings.agc_type),
                                         false));
  if (settings.enable_ns) module->set_ns_level(settings.ns_level);
  if (settings.enable_vad) module->set_vad_level(settings.vad_level);
  if (settings.enable_aec) module->set_aec_level(settings.aec_level);
  if (enable_agc) module->set_agc_target_level_dbfs(settings.agc_target_dbfs);
}

bool HybridNodeImpl::OnStartThread() {
  CANTORIX_LOG_INFO(logger, (input_format.interleaved ? "HybridNode is accepting interleaved data."
                                                      : "HybridNode is accepting deinterleaved data."));
  // The re-blockers and the pieces hold at most eight channels, and a piece
  // or block of no samples could never be cut.
  const int in_channels = input_format.channels;
  // Computed in 64 bits so a large rate times block length cannot overflow; for example 8 ms at
  // 16000 Hz gives 128 frames, and a 10 ms module size gives 160 frames per piece.
  const long long block_frames = static_cast<long long>(input_format.block_ms) * input_format.sample_rate / 1000;
  const long long frames_10ms = static_cast<long long>(AudioProcessingModule::get_allowed_block_size_ms()) *
                                input_format.sample_rate / 1000;
  if (in_channels < 1 || in_channels > kMaxChannels) {
    CANTORIX_LOG_ERROR_FMT(logger, "HybridNode takes 1 to %d channels, its input has %d.", kMaxChannels, in_channels);
    return false;
  }
  // The 1 << 20 frame cap keeps the int casts of the block length below in range.
  if (block_frames <= 0 || frames_10ms <= 0 || block_frames > (1 << 20)) {
    CANTORIX_LOG_ERROR_FMT(logger, "HybridNode cannot cut blocks of %d ms at %d Hz.", input_format.block_ms,
                           input_format.sample_rate);
    return false;
  }

  // WebRTC ends the process on a stream it cannot resample: such a rate
  // fails the start instead.
  if (!AudioProcessingModule::processes_rate(input_format.sample_rate)) {
    CANTORIX_LOG_ERROR(logger, "HybridNode cannot process audio at " << input_format.sample_rate << " Hz.");
    return false;
  }

  piece_ms = AudioProcessingModule::get_allowed_block_size_ms();
  sample_rate = input_format.sample_rate;
  block_ms = input_format.block_ms;
  channels = in_channels;
  piece_frames = static_cast<int>(frames_10ms);
  // For example 128 frames of 2 channels give 128 * 2 * 2 = 512 bytes per input block.
  input_block_bytes = static_cast<size_t>(block_frames) * channels * sizeof(short);
  piece_bytes = static_cast<size_t>(piece_frames) * channels * sizeof(short);
  output_format.block_ms = block_ms;
  output_format.sample_rate = sample_rate;
  output_format.channels = channels;
  conv_frames = static_cast<int>(block_frames);
  conv_channels = channels;

  // A restart keeps the module with its WebRTC state, and the re-blockers
  // with what they hold, as long as the stream keeps its rate and channels.
  const bool format_changed = module && (module_rate_hz != sample_rate || module_channels != channels);
  // The first start builds the module; later starts only push a new rate or channel count into the
  // one that exists.
  if (!module) {
    _BuildModule();
  } else if (format_changed) {
    module->set_stream_format(sample_rate, channels);
  }
  // A failed module is dropped here, so no later call can reach a module that is not ok.
  if (!module->ok()) {
    // Its constructor said why (a gain control without its mixer); the next
    // start builds it anew.
    module.reset();
    CANTORIX_LOG_ERROR(logger, "HybridNode cannot start without its audio processing module.");
    return false;
  }

  // The voice-activity slot is shared through the chain data with every other node that claims it,
  // so a second claim fails this start.
  if (settings.enable_vad) {
    std::lock_guard<std::mutex> lock(chain_shared_data->vad_mutex);
    if (chain_shared_data->vad_node_present) {
      CANTORIX_LOG_ERROR(logger, "More than one Vad node is created, which is not allowed.");
      return false;
    }
    chain_shared_data->vad_node_present = true;
  }

  // A different rate, channel count or block size makes any held audio unusable, so both
  // re-blockers are dropped together and rebuilt below.
  if (format_changed || (input_reblocker && input_reblocker->push_bytes() != input_block_bytes)) {
    input_reblocker.reset();
    output_reblocker.reset();
  }
  if (!input_format.interleaved && !input_reblocker) {
    input_reblocker.reset(new BlockLengthGovernor(block_ms, channels, sample_rate));
  }
  // The output re-blocker takes pieces of piece_ms and gives back blocks of block_ms.
  if (!output_reblocker) output_reblocker.reset(new BlockLengthGovernor(piece_ms, channels, sample_rate));
  module_rate_hz = sample_rate;
  module_channels = channels;
  if (input_format.interleaved) interleaved_accumulator.clear();

  // Each channel owns one contiguous run of piece_frames samples in the scratch, so channel c
  // starts at c * piece_frames and the scratch reads out as a planar piece.
  deinterleave_scratch.assign(static_cast<size_t>(piece_frames) * channels, 0);
  deinterleave_ptrs.resize(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) deinterleave_ptrs[c] = deinterleave_scratch.data() + c * piece_frames;

  CANTORIX_LOG_DEBUG_FMT(logger, "HybridNode input: channels %d rate %d, output: channels %d rate %d",
                         input_format.channels, input_format.sample_rate, output_format.channels,
                         output_format.sample_rate);
  CANTORIX_LOG_THREAD_STARTED(logger, "HybridNode");
  return true;
}

bool HybridNodeImpl::_AcceptsInputBlock(const std::string& block) {
  if (block.size() == input_block_bytes) return true;
  CANTORIX_LOG_ERROR(logger, "HybridNode dropped a block of " << block.size() << " bytes, expected "
                                                              << input_block_bytes);
  return false;
}

std::string HybridNodeImpl::FetchBlock(bool& exit) {
  return input_format.interleaved ? _FetchInterleaved(exit) : _FetchPlanar(exit);
}

std::string HybridNodeImpl::_NextUplinkBlock(bool& exit) {
  std::string block = _WaitForUplinkBlock(exit);
  if (exit || !_AcceptsInputBlock(block)) return std::string();
  return block;
}

// A piece still held from an earlier block is served first; a new uplink block is waited for only
// when none is left, and a block too short for a piece yields an empty result.
std::string HybridNodeImpl::_FetchPlanar(bool& exit) {
  std::string piece = input_reblocker->PopLeft(static_cast<unsigned>(piece_ms));
  if (!piece.empty()) return piece;
  std::string block = _NextUplinkBlock(exit);
  if (block.empty()) return std::string();
  input_reblocker->PushBlock(std::move(block));
  return input_reblocker->PopLeft(static_cast<unsigned>(piece_ms));
}

std::string HybridNodeImpl::_FetchInterleaved(bool& exit) {
  // The accumulator keeps a whole piece until more arrives (more than, not
  // at least, one piece), so interleaved audio leaves one piece later than
  // the same audio in planar layout.
  if (interleaved_accumulator.size() <= piece_bytes) {
    const std::string block = _NextUplinkBlock(exit);
    if (block.empty()) return std::string();
    interleaved_accumulator.append(block);
    if (interleaved_accumulator.size() <= piece_bytes) return std::string();
  }
  // Only the first piece_bytes are converted and then erased, so any remainder stays for the next
  // call.
  std::string piece = _DeinterleavePiece(interleaved_accumulator);
  interleaved_accumulator.erase(0, piece_bytes);
  return piece;
}

std::string HybridNodeImpl::_DeinterleavePiece(const std::string& interleaved_piece) {
  // The first piece_bytes of the accumulator.
  _Deinterleave(BlockSamples(interleaved_piece), static_cast<unsigned>(piece_frames),
                static_cast<unsigned>(channels), deinterleave_ptrs.data());
  // The scratch holds piece_frames times channels shorts, which is exactly piece_bytes.
  return std::string(reinterpret_cast<const char*>(deinterleave_scratch.data()), piece_bytes);
}

std::string HybridNodeImpl::ProcessBlock(std::string piece, bool& /*exit*/) {
  ChainState state;
  {
    // The chain state is copied under its lock so the module call below runs without holding the
    // mutex.
    std::lock_guard<std::mutex> lock(chain_shared_data->state_mutex);
    state = chain_shared_data->chain_state;
  }
  // An empty piece still drains the output re-blocker, so a held output block can leave even when
  // no new piece arrived.
  if (piece.empty()) return output_reblocker->PopLeft(static_cast<unsigned>(block_ms));

  std::string processed;
  // Only the adaptive analog type passes true to process_stream, and only in a listening state;
  // every other case passes false.
  if (IsListening(state) && settings.agc_type == ADAPTIVE_ANALOG_AGC) {
    // Logs only when the listening state differs from the last one logged; last_listening_state is
    // not changed when listening ends.
    if (state != last_listening_state) {
      CANTORIX_LOG_INFO(logger, "chain_shared_data state = LISTENING, set PGA to max");
      last_listening_state = state;
    }
    processed = module->process_stream(piece, true);
  } else {
    processed = module->process_stream(piece, false);
  }
  output_reblocker->PushBlock(std::move(processed));
  std::string out = output_reblocker->PopLeft(static_cast<unsigned>(block_ms));

  // The voice result of the piece just processed is published for the chain after each processed
  // piece.
  if (settings.enable_vad) {
    const bool voice = module->has_voice();
    std::lock_guard<std::mutex> lock(chain_shared_data->vad_mutex);
    chain_shared_data->vad_active = voice;
  }
  return out;
}

bool HybridNodeImpl::OnJoinThread() {
  // Nothing is released here: the module and the re-blockers stay for a
  // restart and go with the node.
  CANTORIX_LOG_THREAD_JOINED(logger, "HybridNode");
  return true;
}

}  // namespace cantorix

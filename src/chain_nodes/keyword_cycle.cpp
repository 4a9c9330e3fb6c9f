/*
 * Runs the shared cycle logic of keyword detection nodes: it checks and starts the input format,
 * gathers fixed-size blocks into a cycle, and hands the finished cycle back as one mono output
 * block. Start checks the format, sizes the buffers, optionally builds a digital gain module and
 * claims the chain's voice-activity slot; Collect then accumulates blocks until a cycle is
 * complete, after which callers copy channels out, apply gain and call FinishCycle to publish
 * voice activity and clear the accumulator. Detections are recorded under node_mutex_ and read
 * back once by HotwordDetected, while chain state, trigger and voice flags live in ChainSharedData
 * under their own mutexes. BeamSelection keeps a beam number bounded by the input's channel count.
 */
#include "chain_nodes/keyword_cycle.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "chain_nodes/keyword_sensitivity.h"

namespace cantorix {

// Only differences between readings are meaningful, since the steady clock's epoch is unspecified.
std::int64_t SteadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The gain target starts from the settings and can later be replaced by SetAgcTargetLevelDbfs.
KeywordCycle::KeywordCycle(const Settings& settings, NanosecondClock clock)
    : settings_(settings), clock_(std::move(clock)), gain_target_dbfs_(settings.gain_target_dbfs),
      logger_(MainLogger()) {}

KeywordCycle::~KeywordCycle() = default;

bool KeywordCycle::_CheckInput(const StreamFormat& input) {
  // Every cycle takes 128 samples per channel from each block: other block
  // lengths would overrun the buffers or cut the channels apart.
  if (input.block_ms != kBlockMs || input.sample_rate != kRateHz) {
    CANTORIX_LOG_ERROR_FMT(logger_, "%s only accepts 8 ms blocks at 16000 Hz, the input has %d ms at %d Hz.",
                           settings_.class_name, input.block_ms, input.sample_rate);
    return false;
  }
  // An empty cycle would have nothing to detect on; a cycle beyond the cap
  // is refused before the start allocates it (the cap also keeps every
  // sample and byte count of a cycle well within an int).
  const long long n = settings_.cycle_blocks;
  // A zero or negative channel count is treated as one so the division cannot be by zero; 8
  // channels give 8 * 128 * 2 = 2048 bytes per block, and the cap allows kMostCycleInputBytes /
  // 2048 blocks.
  const long long block_bytes = static_cast<long long>(input.channels > 0 ? input.channels : 1) * kFramesPerBlock *
                                static_cast<long long>(sizeof(short));
  if (n < 1 || n > kMostCycleInputBytes / block_bytes) {
    CANTORIX_LOG_ERROR_FMT(logger_, "%s cannot run cycles of %d blocks.", settings_.class_name,
                           settings_.cycle_blocks);
    return false;
  }
  if (settings_.sensitivity_list && !SensitivityListInRange(*settings_.sensitivity_list)) {
    CANTORIX_LOG_ERROR(logger_, settings_.class_name << " cannot set sensitivity \"" << *settings_.sensitivity_list
                                                     << "\": every value must be a number from 0 to 1.");
    return false;
  }
  // The library refuses a list whose length differs from the model list's
  // and then answers every cycle with an error, which reads as silence.
  if (settings_.sensitivity_list &&
      CountListValues(*settings_.sensitivity_list) != CountListValues(settings_.model_list)) {
    CANTORIX_LOG_ERROR(logger_, settings_.class_name << " cannot set sensitivity \"" << *settings_.sensitivity_list
                                                     << "\": it needs one value per model of \""
                                                     << settings_.model_list << "\".");
    return false;
  }
  return true;
}

bool KeywordCycle::Start(const KeywordNodeFormats& formats, ChainSharedData* data) {
  // The chain pointer is stored before the checks, so it is set even when the start fails.
  chain_ = data;
  if (!_CheckInput(formats.input)) return false;
  input_channels_ = formats.input.channels;
  block_bytes_ = static_cast<std::size_t>(input_channels_) * kFramesPerBlock * sizeof(short);
  // For example 5 blocks of 8 ms give a 40 ms cycle, the length of each output block.
  cycle_ms_ = settings_.cycle_blocks * formats.input.block_ms;

  formats.output.block_ms = cycle_ms_;
  formats.output.sample_rate = formats.input.sample_rate;
  formats.output.channels = 1;
  formats.output.interleaved = settings_.interleaved_output;
  formats.process_returns_interleaved = false;
  formats.conv_frames = cycle_frames();
  formats.conv_channels = 1;
  block_count_ = 0;
  accumulator_.clear();
  accumulator_.reserve(block_bytes_ * settings_.cycle_blocks);

  // Gain control is started before the voice-activity claim, so a refused claim leaves the gain
  // module built.
  if (settings_.gain_control && !_StartGainControl()) return false;
  if (settings_.voice_activity_source && !_RegisterVoiceActivity()) return false;

  CANTORIX_LOG_DEBUG_FMT(logger_, "%s input: channels %d rate %d, output: channels %d rate %d", settings_.class_name,
                         formats.input.channels, formats.input.sample_rate, formats.output.channels,
                         formats.output.sample_rate);
  CANTORIX_LOG_INFO(logger_, settings_.class_name << " thread started.");
  return true;
}

bool KeywordCycle::_StartGainControl() {
  chunk_ms_ = AudioProcessingModule::get_allowed_block_size_ms();
  // With a 10 ms chunk at 16000 Hz this is 160 frames; a 40 ms cycle splits into 4 chunks, while a
  // 32 ms cycle fails the check below.
  chunk_frames_ = kRateHz * chunk_ms_ / 1000;
  if (cycle_ms_ % chunk_ms_ != 0) {
    CANTORIX_LOG_ERROR(logger_, settings_.class_name << " only accepts multiple of " << chunk_ms_
                                                     << " milliseconds block length.");
    return false;
  }
  {
    // The target setter may run at the same time on another thread.
    std::lock_guard<std::mutex> lock(gain_mutex_);
    // The gain module is built once and kept across restarts; only its target is applied again on
    // each start.
    if (!gain_module_) {
      // Planar: the chunks are laid out channel after channel.
      gain_module_.reset(new AudioProcessingModule(kRateHz, settings_.gain_channels, false, false, NO_AEC,
                                                   ADAPTIVE_DIGITAL_AGC, false));
    }
    gain_module_->set_agc_target_level_dbfs(gain_target_dbfs_);
  }
  // Sized for gain_channels planar channels of one chunk, zero-filled.
  chunk_.assign(static_cast<std::size_t>(chunk_frames_) * settings_.gain_channels * sizeof(short), '\0');
  CANTORIX_LOG_INFO(logger_, settings_.class_name << " enabled AGC.");
  return true;
}

// Uses the same chain-wide flag as the hybrid node, so only one voice-activity node can start in a
// chain; the flag is not cleared here.
bool KeywordCycle::_RegisterVoiceActivity() {
  std::lock_guard<std::mutex> lock(chain_->vad_mutex);
  if (chain_->vad_node_present) {
    CANTORIX_LOG_ERROR(logger_, "More than one Vad node is created, which is not allowed.");
    return false;
  }
  chain_->vad_node_present = true;
  return true;
}

void KeywordCycle::LogThreadJoined() { CANTORIX_LOG_INFO(logger_, settings_.class_name << " thread joined."); }

bool KeywordCycle::Collect(const std::string& block) {
  // A block of the wrong size is dropped without counting, so the cycle waits for another block.
  if (block.size() != block_bytes_) {
    CANTORIX_LOG_ERROR_FMT(logger_, "%s dropped a block of %zu bytes, expected %zu.", settings_.class_name,
                           block.size(), block_bytes_);
    return false;
  }
  accumulator_ += block;
  // Returns true only on the block that completes the cycle, after resetting the count; silence_
  // then starts the finished cycle as true and FinishCycle publishes it.
  if (++block_count_ < settings_.cycle_blocks) return false;
  block_count_ = 0;
  silence_ = true;
  return true;
}

ChainState KeywordCycle::ReadChainState() {
  std::lock_guard<std::mutex> lock(chain_->state_mutex);
  return chain_->chain_state;
}

// Each block in the accumulator holds its channels one after another, so the channel's samples of
// block j start at j * block_bytes_ + channel * 256 bytes; for 2 channels, channel 1 of block 2
// starts at 1024 + 256 = 1280.
void KeywordCycle::CopyChannel(int channel, short* dest) const {
  const std::size_t channel_bytes = kFramesPerBlock * sizeof(short);
  for (int j = 0; j < settings_.cycle_blocks; ++j) {
    std::memcpy(dest + static_cast<std::size_t>(j) * kFramesPerBlock,
                accumulator_.data() + j * block_bytes_ + channel * channel_bytes, channel_bytes);
  }
}

// Reads one sample from the last channel of a block; for 4 channels, element 8 of block 0 lies at
// (3 * 128 + 8) * 2 = 784 bytes.
short KeywordCycle::Score(int block, int element) const {
  short value;
  const std::size_t offset =
      block * block_bytes_ + (static_cast<std::size_t>(input_channels_ - 1) * kFramesPerBlock + element) * sizeof(short);
  std::memcpy(&value, accumulator_.data() + offset, sizeof value);
  return value;
}

std::string KeywordCycle::ScoreLine(int block) const {
  std::ostringstream line;
  line << "DoA: " << Score(block, 0) << " Qemo: ";
  // Elements 1 through 7 are joined with commas after element 0, and element 8 closes the line.
  for (int k = 1; k <= 7; ++k) line << (k > 1 ? ", " : "") << Score(block, k);
  line << " Chan: " << Score(block, 8);
  return line.str();
}

// Buffers holds each channel as one run of cycle_frames samples; nothing is done when gain control
// is off, unbuilt, or asked for more channels than the module was built with.
void KeywordCycle::ApplyGainControl(short* buffers, int channels) {
  if (!settings_.gain_control || !gain_module_ || channels > settings_.gain_channels) return;
  const std::size_t frames = static_cast<std::size_t>(cycle_frames());
  const std::size_t chunk_bytes = static_cast<std::size_t>(chunk_frames_) * sizeof(short);
  for (int k = 0; k < cycle_ms_ / chunk_ms_; ++k) {
    const std::size_t first = static_cast<std::size_t>(k) * chunk_frames_;
    for (int c = 0; c < channels; ++c) {
      std::memcpy(&chunk_[c * chunk_bytes], buffers + c * frames + first, chunk_bytes);
    }
    const std::string processed = gain_module_->process_stream(chunk_, false);
    // A chunk the module returns at a different size is skipped, so that stretch keeps its raw
    // samples.
    if (processed.size() != chunk_.size()) continue;  // refused: the raw samples stay
    for (int c = 0; c < channels; ++c) {
      std::memcpy(buffers + c * frames + first, processed.data() + c * chunk_bytes, chunk_bytes);
    }
  }
}

// The flag is only ever set here; clearing it is left to whoever reads it.
void KeywordCycle::RaiseTrigger() {
  std::lock_guard<std::mutex> lock(chain_->trigger_mutex);
  chain_->hotword_triggered = true;
}

// Index and direction are stored under one lock, so a reader never sees the new index with an old
// direction from this call.
void KeywordCycle::Record(int index, int direction) {
  std::lock_guard<std::mutex> lock(node_mutex_);
  pending_index_ = index;
  pending_ = true;
  direction_ = direction;
}

void KeywordCycle::RecordWithoutDirection(int index) {
  std::lock_guard<std::mutex> lock(node_mutex_);
  pending_index_ = index;
  pending_ = true;
}

// then() runs while node_mutex_ is still held, so it must not call anything that takes
// node_mutex_, such as GetDirection or HotwordDetected, or the thread blocks on itself.
void KeywordCycle::RecordWithoutDirection(int index, const std::function<void()>& then) {
  std::lock_guard<std::mutex> lock(node_mutex_);
  pending_index_ = index;
  pending_ = true;
  then();
}

void KeywordCycle::MoveChainToListening() {
  if (auto_transfer_disabled()) return;
  const ChainState listening = aec_when_listening() ? LISTENING_WITH_AEC : LISTENING;
  {
    std::lock_guard<std::mutex> lock(chain_->state_mutex);
    chain_->chain_state = listening;
  }
  // Logged after the state lock is released.
  CANTORIX_LOG_INFO(logger_, "ChainState changed to " << static_cast<int>(listening));
}

void KeywordCycle::SetDirection(int direction) {
  std::lock_guard<std::mutex> lock(node_mutex_);
  direction_ = direction;
}

int KeywordCycle::GetDirection() {
  std::lock_guard<std::mutex> lock(node_mutex_);
  return direction_;
}

// Returns 0 with nothing pending, the recorded index when it is positive, and -1 for a pending
// index of 0 or less; either way the record is cleared, so Record(0, d) then two calls give -1 and
// then 0.
int KeywordCycle::HotwordDetected() {
  std::lock_guard<std::mutex> lock(node_mutex_);
  if (!pending_) {
    pending_index_ = 0;
    return 0;
  }
  const int index = pending_index_;
  pending_ = false;
  pending_index_ = 0;
  return index > 0 ? index : -1;
}

std::string KeywordCycle::FinishCycle(const short* output) {
  // The chain's voice flag is written only when silence changes from the previous cycle, which
  // keeps the lock off the path of steady cycles.
  if (settings_.voice_activity_source && silence_ != previous_silence_) {
    std::lock_guard<std::mutex> lock(chain_->vad_mutex);
    chain_->vad_active = !silence_;
  }
  previous_silence_ = silence_;
  accumulator_.clear();
  // Output must hold cycle_frames mono samples, which become the cycle's output block.
  return std::string(reinterpret_cast<const char*>(output), static_cast<std::size_t>(cycle_frames()) * sizeof(short));
}

// The target is kept even without a module so the next _StartGainControl applies it.
void KeywordCycle::SetAgcTargetLevelDbfs(int dbfs) {
  std::lock_guard<std::mutex> lock(gain_mutex_);
  gain_target_dbfs_ = dbfs;
  if (gain_module_) gain_module_->set_agc_target_level_dbfs(dbfs);
}

bool BeamSelection::SetBeamNum(int beam) {
  bool in_range;
  {
    std::lock_guard<std::mutex> lock(beam_mutex_);
    // The range check and the store share one lock so a concurrent CheckAtStart cannot change
    // highest_ between them.
    in_range = beam >= 0 && beam <= highest_;
    if (in_range) beam_ = beam;
  }
  if (!in_range) {
    CANTORIX_LOG_INFO(logger_, "Fail to set beam number, out of range. ");
    return false;
  }
  CANTORIX_LOG_INFO(logger_, "Now the output beam is [" << beam << "].");
  return true;
}

void BeamSelection::CheckAtStart(const char* class_name, int input_channels) {
  std::lock_guard<std::mutex> lock(beam_mutex_);
  // Three channels are not beams, so 8 input channels allow beams 0 to 5; a beam beyond that falls
  // back to 0.
  highest_ = input_channels - 3;
  if (beam_ > highest_) {
    CANTORIX_LOG_WARN_FMT(logger_, "%s: beam %d lies beyond the input's beams, using beam 0.", class_name, beam_);
    beam_ = 0;
  }
}

void BeamSelection::LogRange() {
  int highest;
  int beam;
  {
    std::lock_guard<std::mutex> lock(beam_mutex_);
    highest = highest_;
    beam = beam_;
  }
  if (highest == 0) {
    CANTORIX_LOG_INFO(logger_,
                      "You can only select beam 0, as you are using a single beam output, or the mic type only has 1 "
                      "beam.");
  } else {
    CANTORIX_LOG_INFO(logger_, "You can select beam number from 0 to " << highest << ". Now is beam [" << beam
                                                                         << "].");
  }
}

int BeamSelection::Get() {
  std::lock_guard<std::mutex> lock(beam_mutex_);
  return beam_;
}

// Falls back to beam 0 for a cycle whose input has fewer beams than the selected one, without
// changing the stored beam.
int BeamSelection::ForCycle(int input_channels) {
  const int beam = Get();
  return beam <= input_channels - 3 ? beam : 0;
}

// Each beam is 60 degrees on from the last: beam 5 gives 300 and beam 6 wraps to 0; the 64-bit
// product avoids overflow for large beams.
int BeamSelection::Bearing() { return static_cast<int>(static_cast<long long>(Get()) * 60 % 360); }

}  // namespace cantorix

#ifndef CANTORIX_SRC_CHAIN_NODES_KEYWORD_CYCLE_H
#define CANTORIX_SRC_CHAIN_NODES_KEYWORD_CYCLE_H

#include <cantorix/base_node.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_processing_module.h"
#include "chain_nodes/mic_array_info.h"
#include "logging.h"

namespace cantorix {

// Nanoseconds of the monotonic clock. Every time stamp of a keyword node
// comes from the function its internal constructor was given, so tests can
// set the time; the factories give SteadyClockNs.
typedef std::function<std::int64_t()> NanosecondClock;
std::int64_t SteadyClockNs();

// The parts of BaseNode's protected state that the cycle's start fills in,
// handed over by the node that owns the cycle.
struct KeywordNodeFormats {
  const StreamFormat& input;
  StreamFormat& output;
  bool& process_returns_interleaved;
  int& conv_frames;
  int& conv_channels;
};

// The detection cycle that every keyword-spotting node shares, held as a
// member of the node's Impl: it collects n input blocks of 8 ms at 16 kHz,
// hands the node the channels it reads (gain-controlled on request), raises
// the chain's hotword trigger, keeps the pending detection and the direction
// under the node mutex, writes the voice activity of the Snowboy nodes, and
// returns the cycle's output block.
//
// Threads: Start on the application's thread (chain start); Collect ..
// FinishCycle on the node's worker thread; the setters, GetDirection and
// HotwordDetected on the application's thread at any time.
//
// Locks: the node mutex guards the direction and the pending detection. The
// cycle takes ChainSharedData::state_mutex, trigger_mutex, the node mutex
// and vad_mutex one at a time; a node that must nest takes the chain-state
// mutex inside the node mutex, never the reverse. The gain mutex guards the
// gain module's making and its target between the start and the target
// setter; nothing else is taken while it is held.
class KeywordCycle {
 public:
  static constexpr int kFramesPerBlock = 128;  // 8 ms at 16000 Hz
  static constexpr int kBlockMs = 8;
  static constexpr int kRateHz = 16000;
  static_assert(kBlockMs * kRateHz / 1000 == kFramesPerBlock, "8 ms at 16 kHz is 128 samples");
  // The most input one cycle may hold. The nodes run cycles of 8 to 40 ms;
  // 16 MiB is nearly 48 s of the beamforming node's widest output (11
  // channels). A node holds its cycle some four times over (the blocks, the
  // channel buffers, their gain-controlled copies, the output block), all
  // allocated at start, so a larger cycle could not fit a small board.
  static constexpr long long kMostCycleInputBytes = 16LL << 20;

  struct Settings {
    const char* class_name;      // the node's public class name, for log lines
    int cycle_blocks;            // n
    bool gain_control;           // adaptive digital gain on the detected-on channel(s)
    bool interleaved_output;     // the output format's layout flag
    int gain_channels;           // channels the gain module handles
    int gain_target_dbfs;        // default gain target
    bool voice_activity_source;  // registers as the chain's voice-activity node
    // The Snowboy nodes' sensitivity list as the application gave it,
    // checked at start; the hotword-engine nodes check theirs on loading.
    std::optional<std::string> sensitivity_list = std::nullopt;
    // The Snowboy nodes' model list, which the sensitivity list must match
    // value for model.
    std::string model_list = std::string();
  };

  KeywordCycle(const Settings& settings, NanosecondClock clock);
  ~KeywordCycle();
  KeywordCycle(const KeywordCycle&) = delete;
  KeywordCycle& operator=(const KeywordCycle&) = delete;

  // The shared start steps, after the node's own checks: block size, cycle
  // size and sensitivity, output format, buffers, gain module,
  // voice-activity registration, and the "input: ..." and "thread started."
  // lines. Nothing is allocated before the checks have passed.
  bool Start(const KeywordNodeFormats& formats, ChainSharedData* data);
  void LogThreadJoined();

  // Appends one input block; true when it completed a cycle (the silence
  // flag is then true again). A block of the wrong size is dropped with an
  // ERROR line.
  bool Collect(const std::string& block);
  int cycle_blocks() const { return settings_.cycle_blocks; }
  int cycle_frames() const { return settings_.cycle_blocks * kFramesPerBlock; }
  int cycle_ms() const { return cycle_ms_; }
  int input_channels() const { return input_channels_; }

  // The chain state, read once per cycle under its mutex; detection runs
  // only while the chain waits for the wake word.
  ChainState ReadChainState();
  static bool IsWaiting(ChainState state) { return static_cast<unsigned>(state) < 2u; }

  // Channel c of every block of the cycle, block after block (cycle_frames
  // samples), into dest.
  void CopyChannel(int channel, short* dest) const;
  // Element `element` of the score channel (the last input channel) of
  // block `block` of the cycle.
  short Score(int block, int element) const;
  // The direction of a score-channel value, in 0..359 for every value the
  // beamforming node writes (its own value lies within -359..359).
  static int NormalisedDirection(int d) { return (d + 360) % 360; }
  // The scores of block `block` as the nodes log them: "DoA: " and the
  // direction, " Qemo: " and elements 1 to 7 (seven levels whatever the
  // array), " Chan: " and element 8.
  std::string ScoreLine(int block) const;

  // Gain control over `channels` buffers laid out channel after channel,
  // cycle_frames samples each, in place, chunk by chunk. Nothing when the
  // gain control is off (or for more channels than the module handles).
  void ApplyGainControl(short* buffers, int channels);
  bool gain_control() const { return settings_.gain_control; }

  // Sets ChainSharedData::hotword_triggered.
  void RaiseTrigger();
  // Under the node mutex: pending index and flag, and the direction.
  void Record(int index, int direction);
  void RecordWithoutDirection(int index);
  // Records the detection and runs `then` while still holding the node
  // mutex (the manual-beam node moves the chain state inside it).
  void RecordWithoutDirection(int index, const std::function<void()>& then);
  // Unless the automatic state transfer is disabled: under the chain-state
  // mutex, LISTENING_WITH_AEC (echo cancellation while listening) or
  // LISTENING, with the INFO line "ChainState changed to <value>".
  void MoveChainToListening();
  void SetDirection(int direction);
  int GetDirection();
  int HotwordDetected();

  // Marks sound in this cycle (the silence flag goes false).
  void HeardSound() { silence_ = false; }
  // Writes the voice activity when the silence flag changed, empties the
  // accumulator and returns the output block (cycle_frames samples).
  std::string FinishCycle(const short* output);
  // Ends a cycle without output: its blocks are dropped.
  void DiscardCycle() { accumulator_.clear(); }

  std::int64_t Now() const { return clock_(); }
  log4cplus::Logger& logger() { return logger_; }

  // Setters of every keyword node, safe at any time from any thread, a
  // concurrent start or stop included (the gain target also reaches the
  // gain module at once).
  void SetTriggerPostConfirmThresholdTime(int ms) { post_confirm_ms_.store(ms); }
  void SetDoAecWhenListen(bool on) { aec_when_listening_.store(on); }
  void DisableAutoStateTransfer() { auto_transfer_disabled_.store(true); }
  void SetAgcTargetLevelDbfs(int dbfs);
  int post_confirm_ms() const { return post_confirm_ms_.load(); }
  bool aec_when_listening() const { return aec_when_listening_.load(); }
  bool auto_transfer_disabled() const { return auto_transfer_disabled_.load(); }

 private:
  bool _CheckInput(const StreamFormat& input);
  bool _StartGainControl();
  bool _RegisterVoiceActivity();

  const Settings settings_;
  const NanosecondClock clock_;
  ChainSharedData* chain_ = nullptr;  // not owned; set at start

  int input_channels_ = 0;
  int cycle_ms_ = 0;
  std::size_t block_bytes_ = 0;  // input_channels x 256
  int block_count_ = 0;          // worker thread only
  std::string accumulator_;      // raw input blocks of the current cycle

  // The gain module, made by the first start with gain control on and kept;
  // the worker calls it without the gain mutex (the start has made it
  // before the worker runs, and WebRTC guards the target it shares with the
  // setter).
  std::mutex gain_mutex_;  // guards gain_module_ (the pointer) and gain_target_dbfs_
  std::unique_ptr<AudioProcessingModule> gain_module_;
  int chunk_ms_ = 0;
  int chunk_frames_ = 0;
  std::string chunk_;  // one chunk of every gain channel, channel after channel

  bool silence_ = true;
  bool previous_silence_ = true;

  std::mutex node_mutex_;  // guards direction_, pending_index_, pending_
  int direction_ = 0;
  int pending_index_ = 0;
  bool pending_ = false;

  std::atomic<int> post_confirm_ms_{80};
  std::atomic<bool> aec_when_listening_{true};
  std::atomic<bool> auto_transfer_disabled_{false};
  int gain_target_dbfs_;

  log4cplus::Logger logger_;
};

// The beam that a manual-beam keyword node detects on, set by the
// application at any time from any thread and read by the worker once per
// cycle. It keeps its own copy of the input's beam count, taken at each
// start, so that a setter never reads the node's input format while a start
// writes it.
class BeamSelection {
 public:
  // Before the first start the input is unknown: every beam that the
  // beamforming node delivers for some array is kept (beam 8, the last of
  // CIRCULAR_4MIC_9BEAM's nine, is the highest).
  static constexpr int kHighestBeamBeforeStart = kMostBeams - 1;

  explicit BeamSelection(log4cplus::Logger logger) : logger_(logger) {}
  // Against the beams of the last start's input (input channels - 3 is the
  // highest), or kHighestBeamBeforeStart before the first start.
  bool SetBeamNum(int beam);
  // At each start: takes the input's beams; a kept beam beyond them falls
  // back to beam 0 (WARN).
  void CheckAtStart(const char* class_name, int input_channels);
  // The INFO line of the beams the input offers and the selected one.
  void LogRange();
  int Get();
  // The beam a cycle of input_channels channels reads: the selected one,
  // re-checked against that input (beam 0 when it lies beyond), so no order
  // of setter and start makes a cycle read past its blocks.
  int ForCycle(int input_channels);
  // The selected beam's bearing, 60 degrees per beam, in 0..359.
  int Bearing();

 private:
  std::mutex beam_mutex_;  // guards beam_ and highest_
  int beam_ = 0;
  int highest_ = kHighestBeamBeforeStart;
  log4cplus::Logger logger_;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_KEYWORD_CYCLE_H

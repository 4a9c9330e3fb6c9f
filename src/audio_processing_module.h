#ifndef CANTORIX_SRC_AUDIO_PROCESSING_MODULE_H
#define CANTORIX_SRC_AUDIO_PROCESSING_MODULE_H

#include <cantorix/audio_processing_types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

struct _snd_mixer;
struct _snd_mixer_elem;

// One WebRTC audio processing instance for 10 ms blocks of 16-bit PCM, plus
// the analog gain path: under ADAPTIVE_ANALOG_AGC the capture gain of the
// mixer of card "hw:00" is read before each block, handed to the WebRTC gain
// control as its analog level, and the level it asks for is written back.
//
// Only a module under analog gain control opens that mixer, when it is
// built, and keeps it until it is destroyed. Nothing here ends the process:
// a module that cannot work is built unusable (ok() false, with an ERROR),
// and its owner fails its start. That is the case for a sample rate this
// WebRTC cannot process (processes_rate) and, under analog gain control, for
// a mixer that cannot be opened, attached, registered or loaded (after "Can't
// get HAL selems" on standard error). A capture gain that cannot be read
// ("Error: Can't get ADC Gain") or written ("Error: Can't set ADC Gain") is
// reported once; analog gain control then goes on without the card. Under
// analog gain control the first and every 100th block of the process print
// "ADC Gain is [<level>]" on standard output.
//
// Blocks: exactly 10 ms of the configured format (frames = rate / 100, times
// channels), interleaved or planar as chosen at construction, in both
// directions. A block of any other length is refused: logged, and
// process_stream returns an empty block.
//
// Thread contract: no lock. One thread at a time calls the module (its
// owner's worker thread); set_agc_target_level_dbfs may come from another
// thread, WebRTC guards its own settings.
class AudioProcessingModule {
 public:
  // agc_type outside NO_AGC..ADAPTIVE_ANALOG_AGC is refused (logged) and the
  // gain control stays off. Any aec_type other than NO_AEC and AEC3 is AEC.
  AudioProcessingModule(int sample_rate, int channels, bool enable_ns, bool enable_vad, AecType aec_type,
                        AgcType agc_type, bool interleaved);
  ~AudioProcessingModule();
  AudioProcessingModule(const AudioProcessingModule&) = delete;
  AudioProcessingModule& operator=(const AudioProcessingModule&) = delete;

  // False when the module was built for what it cannot do (logged then):
  // process_stream returns empty blocks.
  bool ok() const { return usable; }
  // Whether this WebRTC can process a stream at the rate.
  static bool processes_rate(int sample_rate);

  // One 10 ms capture block; returns the processed block (same length and
  // layout). force_max_gain drives the capture gain to its top under analog
  // gain control and is ignored otherwise.
  std::string process_stream(const std::string& block, bool force_max_gain);
  // One 10 ms far-end block for the echo canceller; nothing is returned.
  void process_reverse_stream(const std::string& block);
  // The only block length the module takes.
  static int get_allowed_block_size_ms() { return webrtc::AudioProcessing::kChunkSizeMs; }

  // A rate that processes_rate refuses is logged and leaves the format as
  // it was.
  void set_stream_format(int sample_rate, int channels);
  void set_reverse_stream_format(int sample_rate, int channels);
  void set_system_delay(int ms);
  void set_ns_level(int level);   // 0 low .. 3 very high; others ignored
  void set_vad_level(int level);  // 0 very low .. 3 high likelihood; others ignored
  void set_aec_level(int level);  // 0 low .. 2 high suppression; others ignored
  void set_vad_block_size_ms(int ms);
  void set_agc_target_level_dbfs(int level);

  bool has_echo();
  bool has_voice();
  int vad_level();
  int ns_level();
  int aec_level();
  // The analog level last handed to or taken from the gain control (0..255).
  int agc_next_volume();

 private:
  // Planar float audio of one 10 ms block, one pointer per channel.
  struct ChannelBuffer {
    std::vector<float> samples;
    std::vector<float*> channels;
    void Resize(size_t frames, size_t channel_count);
  };
  struct Direction {
    webrtc::StreamConfig format;
    std::vector<int16_t> s16;  // one block, caller's layout
    ChannelBuffer in, out;
    void Configure(int sample_rate, int channels);
    size_t block_bytes() const { return s16.size() * sizeof(int16_t); }
  };

  // Splits a caller's block into direction.in as floats.
  void _split(const std::string& block, Direction& direction);
  bool _accepts(const std::string& block, const Direction& direction, const char* what);
  void _analog_gain_before_block();
  void _analog_gain_after_block(bool force_max_gain);
  // Reports a capture gain that cannot be read or written and goes on
  // without the card.
  void _lose_capture_gain(const char* text, const char* what);
  // True, with an ERROR, for a rate processes_rate refuses.
  static bool _refuses_rate(int sample_rate);

  int _get_selems(std::vector<_snd_mixer_elem*>& list, const char* name_part);
  int _get_adc_gain(std::vector<_snd_mixer_elem*>& list, long& gain);
  int _set_adc_gain(std::vector<_snd_mixer_elem*>& list, long gain);
  int _get_adc_gain_range(std::vector<_snd_mixer_elem*>& list, long& min, long& max);

  bool usable = true;
  std::unique_ptr<webrtc::AudioProcessing> processing;
  Direction forward;
  Direction reverse;
  int system_delay_ms = 8;
  const bool interleaved;
  AgcType agc_type = NO_AGC;
  int analog_volume = 0;  // analog level, 0..255
  std::vector<_snd_mixer_elem*> capture_elements;  // mixer order
  char card_name[64] = "hw:00";
  _snd_mixer* mixer = nullptr;
};

#endif  // CANTORIX_SRC_AUDIO_PROCESSING_MODULE_H

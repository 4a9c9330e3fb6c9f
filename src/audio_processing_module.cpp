/*
 * Wraps one WebRTC AudioProcessing instance for 16-bit PCM blocks. The constructor picks the
 * submodules and sizes both directions; each Direction keeps an int16 copy of the block plus
 * planar float input and output buffers. A capture block goes through _accepts, _split, the analog
 * gain read, ProcessStream, the gain write-back and conversion back into the same int16 buffer. A
 * far-end block goes through _accepts, _split and ProcessReverseStream. Under analog gain control,
 * the capture gain elements are found once through the ALSA mixer and are used until a read or
 * write error clears them.
 */
#include "audio_processing_module.h"

#include "logging.h"
#include "s16_float_conversion.h"

#include <alsa/asoundlib.h>
#include <webrtc/common.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Counts the blocks of every module of the process under analog gain control:
// the capture level is printed on the first and every 100th.
std::atomic<unsigned> analog_gain_blocks{0};

// Analog level <-> capture gain of the board's PGAs: eight levels per gain
// step, a read gain taken at the middle of its step.
constexpr int kLowestAnalogLevel = 124;  // gain 15
// 248 >> 3 is 31, so the forced level and kMaxCaptureGain match.
constexpr int kMaxAnalogLevel = 248;
constexpr long kMaxCaptureGain = 31;
// Example: gain 15 reads as level 127, and 127 >> 3 gives 15 back; gain 31 reads as 255, the top
// of the limits given to the gain control.
int AnalogLevelOfGain(long gain) { return static_cast<int>(gain * 8 + 7); }
long GainOfAnalogLevel(int level) { return level >> 3; }

// The rates this WebRTC processes: below 1600 Hz its resampler aborts the
// process on the first block (probed for every gain control, noise
// suppression, voice detection and echo cancellation, 1 to 8 channels);
// 768000 Hz is the highest rate probed.
constexpr int kLowestRateHz = 1600;
constexpr int kHighestRateHz = 768000;

bool HasCaptureVolume(snd_mixer_elem_t* elem) { return snd_mixer_selem_has_capture_volume(elem) != 0; }

}  // namespace

// Channel c starts at c × frames in one zero-filled buffer; the pointers are rebuilt after each
// assign because the buffer may move.
void AudioProcessingModule::ChannelBuffer::Resize(size_t frames, size_t channel_count) {
  samples.assign(frames * channel_count, 0.f);
  channels.resize(channel_count);
  for (size_t c = 0; c < channel_count; ++c) channels[c] = samples.data() + c * frames;
}

// Example: 16000 Hz stereo gives 160 frames, 320 samples and 640 bytes per block. A zero rate or
// channel count makes block_bytes 0, so every block is refused.
void AudioProcessingModule::Direction::Configure(int sample_rate, int channels) {
  if (sample_rate < 0) sample_rate = 0;
  if (channels < 0) channels = 0;
  format = webrtc::StreamConfig(sample_rate, channels, false);
  s16.assign(format.num_frames() * static_cast<size_t>(channels), 0);
  in.Resize(format.num_frames(), static_cast<size_t>(channels));
  out.Resize(format.num_frames(), static_cast<size_t>(channels));
}

AudioProcessingModule::AudioProcessingModule(int sample_rate, int channels, bool enable_ns, bool enable_vad,
                                             AecType aec_type, AgcType agc_type, bool interleaved)
    : interleaved(interleaved) {
  // Construction goes on after a refused rate, so the module still exists but reports ok() false.
  if (_refuses_rate(sample_rate)) usable = false;
  // This check relies on the enum order from NO_AGC to ADAPTIVE_ANALOG_AGC; agc_type otherwise
  // keeps its NO_AGC initializer.
  if (agc_type >= NO_AGC && agc_type <= ADAPTIVE_ANALOG_AGC) {
    this->agc_type = agc_type;
  } else {
    // Left to WebRTC, such a value would switch the analog mode on without
    // ever handing it a level, and every block would come back stale.
    CANTORIX_LOG_ERROR(cantorix::MainLogger(), "AudioProcessingModule: invalid gain control type "
                                      << static_cast<int>(agc_type) << ", gain control left off");
  }

  webrtc::Config config;
  config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
  config.Set<webrtc::Intelligibility>(new webrtc::Intelligibility(false));
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false, 0));
  if (aec_type == AEC3) {
    // This WebRTC has no AEC3: the classic canceller with its long filter and
    // its own delay estimate comes closest.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    // Warned once per process, however many modules ask for AEC3.
    static std::once_flag told;
    std::call_once(told, [] {
      CANTORIX_LOG_WARN(cantorix::MainLogger(), "AEC3 is not available in this build: using the classic echo canceller with "
                                   "extended filter and delay-agnostic mode");
    });
  }
  processing.reset(webrtc::AudioProcessing::Create(config));

  // AEC, AEC3 and any other value except NO_AEC all enable the canceller at low suppression.
  if (aec_type != NO_AEC) {
    processing->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
    processing->echo_cancellation()->Enable(true);
  }
  if (enable_ns) {
    processing->noise_suppression()->set_level(webrtc::NoiseSuppression::kLow);
    processing->noise_suppression()->Enable(true);
  }
  if (this->agc_type != NO_AGC) {
    webrtc::GainControl* agc = processing->gain_control();
    if (this->agc_type == FIXED_DIGITAL_AGC) {
      agc->set_mode(webrtc::GainControl::kFixedDigital);
    } else if (this->agc_type == ADAPTIVE_DIGITAL_AGC) {
      agc->set_mode(webrtc::GainControl::kAdaptiveDigital);
    } else {
      // These limits cover every level that AnalogLevelOfGain produces for gains 0..31.
      agc->set_analog_level_limits(0, 255);
      agc->set_mode(webrtc::GainControl::kAdaptiveAnalog);
    }
    agc->Enable(true);
  }
  if (enable_vad) {
    processing->voice_detection()->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood);
    processing->voice_detection()->set_frame_size_ms(10);
    processing->voice_detection()->Enable(true);
  }

  forward.Configure(sample_rate, channels);
  reverse.Configure(sample_rate, channels);

  // Only analog gain control needs the card's mixer; without it such a
  // module is unusable, which its owner reports as a failed start.
  if (this->agc_type == ADAPTIVE_ANALOG_AGC && _get_selems(capture_elements, "PGA gain") != 0) {
    std::fputs("Can't get HAL selems\n", stderr);
    CANTORIX_LOG_ERROR(cantorix::MainLogger(), "AudioProcessingModule: analog gain control needs the capture gain "
                                               "mixer of card "
                                                   << card_name << ", which cannot be opened.");
    // A mixer that loads but has no matching element returns 0, so the module stays usable with
    // capture_elements empty.
    usable = false;
  }
}

bool AudioProcessingModule::processes_rate(int sample_rate) {
  return sample_rate >= kLowestRateHz && sample_rate <= kHighestRateHz;
}

// The mixer is open only after a successful _get_selems, because every failure path there resets
// it to null.
AudioProcessingModule::~AudioProcessingModule() {
  if (mixer) snd_mixer_close(mixer);
}

bool AudioProcessingModule::_accepts(const std::string& block, const Direction& direction, const char* what) {
  if (block.size() == direction.block_bytes() && !block.empty()) return true;
  CANTORIX_LOG_ERROR(cantorix::MainLogger(), "AudioProcessingModule: " << what << " block of " << block.size()
                                    << " bytes refused, 10 ms of the format are " << direction.block_bytes()
                                    << " bytes");
  return false;
}

// Precondition: _accepts passed, so the block has exactly block_bytes. Interleaved sample (f, c)
// sits at f × channels + c; planar at c × frames + f.
void AudioProcessingModule::_split(const std::string& block, Direction& direction) {
  std::memcpy(direction.s16.data(), block.data(), direction.block_bytes());
  const size_t frames = direction.format.num_frames();
  const size_t channels = static_cast<size_t>(direction.format.num_channels());
  for (size_t c = 0; c < channels; ++c) {
    float* dst = direction.in.channels[c];
    if (interleaved) {
      for (size_t f = 0; f < frames; ++f) dst[f] = S16ToFloat(direction.s16[f * channels + c]);
    } else {
      const int16_t* src = direction.s16.data() + c * frames;
      for (size_t f = 0; f < frames; ++f) dst[f] = S16ToFloat(src[f]);
    }
  }
}

std::string AudioProcessingModule::process_stream(const std::string& block, bool force_max_gain) {
  // An empty string means the block was not processed.
  if (!usable || !_accepts(block, forward, "capture")) return std::string();
  _split(block, forward);

  const bool analog = agc_type == ADAPTIVE_ANALOG_AGC;
  // The level must be handed in before ProcessStream and read back after it; the gain control
  // works on the level of this very block.
  if (analog) _analog_gain_before_block();
  // This WebRTC refuses a block, and leaves its output untouched, when echo
  // cancellation is on and no delay was set for this very block.
  if (processing->echo_cancellation()->is_enabled()) processing->set_stream_delay_ms(system_delay_ms);
  processing->ProcessStream(forward.in.channels.data(), forward.format, forward.format, forward.out.channels.data());
  if (analog) _analog_gain_after_block(force_max_gain);

  const size_t frames = forward.format.num_frames();
  const size_t channels = static_cast<size_t>(forward.format.num_channels());
  // The result overwrites forward.s16, the copy of the input, in the caller's layout.
  for (size_t c = 0; c < channels; ++c) {
    const float* src = forward.out.channels[c];
    if (interleaved) {
      for (size_t f = 0; f < frames; ++f) forward.s16[f * channels + c] = FloatToS16(src[f]);
    } else {
      int16_t* dst = forward.s16.data() + c * frames;
      for (size_t f = 0; f < frames; ++f) dst[f] = FloatToS16(src[f]);
    }
  }
  return std::string(reinterpret_cast<const char*>(forward.s16.data()), forward.block_bytes());
}

void AudioProcessingModule::_analog_gain_before_block() {
  // Without a capture element there is no gain to read: the gain control
  // keeps working on the level it asked for last.
  if (!capture_elements.empty()) {
    long gain = 0;
    if (_get_adc_gain(capture_elements, gain) == 0) {
      // Example: gain 20 becomes level 167.
      analog_volume = AnalogLevelOfGain(gain);
    } else {
      _lose_capture_gain("Error: Can't get ADC Gain\n", "read");
    }
  }
  // The counter is shared by every module; fetch_add returns the old count, so blocks 0, 100, 200
  // and so on print.
  if (analog_gain_blocks.fetch_add(1, std::memory_order_relaxed) % 100 == 0) {
    std::printf("ADC Gain is [%d]\n", analog_volume);
  }
  processing->gain_control()->set_stream_analog_level(analog_volume);
}

void AudioProcessingModule::_analog_gain_after_block(bool force_max_gain) {
  int level = processing->gain_control()->stream_analog_level();
  // Levels below 124 are raised so that the written gain never goes under 15; level 200, for
  // example, writes gain 25.
  if (level < kLowestAnalogLevel) level = kLowestAnalogLevel;
  analog_volume = level;
  long gain = GainOfAnalogLevel(level);
  // Forcing overrides both the reported level and the written gain.
  if (force_max_gain) {
    analog_volume = kMaxAnalogLevel;
    gain = kMaxCaptureGain;
  }
  if (_set_adc_gain(capture_elements, gain) != 0) _lose_capture_gain("Error: Can't set ADC Gain\n", "written");
}

void AudioProcessingModule::_lose_capture_gain(const char* text, const char* what) {
  // Reported once; from then on the gain control works on the level it
  // asked for last, as it does on a card without capture gain.
  std::fputs(text, stderr);
  CANTORIX_LOG_ERROR(cantorix::MainLogger(), "AudioProcessingModule: the capture gain of card "
                                                 << card_name << " cannot be " << what
                                                 << "; analog gain control goes on without the card.");
  // With the list empty, later reads are skipped and writes return 0 at once, so this runs at most
  // once; the mixer stays open until destruction.
  capture_elements.clear();
}

void AudioProcessingModule::process_reverse_stream(const std::string& block) {
  if (!_accepts(block, reverse, "far-end")) return;
  _split(block, reverse);
  // This path does not check usable.
  processing->ProcessReverseStream(reverse.in.channels.data(), reverse.format, reverse.format,
                                   reverse.out.channels.data());
  // The delay is set again after each far-end block, as well as before each capture block.
  processing->set_stream_delay_ms(system_delay_ms);
}

bool AudioProcessingModule::_refuses_rate(int sample_rate) {
  if (processes_rate(sample_rate)) return false;
  CANTORIX_LOG_ERROR(cantorix::MainLogger(), "AudioProcessingModule: a sample rate of "
                                                 << sample_rate << " Hz cannot be processed, only " << kLowestRateHz
                                                 << " to " << kHighestRateHz << " Hz.");
  return true;
}

void AudioProcessingModule::set_stream_format(int sample_rate, int channels) {
  // A rate that is accepted replaces the format; negative channels become 0, which makes the
  // direction refuse every block.
  if (!_refuses_rate(sample_rate)) forward.Configure(sample_rate, channels);
}

void AudioProcessingModule::set_reverse_stream_format(int sample_rate, int channels) {
  if (!_refuses_rate(sample_rate)) reverse.Configure(sample_rate, channels);
}

// Takes effect at the next capture or far-end block.
void AudioProcessingModule::set_system_delay(int ms) { system_delay_ms = ms; }

void AudioProcessingModule::set_ns_level(int level) {
  if (level < 0 || level > 3) return;
  // Levels 0..3 are cast straight to the WebRTC enum.
  processing->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(level));
}

void AudioProcessingModule::set_vad_level(int level) {
  if (level < 0 || level > 3) return;
  processing->voice_detection()->set_likelihood(static_cast<webrtc::VoiceDetection::Likelihood>(level));
}

void AudioProcessingModule::set_aec_level(int level) {
  if (level < 0 || level > 2) return;
  // Only 0..2 are valid suppression levels.
  processing->echo_cancellation()->set_suppression_level(
      static_cast<webrtc::EchoCancellation::SuppressionLevel>(level));
}

// Passed on unchecked; WebRTC decides what it accepts.
void AudioProcessingModule::set_vad_block_size_ms(int ms) { processing->voice_detection()->set_frame_size_ms(ms); }

void AudioProcessingModule::set_agc_target_level_dbfs(int level) {
  processing->gain_control()->set_target_level_dbfs(level);
}

bool AudioProcessingModule::has_echo() { return processing->echo_cancellation()->stream_has_echo(); }
bool AudioProcessingModule::has_voice() { return processing->voice_detection()->stream_has_voice(); }
int AudioProcessingModule::vad_level() { return processing->voice_detection()->likelihood(); }
int AudioProcessingModule::ns_level() { return processing->noise_suppression()->level(); }
int AudioProcessingModule::aec_level() { return processing->echo_cancellation()->suppression_level(); }
// After a forced block this is 248, not the level the gain control asked for.
int AudioProcessingModule::agc_next_volume() { return analog_volume; }

// Opens the mixer into the member and appends matching elements without clearing the list first.
// Returns 0 even when nothing matches; any failure after the open closes the mixer and resets it.
int AudioProcessingModule::_get_selems(std::vector<snd_mixer_elem_t*>& list, const char* name_part) {
  snd_mixer_selem_id_t* sid = nullptr;
  snd_mixer_selem_id_alloca(&sid);
  int err = snd_mixer_open(&mixer, 0);
  if (err < 0) {
    std::fprintf(stderr, "Mixer %s open error: %s", card_name, snd_strerror(err));
    mixer = nullptr;
    return err;
  }
  if ((err = snd_mixer_attach(mixer, card_name)) < 0) {
    std::fprintf(stderr, "Mixer attach %s error: %s", card_name, snd_strerror(err));
  } else if ((err = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0) {
    std::fprintf(stderr, "Mixer register error: %s", snd_strerror(err));
  } else if ((err = snd_mixer_load(mixer)) < 0) {
    std::fprintf(stderr, "Mixer %s load error: %s", card_name, snd_strerror(err));
  }
  if (err < 0) {
    snd_mixer_close(mixer);
    mixer = nullptr;
    return err;
  }
  for (snd_mixer_elem_t* elem = snd_mixer_first_elem(mixer); elem; elem = snd_mixer_elem_next(elem)) {
    snd_mixer_selem_get_id(elem, sid);
    if (!snd_mixer_selem_is_active(elem)) continue;
    const char* name = snd_mixer_selem_id_get_name(sid);
    // ADC7 and ADC8 carry the loopback of the playback, not a microphone.
    if (std::strstr(name, name_part) && HasCaptureVolume(elem) && !std::strstr(name, "ADC7") &&
        !std::strstr(name, "ADC8")) {
      list.push_back(elem);
    }
  }
  return 0;
}

int AudioProcessingModule::_get_adc_gain(std::vector<snd_mixer_elem_t*>& list, long& gain) {
  // An empty list returns success and leaves gain unchanged.
  if (list.empty()) return 0;
  if (!HasCaptureVolume(list.front())) return -1;
  // Only the front-left channel of the first element is read.
  const int err = snd_mixer_selem_get_capture_volume(list.front(), SND_MIXER_SCHN_FRONT_LEFT, &gain);
  if (err < 0) {
    std::fprintf(stderr, "get capture volume error: %s", snd_strerror(err));
    return err;
  }
  return 0;
}

int AudioProcessingModule::_set_adc_gain(std::vector<snd_mixer_elem_t*>& list, long gain) {
  if (list.empty()) return 0;
  long min = 0, max = 0;
  // The range of the first element bounds the gain written to every element.
  snd_mixer_selem_get_capture_volume_range(list.front(), &min, &max);
  if (gain < min) gain = min;
  if (gain >= max) gain = max;
  // Stops at the first failure; the elements set before it keep the new gain.
  for (snd_mixer_elem_t* elem : list) {
    if (!HasCaptureVolume(elem)) return -1;
    const int err = snd_mixer_selem_set_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, gain);
    if (err < 0) {
      std::fprintf(stderr, "Set capture volume error: %s\n", snd_strerror(err));
      return err;
    }
  }
  return 0;
}

int AudioProcessingModule::_get_adc_gain_range(std::vector<snd_mixer_elem_t*>& list, long& min, long& max) {
  // An empty list returns success and leaves min and max unchanged.
  if (list.empty()) return 0;
  if (!HasCaptureVolume(list.front())) return -1;
  const int err = snd_mixer_selem_get_capture_volume_range(list.front(), &min, &max);
  if (err < 0) {
    std::fprintf(stderr, "get capture volume range error: %s\n", snd_strerror(err));
    return err;
  }
  return 0;
}

// AudioProcessingModule on the real WebRTC and the test sound card: block
// sizes and layouts checked byte for byte, levels, voice activity on real
// speech, and the analog gain read from and written to the card.
#include "audio_processing_module.h"
#include "pcm_helpers.h"
#include "log_capture.h"
#include "test_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using apm_test::Bytes;
using apm_test::Interleave;
using apm_test::Noise;
using apm_test::Samples;
using cantorix_test::BoardControls;
using cantorix_test::MixerControl;
using cantorix_test::TestMixer;

constexpr const char* kPga[] = {"ADC1 PGA gain Capture Volume", "ADC2 PGA gain Capture Volume",
                                "ADC3 PGA gain Capture Volume", "ADC4 PGA gain Capture Volume"};

TEST(AudioProcessingModule, TakesExactlyTenMillisecondBlocks) {
  TestMixer card(BoardControls(20));
  EXPECT_EQ(AudioProcessingModule::get_allowed_block_size_ms(), 10);
  struct Case {
    int rate_hz, channels;
    size_t bytes;
  } cases[] = {{16000, 2, 640}, {48000, 1, 960}, {8000, 1, 160}, {16000, 8, 2560}};
  for (const Case& c : cases) {
    AudioProcessingModule apm(c.rate_hz, c.channels, true, true, NO_AEC, ADAPTIVE_DIGITAL_AGC, false);
    EXPECT_EQ(apm.process_stream(std::string(c.bytes, '\0'), false).size(), c.bytes) << c.rate_hz << "/" << c.channels;
    // One sample short, one sample long, empty, 8 ms: refused, nothing read.
    for (size_t wrong : {c.bytes - 2, c.bytes + 2, size_t{0}, c.bytes * 8 / 10}) {
      EXPECT_TRUE(apm.process_stream(std::string(wrong, '\0'), false).empty()) << wrong;
    }
    apm.process_reverse_stream(std::string(c.bytes - 2, '\0'));  // refused, no crash
  }
}

TEST(AudioProcessingModule, FormatSettersChangeTheBlockSize) {
  TestMixer card(BoardControls(20));
  AudioProcessingModule apm(16000, 2, false, true, NO_AEC, NO_AGC, false);
  apm.set_stream_format(48000, 1);
  EXPECT_TRUE(apm.process_stream(std::string(640, '\0'), false).empty());
  EXPECT_EQ(apm.process_stream(std::string(960, '\0'), false).size(), 960u);
  apm.set_reverse_stream_format(8000, 1);
  apm.process_reverse_stream(std::string(160, '\0'));
}

// With nothing that changes audio switched on (voice detection only, or an
// invalid gain control type that must not switch anything on), WebRTC hands
// the samples back unchanged: every byte of every channel, in the layout it
// was given, proves the conversions and the (de)interleaving.
TEST(AudioProcessingModule, PassesAudioBitExactlyInBothLayouts) {
  TestMixer card(BoardControls(20));
  struct Case {
    int rate_hz, channels;
    bool interleaved;
    AgcType agc;
  } cases[] = {{16000, 1, false, NO_AGC},          {16000, 2, false, NO_AGC},
               {16000, 3, true, NO_AGC},           {48000, 2, true, NO_AGC},
               {8000, 4, false, NO_AGC},           {16000, 2, true, static_cast<AgcType>(4)},
               {16000, 2, false, static_cast<AgcType>(-1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate_hz << " Hz, " << c.channels << " ch, interleaved " << c.interleaved
                                      << ", agc " << c.agc);
    AudioProcessingModule apm(c.rate_hz, c.channels, false, true, NO_AEC, c.agc, c.interleaved);
    const size_t frames = static_cast<size_t>(c.rate_hz / 100);
    for (unsigned block = 0; block < 30; ++block) {
      std::vector<int16_t> planar = Noise(frames, c.channels, 32767, block);
      planar[0] = -32768;  // both ends of the range
      planar[1] = 32767;
      const std::vector<int16_t> in = c.interleaved ? Interleave(planar, c.channels) : planar;
      const std::string out = apm.process_stream(Bytes(in), false);
      ASSERT_EQ(out, Bytes(in)) << "block " << block;
    }
  }
}

// With noise suppression working, the two layouts of the same audio come out
// as the two layouts of the same processed audio.
TEST(AudioProcessingModule, LayoutsAgreeWhileProcessing) {
  TestMixer card(BoardControls(20));
  AudioProcessingModule planar(16000, 2, true, true, NO_AEC, ADAPTIVE_DIGITAL_AGC, false);
  AudioProcessingModule interleaved(16000, 2, true, true, NO_AEC, ADAPTIVE_DIGITAL_AGC, true);
  bool changed = false;
  for (unsigned block = 0; block < 50; ++block) {
    std::vector<int16_t> in = Noise(160, 2, 3000, 100 + block);
    for (size_t f = 0; f < 160; ++f) in[160 + f] /= 8;  // channel 1 quieter
    const std::string p = planar.process_stream(Bytes(in), false);
    const std::string i = interleaved.process_stream(Bytes(Interleave(in, 2)), false);
    ASSERT_EQ(i, Bytes(Interleave(Samples(p), 2))) << "block " << block;
    changed = changed || p != Bytes(in);
  }
  EXPECT_TRUE(changed) << "noise suppression left every block unchanged";
}

TEST(AudioProcessingModule, OutOfRangeLevelsAreIgnored) {
  TestMixer card(BoardControls(20));
  AudioProcessingModule apm(16000, 1, true, true, AEC, NO_AGC, false);
  apm.set_ns_level(2);
  apm.set_vad_level(1);
  apm.set_aec_level(1);
  apm.set_ns_level(4);
  apm.set_ns_level(-1);
  apm.set_vad_level(7);
  apm.set_vad_level(-1);
  apm.set_aec_level(3);
  apm.set_aec_level(-1);
  EXPECT_EQ(apm.ns_level(), 2);
  EXPECT_EQ(apm.vad_level(), 1);
  EXPECT_EQ(apm.aec_level(), 1);
  apm.set_aec_level(2);
  apm.set_ns_level(3);
  apm.set_vad_level(3);
  EXPECT_EQ(apm.aec_level(), 2);
  EXPECT_EQ(apm.ns_level(), 3);
  EXPECT_EQ(apm.vad_level(), 3);
}

// This WebRTC refuses a capture block under echo cancellation unless a delay
// was set for it, and then returns whatever its output buffer held: the
// module must set it every block, with or without far-end audio.
TEST(AudioProcessingModule, EchoCancellationReturnsFreshAudio) {
  TestMixer card(BoardControls(20));
  for (AecType aec : {AEC, AEC3}) {
    AudioProcessingModule apm(16000, 1, false, false, aec, NO_AGC, false);
    std::vector<int16_t> all_in, all_out;
    for (unsigned block = 0; block < 100; ++block) {
      if (block % 2 == 0) apm.process_reverse_stream(Bytes(std::vector<int16_t>(160, 0)));
      const std::vector<int16_t> in = Noise(160, 1, 8000, 7 + block);
      const std::vector<int16_t> out = Samples(apm.process_stream(Bytes(in), false));
      ASSERT_EQ(out.size(), 160u);
      all_in.insert(all_in.end(), in.begin(), in.end());
      all_out.insert(all_out.end(), out.begin(), out.end());
    }
    // Silent far end: the near end passes nearly untouched, behind the
    // canceller's own latency (under 20 ms).
    double in_energy = 0, out_energy = 0, best = 0;
    for (size_t i = 0; i < all_in.size(); ++i) {
      in_energy += double(all_in[i]) * all_in[i];
      out_energy += double(all_out[i]) * all_out[i];
    }
    ASSERT_GT(out_energy, 0.5 * in_energy) << "aec type " << aec;
    for (size_t lag = 0; lag < 320; ++lag) {
      double cross = 0;
      for (size_t i = lag; i < all_in.size(); ++i) cross += double(all_in[i - lag]) * all_out[i];
      best = std::max(best, cross / std::sqrt(in_energy * out_energy));
    }
    EXPECT_GT(best, 0.9) << "aec type " << aec;
  }
}

// ---- voice activity on real speech ----------------------------------------

TEST(AudioProcessingModule, VoiceActivityFollowsSpeech) {
  TestMixer card(BoardControls(20));
  int rate_hz = 0;
  const std::vector<int16_t> speech = apm_test::ReadMonoWav(CANTORIX_BINARY_DIR "/tests/apm/speech_padded.wav", &rate_hz);
  ASSERT_EQ(rate_hz, 16000);
  ASSERT_GT(speech.size(), 3u * 16000);
  AudioProcessingModule apm(16000, 1, true, true, NO_AEC, NO_AGC, false);
  apm.set_vad_level(1);
  // The fixture is one second of silence, the sentence, one second of
  // silence (see make_speech_fixture.sh).
  const size_t pieces = speech.size() / 160;
  const size_t speech_begin = 100, speech_end = pieces - 100;
  int active_in_speech = 0, active_in_silence = 0, silence_pieces = 0;
  for (size_t p = 0; p < pieces; ++p) {
    std::vector<int16_t> piece(speech.begin() + p * 160, speech.begin() + (p + 1) * 160);
    apm.process_stream(Bytes(piece), false);
    const bool voice = apm.has_voice();
    if (p >= speech_begin && p < speech_end) {
      active_in_speech += voice;
    } else if (p < speech_begin - 5 || p >= speech_end + 30) {  // leave room for the hangover
      active_in_silence += voice;
      ++silence_pieces;
    }
  }
  const double speech_share = double(active_in_speech) / double(speech_end - speech_begin);
  EXPECT_GT(speech_share, 0.6) << active_in_speech << " of " << speech_end - speech_begin;
  EXPECT_LT(double(active_in_silence) / silence_pieces, 0.05) << active_in_silence << " of " << silence_pieces;
}

// ---- analog gain through the test card -------------------------------------

void ExpectPgas(const TestMixer& card, long gain) {
  for (const char* name : kPga) EXPECT_EQ(card.Value(name), gain) << name;
  // Loopback channels, the inactive PGA and the playback PGA stay as they were.
  EXPECT_EQ(card.Value("ADC7 PGA gain Capture Volume"), 5);
  EXPECT_EQ(card.Value("ADC8 PGA gain Capture Volume"), 5);
  EXPECT_EQ(card.Value("ADC5 PGA gain Capture Volume"), 3);
  EXPECT_EQ(card.Value("Speaker PGA gain Playback Volume"), 9);
}

TEST(AudioProcessingModule, AnalogGainPrintsTheLevelReadFromTheCard) {
  TestMixer card(BoardControls(20));
  AudioProcessingModule apm(16000, 1, false, false, NO_AEC, ADAPTIVE_ANALOG_AGC, false);
  const std::string quiet = Bytes(Noise(160, 1, 300, 1));
  // Hold the card at 20 before each block: the level handed in is 20*8+7.
  ::testing::internal::CaptureStdout();
  for (int block = 0; block < 201; ++block) {
    card.SetValue(kPga[0], 20);
    ASSERT_EQ(apm.process_stream(quiet, block == 0).size(), 320u);
  }
  std::fflush(stdout);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The mixer caches what it last wrote, so the level read for blocks after
  // the first is the one written back; only the first line is pinned.
  ASSERT_EQ(printed.rfind("ADC Gain is [167]\n", 0), 0u) << printed;
  size_t lines = 0;
  for (char ch : printed) lines += ch == '\n';
  EXPECT_EQ(lines, 3u) << printed;  // blocks 0, 100 and 200
}

TEST(AudioProcessingModule, AnalogGainForcedToMaximumAndBack) {
  TestMixer card(BoardControls(20));
  AudioProcessingModule apm(16000, 2, false, false, NO_AEC, ADAPTIVE_ANALOG_AGC, false);
  const std::string quiet = Bytes(Noise(160, 2, 200, 3));
  for (int block = 0; block < 20; ++block) {
    apm.process_stream(quiet, true);
    EXPECT_EQ(apm.agc_next_volume(), 248);
    ExpectPgas(card, 31);
  }
  // Released: the gain control's own answer again, never below level 124.
  for (int block = 0; block < 20; ++block) {
    apm.process_stream(quiet, false);
    const int level = apm.agc_next_volume();
    EXPECT_GE(level, 124);
    EXPECT_LE(level, 255);
    ExpectPgas(card, std::min(31, level >> 3));
  }
}

// A loud talker drives the card's gain down, step by step, to the floor of
// level 124 (gain 15) at most.
TEST(AudioProcessingModule, LoudAudioDrivesTheCaptureGainDown) {
  TestMixer card(BoardControls(31));
  AudioProcessingModule apm(16000, 1, false, false, NO_AEC, ADAPTIVE_ANALOG_AGC, false);
  int rate_hz = 0;
  std::vector<int16_t> speech = apm_test::ReadMonoWav(CANTORIX_BINARY_DIR "/tests/apm/speech_padded.wav", &rate_hz);
  ASSERT_EQ(rate_hz, 16000);
  // Clip the speech hard to near full scale: a talker far too close.
  for (int16_t& s : speech) s = static_cast<int16_t>(std::max(-30000, std::min(30000, s * 8)));
  long lowest = 31;
  for (size_t p = 100; p + 1 < speech.size() / 160; ++p) {
    apm.process_stream(Bytes(std::vector<int16_t>(speech.begin() + p * 160, speech.begin() + (p + 1) * 160)), false);
    const long gain = card.Value(kPga[0]);
    ASSERT_GE(gain, 15);
    lowest = std::min(lowest, gain);
  }
  EXPECT_LT(lowest, 28);
  ExpectPgas(card, card.Value(kPga[0]));
}

TEST(AudioProcessingModule, DigitalGainLeavesTheCardAlone) {
  // Writes would fail: a module that touched the card would say so on
  // standard error.
  TestMixer card(BoardControls(20), {"write"});
  for (AgcType agc : {NO_AGC, FIXED_DIGITAL_AGC, ADAPTIVE_DIGITAL_AGC}) {
    ::testing::internal::CaptureStderr();
    AudioProcessingModule apm(16000, 1, true, true, NO_AEC, agc, false);
    ::testing::internal::CaptureStdout();
    for (int block = 0; block < 10; ++block) apm.process_stream(Bytes(Noise(160, 1, 20000, 9)), true);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(apm.agc_next_volume(), 0);
  }
  ExpectPgas(card, 20);
}

TEST(AudioProcessingModule, CardWithoutCaptureGainBuildsAndRuns) {
  TestMixer card({{"Mic Boost Capture Volume", 0, 3, 1}, {"ADC7 PGA gain Capture Volume", 0, 31, 5}});
  AudioProcessingModule apm(16000, 1, false, false, NO_AEC, ADAPTIVE_ANALOG_AGC, false);
  for (int block = 0; block < 50; ++block) {
    EXPECT_EQ(apm.process_stream(Bytes(Noise(160, 1, 100, 11)), block % 2 == 0).size(), 320u);
  }
  EXPECT_EQ(card.Value("ADC7 PGA gain Capture Volume"), 5);
  EXPECT_EQ(card.Value("Mic Boost Capture Volume"), 1);
}

// ---- what the module cannot do: refused or reported, never the end of the
// process (each case ran in-process; one that ended the process would end
// the test binary) ----------------------------------------------------------

// stderr and the ERROR lines of "main" while a step runs.
struct Reported {
  std::string stderr_text;
  std::vector<std::string> errors;
};
template <typename Step>
Reported Report(Step step) {
  cantorix_test::LogCapture log;
  ::testing::internal::CaptureStderr();
  step();
  Reported r;
  r.stderr_text = ::testing::internal::GetCapturedStderr();
  for (const cantorix_test::LogLine& l : log->Lines()) {
    if (l.level == cantorix_test::kError) r.errors.push_back(l.message);
  }
  return r;
}

TEST(AudioProcessingModule, RatesThisWebRtcCannotProcessAreRefused) {
  // The limits as probed: WebRTC's resampler aborts below 1600 Hz.
  struct Case {
    int rate_hz;
    bool processed;
  } cases[] = {{1000, false}, {1599, false}, {0, false}, {-8000, false}, {768001, false},
               {1600, true},  {11025, true}, {44100, true}, {768000, true}};
  TestMixer card(BoardControls(20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate_hz);
    EXPECT_EQ(AudioProcessingModule::processes_rate(c.rate_hz), c.processed);
    std::unique_ptr<AudioProcessingModule> apm;
    const Reported built =
        Report([&] { apm.reset(new AudioProcessingModule(c.rate_hz, 1, true, true, NO_AEC, ADAPTIVE_DIGITAL_AGC, false)); });
    EXPECT_EQ(apm->ok(), c.processed);
    const std::string block(static_cast<size_t>(std::max(c.rate_hz / 100, 0)) * 2, '\x01');
    if (c.processed) {
      EXPECT_TRUE(built.errors.empty());
      for (int b = 0; b < 20; ++b) ASSERT_EQ(apm->process_stream(block, false).size(), block.size());
    } else {
      ASSERT_EQ(built.errors.size(), 1u);
      EXPECT_EQ(built.errors[0], "AudioProcessingModule: a sample rate of " + std::to_string(c.rate_hz) +
                                     " Hz cannot be processed, only 1600 to 768000 Hz.");
      EXPECT_EQ(apm->process_stream(block, false), "");
    }
  }
  // A module at a good rate keeps its format when asked for one it cannot
  // process.
  AudioProcessingModule apm(16000, 1, false, true, NO_AEC, NO_AGC, false);
  const Reported refused = Report([&] { apm.set_stream_format(1000, 1); });
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_EQ(apm.process_stream(std::string(320, '\0'), false).size(), 320u);
}

TEST(AudioProcessingModule, AMixerThatCannotBeUsedFailsOnlyAnalogGainControl) {
  struct Case {
    const char* failure;
    const char* stderr_text;
  } cases[] = {
      {"open", "Mixer attach hw:00 error: No such device" "Can't get HAL selems\n"},
      {"load", "Mixer hw:00 load error: Input/output error" "Can't get HAL selems\n"},
      {"read", "Mixer hw:00 load error: Input/output error" "Can't get HAL selems\n"},
  };
  for (const Case& c : cases) {
    TestMixer card(BoardControls(20), {c.failure});
    for (AgcType agc : {NO_AGC, FIXED_DIGITAL_AGC, ADAPTIVE_DIGITAL_AGC, ADAPTIVE_ANALOG_AGC}) {
      SCOPED_TRACE(::testing::Message() << c.failure << ", agc " << agc);
      std::unique_ptr<AudioProcessingModule> apm;
      const Reported built =
          Report([&] { apm.reset(new AudioProcessingModule(16000, 1, false, true, NO_AEC, agc, false)); });
      if (agc == ADAPTIVE_ANALOG_AGC) {
        EXPECT_FALSE(apm->ok());
        EXPECT_EQ(built.stderr_text, c.stderr_text);
        EXPECT_EQ(built.errors, (std::vector<std::string>{"AudioProcessingModule: analog gain control needs the "
                                                          "capture gain mixer of card hw:00, which cannot be opened."}));
      } else {
        // No mixer needed: the card is never opened.
        EXPECT_TRUE(apm->ok());
        EXPECT_EQ(built.stderr_text, "");
        EXPECT_TRUE(built.errors.empty());
        EXPECT_EQ(apm->process_stream(std::string(320, '\0'), false).size(), 320u);
      }
    }
  }
}

TEST(AudioProcessingModule, ACaptureGainThatCannotBeReadOrWrittenIsReportedOnce) {
  std::vector<MixerControl> unreadable = BoardControls(20);
  unreadable[0].no_values = true;  // the first PGA reports no channel to read
  struct Case {
    std::vector<MixerControl> controls;
    std::vector<std::string> failures;
    const char* stderr_text;
    const char* error;
  } cases[] = {
      {unreadable, {}, "get capture volume error: Invalid argument" "Error: Can't get ADC Gain\n",
       "AudioProcessingModule: the capture gain of card hw:00 cannot be read; analog gain control goes on "
       "without the card."},
      {BoardControls(20), {"write"}, "Set capture volume error: Input/output error\n" "Error: Can't set ADC Gain\n",
       "AudioProcessingModule: the capture gain of card hw:00 cannot be written; analog gain control goes on "
       "without the card."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TestMixer card(c.controls, c.failures);
    AudioProcessingModule apm(16000, 1, false, false, NO_AEC, ADAPTIVE_ANALOG_AGC, false);
    ASSERT_TRUE(apm.ok());
    const Reported run = Report([&] {
      ::testing::internal::CaptureStdout();
      for (int block = 0; block < 20; ++block) {
        ASSERT_EQ(apm.process_stream(Bytes(Noise(160, 1, 300, 5)), block % 2 == 0).size(), 320u);
      }
      ::testing::internal::GetCapturedStdout();
    });
    EXPECT_EQ(run.stderr_text, c.stderr_text);
    EXPECT_EQ(run.errors, (std::vector<std::string>{c.error}));
  }
}

}  // namespace

// The two test beds the capture nodes run against: the private PulseAudio
// server with its pipe sources, and our ALSA test capture PCM.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <vector>

#include "alsa_test_config.h"
#include "pulse_test_server.h"

namespace {

using capture_test::PipeSource;
using capture_test::PulseTestServer;

TEST(PulseTestServer, ServesPipeSourcesWithTheirFormatsAndStops) {
  PulseTestServer server;
  ASSERT_EQ(server.Start({{"src8", 8, 48000}, {"src2", 2, 48000}, {"src6", 6, 48000}, {"src8_44k", 8, 44100}}),
            "");
  const std::string sources = server.Pactl("list short sources");
  EXPECT_NE(sources.find("src8\tmodule-pipe-source.c\tfloat32le 8ch 48000Hz"), std::string::npos) << sources;
  EXPECT_NE(sources.find("src2\tmodule-pipe-source.c\tfloat32le 2ch 48000Hz"), std::string::npos) << sources;
  EXPECT_NE(sources.find("src6\tmodule-pipe-source.c\tfloat32le 6ch 48000Hz"), std::string::npos) << sources;
  EXPECT_NE(sources.find("src8_44k\tmodule-pipe-source.c\tfloat32le 8ch 44100Hz"), std::string::npos) << sources;
  EXPECT_NE(server.Pactl("info").find("Default Source: src8"), std::string::npos);
  server.Stop();
  EXPECT_EQ(server.Pactl("info"), "");
}

struct Pcm {
  ~Pcm() {
    if (pcm) snd_pcm_close(pcm);
  }
  snd_pcm_t* pcm = nullptr;
};

// Opens a test PCM as the capture node will: 8 channels of float at 48 kHz,
// with the node's 500 ms of buffer. A reader on a loaded machine may fall
// 100 ms behind for a moment; only a whole buffer behind is an overrun.
int OpenForArray(Pcm& p, const char* name) {
  int err = snd_pcm_open(&p.pcm, name, SND_PCM_STREAM_CAPTURE, 0);
  if (err < 0) return err;
  return snd_pcm_set_params(p.pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 8, 48000, 0, 500000);
}

TEST(AlsaTestPcm, DeliversTheSignalPerChannelNoFasterThanRealTime) {
  Pcm p;
  ASSERT_EQ(OpenForArray(p, "array8"), 0);
  constexpr int kFrames = 24000;  // 0.5 s
  std::vector<float> frames(kFrames * 8);
  const auto start = std::chrono::steady_clock::now();
  for (int done = 0; done < kFrames;) {
    const snd_pcm_sframes_t n = snd_pcm_readi(p.pcm, &frames[done * 8], kFrames - done);
    ASSERT_GT(n, 0) << snd_strerror(static_cast<int>(n));
    done += static_cast<int>(n);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  for (int f = 0; f < kFrames; f += 97)
    for (int c = 0; c < 8; ++c)
      ASSERT_NEAR(frames[f * 8 + c], capture_test::TestSignal(c, f, 48000), 1e-6) << f << "/" << c;
}

TEST(AlsaTestPcm, VariantsRefuseWhatTheArrayNeedsAndUnknownNamesFail) {
  for (const char* name : {"array8_44k", "stereo"}) {
    Pcm p;
    EXPECT_LT(OpenForArray(p, name), 0) << name;
  }
  Pcm missing;
  EXPECT_LT(snd_pcm_open(&missing.pcm, "no_such_device", SND_PCM_STREAM_CAPTURE, 0), 0);
}

TEST(AlsaTestPcm, OverrunVariantReportsAnOverrunAndRecovers) {
  Pcm p;
  ASSERT_EQ(OpenForArray(p, "array8_overrun"), 0);
  std::vector<float> period(480 * 8);
  bool overrun = false;
  for (int i = 0; i < 100 && !overrun; ++i) overrun = snd_pcm_readi(p.pcm, period.data(), 480) == -EPIPE;
  ASSERT_TRUE(overrun);
  ASSERT_EQ(snd_pcm_recover(p.pcm, -EPIPE, 1), 0);
  EXPECT_EQ(snd_pcm_readi(p.pcm, period.data(), 480), 480);
}

}  // namespace

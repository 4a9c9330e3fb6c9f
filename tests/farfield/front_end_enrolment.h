// The wake-word model enrolled as a board maker enrols a user: through the
// board's own front end. Each of the speech corpus's enrolment renditions is
// spoken to the circular 6-microphone array in the small room's quiet (the
// noise of the suite's quiet scenes), from a beam's azimuth that no wake
// scene uses, run through the beamforming node as the single-beam chains run
// it (shipped image: echo canceller, beams, post-processor, noise
// suppressor, gain control), and cut out of the chosen beam where it
// arrives. The templates then carry the beam's and the noise suppressor's
// colouring and the room's reflections, as the phrases the detector is
// given do; clean renditions lose 0.07 of confidence more than these in
// the room's noise at 20 dB SNR (see farfield_baseline.txt).
#ifndef CANTORIX_TESTS_FARFIELD_FRONT_END_ENROLMENT_H
#define CANTORIX_TESTS_FARFIELD_FRONT_END_ENROLMENT_H

#include <cantorix/qemo_aec_beamforming_node.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/beamforming-node/driven_node.h"
#include "tests/support/beamforming_scene.h"
#include "tests/support/snowboy_model_fixture.h"

namespace farfield_test {

namespace fs = std::filesystem;

constexpr double kEnrolAzimuthDeg = 0.0;  // facing beam 5
// Past the noise suppressor's first estimate (it settles within 0.5 s).
constexpr double kEnrolStartS = 1.2;
constexpr double kEnrolTalkerDbfs = -20.0;
constexpr double kEnrolDiffuseDbfs = -60.0;
// The node's delay from microphones to beam lies well under this.
constexpr std::size_t kMaxDelayFrames = 4096;

// The delay in [0, kMaxDelayFrames) at which the beam, from sample `from`
// on, correlates best with the rendition (either sign).
inline std::size_t ArrivalDelay(const std::vector<std::int16_t>& beam, std::size_t from,
                                const std::vector<std::int16_t>& rendition) {
  std::size_t best_delay = 0;
  double best = -1.0;
  for (std::size_t d = 0; d < kMaxDelayFrames && from + d + rendition.size() <= beam.size(); ++d) {
    double c = 0.0;
    for (std::size_t n = 0; n < rendition.size(); ++n) c += double(beam[from + d + n]) * rendition[n];
    if (std::fabs(c) > best) {
      best = std::fabs(c);
      best_delay = d;
    }
  }
  return best_delay;
}

// Seconds since the epoch of a file's last change, 0 when it is missing.
inline long long ChangedAt(const fs::path& path) {
  std::error_code error;
  const auto t = fs::last_write_time(path, error);
  return error ? 0 : static_cast<long long>(t.time_since_epoch().count());
}

// The corpus's enrolment rendition n (1-3) as the front end's chosen beam
// gives it, as a 16 kHz mono WAV cached in the build tree; empty on failure.
// The cache is named by the rendition, the shipped image and this test
// binary (which holds the engine): a rebuilt engine or image enrols again.
inline std::string FrontEndRendition(int n) {
  const fs::path dry = cantorix_test::SpeechCorpusDir() / "enrol" / ("enrol-" + std::to_string(n) + ".wav");
  const std::string image = beamforming_test::ShippedImageDir() + "circular_6mic_7beam.bix";
  const std::string recipe = dry.string() + "|" + std::to_string(ChangedAt(dry)) + "|" +
                             std::to_string(ChangedAt(image)) + "|" + std::to_string(ChangedAt("/proc/self/exe"));
  const std::string path = cantorix_test::FixtureDir() + "/" + cantorix_test::HashName("enrol-front-end", recipe);
  const bool ok = cantorix_test::CachedFixture(path, [&](const std::string& out) {
    const std::vector<std::int16_t> rendition = personal_fixture::ReadWav16(dry);
    if (rendition.empty()) return false;
    cantorix_test::SceneSpec scene;
    scene.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
    scene.small_room = true;
    scene.azimuth_deg = kEnrolAzimuthDeg;
    scene.start_s = kEnrolStartS;
    // Room for the rendition, the node's delay and a whole 40 ms cycle.
    scene.duration_s = std::ceil((kEnrolStartS + rendition.size() / 16000.0 + 0.6) / 0.04) * 0.04;
    scene.speech_dbfs = kEnrolTalkerDbfs;
    scene.diffuse_dbfs = kEnrolDiffuseDbfs;
    scene.seed = 800 + n;
    scene.speech_wav = dry.string();
    const std::string wav = cantorix_test::RenderScene(scene);
    if (wav.empty()) return false;
    beamforming_test::DrivenNode node(cantorix::CIRCULAR_6MIC_7BEAM, true, cantorix_test::kSceneReferenceChannel,
                                      false);
    std::vector<std::int16_t> beam;
    cantorix_test::ChainOptions options;
    options.on_block = [&](cantorix::Cantorix&, std::size_t, const std::string& block) {
      for (int f = 0; f < cantorix_test::kSceneBlockFrames; ++f) beam.push_back(cantorix_test::BlockSample(block, 0, f));
    };
    const std::size_t blocks = scene.Blocks() - 2;
    const cantorix_test::ChainRun run = cantorix_test::RunChain(wav, &node, blocks, options);
    if (!run.started || run.watchdog_fired || run.blocks_read != blocks) return false;
    const std::size_t from = static_cast<std::size_t>(kEnrolStartS * 16000);
    const std::size_t at = from + ArrivalDelay(beam, from, rendition);
    if (at + rendition.size() > beam.size()) return false;
    personal_fixture::WriteWav(out, std::vector<std::int16_t>(beam.begin() + static_cast<std::ptrdiff_t>(at),
                                                              beam.begin() + static_cast<std::ptrdiff_t>(
                                                                                 at + rendition.size())));
    return true;
  });
  return ok ? path : std::string();
}

// Enrols the wake-word model into dir as EnrolWakeWordModel does, from the
// front end's renditions; returns the model file's path, empty on failure.
inline fs::path EnrolThroughFrontEnd(const fs::path& dir) {
  const fs::path model = cantorix_test::EnrolWakeWordModel(dir);
  for (int n = 1; n <= 3; ++n) {
    const std::string rendition = FrontEndRendition(n);
    if (rendition.empty()) return fs::path();
    fs::copy_file(rendition, dir / "hey_cantorix" / ("enrol-" + std::to_string(n) + ".wav"),
                  fs::copy_options::overwrite_existing);
  }
  return model;
}

}  // namespace farfield_test

#endif  // CANTORIX_TESTS_FARFIELD_FRONT_END_ENROLMENT_H

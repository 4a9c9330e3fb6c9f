// cantorix-farfield: a far-field application built on the installed library
// alone (its headers, and the package found by CMake or pkg-config). It plays
// a recording of the circular 6-microphone array through the beamforming
// node, waits for the wake word, reads its direction and listens to the
// command that follows.
//
//   cantorix-farfield REC.wav MODEL_DIR SECONDS
//
// REC.wav: 7 channels at 16 kHz, microphones 0-5 then the playback
// reference. MODEL_DIR: a personal wake-word model folder (config.json and
// the recordings). SECONDS: when to give up, at the latest the recording's
// length: a file's capture ends after its last block, but the chain runs on
// and every read waits for the next block until the stop flag is set.
// Exit status: 0 the wake word was heard, 3 it was not, 1 the chain did not
// start (the log says why), 2 wrong arguments. Written in C++11, as the
// installed headers are.

#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/hybrid_node.h>
#include <cantorix/ostrel_1b_doa_kws_node.h>
#include <cantorix/qemo_aec_beamforming_node.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Sets the stop flag once the given time has passed, unless cancelled first.
class Deadline {
 public:
  Deadline(bool* stop, double seconds) : thread_([this, stop, seconds] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cancelled_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return cancelled_; })) {
      __atomic_store_n(stop, true, __ATOMIC_RELEASE);
    }
  }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    cancelled_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cancelled_cv_;
  bool cancelled_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atof(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: cantorix-farfield REC.wav MODEL_DIR SECONDS\n");
    return 2;
  }
  const std::string recording = argv[1];
  const std::string model_dir = argv[2];
  const double seconds = std::atof(argv[3]);
  int status = 1;
  // [README: far-field application]
  bool stop = false;  // the application's stop flag: reads wait for blocks until it is set
  cantorix::Cantorix* facade = cantorix::Cantorix::Create(cantorix::LOG_WARN);
  cantorix::FileCollectorNode* capture = cantorix::FileCollectorNode::Create(recording, false);
  // One beam toward the talker; channel 6 of the recording is the reference.
  cantorix::QemoAecBeamformingNode* beams =
      cantorix::QemoAecBeamformingNode::Create(cantorix::CIRCULAR_6MIC_7BEAM, true, 6);
  // Sensitivity 0.42, gain control on, planar output in 40 ms blocks.
  cantorix::Ostrel1bDoaKwsNode* kws = cantorix::Ostrel1bDoaKwsNode::Create(model_dir, 0.42f, true, false);
  // The hotword engine's node gives no voice activity: ListenToSilence needs
  // a voice detector, the chain's only one, below it.
  cantorix::HybridNode* vad = cantorix::HybridNode::CreateVadOnly(1, false);
  beams->Uplink(capture);
  kws->Uplink(beams);
  vad->Uplink(kws);
  facade->RegisterChainByHead(capture);
  facade->RegisterOutputNode(vad);
  facade->RegisterDirectionManagerNode(kws);
  facade->RegisterHotwordDetectionNode(kws);
  if (facade->Start(&stop)) {
    // The file's capture ends after its last block: a deadline sets the flag.
    Deadline deadline(&stop, seconds);
    status = 3;
    int hotword = 0;
    // One output block (40 ms) per call; an empty block once the flag is set.
    while (hotword == 0 && !facade->DetectHotword(hotword).empty()) {
    }
    if (hotword > 0) {
      std::printf("wake word from %d degrees\n", facade->GetDirection());
      facade->SetChainState(cantorix::LISTENING);
      // Until the voice has been silent for 700 ms, at most 6 s.
      const std::string command = facade->ListenToSilence(700, 6000);
      std::printf("command: %.2f s of audio\n",
                  command.size() / (2.0 * facade->GetNumOutputChannels() * facade->GetNumOutputRate()));
      status = 0;
    }
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    facade->Stop();
  } else {
    std::fprintf(stderr, "the chain did not start\n");
  }
  delete facade;
  delete vad;
  delete kws;
  delete beams;
  delete capture;
  // [README end]
  return status;
}

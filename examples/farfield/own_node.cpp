// cantorix-own-node: an application that puts a node of its own into a chain
// of the installed library. Its Invert node derives from cantorix::BaseNode
// and turns the sign of every sample; the chain plays a recording through it
// (file capture node -> Invert -> facade), and the program compares what the
// facade delivers with the inverted recording that another tool made. It also
// tells its nodes apart by dynamic_cast, as an application that keeps them as
// BaseNode pointers does.
//
//   cantorix-own-node REC.wav INVERTED.raw
//
// REC.wav: any sound file with a whole number of 8 ms blocks. INVERTED.raw:
// the same samples with their sign turned, 16-bit, host byte order, no
// header. Exit status: 0 the chain delivered INVERTED.raw and the casts
// found the right types, 1 it did not (standard error says what differs),
// 2 wrong arguments. Written in C++11, as the installed headers are.

#include <cantorix/base_node.h>
#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/selector_node.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The application's own node: the framework calls its hooks on the node's
// worker thread, through the virtual slots BaseNode declares.
class Invert : public cantorix::BaseNode {
 public:
  bool OnStartThread() override {
    // Passes its input on in the same shape: no layout conversion is due.
    output_format = input_format;
    process_returns_interleaved = input_format.interleaved;
    return true;
  }

  std::string ProcessBlock(std::string block, bool& /*exit*/) override {
    for (std::size_t k = 0; k + 2 <= block.size(); k += 2) {
      std::int16_t sample;
      std::memcpy(&sample, &block[k], 2);
      // -(-32768) does not fit: it saturates.
      const std::int16_t inverted = sample == INT16_MIN ? INT16_MAX : static_cast<std::int16_t>(-sample);
      std::memcpy(&block[k], &inverted, 2);
    }
    return block;
  }

  // Nothing of its own waits or needs releasing.
  bool OnJoinThread() override { return true; }
};

// The types an application sees through its BaseNode pointers.
bool CastsFindTheTypes(cantorix::FileCollectorNode* capture, Invert* invert) {
  cantorix::BaseNode* const as_capture = capture;
  cantorix::BaseNode* const as_invert = invert;
  struct {
    const char* what;
    bool holds;
  } const checks[] = {
      {"the capture node is a FileCollectorNode", dynamic_cast<cantorix::FileCollectorNode*>(as_capture) == capture},
      {"the capture node is no SelectorNode", dynamic_cast<cantorix::SelectorNode*>(as_capture) == nullptr},
      {"the capture node is no Invert", dynamic_cast<Invert*>(as_capture) == nullptr},
      {"the capture node is no HotwordDetectionNode",
       dynamic_cast<cantorix::HotwordDetectionNode*>(as_capture) == nullptr},
      {"the own node is an Invert", dynamic_cast<Invert*>(as_invert) == invert},
      {"the own node is no FileCollectorNode", dynamic_cast<cantorix::FileCollectorNode*>(as_invert) == nullptr},
  };
  bool all = true;
  for (const auto& check : checks) {
    if (!check.holds) {
      std::fprintf(stderr, "dynamic_cast: not so: %s\n", check.what);
      all = false;
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cantorix-own-node REC.wav INVERTED.raw\n");
    return 2;
  }
  std::ifstream expected_file(argv[2], std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(expected_file)), std::istreambuf_iterator<char>());
  if (expected.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }

  bool stop = false;
  cantorix::Cantorix* facade = cantorix::Cantorix::Create(cantorix::LOG_WARN);
  cantorix::FileCollectorNode* capture = cantorix::FileCollectorNode::Create(argv[1], true);
  Invert* invert = new Invert();
  invert->Uplink(capture);
  facade->RegisterChainByHead(capture);
  facade->RegisterOutputNode(invert);
  int status = CastsFindTheTypes(capture, invert) ? 0 : 1;
  if (facade->Start(&stop)) {
    // As long as INVERTED.raw: whole blocks that the file holds, so every one
    // comes and the read needs no deadline.
    const int bytes_per_ms = 2 * facade->GetNumOutputChannels() * facade->GetNumOutputRate() / 1000;
    const std::string delivered = facade->Listen(static_cast<int>(expected.size()) / bytes_per_ms);
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    facade->Stop();
    if (delivered != expected) {
      std::size_t k = 0;
      while (k < delivered.size() && k < expected.size() && delivered[k] == expected[k]) ++k;
      std::fprintf(stderr, "delivered %zu bytes, expected %zu; they first differ at byte %zu\n", delivered.size(),
                   expected.size(), k);
      status = 1;
    } else {
      std::printf("delivered %zu bytes, all inverted\n", delivered.size());
    }
  } else {
    std::fprintf(stderr, "the chain did not start\n");
    status = 1;
  }
  delete facade;
  delete invert;
  delete capture;
  return status;
}

// Runs one hotword-engine detector over a WAV stream, the way an application
// does: 640-sample calls of ostrel_hotword_detector_run. It is a program of its
// own so that the benchmark measures it exactly as it measures PocketSphinx:
// a child process whose CPU time and peak resident memory come from wait4.
// The stream is read from the file call by call, never held whole, so the
// peak memory is the detector's and not the stream's.
//
// Usage: hotword_stream_runner MODEL_DIR STREAM.wav SENSITIVITY
// Prints "threshold T", then "P C" for every call that gave confidences: P is
// the sample position at the end of the call, C the largest confidence.
// Exits 1 with a message on stderr when anything fails.
#include <cantorix/ostrel_hotword.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kCallSamples = 640;  // 40 ms, as the keyword nodes pass

int Fail(const char* what) {
  char* text = nullptr;
  if (ostrel_hotword_get_last_error(&text) == OSTREL_RESULT_OK && text != nullptr) {
    std::fprintf(stderr, "%s: %s\n", what, text);
    ostrel_hotword_destroy_string(text);
  } else {
    std::fprintf(stderr, "%s\n", what);
  }
  return 1;
}

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Positions the file at the first sample of the data chunk of a mono 16-bit
// 16000 Hz WAV file; gives the chunk's sample count, or false.
bool SeekToSamples(std::FILE* f, std::size_t& samples) {
  unsigned char head[12];
  if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return false;
  }
  bool format_ok = false;
  unsigned char chunk[8];
  while (std::fread(chunk, 1, 8, f) == 8) {
    const std::uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      samples = size / 2;
      return format_ok;
    }
    std::vector<unsigned char> body(size + (size & 1));
    if (std::fread(body.data(), 1, body.size(), f) != body.size()) return false;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      const unsigned channels = body[2] | (body[3] << 8);
      const unsigned bits = body[14] | (body[15] << 8);
      format_ok = body[0] == 1 && body[1] == 0 && channels == 1 && Le32(body.data() + 4) == 16000 && bits == 16;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODEL_DIR STREAM.wav SENSITIVITY\n", argv[0]);
    return 1;
  }
  std::FILE* wav = std::fopen(argv[2], "rb");
  std::size_t remaining = 0;
  if (wav == nullptr || !SeekToSamples(wav, remaining)) {
    std::fprintf(stderr, "%s: not a mono 16-bit 16000 Hz WAV file\n", argv[2]);
    return 1;
  }
  HotwordModelHandle* model = nullptr;
  HotwordDetectorHandle* detector = nullptr;
  float threshold = 0.0f;
  if (ostrel_hotword_load_model(argv[1], &model) != OSTREL_RESULT_OK) return Fail("load");
  if (ostrel_hotword_sensitivity_to_threshold(model, &threshold, std::strtof(argv[3], nullptr)) != OSTREL_RESULT_OK) {
    return Fail("threshold");
  }
  if (ostrel_hotword_create_detector(model, &detector) != OSTREL_RESULT_OK) return Fail("detector");
  std::printf("threshold %.9g\n", threshold);

  // Little-endian samples, as the WAV file holds them (every target here is
  // little-endian).
  std::vector<std::int16_t> block(kCallSamples);
  std::size_t position = 0;
  while (remaining >= kCallSamples && std::fread(block.data(), 2, kCallSamples, wav) == kCallSamples) {
    remaining -= kCallSamples;
    position += kCallSamples;
    const float* confidences = nullptr;
    std::size_t count = 0;
    if (ostrel_hotword_detector_run(detector, block.data(), kCallSamples, &confidences, &count) != OSTREL_RESULT_OK) {
      return Fail("run");
    }
    if (count == 0) continue;
    float largest = 0.0f;  // as the real-speech test takes it: NaN never wins
    for (std::size_t k = 0; k < count; ++k) largest = std::max(largest, confidences[k]);
    std::printf("%zu %.9g\n", position, largest);
  }
  std::fclose(wav);
  ostrel_hotword_destroy_detector(detector);
  ostrel_hotword_destroy_model(model);
  return 0;
}

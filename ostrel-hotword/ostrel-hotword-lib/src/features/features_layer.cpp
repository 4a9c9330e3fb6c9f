/*
 * Wraps the online MFCC computer as a pipeline stage. create builds the computer, and process
 * feeds each audio message to it and wraps any completed rows as one shared message. clear drops
 * the pending samples.
 */
#include "ostrel-hotword-lib/src/features/features_layer.h"

#include <chrono>
#include <limits>
#include <string>

#include "ostrel-hotword-lib/src/diagnostics/log.h"

namespace ostrel {

Result<std::unique_ptr<FeaturesLayer>> FeaturesLayer::create(const mfcc::MfccOptions& options) {
  OSTREL_TRY_ASSIGN(mfcc::OnlineFeatureComputer computer, mfcc::OnlineFeatureComputer::create(options));
  return std::unique_ptr<FeaturesLayer>(new FeaturesLayer(std::move(computer)));
}

Status FeaturesLayer::clear() { return computer_.clean_up(); }

Result<std::vector<SharedFeatures>> FeaturesLayer::process(const SharedAudio& message) {
  const auto start = std::chrono::system_clock::now();
  // The computer takes a 32-bit rate, so a larger rate is refused before the cast; the message
  // reuses the mismatch wording with both rates.
  if (message->sample_rate > std::numeric_limits<uint32_t>::max()) {
    return Error("Sampling frequency mismatch: " + std::to_string(message->sample_rate) + ", " +
                 std::to_string(computer_.sample_freq()));
  }
  OSTREL_TRY_ASSIGN(std::optional<MatrixF32> rows,
                    computer_.accept_wave_form(static_cast<uint32_t>(message->sample_rate), message->samples));
  std::vector<SharedFeatures> out;
  if (rows) out.push_back(std::make_shared<const FeaturesMessage>(FeaturesMessage{std::move(*rows)}));
  // The elapsed time is formatted and logged only when a trace sink would receive it; a failed
  // extraction has already returned and logs nothing.
  if (log_enabled(LogLevel::Trace)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - start);
    log_line(LogLevel::Trace, "ostrel_hotword_lib::features",
             "TIMER: Features in " + std::to_string(static_cast<int64_t>(ms.count())) + "ms.");
  }
  return out;
}

}  // namespace ostrel

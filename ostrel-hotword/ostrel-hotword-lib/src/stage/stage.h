// A detector is a pipeline of stages. A stage takes one shared message and
// returns zero or more shared messages of the next kind; StageChain runs two
// stages one after the other and is itself a stage, so chains nest:
//
//   universal: chain(FeaturesLayer, chain(TensorFlowLayer, PostProcessingLayer))
//   personal:  chain(FeaturesLayer, PersonalLayer)
//
//   std::unique_ptr<Stage<AudioMessage, OutputMessage>> detector =
//       make_chain(std::move(features), std::move(personal_layer));
//   auto outputs = detector->process(std::make_shared<const AudioMessage>(...));
//
// Ownership: a chain owns its two stages; the owner of the outermost box owns
// every stage in it. Threads: stages hold no locks; a chain is used by one
// thread at a time. Failures are error values; the first error ends the call
// (outputs produced earlier in that call are lost) and the chain stays usable.
#ifndef OSTREL_HOTWORD_STAGE_STAGE_H
#define OSTREL_HOTWORD_STAGE_STAGE_H

#include <memory>
#include <utility>
#include <vector>

#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/stage/messages.h"

namespace ostrel {

template <class In, class Out>
class Stage {
 public:
  using InputMessage = In;
  using OutputMessage = Out;
  using Input = std::shared_ptr<const In>;
  using Output = std::shared_ptr<const Out>;

  virtual ~Stage() = default;

  // Forgets buffered stream state so the next message starts a new stream;
  // counters that number outputs (batch_id) continue.
  virtual Status clear() = 0;

  // The messages produced for `message`, in order (possibly none).
  virtual Result<std::vector<Output>> process(const Input& message) = 0;
};

template <class X, class Y, class Z>
class StageChain final : public Stage<X, Z> {
 public:
  StageChain(std::unique_ptr<Stage<X, Y>> first, std::unique_ptr<Stage<Y, Z>> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  // first, then second; an error of first leaves second uncleared.
  Status clear() override {
    OSTREL_TRY(first_->clear());
    return second_->clear();
  }

  // Every output of `first` runs through `second` before the next one; the
  // first error is returned at once and the remaining outputs are dropped.
  Result<std::vector<std::shared_ptr<const Z>>> process(const std::shared_ptr<const X>& message) override {
    OSTREL_TRY_ASSIGN(std::vector<std::shared_ptr<const Y>> middle, first_->process(message));
    std::vector<std::shared_ptr<const Z>> result;
    for (const auto& m : middle) {
      OSTREL_TRY_ASSIGN(std::vector<std::shared_ptr<const Z>> out, second_->process(m));
      for (auto& o : out) result.push_back(std::move(o));
    }
    return result;
  }

  Stage<X, Y>& first() { return *first_; }
  Stage<Y, Z>& second() { return *second_; }

 private:
  std::unique_ptr<Stage<X, Y>> first_;
  std::unique_ptr<Stage<Y, Z>> second_;
};

// Boxes the chain of two stages behind the Stage interface.
template <class X, class Y, class Z>
std::unique_ptr<Stage<X, Z>> make_chain(std::unique_ptr<Stage<X, Y>> first, std::unique_ptr<Stage<Y, Z>> second) {
  return std::make_unique<StageChain<X, Y, Z>>(std::move(first), std::move(second));
}

// The detector as the function interface holds it.
using DetectorStage = Stage<AudioMessage, OutputMessage>;

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_STAGE_STAGE_H

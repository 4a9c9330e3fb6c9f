// The eight exported functions. Each one turns its work's error value into
// OSTREL_RESULT_KO through the error path (standard error and the last-error
// store); nothing escapes as an exception: the engine reports its failures
// as values, and what the standard library throws (memory that ran out) is
// caught at this boundary.
#include <cantorix/ostrel_hotword.h>

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "ostrel-hotword-ffi/src/conversions.h"
#include "ostrel-hotword-ffi/src/detector_run.h"
#include "ostrel-hotword-ffi/src/handles.h"
#include "ostrel-hotword-ffi/src/last_error.h"
#include "ostrel-hotword-lib/src/load_model/load_model.h"

// The result crosses the C boundary as a 32-bit value. A compiler that sized the enumeration
// differently fails the build here rather than at run time.
static_assert(sizeof(OSTREL_RESULT) == 4, "OSTREL_RESULT is a 32-bit enumeration");

namespace {

using ostrel::Error;
using ostrel::ffi::ReportFailure;

// A success passes straight through without touching the last-error store. A successful call
// therefore leaves an earlier error text in place for ostrel_hotword_get_last_error.
OSTREL_RESULT Finish(const ostrel::Status& status) {
  return status.ok() ? OSTREL_RESULT_OK : ReportFailure(status.error());
}

// Runs one function's body; an exception becomes OSTREL_RESULT_KO with its
// text. When even the report cannot be made (no memory left for the text),
// the result is still KO.
template <class Body>
OSTREL_RESULT Guarded(const char* function, Body&& body) noexcept {
  // The outer try exists for ReportFailure itself: building or storing the report can throw, for
  // example bad_alloc while concatenating. Such an exception would otherwise leave a noexcept
  // function and terminate the process; here it yields KO with nothing stored.
  try {
    try {
      // The body has already reported its own failures through ReportFailure. On the normal path
      // this wrapper only passes its result on.
      return body();
    } catch (const std::bad_alloc&) {
      return ReportFailure(Error(std::string("out of memory in ") + function));
    } catch (const std::exception& e) {
      return ReportFailure(Error(std::string("unexpected failure in ") + function + ": " + e.what()));
    } catch (...) {
      return ReportFailure(Error(std::string("unexpected failure in ") + function));
    }
  } catch (...) {
    return OSTREL_RESULT_KO;
  }
}

}  // namespace

OSTREL_RESULT ostrel_hotword_load_model(const char* model_dir, HotwordModelHandle** out_model) noexcept {
  return Guarded("ostrel_hotword_load_model", [&]() -> OSTREL_RESULT {
    // The caller's C string is copied into an owned path first. If it cannot be read, the call
    // fails with the shared conversion message and out_model stays unwritten.
    auto path = ostrel::ffi::OwnedStringFrom(model_dir, ostrel::ffi::kPointerToStringMessage);
    if (!path.ok()) return ReportFailure(path.error());
    auto model = ostrel::load_model::LoadModelDirectory(path.value());
    if (!model.ok()) return ReportFailure(model.error());
    *out_model = new HotwordModelHandle{std::move(model).value()};
    // The caller now owns the handle and releases it with ostrel_hotword_destroy_model.
    return OSTREL_RESULT_OK;
  });
}

OSTREL_RESULT ostrel_hotword_destroy_model(HotwordModelHandle* model) noexcept {
  return Guarded("ostrel_hotword_destroy_model", [&]() -> OSTREL_RESULT {
    // Null is refused as a failure, not ignored as delete would ignore it, so the caller gets KO
    // and this text.
    if (model == nullptr) return ReportFailure(Error("could not take raw pointer, unexpected null pointer"));
    delete model;
    return OSTREL_RESULT_OK;
  });
}

OSTREL_RESULT ostrel_hotword_sensitivity_to_threshold(const HotwordModelHandle* model, float* out_threshold,
                                                      float sensitivity) noexcept {
  return Guarded("ostrel_hotword_sensitivity_to_threshold", [&]() -> OSTREL_RESULT {
    if (model == nullptr) return ReportFailure(Error("Unexpected null model"));
    // The sensitivity reaches the model unchecked, so any range rule is the model's. On failure
    // out_threshold stays unwritten.
    auto threshold = model->model->sensitivity_to_threshold(sensitivity);
    if (!threshold.ok()) return ReportFailure(threshold.error());
    *out_threshold = threshold.value();
    return OSTREL_RESULT_OK;
  });
}

OSTREL_RESULT ostrel_hotword_create_detector(const HotwordModelHandle* model,
                                             HotwordDetectorHandle** out_detector) noexcept {
  return Guarded("ostrel_hotword_create_detector", [&]() -> OSTREL_RESULT {
    if (model == nullptr) return ReportFailure(Error("Unexpected null model"));
    // Each call builds a fresh stage chain, so two detectors from one model share no feature or
    // window state. The confidences vector starts empty.
    auto chain = model->model->full_detector_stack();
    if (!chain.ok()) return ReportFailure(chain.error());
    *out_detector = new HotwordDetectorHandle{std::move(chain).value(), {}};
    return OSTREL_RESULT_OK;
  });
}

OSTREL_RESULT ostrel_hotword_destroy_detector(HotwordDetectorHandle* detector) noexcept {
  return Guarded("ostrel_hotword_destroy_detector", [&]() -> OSTREL_RESULT {
    if (detector == nullptr) return ReportFailure(Error("could not take raw pointer, unexpected null pointer"));
    delete detector;
    return OSTREL_RESULT_OK;
  });
}

OSTREL_RESULT ostrel_hotword_detector_run(HotwordDetectorHandle* detector, const int16_t* samples,
                                          size_t sample_count, const float** out_confidences,
                                          size_t* out_count) noexcept {
  return Guarded("ostrel_hotword_detector_run", [&]() -> OSTREL_RESULT {
    // DetectorRun handles every argument. The pointer handed out refers to the handle's
    // confidences vector and follows its lifetime rule.
    return Finish(ostrel::ffi::DetectorRun(detector, samples, sample_count, out_confidences, out_count));
  });
}

OSTREL_RESULT ostrel_hotword_get_last_error(char** out_text) noexcept {
  return Guarded("ostrel_hotword_get_last_error", [&]() -> OSTREL_RESULT {
    // A broken store makes this fail, and that failure is then printed to standard error like any
    // other.
    auto text = ostrel::ffi::CopyLastError();
    if (!text.ok()) return ReportFailure(text.error());
    // The copy becomes a caller-owned C string, to be released with ostrel_hotword_destroy_string.
    // It is empty before any failure.
    return Finish(ostrel::ffi::PointToString(text.value(), out_text));
  });
}

OSTREL_RESULT ostrel_hotword_destroy_string(char* text) noexcept {
  return Guarded("ostrel_hotword_destroy_string", [&]() -> OSTREL_RESULT {
    // Takes back a string handed out by ostrel_hotword_get_last_error. A failure of FromRawPointer
    // becomes KO.
    return Finish(ostrel::ffi::FromRawPointer(text));
  });
}

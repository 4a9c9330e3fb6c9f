#ifndef CANTORIX_OSTREL_HOTWORD_H
#define CANTORIX_OSTREL_HOTWORD_H

/*
 * Flat function interface of the ostrel hotword engine.
 *
 * A model is a directory: "config.json" names the kind ("universal", the
 * default, or "personal"); a universal model adds "model.pb" and
 * "thresholds_curve.json", a personal model holds its reference recordings
 * (mono, 16-bit, 16000 Hz files with the extension "wav"). Every model file
 * must be a regular file: a FIFO, device or directory in its place is refused
 * at once, never waited on or read without end. How to make a personal model
 * (every config.json key, the recordings, the sensitivity to start from):
 * README.md, "Making a personal wake-word model".
 *
 * Results: every function returns OSTREL_RESULT_OK or OSTREL_RESULT_KO, and
 * nothing else leaves it (memory that runs out fails the call with "out of
 * memory in <function>"). On OSTREL_RESULT_KO the error text (the message and a line break, then one
 * " -> caused by: <cause>" line per cause) is written to standard error
 * followed by an empty line, and stored as the process-wide last error, which
 * ostrel_hotword_get_last_error returns. Out-locations are written only on
 * success and must be valid, writable locations (they are not checked).
 *
 * Ownership and lifetimes:
 * - a model handle comes from ostrel_hotword_load_model and goes back through
 *   ostrel_hotword_destroy_model. Detectors made from it keep what they need:
 *   destroying the model does not invalidate them.
 * - a detector handle comes from ostrel_hotword_create_detector and goes back
 *   through ostrel_hotword_destroy_detector. It holds the feature and window
 *   state of one audio stream; a fresh detector starts empty.
 * - the confidence array of a run belongs to the detector: it stays valid
 *   until the next successful run on that detector or its destruction. A
 *   failed run leaves the previous array in place.
 * - a string from ostrel_hotword_get_last_error belongs to the caller, who
 *   gives it back through ostrel_hotword_destroy_string.
 * Never pass a handle or string that this interface did not make or that was
 * already destroyed.
 *
 * Threads: nothing here starts a thread or blocks beyond the work asked for;
 * every call runs in the caller's thread. A model may be used by several
 * threads at once. A detector belongs to one thread at a time: runs on one
 * detector must not overlap, and its confidence array may only be read by
 * the thread that ran it. The last-error store is shared by the whole
 * process (guarded by one internal mutex): after failures on several threads
 * it holds whichever text was stored last.
 *
 * Usage:
 *   HotwordModelHandle *model;
 *   HotwordDetectorHandle *detector;
 *   float threshold;
 *   if (ostrel_hotword_load_model("/path/to/model", &model) != OSTREL_RESULT_OK) ...
 *   ostrel_hotword_sensitivity_to_threshold(model, &threshold, 0.5f);
 *   ostrel_hotword_create_detector(model, &detector);
 *   for each block of 640 samples at 16000 Hz:
 *     const float *confidences; size_t count;
 *     if (ostrel_hotword_detector_run(detector, block, 640, &confidences, &count)
 *         == OSTREL_RESULT_OK)
 *       detected = any of confidences[0..count) > threshold;
 *   ostrel_hotword_destroy_detector(detector);
 *   ostrel_hotword_destroy_model(model);
 */

#include <stddef.h>
#include <stdint.h>

#include <cantorix/export.h>

/*
 * Limits on untrusted model directories: what a model's files may make the
 * engine read or allocate. A file or graph beyond them is refused with
 * OSTREL_RESULT_KO and an error that names the limit, before the memory is
 * taken. Real keyword models stay orders of magnitude below every one.
 */
/* Bytes of each JSON file read ("config.json", "thresholds_curve.json"). */
#define OSTREL_HOTWORD_MAX_JSON_FILE_BYTES (1024L * 1024L)
/* Bytes of "model.pb". */
#define OSTREL_HOTWORD_MAX_GRAPH_FILE_BYTES (64L * 1024L * 1024L)
/* Elements (4 bytes each) of one tensor of the graph. */
#define OSTREL_HOTWORD_MAX_TENSOR_ELEMENTS (1L << 24)
/* Elements of the whole graph: all its constants together, and again all
 * the values alive at once while a detector runs it. */
#define OSTREL_HOTWORD_MAX_GRAPH_ELEMENTS (1L << 25)

#ifdef __cplusplus
#define OSTREL_HOTWORD_NOEXCEPT noexcept
extern "C" {
#else
#define OSTREL_HOTWORD_NOEXCEPT
#endif

/* 32 bits wide in C and C++ alike (values fit an int). */
typedef enum OSTREL_RESULT {
  OSTREL_RESULT_OK = 0,
  OSTREL_RESULT_KO = 1
} OSTREL_RESULT;

/* Opaque handles. */
typedef struct HotwordModelHandle HotwordModelHandle;
typedef struct HotwordDetectorHandle HotwordDetectorHandle;

/* Loads the model directory at model_dir (NUL-terminated UTF-8) and stores a
 * new model handle in *out_model. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_load_model(const char *model_dir,
                                                     HotwordModelHandle **out_model)
    OSTREL_HOTWORD_NOEXCEPT;

/* Releases a model handle. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_destroy_model(HotwordModelHandle *model)
    OSTREL_HOTWORD_NOEXCEPT;

/* Stores in *out_threshold the detection threshold for the sensitivity: a run
 * detects when a confidence is strictly greater than it. A universal model
 * reads its "thresholds_curve.json" on every call; a personal model answers
 * 1 - sensitivity. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_sensitivity_to_threshold(
    const HotwordModelHandle *model, float *out_threshold, float sensitivity)
    OSTREL_HOTWORD_NOEXCEPT;

/* Makes a new detector from the model (re-reading the model's files) and
 * stores its handle in *out_detector. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_create_detector(const HotwordModelHandle *model,
                                                          HotwordDetectorHandle **out_detector)
    OSTREL_HOTWORD_NOEXCEPT;

/* Releases a detector handle and its confidence array. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_destroy_detector(HotwordDetectorHandle *detector)
    OSTREL_HOTWORD_NOEXCEPT;

/* Feeds sample_count mono 16-bit samples at 16000 Hz (pass whole blocks, for
 * example 640 samples = 40 ms) and stores the confidences that this run
 * produced: *out_confidences points at *out_count floats owned by the
 * detector, each in [0, 1] (a model that gives a confidence that is not a number
 * fails the run instead). *out_count is 0 when the run completed no evaluation; the pointer
 * must then not be read. samples is not read when sample_count is 0; a null
 * samples pointer with a non-zero count fails. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_detector_run(HotwordDetectorHandle *detector,
                                                       const int16_t *samples,
                                                       size_t sample_count,
                                                       const float **out_confidences,
                                                       size_t *out_count)
    OSTREL_HOTWORD_NOEXCEPT;

/* Stores in *out_text a new NUL-terminated copy of the last error text (the
 * empty string before any failure). Reading it does not clear it. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_get_last_error(char **out_text)
    OSTREL_HOTWORD_NOEXCEPT;

/* Frees a string made by ostrel_hotword_get_last_error. */
CANTORIX_API OSTREL_RESULT ostrel_hotword_destroy_string(char *text) OSTREL_HOTWORD_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* CANTORIX_OSTREL_HOTWORD_H */

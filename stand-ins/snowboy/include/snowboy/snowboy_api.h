#ifndef SNOWBOY_SNOWBOY_API_H
#define SNOWBOY_SNOWBOY_API_H
// The Snowboy detector interface that the keyword-spotting nodes call, as our
// own library "libsnowboy.so" provides it. A board may bring its own library
// with the same calls instead (see README.md beside this folder).
//
// A detector is made from a resource file and a comma-separated list of model
// files, given one sensitivity per model, then fed 16 kHz mono 16-bit samples
// call after call as one continuous stream. RunDetection's result: -2
// silence, -1 error, 0 sound without a hotword, k > 0 hotword k fired (k-th
// model of the list).
//
// Ownership and threads: the caller owns the detector (made with new, freed
// with delete). One thread at a time may call one detector; separate
// detectors are independent. Nothing is thrown; refused files or
// sensitivities print one line on standard error and make every later
// RunDetection return -1.
//
// Usage:
//   snowboy::SnowboyApi* d = new snowboy::SnowboyApi("common.res", "a.model,b.model");
//   d->SetSensitivity("0.5,0.6");
//   d->ApplyFrontend(false);
//   int result = d->RunDetection(samples, 640, false);
//   delete d;

#if defined(__GNUC__)
#define SNOWBOY_API __attribute__((visibility("default")))
#else
#define SNOWBOY_API
#endif

namespace snowboy {

class SNOWBOY_API SnowboyDetect {
 public:
  virtual ~SnowboyDetect();

  // Accepted and ignored: this library has no separate audio front end.
  void ApplyFrontend(bool apply_frontend);

  // Runs every model's detector on n samples (data may be null only for
  // n = 0). is_end is ignored: the stream simply continues.
  int RunDetection(const short* data, int n, bool is_end);

 protected:
  SnowboyDetect();

 private:
  friend class SnowboyApi;
  struct State;
  State* state_;

  SnowboyDetect(const SnowboyDetect&);             // not copyable
  SnowboyDetect& operator=(const SnowboyDetect&);  // not copyable
};

class SNOWBOY_API SnowboyApi : public SnowboyDetect {
 public:
  // Reads the resource file and every model file at once; a refusal is
  // reported on standard error and leaves a detector that answers -1.
  SnowboyApi(const char* resource_filename, const char* model_str);
  ~SnowboyApi();

  // One value in 0..1 per model, comma-separated ("0.5" or "0.5,0.45").
  void SetSensitivity(const char* sensitivity_str);
};

}  // namespace snowboy

#endif  // SNOWBOY_SNOWBOY_API_H

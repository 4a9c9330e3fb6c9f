#ifndef CANTORIX_PULSE_COLLECTOR_NODE_H
#define CANTORIX_PULSE_COLLECTOR_NODE_H

// PulseCollectorNode: a head node that records a PulseAudio source at
// 48000 Hz in 32-bit float and delivers 8 ms blocks of 16-bit samples at
// 16000 Hz (128 frames per channel), at least eight channels wide: the
// source's channels, then zero channels up to eight. Blocks are planar or
// interleaved as the factory asks.
//
// The source must run at 48000 Hz (the node does its own 48-to-16 kHz
// decimation and never lets the server resample) and have a power-of-two
// channel count. "default" or an empty name selects the server's default
// source; the server is the client library's default (PULSE_SERVER, ...).
//
// Threads: the node keeps a PulseAudio threaded main loop whose read
// callback fills a lock-free ring buffer; the worker thread polls it every
// 2 ms. Pause corks the record stream and flushes it, Resume uncorks it; the
// worker then simply waits for audio. The start fails (false, ERROR line)
// when the server, the source or the stream cannot be reached within about
// 10 s each. Ownership: the caller owns the node; stop the chain before
// destroying it.

#include <string>

#include <cantorix/base_node.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API PulseCollectorNode : public BaseNode {
 public:
  // Records at sample_rate, which must be 48000 (the start fails otherwise).
  static PulseCollectorNode* Create(std::string source_name, int sample_rate, bool interleaved);
  // The third argument is not used.
  static PulseCollectorNode* Create(std::string source_name, int sample_rate, int unused, bool interleaved);
  // Records at 48000 Hz; the integer is not used.
  static PulseCollectorNode* Create_48Kto16K(std::string source_name, int unused, bool interleaved);

 protected:
  PulseCollectorNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_PULSE_COLLECTOR_NODE_H

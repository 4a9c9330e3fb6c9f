#ifndef CANTORIX_ALSA_COLLECTOR_NODE_H
#define CANTORIX_ALSA_COLLECTOR_NODE_H

// AlsaCollectorNode: a head node that captures eight channels of 32-bit
// float at 48000 Hz from an ALSA PCM device and delivers 8 ms blocks of
// 16-bit samples at 16000 Hz (128 frames x 8 channels), planar or
// interleaved as the factory asks.
//
// The start opens and configures the device (the name goes to snd_pcm_open
// unchanged) and starts a capture thread at SCHED_RR priority 50; any
// failure there fails the start (false, ERROR line) and leaves nothing open
// or running. The capture thread reads the device in periods into a
// lock-free ring buffer; the worker thread polls it every 1 ms. An overrun
// is logged and recovered. Should capture end on a device error, the node
// logs it and delivers silence at the block pace until the chain stops.
// Pause and Resume only log.
//
// Ownership: the caller owns the node; stop the chain before destroying it.

#include <string>

#include <cantorix/base_node.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API AlsaCollectorNode : public BaseNode {
 public:
  // The integers are accepted and not used: the node always captures eight
  // channels at 48000 Hz.
  static AlsaCollectorNode* Create(std::string device, int unused, bool interleaved);
  static AlsaCollectorNode* Create(std::string device, int unused1, int unused2, bool interleaved);

 protected:
  AlsaCollectorNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_ALSA_COLLECTOR_NODE_H

#ifndef CANTORIX_CHAIN_SHARED_DATA_H
#define CANTORIX_CHAIN_SHARED_DATA_H

// Plain records and enumerations shared by every node of a chain and by the
// facade.
//
// A block, the unit that travels from a node to its downlinks, is a
// std::string of 16-bit signed samples in host byte order: interleaved (frame
// after frame) or planar (channel after channel), as the stream's
// StreamFormat::interleaved says. It is frames x channels x 2 bytes long; the
// empty string means "no block".

#include <mutex>

#include <cantorix/export.h>

namespace cantorix {

// The code each node writes into its output format. Grouped by tens:
// 1x capture, 2x processing, 30 beamforming, 4x keyword spotting.
enum NodeType : int {
  PULSE_COLLECTOR_NODE = 10,
  ALSA_COLLECTOR_NODE = 11,
  FILE_COLLECTOR_NODE = 12,
  HYBRID_NODE = 20,
  SELECTOR_NODE = 21,
  QEMO_AEC_BEAMFORMING_NODE = 30,
  SNOWBOY_1B_DOA_KWS_NODE = 40,
  SNOWBOY_MAN_KWS_NODE = 41,
  SNOWBOY_MB_DOA_KWS_NODE = 42,
  OSTREL_1B_DOA_KWS_NODE = 43,
  OSTREL_MAN_BEAM_KWS_NODE = 44
};

// Phase of the chain. 0 and 1 mean "waiting for the wake word", 2 and 3
// "listening". The underlying type is fixed, so any int the application
// stores (7, say) is a well-defined value that is neither waiting nor
// listening.
enum ChainState : int {
  WAIT_TRIGGER = 0,
  WAIT_TRIGGER_WITH_AEC = 1,
  LISTENING = 2,
  LISTENING_WITH_AEC = 3
};

// Log threshold handed to the facade: log4cplus level numbers, passed on
// unchanged.
enum LogLevel : int {
  LOG_TRACE = 0,
  LOG_DEBUG = 10000,
  LOG_INFO = 20000,
  LOG_WARN = 30000,
  LOG_ERROR = 40000,
  LOG_FATAL = 50000,
  LOG_OFF = 60000
};

// Each node keeps one for its input and one for its output. All fields are
// zero until a node sets them. Frames per block = block_ms * sample_rate / 1000
// in integer arithmetic.
struct StreamFormat {
  int node_type;    // a NodeType; in an input format: the uplink's code
  int extra;        // the beamforming node's MicType; 0 everywhere else
  int block_ms;     // block length in milliseconds
  int sample_rate;  // samples per second per channel (Hz)
  int channels;     // channel count
  bool interleaved; // true = interleaved, false = planar
};

// The chain-wide record: owned by the facade, handed to every node at start,
// reachable by the application through Cantorix::GetChainSharedDataPtr().
//
// Four groups, each read and written only while its own mutex is held,
// whoever the reader is (the application included). Nobody holds one group's
// mutex while taking another's. A node waiting for blocks takes its link's
// queue mutex first and exit_mutex inside it; exit_mutex is never held while
// a queue mutex is taken.
//
// A new record is value-initialised: no exit, WAIT_TRIGGER, no voice-activity
// node, no activity, no trigger.
struct ChainSharedData {
  std::mutex exit_mutex;
  bool exit_flag = false;  // true = every node thread leaves its loop

  std::mutex state_mutex;
  ChainState chain_state = WAIT_TRIGGER;

  std::mutex vad_mutex;
  bool vad_node_present = false;  // a node that provides voice activity started
  bool vad_active = false;        // current voice activity

  std::mutex trigger_mutex;
  bool hotword_triggered = false;  // a keyword detector has just fired
};

// Second base of every keyword-spotting node: the facade asks it for the
// direction of arrival. Never used to destroy a node.
class CANTORIX_API DirectionManagerNode {
 public:
  // Direction of arrival in degrees that the node currently reports.
  virtual int GetDirection() = 0;
  // Accepted and ignored by every keyword node.
  virtual void SetDirection(int direction) = 0;

 protected:
  ~DirectionManagerNode() {}
};

// Third base of every keyword-spotting node. Never used to destroy a node.
class CANTORIX_API HotwordDetectionNode {
 public:
  // Hands out the pending detection once and clears it: 0 = nothing pending,
  // a positive value = the hotword index (1 for the first model), -1 = a
  // detection is pending but its index is not positive.
  virtual int HotwordDetected() = 0;

 protected:
  ~HotwordDetectionNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_CHAIN_SHARED_DATA_H

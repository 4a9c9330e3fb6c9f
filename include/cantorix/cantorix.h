#ifndef CANTORIX_CANTORIX_H
#define CANTORIX_CANTORIX_H

// Cantorix: the facade through which an application runs a chain.
//
// The facade owns the chain's ChainSharedData and nothing else: the
// application owns the nodes and the facade (Create returns a new object for
// the caller to delete). Every operation runs on the caller's thread; the
// facade has no thread of its own. Stop the chain before destroying the
// facade or any node.
//
//   bool stop = false;  // the application's stop flag
//   cantorix::Cantorix* facade = cantorix::Cantorix::Create(cantorix::LOG_INFO);
//   cantorix::FileCollectorNode* file = cantorix::FileCollectorNode::Create("in.wav", false);
//   cantorix::SelectorNode* selector = cantorix::SelectorNode::Create({0}, true);
//   selector->Uplink(file);
//   facade->RegisterChainByHead(file);
//   facade->RegisterOutputNode(selector);
//   if (facade->Start(&stop)) {
//     std::string audio = facade->Listen(1000);  // about one second of blocks
//     __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
//     facade->Stop();
//   }
//   delete facade; delete selector; delete file;
//
// Reads (Listen, ListenToSilence, DetectHotword) wait for the output node's
// blocks in steps of at most 100 ms; once the stop flag given to Start is
// true they return an empty block at once, whatever is still queued. The
// flag is read atomically and may be set from any thread. Only the
// application sets it: a chain whose capture has ended (a file after its
// last block) delivers no more blocks, so its reads wait until the
// application sets the flag, for a file at a deadline (examples/farfield).

#include <string>

#include <cantorix/base_node.h>
#include <cantorix/chain_shared_data.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API Cantorix {
 public:
  // Configures logging once per process (from the log4cplus properties file
  // at log_config_path, or, without one, printing to standard output) and
  // sets the level of the logger "main".
  static Cantorix* Create(LogLevel level);
  static Cantorix* Create(LogLevel level, std::string log_config_path);

  virtual ~Cantorix();

  virtual void SetLogLevel(LogLevel level) = 0;

  // Registrations replace earlier ones; they are not checked.
  virtual void RegisterChainByHead(BaseNode* head) = 0;
  virtual void RegisterDirectionManagerNode(DirectionManagerNode* node) = 0;
  virtual void RegisterHotwordDetectionNode(HotwordDetectionNode* node) = 0;
  virtual void RegisterOutputNode(BaseNode* node) = 0;

  // Starts the chain from its head. stop is the application's stop flag (may
  // be null: no stop flag). A failed start stops what it had started and
  // returns false; starting a running chain fails and leaves it running.
  virtual bool Start(bool* stop) = 0;
  // Stops and joins every node; queued blocks are dropped. Leaves the stop
  // flag alone.
  virtual bool Stop() = 0;

  // Reads and discards one output block, then returns the pending hotword:
  // 0 none, a positive index once, -1 for a detection without index.
  virtual int DetectHotword() = 0;
  // Reads one output block, sets index as above and returns the block.
  virtual const std::string DetectHotword(int& index) = 0;
  // Reads as many output blocks as cover ms (rounded up to whole blocks) and
  // returns them joined; stops early at an empty block (stop flag set).
  virtual std::string Listen(int ms) = 0;
  // One output block.
  virtual std::string Listen() = 0;
  // Reads blocks until the voice activity has stayed false for more than
  // silence_ms (timed from the first silent block) or more than max_ms have
  // passed. The second form calls on_direction on the caller's thread with
  // each new direction of arrival. The voice activity comes from the chain's
  // one source (a HybridNode with voice detection, or a Snowboy keyword
  // node); without one: "vad node is not present." and an empty block.
  virtual std::string ListenToSilence(int silence_ms, int max_ms) = 0;
  virtual const std::string ListenToSilence(void (*on_direction)(int), int silence_ms, int max_ms) = 0;

  virtual int GetDirection() = 0;
  virtual void SetDirection(int direction) = 0;
  virtual bool GetVad() = 0;
  virtual void SetChainState(ChainState state) = 0;
  // Act on the head node only.
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  virtual ChainSharedData* GetChainSharedDataPtr() = 0;
  // The output node's channels and rate; 1 and 16000 without output node.
  virtual int GetNumOutputChannels() = 0;
  virtual int GetNumOutputRate() = 0;

 protected:
  Cantorix() {}

 private:
  Cantorix(const Cantorix&) = delete;
  Cantorix& operator=(const Cantorix&) = delete;
};

}  // namespace cantorix

#endif  // CANTORIX_CANTORIX_H

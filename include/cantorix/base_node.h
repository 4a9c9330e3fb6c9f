#ifndef CANTORIX_BASE_NODE_H
#define CANTORIX_BASE_NODE_H

// BaseNode: the abstract base of every node of a chain.
//
// Each node runs one worker thread that repeats FetchBlock -> ProcessBlock ->
// StoreBlock until the chain's exit flag is set or one of its own steps sets
// the thread's `exit` argument. Nodes form a tree: one uplink, any number of
// downlinks. For every link the upstream node keeps a FIFO queue of blocks
// with its mutex and condition variable; the tail keeps one more link, keyed
// by the null pointer, whose queue the application reads through the facade.
//
// Ownership: the application owns every node; links are plain pointers.
// Threads: the application's thread links, starts, stops, pauses and calls
// the setters; each node's worker thread runs its fetch/process/store steps.
// No destructor stops a thread: stop the chain before destroying any node.
// Only a worker that has already ended by itself (a file node past the end
// of its file) is joined by the destructor.
//
// Typical use (through the facade, see cantorix.h):
//   selector->Uplink(file_node);            // before the start
//   facade->RegisterChainByHead(file_node);
//   facade->RegisterOutputNode(selector);
//   facade->Start(&stop);  ...  facade->Stop();

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <cantorix/chain_shared_data.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API BaseNode {
 public:
  // A link's FIFO of blocks (std::string, see chain_shared_data.h).
  typedef std::deque<std::string> BlockQueue;

  virtual ~BaseNode();

  // ---- Node hooks, in the order the framework calls them ------------------
  // Start hook, on the application's thread; the input format is filled.
  // False fails the whole chain start; this node then gets no thread and no
  // OnJoinThread, so it releases here whatever it opened before failing.
  virtual bool OnStartThread() = 0;
  // Default: waits on the queue the uplink keeps for this node; returns an
  // empty block (and sets exit) once the chain's exit flag is set.
  virtual std::string FetchBlock(bool& exit);
  // The node's work, on its worker thread. An empty result passes nothing on.
  virtual std::string ProcessBlock(std::string block, bool& exit) = 0;
  // Converts the layout when needed and pushes one copy to every downlink in
  // link order. Stores nothing for an empty block, while paused, or once the
  // exit flag is set.
  virtual void StoreBlock(std::string block, bool& exit);
  // Stop hook, on the stopping thread, called before the worker thread is
  // joined: the worker may still be inside a block step. A node first ends any
  // wait of its own steps, then calls _WaitForWorkerLoopExit() before it
  // releases anything those steps use.
  virtual bool OnJoinThread() = 0;
  // While paused a node still fetches and processes, but stores nothing.
  virtual void Pause();
  virtual void Resume();

  // ---- Links and chain control ---------------------------------------------
  // The node's identity, its own address; the key of its link in the uplink.
  BaseNode* GetId();
  // Links this node below upstream (once, before the chain starts). Linking
  // again below the same node changes nothing; a second, different upstream
  // is refused with an ERROR line.
  void Uplink(BaseNode* upstream);
  // Appends downlink and creates the link's queue, mutex and condition
  // variable together; a downlink already registered is kept as it is.
  void RegisterDownlinkNode(BaseNode* downlink);
  // Chain start and stop, called by the facade on the head. The start is
  // depth first in link order; the stop sets the exit flag (at the head),
  // wakes every queue and stops the downlinks before the node itself.
  // Starting a node whose thread has not been joined yet fails with an ERROR.
  bool RecursivelyStartThread(ChainSharedData* data);
  bool RecursivelyJoinThread();

  // Core 0..3 binds the worker thread at the next start, a negative core
  // removes the binding (true); a core above 3 is refused (false).
  bool BindToCore(int core);
  // SCHED_RR priority 1..99 for the next start (true); anything else false.
  bool SetThreadPriority(int priority);
  // When on, a push into a queue that holds more than 100 blocks first
  // empties it. Read at every push.
  void EnableQueueFlush(bool on);
  // Average number of blocks waiting in this node's link queues (integer
  // division); 0 without links.
  int GetQueueDeepth();

  // The queue, mutex and condition variable of the link to downlink (null =
  // the application's queue, which exists once the node started as a tail).
  // Null when there is no such link. The queue is read and written only while
  // its mutex is held. Lock order: a queue mutex first, then
  // ChainSharedData::exit_mutex; never two queue mutexes at once.
  BlockQueue* GetDownlinkDataQueue(BaseNode* downlink);
  std::mutex* GetDownlinkDataQueueMutex(BaseNode* downlink);
  std::condition_variable* GetDownlinkDataQueueConditionVar(BaseNode* downlink);

  // ---- Layout helpers ------------------------------------------------------
  // out[f * channel_count + c] = channels[c][f]; nothing when frames or
  // channel_count is 0.
  static void _Interleave(const short* const* channels, unsigned frames,
                          unsigned channel_count, short* out);
  // out[c][f] = in[f * channel_count + c]; nothing when frames or
  // channel_count is 0.
  static void _Deinterleave(const short* in, unsigned frames,
                            unsigned channel_count, short* const* out);
  static void _Deinterleave(const float* in, unsigned frames,
                            unsigned channel_count, float* const* out);

 protected:
  BaseNode();

  // Reads ChainSharedData::exit_flag under its mutex; true when the node has
  // no chain record (never started).
  bool _ExitFlagSet();
  // The default fetch: waits on the queue the uplink keeps for this node and
  // takes its oldest block. Returns an empty block and sets exit once the
  // chain's exit flag is set, or at once when the node has no uplink. Takes
  // the queue mutex first and the exit mutex inside it.
  std::string _WaitForUplinkBlock(bool& exit);
  // Blocks until the worker thread has left its loop (returns at once when
  // the node has no running worker). For OnJoinThread, after the node has
  // ended its own waits; the exit flag is already set by then.
  void _WaitForWorkerLoopExit();

  int sched_priority;
  StreamFormat input_format;   // the uplink's output format, copied at start
  StreamFormat output_format;  // set by the node itself
  ChainSharedData* chain_shared_data;  // not owned; stored at start
  BaseNode* uplink;                    // not owned
  bool is_head;
  bool is_tail;
  // Layout of the blocks ProcessBlock returns; StoreBlock converts when it
  // differs from output_format.interleaved, taking each block as conv_frames
  // frames of conv_channels channels (set by the node's OnStartThread).
  bool process_returns_interleaved;
  int conv_frames;
  int conv_channels;

 private:
  friend class CantorixImpl;  // reads the output node's format

  // One link: made whole when the link is registered, so lookups never
  // insert. The mutex guards the queue.
  struct Link {
    std::mutex mutex;
    std::condition_variable condition;
    BlockQueue queue;
  };

  BaseNode(const BaseNode&) = delete;
  BaseNode& operator=(const BaseNode&) = delete;

  Link* _FindLink(BaseNode* key);
  Link* _MakeLink(BaseNode* key);
  void _InitBeforeStart();
  void _ThreadProc();
  bool _ConvertLayout(std::string& block);
  // Sizes conv_buffer for conv_frames x conv_channels at the worker's start;
  // leaves it empty (with an ERROR) when memory runs out.
  void _AllocateConversionBuffer();
  void _DropQueuedBlocks();
  // OnStartThread, with an exception turned into a failed start (logged).
  bool _StartHookSucceeds();

  std::unique_ptr<std::thread> worker_thread;
  // Written only on the application's thread while no worker of this node
  // or of its downlinks runs (link registration, start as a tail).
  std::unordered_map<BaseNode*, std::unique_ptr<Link> > links;
  std::vector<BaseNode*> downlinks;  // link order; null = application's queue
  std::atomic<bool> paused;
  std::atomic<bool> flush_stale_blocks;
  int cpu_core;

  // Worker-thread only: conversion buffer of conv_frames x conv_channels
  // samples, made when the thread begins, released when it ends.
  std::vector<short> conv_buffer;
  std::vector<short*> conv_channel_ptrs;

  // Worker-thread life, guarded by worker_mutex: the worker begins once
  // released (after its binding and policy were applied) and clears
  // worker_in_loop when it has left its loop.
  std::mutex worker_mutex;
  std::condition_variable worker_state_changed;
  bool worker_in_loop;
  bool worker_released;
};

}  // namespace cantorix

#endif  // CANTORIX_BASE_NODE_H

// The virtual-slot order of every public abstract class. Applications built
// against an earlier copy of these headers call through fixed vtable slots:
// a declaration moved within a class makes them call the wrong function.
// The expected orders below are written out by hand from the interface
// documentation, not taken from the headers.
//
// A pointer to a virtual member function holds its vtable offset: on the
// Itanium C++ ABI as 1 + offset in bytes; on ARM, where the low bit of a
// code address is taken, as the plain offset with the low bit of the
// this-adjustment set instead. Both destructor entries come first in every
// class that has a virtual destructor, so its first other function has slot
// 2; the two interfaces without one start at slot 0.
#include <gtest/gtest.h>

#include <cantorix/alsa_collector_node.h>
#include <cantorix/base_node.h>
#include <cantorix/cantorix.h>
#include <cantorix/chain_shared_data.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/hybrid_node.h>
#include <cantorix/ostrel_1b_doa_kws_node.h>
#include <cantorix/ostrel_manual_beam_kws_node.h>
#include <cantorix/pulse_collector_node.h>
#include <cantorix/qemo_aec_beamforming_node.h>
#include <cantorix/selector_node.h>
#include <cantorix/snowboy_1b_doa_kws_node.h>
#include <cantorix/snowboy_manual_beam_kws_node.h>
#include <cantorix/snowboy_mb_doa_kws_node.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace cantorix;

// The vtable slot a pointer to a virtual member function refers to; -1 for
// a function that is not virtual.
template <class MemberFunction>
std::ptrdiff_t SlotOf(MemberFunction f) {
  struct Representation {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(MemberFunction) == sizeof(Representation), "Itanium member function pointer");
  Representation r;
  std::memcpy(&r, &f, sizeof r);
  std::ptrdiff_t offset;
  if (r.adj & 1) {
    offset = r.ptr;  // ARM: the virtual bit lies in the adjustment
  } else if (r.ptr & 1) {
    offset = r.ptr - 1;
  } else {
    return -1;
  }
  return offset / static_cast<std::ptrdiff_t>(sizeof(void*));
}

typedef std::vector<std::pair<std::string, std::ptrdiff_t> > Slots;

// Each function of `slots` must sit in the slot after the one before,
// beginning at `first`.
void ExpectConsecutive(const std::string& class_name, const Slots& slots, std::ptrdiff_t first) {
  for (std::size_t k = 0; k < slots.size(); ++k) {
    EXPECT_EQ(first + static_cast<std::ptrdiff_t>(k), slots[k].second) << class_name << "::" << slots[k].first;
  }
}

#define SLOT(Class, function) std::make_pair(std::string(#function), SlotOf(&Class::function))

// The nine of BaseNode (after the two destructors), reached through Node.
template <class Node>
Slots BaseNodeSlots() {
  return {SLOT(Node, OnStartThread), SLOT(Node, FetchBlock), SLOT(Node, ProcessBlock), SLOT(Node, StoreBlock),
          SLOT(Node, OnJoinThread),  SLOT(Node, Pause),      SLOT(Node, Resume)};
}

Slots Join(Slots a, const Slots& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The setters every keyword node declares after BaseNode's slots.
template <class Node>
Slots KeywordSetterSlots() {
  return {SLOT(Node, SetTriggerPostConfirmThresholdTime), SLOT(Node, SetDoAecWhenListen),
          SLOT(Node, DisableAutoStateTransfer), SLOT(Node, SetAgcTargetLevelDbfs)};
}

template <class Node>
Slots DirectionSlots() {
  return {SLOT(Node, GetDirection), SLOT(Node, SetDirection)};
}

// Offset of Base within Derived, without an object.
template <class Derived, class Base>
std::ptrdiff_t BaseOffset() {
  alignas(Derived) static unsigned char storage[sizeof(Derived)];
  Derived* derived = reinterpret_cast<Derived*>(storage);
  return reinterpret_cast<unsigned char*>(static_cast<Base*>(derived)) - storage;
}

TEST(VirtualSlotOrder, Facade) {
  const Slots slots = {
      SLOT(Cantorix, SetLogLevel),
      SLOT(Cantorix, RegisterChainByHead),
      SLOT(Cantorix, RegisterDirectionManagerNode),
      SLOT(Cantorix, RegisterHotwordDetectionNode),
      SLOT(Cantorix, RegisterOutputNode),
      SLOT(Cantorix, Start),
      SLOT(Cantorix, Stop),
      std::make_pair(std::string("DetectHotword()"), SlotOf(static_cast<int (Cantorix::*)()>(&Cantorix::DetectHotword))),
      std::make_pair(std::string("DetectHotword(int&)"),
                     SlotOf(static_cast<const std::string (Cantorix::*)(int&)>(&Cantorix::DetectHotword))),
      std::make_pair(std::string("Listen(int)"), SlotOf(static_cast<std::string (Cantorix::*)(int)>(&Cantorix::Listen))),
      std::make_pair(std::string("Listen()"), SlotOf(static_cast<std::string (Cantorix::*)()>(&Cantorix::Listen))),
      std::make_pair(std::string("ListenToSilence(int, int)"),
                     SlotOf(static_cast<std::string (Cantorix::*)(int, int)>(&Cantorix::ListenToSilence))),
      std::make_pair(
          std::string("ListenToSilence(on_direction, int, int)"),
          SlotOf(static_cast<const std::string (Cantorix::*)(void (*)(int), int, int)>(&Cantorix::ListenToSilence))),
      SLOT(Cantorix, GetDirection),
      SLOT(Cantorix, SetDirection),
      SLOT(Cantorix, GetVad),
      SLOT(Cantorix, SetChainState),
      SLOT(Cantorix, Pause),
      SLOT(Cantorix, Resume),
      SLOT(Cantorix, GetChainSharedDataPtr),
      SLOT(Cantorix, GetNumOutputChannels),
      SLOT(Cantorix, GetNumOutputRate),
  };
  ExpectConsecutive("Cantorix", slots, 2);
}

TEST(VirtualSlotOrder, InterfacesOfTheKeywordNodes) {
  ExpectConsecutive("DirectionManagerNode", DirectionSlots<DirectionManagerNode>(), 0);
  ExpectConsecutive("HotwordDetectionNode", {SLOT(HotwordDetectionNode, HotwordDetected)}, 0);
}

// Nodes that add nothing to BaseNode's slots, and the beamforming node with
// its one setter.
TEST(VirtualSlotOrder, ChainNodes) {
  const std::vector<std::pair<std::string, Slots> > nodes = {
      {"BaseNode", BaseNodeSlots<BaseNode>()},
      {"FileCollectorNode", BaseNodeSlots<FileCollectorNode>()},
      {"SelectorNode", BaseNodeSlots<SelectorNode>()},
      {"HybridNode", BaseNodeSlots<HybridNode>()},
      {"PulseCollectorNode", BaseNodeSlots<PulseCollectorNode>()},
      {"AlsaCollectorNode", BaseNodeSlots<AlsaCollectorNode>()},
      {"QemoAecBeamformingNode",
       Join(BaseNodeSlots<QemoAecBeamformingNode>(), {SLOT(QemoAecBeamformingNode, SetAngleForMic0)})},
  };
  for (const auto& node : nodes) ExpectConsecutive(node.first, node.second, 2);
}

// Keyword nodes: BaseNode's slots, the shared setters, the node's extra
// setter, the direction pair, SetBeamNum of the manual-beam nodes, and
// HotwordDetected last; bases BaseNode, DirectionManagerNode,
// HotwordDetectionNode in this order.
template <class Node>
void ExpectKeywordNode(const std::string& name, const Slots& extra, const Slots& beam) {
  const Slots slots = Join(Join(Join(Join(Join(BaseNodeSlots<Node>(), KeywordSetterSlots<Node>()), extra),
                                     DirectionSlots<Node>()),
                                beam),
                           {SLOT(Node, HotwordDetected)});
  ExpectConsecutive(name, slots, 2);
  EXPECT_EQ(0, (BaseOffset<Node, BaseNode>())) << name;
  EXPECT_LT(0, (BaseOffset<Node, DirectionManagerNode>())) << name;
  EXPECT_LT((BaseOffset<Node, DirectionManagerNode>()), (BaseOffset<Node, HotwordDetectionNode>())) << name;
}

TEST(VirtualSlotOrder, KeywordNodes) {
  ExpectKeywordNode<Snowboy1bDoaKwsNode>("Snowboy1bDoaKwsNode", {SLOT(Snowboy1bDoaKwsNode, SetAutoDoaUpdate)}, {});
  ExpectKeywordNode<SnowboyMbDoaKwsNode>("SnowboyMbDoaKwsNode", {}, {});
  ExpectKeywordNode<SnowboyManKwsNode>("SnowboyManKwsNode", {}, {SLOT(SnowboyManKwsNode, SetBeamNum)});
  ExpectKeywordNode<Ostrel1bDoaKwsNode>("Ostrel1bDoaKwsNode", {}, {});
  ExpectKeywordNode<OstrelManBeamKwsNode>("OstrelManBeamKwsNode", {}, {SLOT(OstrelManBeamKwsNode, SetBeamNum)});
}

}  // namespace

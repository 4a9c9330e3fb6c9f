#ifndef CANTORIX_SELECTOR_NODE_H
#define CANTORIX_SELECTOR_NODE_H

// SelectorNode: passes on a chosen list of its input's channels, in the
// order of the list (channels may be dropped, reordered or repeated). Takes
// planar input only; its output is planar, or interleaved when asked (the
// framework converts). The list is checked against the input's channel
// count at start: an index out of range, or interleaved input, fails the
// start. A block whose length does not match the input format is dropped
// with an ERROR line. Owned by the application.

#include <vector>

#include <cantorix/base_node.h>
#include <cantorix/export.h>

namespace cantorix {

class CANTORIX_API SelectorNode : public BaseNode {
 public:
  static SelectorNode* Create(std::vector<int> channel_indexes, bool interleaved);

 protected:
  SelectorNode() {}
};

}  // namespace cantorix

#endif  // CANTORIX_SELECTOR_NODE_H

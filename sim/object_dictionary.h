#pragma once
// A node's object dictionary: (index, sub-index) -> entry. Filled from the
// controller description; plain objects (values and texts) need no code.
// Qt-free; guarded by the node's lock.

#include <cstdint>
#include <map>

#include "sim/controller_config.h"

namespace sim {

class ObjectDictionary {
 public:
  void Put(const ObjectEntry& entry) { entries_[Key(entry.index, entry.sub)] = entry; }
  ObjectEntry* Find(std::uint16_t index, std::uint8_t sub) {
    const auto it = entries_.find(Key(index, sub));
    return it == entries_.end() ? nullptr : &it->second;
  }
  // Some sub-index of the object exists.
  bool HasObject(std::uint16_t index) const {
    const auto it = entries_.lower_bound(Key(index, 0));
    return it != entries_.end() && (it->first >> 8) == index;
  }

 private:
  static std::uint32_t Key(std::uint16_t index, std::uint8_t sub) { return static_cast<std::uint32_t>(index) << 8 | sub; }
  std::map<std::uint32_t, ObjectEntry> entries_;
};

}  // namespace sim

// A movie the builder wrote, decoded by our own reader for the tests to look at.
#pragma once

#include <cstdint>
#include <vector>

#include "swf/stream.h"

namespace quorral::testing {

struct Tags {
  TSWFStreamReader reader;
  explicit Tags(const std::vector<uint8_t>& file) {
    reader.LoadFromBuffer(std::vector<uint8_t>(file));
    reader.ParseTags(true, true);
  }
  // The top-level tag codes; sprites are not opened.
  std::vector<int> Codes() {
    std::vector<int> c;
    for (auto& t : reader.Tags()) c.push_back(t->TagID);
    return c;
  }
  template <class T>
  std::vector<T*> All() {
    std::vector<T*> v;
    for (auto& t : reader.Tags())
      if (auto* p = dynamic_cast<T*>(t->TagObject())) v.push_back(p);
    return v;
  }
};

}  // namespace quorral::testing

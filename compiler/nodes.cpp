#include "compiler/nodes.h"

#include <algorithm>

namespace quorral {

int TCompoundName::Part(size_t i) const {
  if (i >= Parts.size())
    throw std::out_of_range("TCompoundName: bounds check error. Incorrect index = " + std::to_string(i));
  return Parts[i];
}

int TCompoundName::Full(TStringTable& strings) {
  if (FullId < 0) {
    std::string text;
    for (size_t i = 0; i < Parts.size(); ++i) {
      if (i) text += '.';
      text += strings.Text(Parts[i]);
    }
    FullId = strings.Id(text);
  }
  return FullId;
}

TCompileUnit::~TCompileUnit() {
  // children are plain pointers into the arena: one flat pass, no recursion
  for (auto& o : Owners) o.Destroy(o.Node);
}

void* TCompileUnit::Allocate(size_t size, size_t align) {
  Used = (Used + align - 1) & ~(align - 1);
  if (Chunks.empty() || Used + size > ChunkSize) {
    // small sources (class files) waste little; big ones need few chunks
    ChunkSize = std::max<size_t>(size, Chunks.empty() ? 2048 : std::min<size_t>(ChunkSize * 2, size_t(1) << 16));
    Chunks.emplace_back(new std::byte[ChunkSize]);  // left uninitialised: nodes fill it
    Used = 0;
  }
  void* p = Chunks.back().get() + Used;
  Used += size;
  return p;
}

TIdentTable* TCompileUnit::NewScope(TBaseIdentTable::TKind kind, TBaseIdentTable* parent) {
  Scopes.push_back(std::make_unique<TIdentTable>(kind, parent));
  return Scopes.back().get();
}

}  // namespace quorral

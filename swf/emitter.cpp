/*
 * Builds AVM1 code by appending actions to a borrowed TSWFActionList, one action per call, and
 * returns the action whenever the caller still has fields or markers to set. Branch targets are
 * TSWFOffsetMarker objects: NewMarker leaves them in the list's Pending set, and SetMarker moves
 * one into the action sequence, so a marker must be handed out before it is placed. Every push
 * helper ends in PushValue. It keeps adding values to the Push record at the end of the list and
 * tracks that record's data size in FPush, FPushValues and FPushBytes.
 */
#include "swf/emitter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorral {

namespace {

// The largest data size one action record can carry; PushValue starts a new Push record rather
// than pass it.
constexpr size_t kMaxActionData = 0xFFFF;

// Bytes one value adds to a Push record, its type byte included.
size_t PushValueBytes(const TPushValueInfo& v) {
  // An invalid value adds nothing. A string (type 0) costs its type byte, its text and one more
  // byte, so "abc" counts 5. An int (7) counts 5 and a double (6) counts 9. A register, bool or
  // one-byte constant index (4, 5, 8) counts 2, and a two-byte index (9) counts 3. Null and
  // undefined cost only their type byte.
  if (!v.IsValid) return 0;
  switch (v.ValueType) {
    case 0: {
      auto* s = std::get_if<std::string>(&v.Value);
      return 2 + (s ? s->size() : 0);
    }
    case 1: case 7: return 5;
    case 4: case 5: case 8: return 2;
    case 6: return 9;
    case 9: return 3;
    default: return 1;
  }
}

}  // namespace

TSWFAction& TSWFActionEmitter::Action(size_t index) const {
  if (index >= FActions.Count())
    throw std::out_of_range("action " + std::to_string(index) + " of " + std::to_string(FActions.Count()));
  return FActions[index];
}

// Starts at 1 so an empty list still reports a version; actions whose code is 0xFF are left out of
// the maximum.
uint8_t TSWFActionEmitter::MinVersion() const {
  uint8_t v = 1;
  for (auto& a : FActions.Items)
    if (a->ActionCode != 0xFF) v = std::max(v, a->MinVersion());
  return v;
}

template <class T>
T* TSWFActionEmitter::Append() {
  // Add takes ownership and returns the action it stored; the cast back to T holds because the
  // object was created as T just above.
  return static_cast<T*>(FActions.Add(std::make_unique<T>()));
}

#define QUORRAL_DEFINE_SIMPLE(name) \
  void TSWFActionEmitter::name() { Append<TSWFAction##name>(); }
QUORRAL_SIMPLE_ACTIONS(QUORRAL_DEFINE_SIMPLE)
#undef QUORRAL_DEFINE_SIMPLE

TSWFActionConstantPool* TSWFActionEmitter::ConstantPool(const std::vector<std::string>& strings) {
  auto* a = Append<TSWFActionConstantPool>();
  a->ConstantPool = strings;
  return a;
}

TSWFActionDefineFunction* TSWFActionEmitter::DefineFunction(const std::string& name,
                                                            const std::vector<std::string>& params) {
  auto* a = Append<TSWFActionDefineFunction>();
  a->Name = name;
  a->Params = params;
  return a;
}

TSWFActionDefineFunction2* TSWFActionEmitter::DefineFunction2(const std::string& name,
                                                              const std::vector<std::string>& params,
                                                              uint8_t registerCount) {
  std::vector<TFunctionParam> p;
  p.reserve(params.size());
  for (auto& s : params) p.push_back({0, s});
  return DefineFunction2(name, p, registerCount);
}

TSWFActionDefineFunction2* TSWFActionEmitter::DefineFunction2(const std::string& name,
                                                              const std::vector<TFunctionParam>& params,
                                                              uint8_t registerCount) {
  auto* a = Append<TSWFActionDefineFunction2>();
  a->Name = name;
  a->Params = params;
  a->RegisterCount = registerCount;
  return a;
}

void TSWFActionEmitter::GetUrl(const std::string& url, const std::string& target) {
  auto* a = Append<TSWFActionGetUrl>();
  a->URL = url;
  a->Target = target;
}

void TSWFActionEmitter::FSCommand(const std::string& command, const std::string& args) {
  GetUrl("FSCommand:" + command, args);
}

void TSWFActionEmitter::GetUrl2(bool loadTarget, bool loadVariables, uint8_t sendMethod) {
  // Bit 7 asks to load variables, bit 6 to load into a target, and the low two bits hold the
  // method: GetUrl2(true, false, 2) gives 0x42.
  Append<TSWFActionGetURL2>()->Flags = uint8_t((loadVariables ? 0x80 : 0) | (loadTarget ? 0x40 : 0) | (sendMethod & 3));
}

void TSWFActionEmitter::GotoFrame(uint16_t frame) { Append<TSWFActionGotoFrame>()->Frame = frame; }

void TSWFActionEmitter::GotoFrame2(bool play, uint16_t sceneBias) {
  auto* a = Append<TSWFActionGotoFrame2>();
  // Bit 0 plays after the jump; bit 1 is set only for a non-zero scene bias.
  a->Flags = uint8_t((play ? 1 : 0) | (sceneBias ? 2 : 0));
  a->SceneBias = sceneBias;
}

void TSWFActionEmitter::WaitForFrame(uint16_t frame, uint8_t skipCount) {
  auto* a = Append<TSWFActionWaitForFrame>();
  a->Frame = frame;
  a->SkipCount = skipCount;
}

void TSWFActionEmitter::StoreRegister(uint8_t reg) { Append<TSWFActionStoreRegister>()->RegisterNumber = reg; }

TSWFActionByteCode* TSWFActionEmitter::ByteCode(const std::vector<uint8_t>& bytes) {
  auto* a = Append<TSWFActionByteCode>();
  a->Data = bytes;
  return a;
}

TSWFActionJump* TSWFActionEmitter::Jump(TSWFOffsetMarker* target) {
  auto* a = Append<TSWFActionJump>();
  // The branch distance comes from the marker rather than a fixed offset; the marker may still be
  // null here and be attached later.
  a->StaticOffset = false;
  a->Target.Marker = target;
  return a;
}

TSWFActionIf* TSWFActionEmitter::If(TSWFOffsetMarker* target) {
  auto* a = Append<TSWFActionIf>();
  a->StaticOffset = false;
  a->Target.Marker = target;
  return a;
}

TSWFActionTry* TSWFActionEmitter::Try() { return Append<TSWFActionTry>(); }

TSWFActionWith* TSWFActionEmitter::With() { return Append<TSWFActionWith>(); }

TSWFOffsetMarker* TSWFActionEmitter::NewMarker() {
  FActions.Pending.push_back(std::make_unique<TSWFOffsetMarker>());
  return FActions.Pending.back().get();
}

TSWFOffsetMarker* TSWFActionEmitter::SetMarker(TSWFOffsetMarker* marker, bool backward) {
  std::unique_ptr<TSWFOffsetMarker> owned;
  // Without a marker a new one is created and placed at once, as the target of branches appended
  // later.
  if (!marker) {
    owned = std::make_unique<TSWFOffsetMarker>();
  } else {
    auto& pending = FActions.Pending;
    // the marker wanted is nearly always the latest one handed out
    auto it = std::find_if(pending.rbegin(), pending.rend(), [&](auto& p) { return p.get() == marker; });
    if (it == pending.rend())
      throw std::invalid_argument(marker->Placed ? "SetMarker: the marker is already placed"
                                                 : "SetMarker: the marker was not handed out for this action list");
    owned = std::move(*it);
    // std::next(it).base() is the forward iterator to the element it names. Erasing it removes the
    // moved-from slot, so a second SetMarker for the same marker throws.
    pending.erase(std::next(it).base());
  }
  owned->LabelFirst = backward;
  return static_cast<TSWFOffsetMarker*>(FActions.Add(std::move(owned)));
}

void TSWFActionEmitter::PushValue(TPushValueInfo v) {
  auto* last = FActions.Empty() ? nullptr : FActions.Items.back().get();
  auto* push = last && last->ActionCode == 0x96 ? static_cast<TSWFActionPush*>(last) : nullptr;
  // The cached byte count is used only while the ending Push is the one last filled here and still
  // has the same number of values. Otherwise, for instance after the caller changed the list, the
  // bytes are counted again.
  if (push && (push != FPush || push->Values.size() != FPushValues)) {
    FPushBytes = 0;
    for (auto& x : push->Values) FPushBytes += PushValueBytes(x);
  }
  size_t bytes = PushValueBytes(v);
  // a record holds at most 65535 bytes of data; the next one goes on where it stops
  if (!push || (FPushBytes + bytes > kMaxActionData && !push->Values.empty())) {
    push = Append<TSWFActionPush>();
    FPushBytes = 0;
  }
  push->Values.push_back(std::move(v));
  FPush = push;
  FPushValues = push->Values.size();
  FPushBytes += bytes;
}

void TSWFActionEmitter::Push(const std::vector<TValue>& values, const std::vector<uint8_t>& types) {
  if (values.size() != types.size())
    throw std::invalid_argument("Push: " + std::to_string(values.size()) + " values and " +
                                std::to_string(types.size()) + " types");
  for (size_t i = 0; i < values.size(); ++i) {
    TPushValueInfo v;
    v.Value = values[i];
    v.ValueType = types[i];
    PushValue(std::move(v));
  }
}

void TSWFActionEmitter::PushConstant(uint16_t index) {
  TPushValueInfo v;
  v.Value = int32_t(index);
  // Indexes below 256 use the one-byte form, type 8; index 300 takes type 9 and 3 bytes.
  v.ValueType = index < 256 ? 8 : 9;
  PushValue(std::move(v));
}

void TSWFActionEmitter::PushConstant(const std::vector<uint16_t>& indexes) {
  for (uint16_t i : indexes) PushConstant(i);
}

void TSWFActionEmitter::PushString(const std::string& s) { Push({s}, {0}); }

void TSWFActionEmitter::PushNumber(double v) {
  // -0 must stay a double: as an integer it would lose its sign
  if (std::trunc(v) == v && v >= INT32_MIN && v <= INT32_MAX && !(v == 0 && std::signbit(v)))
    PushInt(int32_t(v));
  else
    PushDouble(v);
}

void TSWFActionEmitter::PushInt(int32_t v) { Push({v}, {7}); }
void TSWFActionEmitter::PushDouble(double v) { Push({v}, {6}); }
void TSWFActionEmitter::PushRegister(uint8_t reg) { Push({int32_t(reg)}, {4}); }
void TSWFActionEmitter::PushBool(bool v) { Push({v}, {5}); }
void TSWFActionEmitter::PushNull() { Push({nullptr}, {2}); }
void TSWFActionEmitter::PushUndefined() { Push({std::monostate()}, {3}); }

}  // namespace quorral

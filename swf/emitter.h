// Appends AVM1 code to an action list one call at a time: the movie builder's
// action blocks and the ActionScript compiler both emit through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "swf/actions.h"

namespace quorral {

// Actions without data, by the name of their class without "TSWFAction".
#define QUORRAL_SIMPLE_ACTIONS(X)                                                                                   \
  X(Add) X(Add2) X(And) X(AsciiToChar) X(BitAnd) X(BitLShift) X(BitOr) X(BitRShift) X(BitURShift) X(BitXor) X(Call) \
  X(CallFunction) X(CallMethod) X(CastOp) X(CharToAscii) X(CloneSprite) X(Decrement) X(DefineLocal) X(DefineLocal2) \
  X(Delete) X(Delete2) X(Divide) X(EndDrag) X(Enumerate) X(Enumerate2) X(Equals) X(Equals2) X(Extends)              \
  X(FSCommand2) X(GetMember) X(GetProperty) X(GetTime) X(GetVariable) X(Greater) X(ImplementsOp) X(Increment)      \
  X(InitArray) X(InitObject) X(InstanceOf) X(Less) X(Less2) X(MBAsciiToChar) X(MBCharToAscii) X(MBStringExtract)   \
  X(MBStringLength) X(Modulo) X(Multiply) X(NewMethod) X(NewObject) X(NextFrame) X(Not) X(Or) X(Play) X(Pop)       \
  X(PreviousFrame) X(PushDuplicate) X(RandomNumber) X(RemoveSprite) X(Return) X(SetMember) X(SetProperty)          \
  X(SetTarget2) X(SetVariable) X(StackSwap) X(StartDrag) X(Stop) X(StopSounds) X(StrictEquals) X(StringAdd)        \
  X(StringEquals) X(StringExtract) X(StringGreater) X(StringLength) X(StringLess) X(Subtract) X(TargetPath)       \
  X(Throw) X(ToggleQuality) X(ToInteger) X(ToNumber) X(ToString) X(Trace) X(TypeOf)

// Does not own the list; markers it hands out before they are placed are kept
// in the list's Pending set, so they live exactly as long as the list.
class TSWFActionEmitter {
public:
  using TValue = TPushValueInfo::TValue;

  explicit TSWFActionEmitter(TSWFActionList& actions) : FActions(actions) {}

  TSWFActionList& Actions() const { return FActions; }
  size_t Count() const { return FActions.Count(); }
  TSWFAction& Action(size_t index) const;  // throws std::out_of_range
  TSWFAction* Last() const { return FActions.Empty() ? nullptr : FActions.Items.back().get(); }
  // The highest version the actions need, at least 1.
  uint8_t MinVersion() const;

#define QUORRAL_DECLARE_SIMPLE(name) void name();
  QUORRAL_SIMPLE_ACTIONS(QUORRAL_DECLARE_SIMPLE)
#undef QUORRAL_DECLARE_SIMPLE

  TSWFActionConstantPool* ConstantPool(const std::vector<std::string>& strings);
  TSWFActionDefineFunction* DefineFunction(const std::string& name, const std::vector<std::string>& params);
  // Parameters not in registers; flags are left to the caller.
  TSWFActionDefineFunction2* DefineFunction2(const std::string& name, const std::vector<std::string>& params,
                                              uint8_t registerCount);
  TSWFActionDefineFunction2* DefineFunction2(const std::string& name, const std::vector<TFunctionParam>& params,
                                              uint8_t registerCount);
  void GetUrl(const std::string& url, const std::string& target);
  void FSCommand(const std::string& command, const std::string& args);
  void GetUrl2(bool loadTarget, bool loadVariables, uint8_t sendMethod);  // method 0 none, 1 GET, 2 POST
  void GotoFrame(uint16_t frame);
  void GotoFrame2(bool play, uint16_t sceneBias);
  void WaitForFrame(uint16_t frame, uint8_t skipCount);
  void StoreRegister(uint8_t reg);
  TSWFActionByteCode* ByteCode(const std::vector<uint8_t>& bytes);

  // Branches and blocks: the caller attaches their markers (NewMarker for a
  // target still ahead, SetMarker for one here).
  TSWFActionJump* Jump(TSWFOffsetMarker* target = nullptr);
  TSWFActionIf* If(TSWFOffsetMarker* target = nullptr);
  TSWFActionTry* Try();
  TSWFActionWith* With();

  // A marker for a target further on, to be placed later by SetMarker.
  TSWFOffsetMarker* NewMarker();
  // Places `marker` (one from NewMarker) here, or a new one when null, and
  // records the direction of the branches that use it: backward when the
  // marker comes before them. Placing a marker twice, or one this list did
  // not hand out, throws std::invalid_argument.
  TSWFOffsetMarker* SetMarker(TSWFOffsetMarker* marker = nullptr, bool backward = true);

  // Pushes merge into the Push record that ends the list, if any, and go on in
  // a new one where that record would pass 65535 bytes of data.
  // `types` are the push value types, one per value (std::invalid_argument otherwise).
  void Push(const std::vector<TValue>& values, const std::vector<uint8_t>& types);
  void PushConstant(uint16_t index);
  void PushConstant(const std::vector<uint16_t>& indexes);
  void PushString(const std::string& s);
  // Whole numbers that fit as a 32-bit integer, else a double.
  void PushNumber(double v);
  void PushInt(int32_t v);
  void PushDouble(double v);
  void PushRegister(uint8_t reg);
  void PushBool(bool v);
  void PushNull();
  void PushUndefined();

private:
  TSWFActionList& FActions;
  // The Push record being merged into and the bytes of its values, so merging
  // many values does not measure the record again each time.
  TSWFActionPush* FPush = nullptr;
  size_t FPushValues = 0, FPushBytes = 0;

  template <class T>
  T* Append();
  void PushValue(TPushValueInfo v);
};

}  // namespace quorral

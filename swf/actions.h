// AVM1 code: one object per action record, action lists with offset markers
// standing for branch targets, their binary and XML forms, and the DoAction
// and DoInitAction tags that carry them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "swf/object.h"

namespace quorral {

class TSWFOffsetMarker;

// A size or offset field resolved through a marker when written.
struct TBranchRef {
  TSWFOffsetMarker* Marker = nullptr;  // owned by the list
  std::string Label;                   // read from XML, resolved by the list reader
  bool Active() const;
};

class TSWFAction {
public:
  uint8_t ActionCode = 0;
  uint16_t Length = 0;

  explicit TSWFAction(uint8_t code) : ActionCode(code) {}
  virtual ~TSWFAction() = default;
  virtual void Assign(const TSWFAction& source) { Length = source.Length; }
  virtual uint8_t MinVersion() const { return 3; }
  virtual void ReadActionData(TBitsEngine& be) { be.Skip(Length); }
  virtual void WriteActionData(TBitsEngine&) {}
  virtual void WriteToStream(TBitsEngine& be);
  // Reads the action's element, from the tree or straight from the text.
  virtual void ReadXML(const TXmlIn&) {}
  // The attributes and content of the action's element.
  virtual void WriteXML(TXmlOut&) {}
  void WriteToXML(XmlNode node) {
    TNodeOut out(node);
    WriteXML(out);
  }
  // Branch targets that this action refers to (Jump, If, functions, With, Try).
  virtual void VisitBranches(const std::function<void(TBranchRef&)>&) {}
  // Fills in size and offset fields from marker positions after the list was written.
  virtual void PatchFields(std::vector<uint8_t>&, size_t /*start*/, size_t /*end*/, uint64_t /*generation*/) {}
  // The XML forms cannot carry this action exactly (a record read from a file then stays byte code).
  virtual bool Irregular() const { return false; }
};

using TSWFActionPtr = std::unique_ptr<TSWFAction>;

// The bytes an action writes: a byte-code action its bytes, a marker none.
size_t ActionTotalSize(const TSWFAction& a);

class TSWFAction4 : public TSWFAction {
public:
  using TSWFAction::TSWFAction;
  uint8_t MinVersion() const override { return 4; }
};
class TSWFAction5 : public TSWFAction {
public:
  using TSWFAction::TSWFAction;
  uint8_t MinVersion() const override { return 5; }
};
class TSWFAction6 : public TSWFAction {
public:
  using TSWFAction::TSWFAction;
  uint8_t MinVersion() const override { return 6; }
};
class TSWFAction7 : public TSWFAction {
public:
  using TSWFAction::TSWFAction;
  uint8_t MinVersion() const override { return 7; }
};

// Actions without data: only the code byte.
template <uint8_t Code, uint8_t Version>
class TSWFSimpleAction : public TSWFAction {
public:
  TSWFSimpleAction() : TSWFAction(Code) {}
  uint8_t MinVersion() const override { return Version; }
};

using TSWFActionNextFrame = TSWFSimpleAction<0x04, 3>;
using TSWFActionPreviousFrame = TSWFSimpleAction<0x05, 3>;
using TSWFActionPlay = TSWFSimpleAction<0x06, 3>;
using TSWFActionStop = TSWFSimpleAction<0x07, 3>;
using TSWFActionToggleQuality = TSWFSimpleAction<0x08, 3>;
using TSWFActionStopSounds = TSWFSimpleAction<0x09, 3>;
using TSWFActionAdd = TSWFSimpleAction<0x0A, 4>;
using TSWFActionSubtract = TSWFSimpleAction<0x0B, 4>;
using TSWFActionMultiply = TSWFSimpleAction<0x0C, 4>;
using TSWFActionDivide = TSWFSimpleAction<0x0D, 4>;
using TSWFActionEquals = TSWFSimpleAction<0x0E, 4>;
using TSWFActionLess = TSWFSimpleAction<0x0F, 4>;
using TSWFActionAnd = TSWFSimpleAction<0x10, 4>;
using TSWFActionOr = TSWFSimpleAction<0x11, 4>;
using TSWFActionNot = TSWFSimpleAction<0x12, 4>;
using TSWFActionStringEquals = TSWFSimpleAction<0x13, 4>;
using TSWFActionStringLength = TSWFSimpleAction<0x14, 4>;
using TSWFActionStringExtract = TSWFSimpleAction<0x15, 4>;
using TSWFActionPop = TSWFSimpleAction<0x17, 4>;
using TSWFActionToInteger = TSWFSimpleAction<0x18, 4>;
using TSWFActionGetVariable = TSWFSimpleAction<0x1C, 4>;
using TSWFActionSetVariable = TSWFSimpleAction<0x1D, 4>;
using TSWFActionSetTarget2 = TSWFSimpleAction<0x20, 4>;
using TSWFActionStringAdd = TSWFSimpleAction<0x21, 4>;
using TSWFActionGetProperty = TSWFSimpleAction<0x22, 4>;
using TSWFActionSetProperty = TSWFSimpleAction<0x23, 4>;
using TSWFActionCloneSprite = TSWFSimpleAction<0x24, 4>;
using TSWFActionRemoveSprite = TSWFSimpleAction<0x25, 4>;
using TSWFActionTrace = TSWFSimpleAction<0x26, 4>;
using TSWFActionStartDrag = TSWFSimpleAction<0x27, 4>;
using TSWFActionEndDrag = TSWFSimpleAction<0x28, 4>;
using TSWFActionStringLess = TSWFSimpleAction<0x29, 4>;
using TSWFActionThrow = TSWFSimpleAction<0x2A, 7>;
using TSWFActionCastOp = TSWFSimpleAction<0x2B, 7>;
using TSWFActionImplementsOp = TSWFSimpleAction<0x2C, 7>;
using TSWFActionFSCommand2 = TSWFSimpleAction<0x2D, 4>;
using TSWFActionRandomNumber = TSWFSimpleAction<0x30, 4>;
using TSWFActionMBStringLength = TSWFSimpleAction<0x31, 4>;
using TSWFActionCharToAscii = TSWFSimpleAction<0x32, 4>;
using TSWFActionAsciiToChar = TSWFSimpleAction<0x33, 4>;
using TSWFActionGetTime = TSWFSimpleAction<0x34, 4>;
using TSWFActionMBStringExtract = TSWFSimpleAction<0x35, 4>;
using TSWFActionMBCharToAscii = TSWFSimpleAction<0x36, 4>;
using TSWFActionMBAsciiToChar = TSWFSimpleAction<0x37, 4>;
using TSWFActionDelete = TSWFSimpleAction<0x3A, 5>;
using TSWFActionDelete2 = TSWFSimpleAction<0x3B, 5>;
using TSWFActionDefineLocal = TSWFSimpleAction<0x3C, 5>;
using TSWFActionCallFunction = TSWFSimpleAction<0x3D, 5>;
using TSWFActionReturn = TSWFSimpleAction<0x3E, 5>;
using TSWFActionModulo = TSWFSimpleAction<0x3F, 5>;
using TSWFActionNewObject = TSWFSimpleAction<0x40, 5>;
using TSWFActionDefineLocal2 = TSWFSimpleAction<0x41, 5>;
using TSWFActionInitArray = TSWFSimpleAction<0x42, 5>;
using TSWFActionInitObject = TSWFSimpleAction<0x43, 5>;
using TSWFActionTypeOf = TSWFSimpleAction<0x44, 5>;
using TSWFActionTargetPath = TSWFSimpleAction<0x45, 5>;
using TSWFActionEnumerate = TSWFSimpleAction<0x46, 5>;
using TSWFActionAdd2 = TSWFSimpleAction<0x47, 5>;
using TSWFActionLess2 = TSWFSimpleAction<0x48, 5>;
using TSWFActionEquals2 = TSWFSimpleAction<0x49, 5>;
using TSWFActionToNumber = TSWFSimpleAction<0x4A, 5>;
using TSWFActionToString = TSWFSimpleAction<0x4B, 5>;
using TSWFActionPushDuplicate = TSWFSimpleAction<0x4C, 5>;
using TSWFActionStackSwap = TSWFSimpleAction<0x4D, 5>;
using TSWFActionGetMember = TSWFSimpleAction<0x4E, 5>;
using TSWFActionSetMember = TSWFSimpleAction<0x4F, 5>;
using TSWFActionIncrement = TSWFSimpleAction<0x50, 5>;
using TSWFActionDecrement = TSWFSimpleAction<0x51, 5>;
using TSWFActionCallMethod = TSWFSimpleAction<0x52, 5>;
using TSWFActionNewMethod = TSWFSimpleAction<0x53, 5>;
using TSWFActionInstanceOf = TSWFSimpleAction<0x54, 6>;
using TSWFActionEnumerate2 = TSWFSimpleAction<0x55, 6>;
using TSWFActionBitAnd = TSWFSimpleAction<0x60, 5>;
using TSWFActionBitOr = TSWFSimpleAction<0x61, 5>;
using TSWFActionBitXor = TSWFSimpleAction<0x62, 5>;
using TSWFActionBitLShift = TSWFSimpleAction<0x63, 5>;
using TSWFActionBitRShift = TSWFSimpleAction<0x64, 5>;
using TSWFActionBitURShift = TSWFSimpleAction<0x65, 5>;
using TSWFActionStrictEquals = TSWFSimpleAction<0x66, 6>;
using TSWFActionGreater = TSWFSimpleAction<0x67, 6>;
using TSWFActionStringGreater = TSWFSimpleAction<0x68, 6>;
using TSWFActionExtends = TSWFSimpleAction<0x69, 7>;

// A branch target. Placed in the list, it writes nothing; branches read from
// a file keep their offsets (the marker is not Active), branches read from
// XML take the marker's position.
class TSWFOffsetMarker : public TSWFAction {
public:
  std::string Label;
  bool Placed = false;
  bool LabelFirst = true;
  bool Active = true;
  // Set while its list is written: the write it belongs to and its position.
  uint64_t Generation = 0;
  size_t Position = 0;

  TSWFOffsetMarker() : TSWFAction(0xFF) {}
  void Assign(const TSWFAction& source) override;
  void WriteToStream(TBitsEngine&) override {}
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFTryOffsetMarker : public TSWFOffsetMarker {
public:
  TSWFOffsetMarker* PrevMarker = nullptr;
};

// Raw bytes written as they are: unknown or undecodable records, or a whole block.
class TSWFActionByteCode : public TSWFAction {
public:
  std::vector<uint8_t> Data;
  // Records checked to print as elements and read back from them (see
  // ActionsPassThrough): the document shows them decoded.
  bool Elements = false;
  uint8_t ElementsVersion = 3;  // what those records ask of the movie
  TSWFActionByteCode() : TSWFAction(0xFE) {}
  uint8_t MinVersion() const override { return Elements ? ElementsVersion : 4; }
  void Assign(const TSWFAction& source) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionGotoFrame : public TSWFAction {
public:
  uint16_t Frame = 0;
  TSWFActionGotoFrame() : TSWFAction(0x81) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionGetUrl : public TSWFAction {
public:
  std::string URL, Target;  // bytes as in the file
  TSWFActionGetUrl() : TSWFAction(0x83) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionStoreRegister : public TSWFAction5 {
public:
  uint8_t RegisterNumber = 0;
  TSWFActionStoreRegister() : TSWFAction5(0x87) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionConstantPool : public TSWFAction5 {
public:
  std::vector<std::string> ConstantPool;
  TSWFActionConstantPool() : TSWFAction5(0x88) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
  bool Irregular() const override;
};

class TSWFActionWaitForFrame : public TSWFAction {
public:
  uint16_t Frame = 0;
  uint8_t SkipCount = 0;
  TSWFActionWaitForFrame() : TSWFAction(0x8A) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionSetTarget : public TSWFAction {
public:
  std::string TargetName;
  TSWFActionSetTarget() : TSWFAction(0x8B) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionGoToLabel : public TSWFAction {
public:
  std::string Label;
  TSWFActionGoToLabel() : TSWFAction(0x8C) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

// The frame comes from the stack; the record still carries a skip count.
class TSWFActionWaitForFrame2 : public TSWFAction4 {
public:
  uint8_t SkipCount = 0;
  TSWFActionWaitForFrame2() : TSWFAction4(0x8D) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionDefineFunction : public TSWFAction5 {
public:
  std::string Name;
  std::vector<std::string> Params;
  uint16_t CodeSize = 0;
  TBranchRef End;
  TSWFActionDefineFunction() : TSWFAction5(0x9B) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
  void VisitBranches(const std::function<void(TBranchRef&)>& fn) override;
  void PatchFields(std::vector<uint8_t>& out, size_t start, size_t end, uint64_t generation) override;
};

struct TFunctionParam {
  uint8_t Register = 0;
  std::string Name;
};

class TSWFActionDefineFunction2 : public TSWFAction7 {
public:
  std::string Name;
  uint8_t RegisterCount = 0;
  uint16_t Flags = 0;  // first byte in the low 8 bits, as in the file
  std::vector<TFunctionParam> Params;
  uint16_t CodeSize = 0;
  TBranchRef End;
  TSWFActionDefineFunction2() : TSWFAction7(0x8E) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
  void VisitBranches(const std::function<void(TBranchRef&)>& fn) override;
  void PatchFields(std::vector<uint8_t>& out, size_t start, size_t end, uint64_t generation) override;
};

class TSWFActionTry : public TSWFAction7 {
public:
  uint8_t Flags = 0;  // 0x04 CatchInRegister, 0x02 HasFinally, 0x01 HasCatch
  uint16_t TrySize = 0, CatchSize = 0, FinallySize = 0;
  uint8_t CatchRegister = 0;
  std::string CatchName;
  TBranchRef TryEnd, CatchEnd, FinallyEnd;
  TSWFActionTry() : TSWFAction7(0x8F) {}
  bool HasCatch() const { return Flags & 1; }
  bool HasFinally() const { return Flags & 2; }
  bool CatchInRegister() const { return Flags & 4; }
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
  void VisitBranches(const std::function<void(TBranchRef&)>& fn) override;
  void PatchFields(std::vector<uint8_t>& out, size_t start, size_t end, uint64_t generation) override;
  bool Irregular() const override;
};

class TSWFActionWith : public TSWFAction5 {
public:
  uint16_t Size = 0;
  TBranchRef End;
  TSWFActionWith() : TSWFAction5(0x94) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
  void VisitBranches(const std::function<void(TBranchRef&)>& fn) override;
  void PatchFields(std::vector<uint8_t>& out, size_t start, size_t end, uint64_t generation) override;
};

// One pushed value. The kind of Value follows ValueType: 0 string, 1 float,
// 2 null, 3 undefined (empty), 4, 8 byte and 9 word (as int32_t), 5 bool,
// 6 double, 7 int32_t.
struct TPushValueInfo {
  using TValue = std::variant<std::monostate, std::nullptr_t, int32_t, float, double, bool, std::string>;
  TValue Value;
  uint8_t ValueType = 3;
  bool IsValid = true;
  // Types a value by its kind, as the builder and XML without a type do.
  void SetValue(TValue v);
};

class TSWFActionPush : public TSWFAction {
public:
  std::vector<TPushValueInfo> Values;
  TSWFActionPush() : TSWFAction(0x96) {}
  uint8_t MinVersion() const override;
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
  bool Irregular() const override;
};

class TSWFActionJump : public TSWFAction4 {
public:
  int16_t BranchOffset = 0;
  bool StaticOffset = true;
  TBranchRef Target;
  TSWFActionJump() : TSWFAction4(0x99) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
  void VisitBranches(const std::function<void(TBranchRef&)>& fn) override;
  void PatchFields(std::vector<uint8_t>& out, size_t start, size_t end, uint64_t generation) override;

protected:
  explicit TSWFActionJump(uint8_t code) : TSWFAction4(code) {}
};

class TSWFActionIf : public TSWFActionJump {
public:
  TSWFActionIf() : TSWFActionJump(0x9D) {}
};

class TSWFActionGetURL2 : public TSWFAction4 {
public:
  uint8_t Flags = 0;  // 0x80 LoadVariablesFlag, 0x40 LoadTargetFlag, low 2 bits SendVarsMethod
  TSWFActionGetURL2() : TSWFAction4(0x9A) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

class TSWFActionCall : public TSWFAction4 {
public:
  TSWFActionCall() : TSWFAction4(0x9E) {}
  void ReadActionData(TBitsEngine&) override {}
};

class TSWFActionGotoFrame2 : public TSWFAction4 {
public:
  uint8_t Flags = 0;  // 0x02 SceneBiasFlag, 0x01 PlayFlag
  uint16_t SceneBias = 0;
  TSWFActionGotoFrame2() : TSWFAction4(0x9F) {}
  void Assign(const TSWFAction& source) override;
  void ReadActionData(TBitsEngine& be) override;
  void WriteActionData(TBitsEngine& be) override;
  void ReadXML(const TXmlIn& node) override;
  void WriteXML(TXmlOut& out) override;
};

// An owning list of actions in execution order, markers included.
class TSWFActionList {
public:
  std::vector<TSWFActionPtr> Items;
  // Some branch or block size does not land on an action boundary inside the
  // list: the list goes to XML as byte code.
  bool Irregular = false;
  // Markers that built branches already refer to but that are not placed yet
  // (forward targets). The list owns them until they are placed, so a branch
  // never points at a freed marker; one never placed fails the write.
  std::vector<std::unique_ptr<TSWFOffsetMarker>> Pending;

  size_t Count() const { return Items.size(); }
  bool Empty() const { return Items.empty(); }
  TSWFAction& operator[](size_t i) const { return *Items[i]; }
  TSWFAction* Add(TSWFActionPtr a);
  void Clear() {
    Items.clear();
    Pending.clear();
    Irregular = false;
  }
  uint8_t MinVersion() const;
};

// Reads records until an End byte or until `length` bytes are read; places
// labels. Returns true when an End byte ended the list.
bool ReadActionList(TBitsEngine& be, TSWFActionList& list, size_t length);
// Writes every action (no End byte) and resolves the fields of active markers.
// When an action or a branch does not fit its fields, `failed` (when given)
// receives its index before the error is thrown.
void WriteActionList(TBitsEngine& be, TSWFActionList& list, size_t* failed = nullptr);
XmlNode WriteActionElement(XmlNode parent, TSWFAction& action);
void WriteActionElement(TXmlOut& out, TSWFAction& action);
void WriteActionListXML(XmlNode node, TSWFActionList& list, TXMLReadWriteSettings& settings);
void ReadActionListXML(XmlNode node, TSWFActionList& list, TXMLReadWriteSettings& settings);
// The elements of a document whose content is an action list that only
// ReadActionListXML reads: a loader may keep their content out of the tree.
const std::vector<std::string>& ActionListElements();
// Position after the last End byte of the records from the current position
// to the end of the engine's range; the position is left unchanged.
size_t FindActionListEnd(const TBitsEngine& be);
void CopyActionList(const TSWFActionList& source, TSWFActionList& target);
// Reads a block of actions that fills the rest of the engine's range: decoded
// when `parse` and the records fill the block exactly, else one byte-code
// action (also for bytes after the End byte). Returns whether the block ended
// in an End byte (not kept in the list).
bool ReadActionBlock(TBitsEngine& be, TSWFActionList& list, bool parse);
// The block as read: the actions, then the End byte when it had one.
void WriteActionBlock(TBitsEngine& be, TSWFActionList& list, bool hasEnd);

class TSWFDoAction : public TSWFObject {
public:
  using ActionsHook = std::function<void(TSWFDoAction& tag, XmlNode node, TXMLReadWriteSettings& settings)>;

  TSWFActionList Actions;
  bool ParseActions = true;
  bool HasEnd = true;  // false: the body had no End byte ("NoEnd")
  ActionsHook OnReadActions;

  TSWFDoAction() { TagID = 12; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetContext(const TTagContext& c) override { ParseActions = c.ParseActions; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

protected:
  void ReadActions(TBitsEngine& be);
  void WriteActions(TBitsEngine& be);
};

class TSWFDoInitAction : public TSWFDoAction {
public:
  uint16_t SpriteID = 0;
  TSWFDoInitAction() { TagID = 59; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 6; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(SpriteID); }
};

}  // namespace quorral

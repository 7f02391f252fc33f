/*
 * Maps numeric SWF tag and action codes to names and to new objects, and maps names back to codes.
 * TagTable and ActionTable are function-local statics built on first call. CreateTag, TagName,
 * TagCodeByName, ActionName and ActionCodeByName all read these two tables, so a row added to a
 * table reaches each of them. Name look-ups go through TNameIndex, a case-insensitive
 * open-addressing hash that is built once per table on first use. A tag code with no factory, or
 * with no row at all, becomes a raw byte-code tag that keeps its code. Fill types, filters and
 * definer codes are small fixed lists searched in order.
 */
#include "swf/registry.h"

#include <charconv>
#include <unordered_map>

#include "swf/abc.h"
#include "swf/actions.h"
#include "swf/bitmaps.h"
#include "swf/buttons.h"
#include "swf/control_tags.h"
#include "swf/display.h"
#include "swf/fonts.h"
#include "swf/morph.h"
#include "swf/shapes.h"
#include "swf/sounds.h"
#include "swf/sprites.h"
#include "swf/statictext.h"
#include "swf/text.h"
#include "swf/video.h"

namespace quorral {
namespace {

// One argument-free factory per class, so that a table row can hold a plain function pointer to
// it.
template <class T>
std::unique_ptr<TSWFObject> Make() {
  return std::make_unique<T>();
}

}  // namespace

// Rows are kept in ascending code order. Every search of the table is linear and stops at the
// first row with a matching code. A row whose ClassName and Factory are both null is named but
// decoded raw.
const std::vector<TTagTableRow>& TagTable() {
  // Built once on first call and returned by reference, so callers share one table and never copy
  // it.
  static const std::vector<TTagTableRow> table = {
      {0, "End", "TSWFEnd", &Make<TSWFEnd>},
      {1, "ShowFrame", "TSWFShowFrame", &Make<TSWFShowFrame>},
      {2, "DefineShape", "TSWFDefineShape", &Make<TSWFDefineShape>},
      {4, "PlaceObject", "TSWFPlaceObject", &Make<TSWFPlaceObject>},
      {5, "RemoveObject", "TSWFRemoveObject", &Make<TSWFRemoveObject>},
      {6, "DefineBits", "TSWFDefineBits", &Make<TSWFDefineBits>},
      {7, "DefineButton", "TSWFDefineButton", &Make<TSWFDefineButton>},
      {8, "JPEGTables", "TSWFJPEGTables", &Make<TSWFJPEGTables>},
      {9, "SetBackgroundColor", "TSWFSetBackgroundColor", &Make<TSWFSetBackgroundColor>},
      {10, "DefineFont", "TSWFDefineFont", &Make<TSWFDefineFont>},
      {11, "DefineText", "TSWFDefineText", &Make<TSWFDefineText>},
      {12, "DoAction", "TSWFDoAction", &Make<TSWFDoAction>},
      {13, "DefineFontInfo", "TSWFDefineFontInfo", &Make<TSWFDefineFontInfo>},
      {14, "DefineSound", "TSWFDefineSound", &Make<TSWFDefineSound>},
      {15, "StartSound", "TSWFStartSound", &Make<TSWFStartSound>},
      {17, "DefineButtonSound", "TSWFDefineButtonSound", &Make<TSWFDefineButtonSound>},
      {18, "SoundStreamHead", "TSWFSoundStreamHead", &Make<TSWFSoundStreamHead>},
      {19, "SoundStreamBlock", "TSWFSoundStreamBlock", &Make<TSWFSoundStreamBlock>},
      {20, "DefineBitsLossless", "TSWFDefineBitsLossless", &Make<TSWFDefineBitsLossless>},
      {21, "DefineBitsJPEG2", "TSWFDefineBitsJPEG2", &Make<TSWFDefineBitsJPEG2>},
      {22, "DefineShape2", "TSWFDefineShape2", &Make<TSWFDefineShape2>},
      {23, "DefineButtonCxform", "TSWFDefineButtonCxform", &Make<TSWFDefineButtonCxform>},
      {24, "Protect", "TSWFProtect", &Make<TSWFProtect>},
      {26, "PlaceObject2", "TSWFPlaceObject2", &Make<TSWFPlaceObject2>},
      {28, "RemoveObject2", "TSWFRemoveObject2", &Make<TSWFRemoveObject2>},
      {32, "DefineShape3", "TSWFDefineShape3", &Make<TSWFDefineShape3>},
      {33, "DefineText2", "TSWFDefineText2", &Make<TSWFDefineText2>},
      {34, "DefineButton2", "TSWFDefineButton2", &Make<TSWFDefineButton2>},
      {35, "DefineBitsJPEG3", "TSWFDefineBitsJPEG3", &Make<TSWFDefineBitsJPEG3>},
      {36, "DefineBitsLossless2", "TSWFDefineBitsLossless2", &Make<TSWFDefineBitsLossless2>},
      {37, "DefineEditText", "TSWFDefineEditText", &Make<TSWFDefineEditText>},
      {39, "DefineSprite", "TSWFDefineSprite", &Make<TSWFDefineSprite>},
      {40, "NameCharacter", nullptr, nullptr},
      {41, "ProductInfo", "TSWFProductInfo", &Make<TSWFProductInfo>},
      {43, "FrameLabel", "TSWFFrameLabel", &Make<TSWFFrameLabel>},
      {45, "SoundStreamHead2", "TSWFSoundStreamHead2", &Make<TSWFSoundStreamHead2>},
      {46, "DefineMorphShape", "TSWFDefineMorphShape", &Make<TSWFDefineMorphShape>},
      {48, "DefineFont2", "TSWFDefineFont2", &Make<TSWFDefineFont2>},
      {56, "ExportAssets", "TSWFExportAssets", &Make<TSWFExportAssets>},
      {57, "ImportAssets", "TSWFImportAssets", &Make<TSWFImportAssets>},
      {58, "EnableDebugger", "TSWFEnableDebugger", &Make<TSWFEnableDebugger>},
      {59, "DoInitAction", "TSWFDoInitAction", &Make<TSWFDoInitAction>},
      {60, "DefineVideoStream", "TSWFDefineVideoStream", &Make<TSWFDefineVideoStream>},
      {61, "VideoFrame", "TSWFVideoFrame", &Make<TSWFVideoFrame>},
      {62, "DefineFontInfo2", "TSWFDefineFontInfo2", &Make<TSWFDefineFontInfo2>},
      {64, "EnableDebugger2", "TSWFEnableDebugger2", &Make<TSWFEnableDebugger2>},
      {65, "ScriptLimits", "TSWFScriptLimits", &Make<TSWFScriptLimits>},
      {66, "SetTabIndex", "TSWFSetTabIndex", &Make<TSWFSetTabIndex>},
      {69, "FileAttributes", "TSWFFileAttributes", &Make<TSWFFileAttributes>},
      {70, "PlaceObject3", "TSWFPlaceObject3", &Make<TSWFPlaceObject3>},
      {71, "ImportAssets2", "TSWFImportAssets2", &Make<TSWFImportAssets2>},
      {73, "DefineFontAlignZones", "TSWFDefineFontAlignZones", &Make<TSWFDefineFontAlignZones>},
      {74, "CSMTextSettings", "TSWFCSMTextSettings", &Make<TSWFCSMTextSettings>},
      {75, "DefineFont3", "TSWFDefineFont3", &Make<TSWFDefineFont3>},
      {76, "SymbolClass", "TSWFSymbolClass", &Make<TSWFSymbolClass>},
      {77, "Metadata", "TSWFMetadata", &Make<TSWFMetadata>},
      {78, "DefineScalingGrid", "TSWFDefineScalingGrid", &Make<TSWFDefineScalingGrid>},
      {82, "DoABC", "TSWFDoABC", &Make<TSWFDoABC>},
      {83, "DefineShape4", "TSWFDefineShape4", &Make<TSWFDefineShape4>},
      {84, "DefineMorphShape2", "TSWFDefineMorphShape2", &Make<TSWFDefineMorphShape2>},
      {86, "DefineSceneAndFrameLabelData", "TSWFDefineSceneAndFrameLabelData", &Make<TSWFDefineSceneAndFrameLabelData>},
      {87, "DefineBinaryData", "TSWFDefineBinaryData", &Make<TSWFDefineBinaryData>},
      {88, "DefineFontName", "TSWFDefineFontName", &Make<TSWFDefineFontName>},
      {89, "StartSound2", "TSWFStartSound2", &Make<TSWFStartSound2>},
      {240, "Error Tag", nullptr, nullptr},
  };
  return table;
}

// Holds names only, with no factory. CreateAction's switch makes the objects, so a code added here
// also needs a case there.
const std::vector<TActionTableRow>& ActionTable() {
  static const std::vector<TActionTableRow> table = {
      {0x04, "NextFrame", "TSWFActionNextFrame"},
      {0x05, "PreviousFrame", "TSWFActionPreviousFrame"},
      {0x06, "Play", "TSWFActionPlay"},
      {0x07, "Stop", "TSWFActionStop"},
      {0x08, "ToggleQuality", "TSWFActionToggleQuality"},
      {0x09, "StopSounds", "TSWFActionStopSounds"},
      {0x0A, "Add", "TSWFActionAdd"},
      {0x0B, "Subtract", "TSWFActionSubtract"},
      {0x0C, "Multiply", "TSWFActionMultiply"},
      {0x0D, "Divide", "TSWFActionDivide"},
      {0x0E, "Equals", "TSWFActionEquals"},
      {0x0F, "Less", "TSWFActionLess"},
      {0x10, "And", "TSWFActionAnd"},
      {0x11, "Or", "TSWFActionOr"},
      {0x12, "Not", "TSWFActionNot"},
      {0x13, "StringEquals", "TSWFActionStringEquals"},
      {0x14, "StringLength", "TSWFActionStringLength"},
      {0x15, "StringExtract", "TSWFActionStringExtract"},
      {0x17, "Pop", "TSWFActionPop"},
      {0x18, "ToInteger", "TSWFActionToInteger"},
      {0x1C, "GetVariable", "TSWFActionGetVariable"},
      {0x1D, "SetVariable", "TSWFActionSetVariable"},
      {0x20, "SetTarget2", "TSWFActionSetTarget2"},
      {0x21, "StringAdd", "TSWFActionStringAdd"},
      {0x22, "GetProperty", "TSWFActionGetProperty"},
      {0x23, "SetProperty", "TSWFActionSetProperty"},
      {0x24, "CloneSprite", "TSWFActionCloneSprite"},
      {0x25, "RemoveSprite", "TSWFActionRemoveSprite"},
      {0x26, "Trace", "TSWFActionTrace"},
      {0x27, "StartDrag", "TSWFActionStartDrag"},
      {0x28, "EndDrag", "TSWFActionEndDrag"},
      {0x29, "StringLess", "TSWFActionStringLess"},
      {0x2A, "Throw", "TSWFActionThrow"},
      {0x2B, "CastOp", "TSWFActionCastOp"},
      {0x2C, "ImplementsOp", "TSWFActionImplementsOp"},
      {0x2D, "FSCommand2", "TSWFActionFSCommand2"},
      {0x30, "RandomNumber", "TSWFActionRandomNumber"},
      {0x31, "MBStringLength", "TSWFActionMBStringLength"},
      {0x32, "CharToAscii", "TSWFActionCharToAscii"},
      {0x33, "AsciiToChar", "TSWFActionAsciiToChar"},
      {0x34, "GetTime", "TSWFActionGetTime"},
      {0x35, "MBStringExtract", "TSWFActionMBStringExtract"},
      {0x36, "MBCharToAscii", "TSWFActionMBCharToAscii"},
      {0x37, "MBAsciiToChar", "TSWFActionMBAsciiToChar"},
      {0x3A, "Delete", "TSWFActionDelete"},
      {0x3B, "Delete2", "TSWFActionDelete2"},
      {0x3C, "DefineLocal", "TSWFActionDefineLocal"},
      {0x3D, "CallFunction", "TSWFActionCallFunction"},
      {0x3E, "Return", "TSWFActionReturn"},
      {0x3F, "Modulo", "TSWFActionModulo"},
      {0x40, "NewObject", "TSWFActionNewObject"},
      {0x41, "DefineLocal2", "TSWFActionDefineLocal2"},
      {0x42, "InitArray", "TSWFActionInitArray"},
      {0x43, "InitObject", "TSWFActionInitObject"},
      {0x44, "TypeOf", "TSWFActionTypeOf"},
      {0x45, "TargetPath", "TSWFActionTargetPath"},
      {0x46, "Enumerate", "TSWFActionEnumerate"},
      {0x47, "Add2", "TSWFActionAdd2"},
      {0x48, "Less2", "TSWFActionLess2"},
      {0x49, "Equals2", "TSWFActionEquals2"},
      {0x4A, "ToNumber", "TSWFActionToNumber"},
      {0x4B, "ToString", "TSWFActionToString"},
      {0x4C, "PushDuplicate", "TSWFActionPushDuplicate"},
      {0x4D, "StackSwap", "TSWFActionStackSwap"},
      {0x4E, "GetMember", "TSWFActionGetMember"},
      {0x4F, "SetMember", "TSWFActionSetMember"},
      {0x50, "Increment", "TSWFActionIncrement"},
      {0x51, "Decrement", "TSWFActionDecrement"},
      {0x52, "CallMethod", "TSWFActionCallMethod"},
      {0x53, "NewMethod", "TSWFActionNewMethod"},
      {0x54, "InstanceOf", "TSWFActionInstanceOf"},
      {0x55, "Enumerate2", "TSWFActionEnumerate2"},
      {0x60, "BitAnd", "TSWFActionBitAnd"},
      {0x61, "BitOr", "TSWFActionBitOr"},
      {0x62, "BitXor", "TSWFActionBitXor"},
      {0x63, "BitLShift", "TSWFActionBitLShift"},
      {0x64, "BitRShift", "TSWFActionBitRShift"},
      {0x65, "BitURShift", "TSWFActionBitURShift"},
      {0x66, "StrictEquals", "TSWFActionStrictEquals"},
      {0x67, "Greater", "TSWFActionGreater"},
      {0x68, "StringGreater", "TSWFActionStringGreater"},
      {0x69, "Extends", "TSWFActionExtends"},
      {0x81, "GotoFrame", "TSWFActionGotoFrame"},
      {0x83, "GetURL", "TSWFActionGetUrl"},
      {0x87, "StoreRegister", "TSWFActionStoreRegister"},
      {0x88, "ConstantPool", "TSWFActionConstantPool"},
      {0x8A, "WaitForFrame", "TSWFActionWaitForFrame"},
      {0x8B, "SetTarget", "TSWFActionSetTarget"},
      {0x8C, "GoToLabel", "TSWFActionGoToLabel"},
      {0x8D, "WaitForFrame2", "TSWFActionWaitForFrame2"},
      {0x8E, "DefineFunction2", "TSWFActionDefineFunction2"},
      {0x8F, "Try", "TSWFActionTry"},
      {0x94, "With", "TSWFActionWith"},
      {0x96, "Push", "TSWFActionPush"},
      {0x99, "Jump", "TSWFActionJump"},
      {0x9A, "GetURL2", "TSWFActionGetURL2"},
      {0x9B, "DefineFunction", "TSWFActionDefineFunction"},
      {0x9D, "If", "TSWFActionIf"},
      {0x9E, "Call", "TSWFActionCall"},
      {0x9F, "GotoFrame2", "TSWFActionGotoFrame2"},
      {0xFE, "ByteCode", "TSWFActionByteCode"},
      {0xFF, "Offset marker (only for work)", "TSWFOffsetMarker"},
  };
  return table;
}

// Keeps only the low 16 bits of code in KeptTagID.
std::unique_ptr<TSWFByteCodeTag> CreateRawTag(int code) {
  auto t = std::make_unique<TSWFByteCodeTag>();
  t->KeptTagID = uint16_t(code);
  return t;
}

// A code with a row and a factory gets its class. A row without a factory, such as 40
// (NameCharacter), gives a raw tag with KeptTagID 40. A code with no row, such as 16, takes the
// same raw path.
std::unique_ptr<TSWFObject> CreateTag(int code) {
  for (auto& row : TagTable()) {
    if (row.Code == code) {
      // A code equal to TSWFByteCodeTag::kErrorTagID is never built by a factory, even if its row
      // were to name one. The break ends the search at the first matching row either way.
      if (row.Factory && code != TSWFByteCodeTag::kErrorTagID) return row.Factory();
      break;
    }
  }
  return CreateRawTag(code);
}

// Example: 1 gives "ShowFrame", and 16 has no row so it gives "Unknown 16".
std::string TagName(int code) {
  for (auto& row : TagTable())
    if (row.Code == code) return row.Name;
  return "Unknown " + std::to_string(code);
}

// Codes without a row in TagTable are looked up first in kOthers, then the call falls back to
// TagName. Example: 3 gives "FreeCharacter", 2 gives "DefineShape", and 200 gives "Unknown 200".
std::string FormatTagName(int code) {
  static const struct {
    int code;
    const char* name;
  } kOthers[] = {
      {3, "FreeCharacter"},   {16, "StopSound"},        {25, "PathsArePostScript"}, {27, "SyncFrame"},
      {31, "FreeAll"},        {38, "DefineVideo"},      {42, "DefineTextFormat"},   {44, "DefineBehavior"},
      {50, "DefineCommandObject"}, {51, "CharacterSet"}, {52, "ExternalFont"},     {63, "DebugID"},
      {72, "DoABCDefine"},    {90, "DefineBitsJPEG4"},  {91, "DefineFont4"},        {93, "EnableTelemetry"},
      {94, "PlaceObject4"},   {1023, "DefineBitsPtr"},
  };
  // kOthers holds no code that TagTable also holds, so the order of the two searches decides
  // nothing.
  for (auto& o : kOthers)
    if (o.code == code) return o.name;
  return TagName(code);
}

namespace {

// A table's names found by their letters in any case, in one look-up: names
// are read once per element of a document.
class TNameIndex {
public:
  // the first value of a name counts, as a search of the table in order finds it
  void Add(std::string_view name, int value) {
    // The key is lowercased once here, and Find lowercases its argument too, so "DEFINESHAPE" and
    // "defineshape" both find 2.
    std::string key = LowerAscii(std::string(name));
    // A duplicate name is ignored, so the first value added for it wins.
    if (Find(key) >= 0) return;
    // The table grows before it passes half full, which leaves an empty slot to end every probe.
    // The first Add sees (0+1)*2 > 0 and grows an empty table to 64 slots.
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Put(std::move(key), value);
  }
  // Gives the stored value, or -1 when the name is absent, the table is empty or the name is
  // longer than 48 bytes.
  int Find(std::string_view name) const {
    char buf[48];
    // The empty check keeps the mask below from being taken on a table of size 0.
    if (name.size() > sizeof buf || slots_.empty()) return -1;  // longer than any name of the tables
    for (size_t i = 0; i < name.size(); ++i) buf[i] = LowerAscii(name[i]);
    std::string_view key(buf, name.size());
    // Linear probing with a mask needs a power-of-two size, which 64 and its doublings keep.
    for (size_t i = Hash(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      // A slot holding -1 is empty and ends the probe, so stored values must be non-negative. All
      // table codes are.
      if (s.value < 0) return -1;
      if (s.name == key) return s.value;
    }
  }

private:
  // names are looked up once per element of a big document: open addressing
  // and a hash of a few instructions a byte
  struct Slot {
    // Owns a lowercased copy of the name.
    std::string name;
    // -1 marks an empty slot, and Find and Put test for it.
    int value = -1;
  };
  // The 32-bit FNV-1a hash, one xor and one multiply per byte. Only the low bits picked by the
  // mask choose the slot.
  static size_t Hash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
  }
  // Expects the key to be absent and a free slot to exist. Add and Grow both make sure of this
  // before calling.
  void Put(std::string key, int value) {
    size_t i = Hash(key) & (slots_.size() - 1);
    while (slots_[i].value >= 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {std::move(key), value};
    ++count_;
  }
  // Moves the old slots aside and puts each live one into a table twice the size. count_ is reset
  // because Put counts each entry again.
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot());
    count_ = 0;
    for (auto& s : old)
      if (s.value >= 0) Put(std::move(s.name), s.value);
  }
  // Its size is 0 or a power of two.
  std::vector<Slot> slots_;
  // Counts the live entries and drives the half-full test in Add.
  size_t count_ = 0;
};

}  // namespace

// *numericForm is cleared first, so every return leaves it defined. Examples: "ShowFrame" gives 1
// with numericForm false, and "tag16" gives 16 with numericForm true.
int TagCodeByName(std::string_view name, bool* numericForm) {
  if (numericForm) *numericForm = false;
  // Built from TagTable on first call. The lambda runs once, under the language's rule for
  // initializing a static.
  static const TNameIndex index = [] {
    TNameIndex x;
    for (auto& row : TagTable()) x.Add(row.Name, row.Code);
    return x;
  }();
  // The row for kErrorTagID, when found by name, gives -1 just as an unknown name does.
  if (int code = index.Find(name); code >= 0) return code == TSWFByteCodeTag::kErrorTagID ? -1 : code;
  // The "tag" prefix is matched case-sensitively and needs at least one digit after it, so "Tag16"
  // and "tag" both give -1.
  if (name.size() < 4 || name.substr(0, 3) != "tag") return -1;
  std::string_view digits = name.substr(3);
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  // Four digits at most, so the value always fits an int. "tag01024" fails here, and "tag9999"
  // passes here but fails the range check below.
  if (digits.size() > 4) return -1;
  int v = 0;
  // The result of from_chars is not checked, because the digits are already known to be all
  // decimal and non-empty.
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (v > 1023 || v == TSWFByteCodeTag::kErrorTagID) return -1;  // the code field holds 10 bits
  if (numericForm) *numericForm = true;
  return v;
}

// Every one of the 256 codes has a string, so the returned reference is always valid and lasts for
// the whole program.
const std::string& ActionName(uint8_t code) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v(256);
    // Codes with no row keep this default, for example "Unknown 22" for 0x16.
    for (int c = 0; c < 256; ++c) v[size_t(c)] = "Unknown " + std::to_string(c);
    // The rows are written last to first, so if two rows shared a code the earlier row's name
    // would end up stored. This matches TNameIndex, where the first entry wins.
    for (auto it = ActionTable().rbegin(); it != ActionTable().rend(); ++it) v[it->Code] = it->Name;
    return v;
  }();
  return names[code];
}

// Case-insensitive, and -1 for an unknown name. "Offset" is added before the table rows, so it and
// the 0xFF row's longer name both give 0xFF.
int ActionCodeByName(std::string_view name) {
  static const TNameIndex index = [] {
    TNameIndex x;
    x.Add("Offset", 0xFF);
    for (auto& row : ActionTable()) x.Add(row.Name, row.Code);
    return x;
  }();
  return index.Find(name);
}

// Mirrors ActionTable code by code. Any other code, such as 0x00 or 0x16, gives nullptr, which
// callers must check for.
std::unique_ptr<TSWFAction> CreateAction(int code) {
  switch (code) {
    case 0x04: return std::make_unique<TSWFActionNextFrame>();
    case 0x05: return std::make_unique<TSWFActionPreviousFrame>();
    case 0x06: return std::make_unique<TSWFActionPlay>();
    case 0x07: return std::make_unique<TSWFActionStop>();
    case 0x08: return std::make_unique<TSWFActionToggleQuality>();
    case 0x09: return std::make_unique<TSWFActionStopSounds>();
    case 0x0A: return std::make_unique<TSWFActionAdd>();
    case 0x0B: return std::make_unique<TSWFActionSubtract>();
    case 0x0C: return std::make_unique<TSWFActionMultiply>();
    case 0x0D: return std::make_unique<TSWFActionDivide>();
    case 0x0E: return std::make_unique<TSWFActionEquals>();
    case 0x0F: return std::make_unique<TSWFActionLess>();
    case 0x10: return std::make_unique<TSWFActionAnd>();
    case 0x11: return std::make_unique<TSWFActionOr>();
    case 0x12: return std::make_unique<TSWFActionNot>();
    case 0x13: return std::make_unique<TSWFActionStringEquals>();
    case 0x14: return std::make_unique<TSWFActionStringLength>();
    case 0x15: return std::make_unique<TSWFActionStringExtract>();
    case 0x17: return std::make_unique<TSWFActionPop>();
    case 0x18: return std::make_unique<TSWFActionToInteger>();
    case 0x1C: return std::make_unique<TSWFActionGetVariable>();
    case 0x1D: return std::make_unique<TSWFActionSetVariable>();
    case 0x20: return std::make_unique<TSWFActionSetTarget2>();
    case 0x21: return std::make_unique<TSWFActionStringAdd>();
    case 0x22: return std::make_unique<TSWFActionGetProperty>();
    case 0x23: return std::make_unique<TSWFActionSetProperty>();
    case 0x24: return std::make_unique<TSWFActionCloneSprite>();
    case 0x25: return std::make_unique<TSWFActionRemoveSprite>();
    case 0x26: return std::make_unique<TSWFActionTrace>();
    case 0x27: return std::make_unique<TSWFActionStartDrag>();
    case 0x28: return std::make_unique<TSWFActionEndDrag>();
    case 0x29: return std::make_unique<TSWFActionStringLess>();
    case 0x2A: return std::make_unique<TSWFActionThrow>();
    case 0x2B: return std::make_unique<TSWFActionCastOp>();
    case 0x2C: return std::make_unique<TSWFActionImplementsOp>();
    case 0x2D: return std::make_unique<TSWFActionFSCommand2>();
    case 0x30: return std::make_unique<TSWFActionRandomNumber>();
    case 0x31: return std::make_unique<TSWFActionMBStringLength>();
    case 0x32: return std::make_unique<TSWFActionCharToAscii>();
    case 0x33: return std::make_unique<TSWFActionAsciiToChar>();
    case 0x34: return std::make_unique<TSWFActionGetTime>();
    case 0x35: return std::make_unique<TSWFActionMBStringExtract>();
    case 0x36: return std::make_unique<TSWFActionMBCharToAscii>();
    case 0x37: return std::make_unique<TSWFActionMBAsciiToChar>();
    case 0x3A: return std::make_unique<TSWFActionDelete>();
    case 0x3B: return std::make_unique<TSWFActionDelete2>();
    case 0x3C: return std::make_unique<TSWFActionDefineLocal>();
    case 0x3D: return std::make_unique<TSWFActionCallFunction>();
    case 0x3E: return std::make_unique<TSWFActionReturn>();
    case 0x3F: return std::make_unique<TSWFActionModulo>();
    case 0x40: return std::make_unique<TSWFActionNewObject>();
    case 0x41: return std::make_unique<TSWFActionDefineLocal2>();
    case 0x42: return std::make_unique<TSWFActionInitArray>();
    case 0x43: return std::make_unique<TSWFActionInitObject>();
    case 0x44: return std::make_unique<TSWFActionTypeOf>();
    case 0x45: return std::make_unique<TSWFActionTargetPath>();
    case 0x46: return std::make_unique<TSWFActionEnumerate>();
    case 0x47: return std::make_unique<TSWFActionAdd2>();
    case 0x48: return std::make_unique<TSWFActionLess2>();
    case 0x49: return std::make_unique<TSWFActionEquals2>();
    case 0x4A: return std::make_unique<TSWFActionToNumber>();
    case 0x4B: return std::make_unique<TSWFActionToString>();
    case 0x4C: return std::make_unique<TSWFActionPushDuplicate>();
    case 0x4D: return std::make_unique<TSWFActionStackSwap>();
    case 0x4E: return std::make_unique<TSWFActionGetMember>();
    case 0x4F: return std::make_unique<TSWFActionSetMember>();
    case 0x50: return std::make_unique<TSWFActionIncrement>();
    case 0x51: return std::make_unique<TSWFActionDecrement>();
    case 0x52: return std::make_unique<TSWFActionCallMethod>();
    case 0x53: return std::make_unique<TSWFActionNewMethod>();
    case 0x54: return std::make_unique<TSWFActionInstanceOf>();
    case 0x55: return std::make_unique<TSWFActionEnumerate2>();
    case 0x60: return std::make_unique<TSWFActionBitAnd>();
    case 0x61: return std::make_unique<TSWFActionBitOr>();
    case 0x62: return std::make_unique<TSWFActionBitXor>();
    case 0x63: return std::make_unique<TSWFActionBitLShift>();
    case 0x64: return std::make_unique<TSWFActionBitRShift>();
    case 0x65: return std::make_unique<TSWFActionBitURShift>();
    case 0x66: return std::make_unique<TSWFActionStrictEquals>();
    case 0x67: return std::make_unique<TSWFActionGreater>();
    case 0x68: return std::make_unique<TSWFActionStringGreater>();
    case 0x69: return std::make_unique<TSWFActionExtends>();
    case 0x81: return std::make_unique<TSWFActionGotoFrame>();
    case 0x83: return std::make_unique<TSWFActionGetUrl>();
    case 0x87: return std::make_unique<TSWFActionStoreRegister>();
    case 0x88: return std::make_unique<TSWFActionConstantPool>();
    case 0x8A: return std::make_unique<TSWFActionWaitForFrame>();
    case 0x8B: return std::make_unique<TSWFActionSetTarget>();
    case 0x8C: return std::make_unique<TSWFActionGoToLabel>();
    case 0x8D: return std::make_unique<TSWFActionWaitForFrame2>();
    case 0x8E: return std::make_unique<TSWFActionDefineFunction2>();
    case 0x8F: return std::make_unique<TSWFActionTry>();
    case 0x94: return std::make_unique<TSWFActionWith>();
    case 0x96: return std::make_unique<TSWFActionPush>();
    case 0x99: return std::make_unique<TSWFActionJump>();
    case 0x9A: return std::make_unique<TSWFActionGetURL2>();
    case 0x9B: return std::make_unique<TSWFActionDefineFunction>();
    case 0x9D: return std::make_unique<TSWFActionIf>();
    case 0x9E: return std::make_unique<TSWFActionCall>();
    case 0x9F: return std::make_unique<TSWFActionGotoFrame2>();
    case 0xFE: return std::make_unique<TSWFActionByteCode>();
    case 0xFF: return std::make_unique<TSWFOffsetMarker>();
    default: return nullptr;
  }
}

namespace {
// A numeric id paired with the name used for it in documents.
struct NamedId {
  int id;
  const char* name;
};
// These ids are the fill type bytes that CreateFillStyle accepts.
constexpr NamedId kFills[] = {{0x00, "Solid"},          {0x10, "LinearGradient"}, {0x12, "RadialGradient"},
                              {0x13, "FocalGradient"},  {0x40, "TileBitmap"},     {0x41, "ClipBitmap"},
                              {0x42, "NonSmoothTileBitmap"}, {0x43, "NonSmoothClipBitmap"}};
constexpr NamedId kFilters[] = {{0, "DropShadow"},   {1, "Blur"},        {2, "Glow"},
                                {3, "Bevel"},        {4, "GradientGlow"}, {5, "Convolution"},
                                {6, "ColorMatrix"},  {7, "GradientBevel"}};
}  // namespace

// The type is masked with 0x7F first, so 0x90 finds 0x10. With prefixed set that gives
// "SWFFillLinearGradient", otherwise "LinearGradient". Unknown types give an empty string.
std::string FillTypeName(int type, bool prefixed) {
  for (auto& f : kFills)
    if (f.id == (type & 0x7F)) return prefixed ? std::string("SWFFill") + f.name : std::string(f.name);
  return "";
}

// Case-insensitive. An unknown name gives 0, which is the id of "Solid".
int FillTypeByName(std::string_view name) {
  for (auto& f : kFills)
    if (SameText(name, f.name)) return f.id;
  return 0;
}

// An unknown id gives an empty string.
std::string FilterName(int id) {
  for (auto& f : kFilters)
    if (f.id == id) return f.name;
  return "";
}

// The loop does not stop at a match, so the last matching entry wins. The names are all distinct,
// so at most one matches. An unknown name gives 0, the id of "DropShadow".
int FilterIdByName(std::string_view name) {
  int id = 0;
  for (auto& f : kFilters)
    if (SameText(name, f.name)) id = f.id;
  return id;
}

// Case-insensitive and first match wins. Gives -1 when nothing matches or the list is empty.
int IndexOfText(std::string_view text, const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i)
    if (SameText(text, list[i])) return int(i);
  return -1;
}

// The negative test comes before the size_t cast, which would otherwise turn -1 into a huge index.
std::string ChooseString(int index, const std::vector<std::string>& list) {
  if (index < 0 || size_t(index) >= list.size()) return "";
  return list[size_t(index)];
}

// Only the codes listed here count, grouped as shapes, bitmaps, buttons, fonts, texts and other
// definitions. Tags such as DefineFontInfo (13) or DefineButtonSound (17) return false, so any new
// defining tag needs its own case.
bool IsDefinerCode(int code) {
  switch (code) {
    case 2: case 22: case 32: case 83:
    case 6: case 20: case 21: case 35: case 36:
    case 7: case 34:
    case 10: case 48: case 75:
    case 11: case 33:
    case 14: case 37: case 39: case 46: case 84: case 60: case 87:
      return true;
    default:
      return false;
  }
}

}  // namespace quorral

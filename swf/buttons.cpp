/*
 * Reads and writes the SWF button tags, converting between the binary tag body and XML. Both
 * DefineButton forms share a list of layer records that ends in a zero flags byte. DefineButton
 * adds one action list. DefineButton2 adds condition blocks: each starts with a size word, and an
 * ActionOffset word points at the first one; the writer fills both in after the fact.
 * ReservedFlags, HasEnd, LastBlockSized and ActionOffsetField keep file details that the writer
 * would otherwise replace with its own values. The Cxform and Sound tags attach a colour transform
 * (plus any trailing bytes) and up to four sound slots to a button id.
 */
#include "swf/buttons.h"

#include <algorithm>
#include <cstring>

#include "swf/display.h"
#include "swf/filters.h"
#include "swf/xml_mapping.h"

namespace quorral {

namespace {

// Index i names bit i, so the order matches kUp=1, kDown=2, kOver=4, kHitTest=8.
constexpr const char* kStateNames[4] = {"Up", "Down", "Over", "HitTest"};

// Splits "a, b ,c" into upper-case items without blanks.
std::vector<std::string> UpperItems(const std::string& text) {
  // Starts with one empty item so text before the first comma has a slot; the result is never
  // empty, and a trailing comma leaves an empty last item.
  std::vector<std::string> items(1);
  for (char ch : text) {
    if (IsXmlSpace(ch)) continue;
    if (ch == ',') items.emplace_back();
    else items.back() += char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  }
  return items;
}

// Bit i picks names[i], joined in index order; bits at or above count are ignored. For example,
// bits 5 with the state names give "Up, Over".
std::string JoinNames(uint32_t bits, const char* const* names, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    if (!(bits & (1u << i))) continue;
    if (!s.empty()) s += ", ";
    s += names[i];
  }
  return s;
}

// Every item is compared with every name. Unknown items are dropped without error and repeats set
// the same bit again, so "over ,up,Up" gives 5.
uint32_t BitsFromNames(const std::string& text, const char* const* names, size_t count) {
  uint32_t bits = 0;
  for (auto& item : UpperItems(text))
    for (size_t i = 0; i < count; ++i)
      if (SameText(item, names[i])) bits |= 1u << i;
  return bits;
}

}  // namespace

// Only the low four bits have names, so any higher bits of state are lost in the text.
std::string ButtonStateText(uint8_t state) { return JoinNames(state, kStateNames, 4); }
uint8_t ButtonStateFromText(const std::string& text) { return uint8_t(BitsFromNames(text, kStateNames, 4)); }

const char* const TSWFButtonCondAction::kEventNames[9] = {
    "IdleToOverUp",      "OverUpToIdle",      "OverUpToOverDown", "OverDownToOverUp", "OutDownToOverDown",
    "OverDownToOutDown", "OutDownToIdle",     "IdleToOverDown",   "OverDownToIdle"};

// Nine names, so bit 8 is still covered and the result of BitsFromNames fits the uint16_t cast
// below.
std::string ButtonEventText(uint16_t conditions) { return JoinNames(conditions, TSWFButtonCondAction::kEventNames, 9); }
uint16_t ButtonEventsFromText(const std::string& text) {
  return uint16_t(BitsFromNames(text, TSWFButtonCondAction::kEventNames, 9));
}

namespace {

// Where each bit of the first condition byte goes in the condition set: the
// byte swaps OutDownToOverDown and OverDownToOutDown against the names' order.
constexpr int kConditionOfBit[8] = {0, 1, 2, 3, 5, 4, 6, 7};

// Bit 0 of the second byte is condition 8 (OverDownToIdle); its upper seven bits are the key code,
// read by the caller. For example, first=0x10 maps through the table to bit 5, OverDownToOutDown.
uint16_t ConditionsFromBytes(uint8_t first, uint8_t second) {
  uint16_t c = 0;
  for (int b = 0; b < 8; ++b)
    if (first & (1 << b)) c |= uint16_t(1u << kConditionOfBit[b]);
  if (second & 1) c |= 1u << 8;
  return c;
}

// The table only swaps bits 4 and 5, so it is its own inverse. Condition 8 is not placed here;
// WriteTagBody packs it with the key code.
uint8_t FirstConditionByte(uint16_t c) {
  uint8_t first = 0;
  for (int b = 0; b < 8; ++b)
    if (c & (1u << kConditionOfBit[b])) first |= uint8_t(1 << b);
  return first;
}

// Overwrites two bytes already written at `at`, low byte first: 0x1234 puts 0x34 then 0x12. It
// needs an output buffer, which WriteTagBody checks before calling.
void PatchWord(TBitsEngine& be, size_t at, size_t value, const char* what) {
  if (value > 0xFFFF) throw EConvertError(std::string(what) + " of " + std::to_string(value) + " bytes does not fit 16 bits");
  std::vector<uint8_t>& out = *be.Output();
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}

}  // namespace

// ---------------------------------------------------------------- button records

TSWFButtonRecord::TSWFButtonRecord(uint16_t characterId) : CharacterID(characterId) {}
// Defined here rather than in the header because unique_ptr needs TSWFFilterList complete where it
// is destroyed, and the header only forward-declares it.
TSWFButtonRecord::~TSWFButtonRecord() = default;

// Members start at their defaults and are then overwritten by operator=, which also builds a
// separate filter list.
TSWFButtonRecord::TSWFButtonRecord(const TSWFButtonRecord& source) { *this = source; }

TSWFButtonRecord& TSWFButtonRecord::operator=(const TSWFButtonRecord& s) {
  if (this == &s) return *this;
  CharacterID = s.CharacterID;
  PlaceDepth = s.PlaceDepth;
  ButtonState = s.ButtonState;
  HasBlendMode = s.HasBlendMode;
  BlendMode = s.BlendMode;
  HasColorTransform = s.HasColorTransform;
  ReservedFlags = s.ReservedFlags;
  Matrix = s.Matrix;
  MatrixBits = s.MatrixBits;
  // A transform that is not flagged is reset to the default with width -1, so the copy never
  // carries unused transform data.
  ColorTransform = s.HasColorTransform ? s.ColorTransform : TSWFColorTransform{};
  ColorTransformBits = s.HasColorTransform ? s.ColorTransformBits : int8_t(-1);
  // FilterList() creates an empty list and sets the flag, so a source with an empty but present
  // list stays present in the copy.
  ClearFilterList();
  if (s.hasFilterList_) {
    FilterList();
    if (s.filters_) filters_->Assign(*s.filters_);
  }
  return *this;
}

TSWFFilterList& TSWFButtonRecord::FilterList() {
  if (!filters_) filters_ = std::make_unique<TSWFFilterList>();
  hasFilterList_ = true;
  return *filters_;
}

void TSWFButtonRecord::ClearFilterList() {
  filters_.reset();
  hasFilterList_ = false;
}

// Version 1 keeps the four high reserved bits. Version 2 keeps only bits 6-7 and puts the blend
// flag in bit 5 and the filter flag in bit 4; the state always occupies the low nibble. For
// example, version 2 with Up|Over and a blend mode gives 0x25.
uint8_t TSWFButtonRecord::Flags(int version) const {
  if (version == 1) return uint8_t((ReservedFlags & 0xF0) | (ButtonState & 0x0F));
  return uint8_t((ReservedFlags & 0xC0) | HasBlendMode << 5 | hasFilterList_ << 4 | (ButtonState & 0x0F));
}

void TSWFButtonRecord::ReadFromStream(TBitsEngine& be, uint8_t flags, int version) {
  ReservedFlags = flags & (version == 1 ? 0xF0 : 0xC0);
  ButtonState = flags & 0x0F;
  // Only the second form has a blend flag; in version 1 bit 5 is kept as a reserved bit instead.
  HasBlendMode = version == 2 && (flags & 0x20);
  ClearFilterList();
  CharacterID = be.ReadWord();
  PlaceDepth = be.ReadWord();
  ReadMatrixBits(be, Matrix, MatrixBits);
  // Every version 2 record carries a colour transform in the stream, so the flag tracks the
  // version, not the data.
  HasColorTransform = version == 2;
  ColorTransform = TSWFColorTransform{};
  ColorTransformBits = -1;
  if (version == 1) return;
  ReadColorTransformBits(be, true, ColorTransform, ColorTransformBits);
  // Filters come before the blend mode byte, and each is read only when its flag bit was set.
  if (flags & 0x10) FilterList().ReadFromStream(be);
  BlendMode = HasBlendMode ? be.ReadByte() : 0;
}

void TSWFButtonRecord::WriteToStream(TBitsEngine& be, int version) {
  uint8_t flags = Flags(version);
  // a zero flags byte is the end of the list
  if (flags == 0) throw EConvertError("a button record without a state cannot be written");
  be.WriteByte(flags);
  be.WriteWord(CharacterID);
  be.WriteWord(PlaceDepth);
  WriteMatrixBits(be, Matrix, MatrixBits);
  // the old form has no room for a colour transform, filters or a blend mode
  if (version == 1) return;
  // The slot cannot be skipped in version 2, so a record without a transform writes a default one
  // with width -1.
  if (HasColorTransform) WriteColorTransformBits(be, ColorTransform, true, ColorTransformBits);
  else WriteColorTransformBits(be, TSWFColorTransform{}, true, -1);
  if (hasFilterList_) FilterList().WriteToStream(be);
  if (HasBlendMode) be.WriteByte(BlendMode);
}

void TSWFButtonRecord::WriteToXML(XmlNode node, int version) {
  // State is always written and ReadFromXML requires it; the other attributes are omitted at their
  // defaults and read back as those defaults.
  SetAttr(node, "ID", CharacterID);
  SetAttr(node, "Depth", PlaceDepth);
  SetAttrText(node, "State", ButtonStateText(ButtonState));
  if (version == 2 && HasBlendMode) SetAttr(node, "BlendMode", BlendMode);
  if (ReservedFlags) SetAttr(node, "ReservedFlags", ReservedFlags);
  AddMatrixNodeBits(node, Matrix, MatrixBits, "Matrix");
  if (version == 1) return;
  // an identity transform is left out unless its width field must come back
  if (HasColorTransform && (ColorTransform.HasAdd || ColorTransform.HasMult || ColorTransformBits >= 0))
    AddColorTransformNodeBits(node, ColorTransform, true, ColorTransformBits);
  // an empty list is written too: the file's flag must come back
  if (hasFilterList_) FilterList().WriteToXML(node.append_child("Filters"));
}

void TSWFButtonRecord::ReadFromXML(XmlNode node, int version) {
  CharacterID = uint16_t(GetAttrInt(node, "ID", 0, 0, 0xFFFF));
  PlaceDepth = uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF));
  // A missing State would silently give state 0, so it is rejected here instead.
  if (!HasAttr(node, "State")) ThrowAttrError(node, "State", "is missing");
  ButtonState = ButtonStateFromText(GetAttrText(node, "State"));
  uint8_t mask = version == 1 ? 0xF0 : 0xC0;
  int64_t reserved = GetAttrInt(node, "ReservedFlags", 0, 0, 255);
  // Only bits inside the version's reserved mask are accepted. For example, version 2 rejects 0x20
  // because that bit is the blend flag.
  if (reserved & ~int64_t(mask)) ThrowAttrError(node, "ReservedFlags", "holds bits the record uses");
  ReservedFlags = uint8_t(reserved);
  ReadMatrixNodeBits(node, "Matrix", Matrix, MatrixBits);
  // Reset first so values from an earlier read of this object cannot survive when the XML omits
  // them.
  HasBlendMode = false;
  BlendMode = 0;
  HasColorTransform = false;
  ColorTransform = TSWFColorTransform{};
  ColorTransformBits = -1;
  ClearFilterList();
  if (version == 2) {
    HasBlendMode = HasAttr(node, "BlendMode");
    if (HasBlendMode) BlendMode = uint8_t(GetAttrInt(node, "BlendMode", 0, 255));
    if (node.child("ColorTransform")) {
      HasColorTransform = true;
      ReadColorTransformNodeBits(node, true, ColorTransform, ColorTransformBits);
    }
    if (XmlNode f = node.child("Filters")) FilterList().ReadFromXML(f);
  }
  // Applies the same check WriteToStream makes, so a record that could not be written fails when
  // it is read.
  if (Flags(version) == 0) throw EConvertError("ButtonRecord at depth " + std::to_string(PlaceDepth) + " has no state");
}

// ---------------------------------------------------------------- both button forms

void TSWFBasedButton::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFBasedButton>(source);
  ButtonId = s.ButtonId;
  // Copies each record through its copy constructor, which gives the copy its own filter list.
  Records = s.Records;
}

void TSWFBasedButton::VisitIdRefs(const IdVisitor& fn) {
  // Only the characters placed by the records are references; ButtonId is reported by
  // VisitDefinedIds as a definition.
  for (auto& r : Records) fn(r.CharacterID);
}

void TSWFBasedButton::ReadRecords(TBitsEngine& be, int version) {
  Records.clear();
  // The zero flags byte ends the list and is consumed; each nonzero byte is handed to the record,
  // which does not read it again.
  while (uint8_t flags = be.ReadByte()) {
    Records.emplace_back();
    Records.back().ReadFromStream(be, flags, version);
  }
}

void TSWFBasedButton::WriteRecords(TBitsEngine& be, int version) {
  // Each record refuses to write a zero flags byte, so the closing 0 can only mean the end of the
  // list.
  for (auto& r : Records) r.WriteToStream(be, version);
  be.WriteByte(0);
}

void TSWFBasedButton::WriteRecordsXML(XmlNode node, int version) {
  for (auto& r : Records) r.WriteToXML(node.append_child("ButtonRecord"), version);
}

// Appends, so callers clear Records before reading the children.
void TSWFBasedButton::ReadRecordXML(XmlNode node, int version) {
  TSWFButtonRecord r;
  r.ReadFromXML(node, version);
  Records.push_back(std::move(r));
}

// ---------------------------------------------------------------- DefineButton

void TSWFDefineButton::Assign(const TBasedSWFObject& source) {
  TSWFBasedButton::Assign(source);
  auto& s = AssignSource<TSWFDefineButton>(source);
  CopyActionList(s.Actions, Actions);
  HasEnd = s.HasEnd;
}

// At least 3, raised further when the actions need a later version.
uint8_t TSWFDefineButton::MinVersion() const { return std::max<uint8_t>(3, Actions.MinVersion()); }

void TSWFDefineButton::ReadFromStream(TBitsEngine& be) {
  ButtonId = be.ReadWord();
  ReadRecords(be, 1);
  // Remembers whether an End byte was present so WriteActionBlock can repeat the same choice.
  HasEnd = ReadActionBlock(be, Actions, ParseActions);
}

void TSWFDefineButton::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(ButtonId);
  WriteRecords(be, 1);
  WriteActionBlock(be, Actions, HasEnd);
}

void TSWFDefineButton::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", ButtonId);
  if (!HasEnd) SetAttrBool(node, "NoEnd", true);
  WriteRecordsXML(node, 1);
  if (!Actions.Empty()) WriteActionListXML(node.append_child("EventActions"), Actions, settings);
}

void TSWFDefineButton::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  ButtonId = uint16_t(GetAttrInt(node, "ID", 0, 0, 0xFFFF));
  HasEnd = !GetAttrBool(node, "NoEnd", false);
  Records.clear();
  Actions.Clear();
  // Children are taken in document order, so records and EventActions may be mixed; other elements
  // and non-element nodes are skipped.
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(c.name(), "ButtonRecord") == 0) {
      ReadRecordXML(c, 1);
    } else if (std::strcmp(c.name(), "EventActions") == 0) {
      if (OnReadActions) OnReadActions(*this, c, settings);
      else ReadActionListXML(c, Actions, settings);
    }
  }
}

// ---------------------------------------------------------------- DefineButton2

void TSWFDefineButton2::Assign(const TBasedSWFObject& source) {
  TSWFBasedButton::Assign(source);
  auto& s = AssignSource<TSWFDefineButton2>(source);
  TrackAsMenu = s.TrackAsMenu;
  ReservedFlags = s.ReservedFlags;
  LastBlockSized = s.LastBlockSized;
  ActionOffsetField = s.ActionOffsetField;
  CondActions.clear();
  for (auto& b : s.CondActions) {
    CondActions.emplace_back();
    auto& c = CondActions.back();
    CopyActionList(b, c);
    c.Conditions = b.Conditions;
    c.KeyCode = b.KeyCode;
    c.HasEnd = b.HasEnd;
  }
}

void TSWFDefineButton2::ReadFromStream(TBitsEngine& be) {
  ButtonId = be.ReadWord();
  uint8_t menu = be.ReadByte();
  TrackAsMenu = menu & 1;
  // Keeps bits 1-7 of the menu byte; bit 0 is TrackAsMenu.
  ReservedFlags = menu & 0xFE;
  // ActionOffset counts from the first byte of its own word, so its position is taken before
  // reading it.
  size_t offsetAt = be.Position();
  uint16_t actionOffset = be.ReadWord();
  ReadRecords(be, 2);
  CondActions.clear();
  LastBlockSized = false;
  ActionOffsetField = -1;
  // With no blocks the writer would leave the field 0, so a nonzero value from the file is kept.
  if (be.AtEnd()) {
    if (actionOffset != 0) ActionOffsetField = actionOffset;
    return;
  }
  // A 0 offset with blocks after it is kept, because the writer would otherwise compute the real
  // distance.
  if (actionOffset == 0) ActionOffsetField = 0;  // blocks all the same
  else if (offsetAt + actionOffset != be.Position())
    throw EDecodeError("ActionOffset does not point right after the records");
  while (!be.AtEnd()) {
    // The size counts the size word and both condition bytes, which is why 4 is the least value
    // and size - 4 bytes remain for actions.
    uint16_t size = be.ReadWord();
    CondActions.emplace_back();
    auto& block = CondActions.back();
    uint8_t first = be.ReadByte();
    uint8_t second = be.ReadByte();
    block.Conditions = ConditionsFromBytes(first, second);
    block.KeyCode = second >> 1;
    // A size of 0 marks the last block, whose actions run to the end of the tag.
    if (size == 0) {
      block.HasEnd = ReadActionBlock(be, block, ParseActions);
      break;
    }
    if (size < 4) throw EDecodeError("CondActionSize " + std::to_string(size) + " is shorter than its own fields");
    // each block reads inside its own size
    TBitsEngine body = be.SubReader(size - 4);
    block.HasEnd = ReadActionBlock(body, block, ParseActions);
    // Overwritten for every sized block, so it ends up true only when a sized block was the last
    // in the tag.
    LastBlockSized = be.AtEnd();
  }
}

void TSWFDefineButton2::WriteTagBody(TBitsEngine& be) {
  if (!be.Output()) throw EConvertError("button written to a reader");
  be.WriteWord(ButtonId);
  be.WriteByte(uint8_t((ReservedFlags & 0xFE) | TrackAsMenu));
  size_t offsetAt = be.Position();
  // Placeholder, patched once the records' length is known.
  be.WriteWord(0);
  WriteRecords(be, 2);
  // A kept field wins. Otherwise the offset is patched only when blocks follow and stays 0 when
  // there are none; for example, offset word at 3 and records ending at 20 give 17.
  if (ActionOffsetField >= 0) PatchWord(be, offsetAt, size_t(ActionOffsetField), "ActionOffset");
  else if (!CondActions.empty()) PatchWord(be, offsetAt, be.Position() - offsetAt, "ActionOffset");
  for (size_t i = 0; i < CondActions.size(); ++i) {
    auto& block = CondActions[i];
    size_t start = be.Position();
    // Placeholder for the block size, which counts from this word to the end of the block's
    // actions.
    be.WriteWord(0);
    be.WriteByte(FirstConditionByte(block.Conditions));
    // The key code occupies bits 1-7 and condition 8 bit 0. For example, key 13 with
    // OverDownToIdle gives 27.
    be.WriteByte(uint8_t((block.KeyCode & 0x7F) << 1 | ((block.Conditions >> 8) & 1)));
    WriteActionBlock(be, block, block.HasEnd);
    // The last block keeps size 0 unless the file gave it a length.
    if (i + 1 < CondActions.size() || LastBlockSized) PatchWord(be, start, be.Position() - start, "CondActionSize");
  }
}

void TSWFDefineButton2::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", ButtonId);
  SetAttrBool(node, "TrackAsMenu", TrackAsMenu);
  if (ReservedFlags) SetAttr(node, "ReservedFlags", ReservedFlags);
  // Written only with blocks, since without them the flag has no effect on the bytes.
  if (LastBlockSized && !CondActions.empty()) SetAttrBool(node, "LastBlockSized", true);
  if (ActionOffsetField >= 0) SetAttr(node, "ActionOffset", ActionOffsetField);
  WriteRecordsXML(node, 2);
  if (CondActions.empty()) return;
  XmlNode events = node.append_child("EventActions");
  for (auto& block : CondActions) {
    XmlNode a = events.append_child("Actions");
    SetAttrText(a, "Event", ButtonEventText(block.Conditions));
    if (block.KeyCode) SetAttr(a, "KeyCode", block.KeyCode);
    if (!block.HasEnd) SetAttrBool(a, "NoEnd", true);
    if (!block.Empty()) WriteActionListXML(a, block, settings);
  }
}

void TSWFDefineButton2::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  ButtonId = uint16_t(GetAttrInt(node, "ID", 0, 0, 0xFFFF));
  TrackAsMenu = GetAttrBool(node, "TrackAsMenu", false);
  int64_t reserved = GetAttrInt(node, "ReservedFlags", 0, 0, 255);
  // Bit 0 is written from TrackAsMenu and would be overwritten, so a value holding it is rejected.
  if (reserved & 1) ThrowAttrError(node, "ReservedFlags", "holds the TrackAsMenu bit");
  ReservedFlags = uint8_t(reserved);
  LastBlockSized = GetAttrBool(node, "LastBlockSized", false);
  // -1 when absent, which lets the writer compute the offset itself.
  ActionOffsetField = int32_t(GetAttrInt(node, "ActionOffset", -1, 0, 0xFFFF));
  Records.clear();
  CondActions.clear();
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(c.name(), "ButtonRecord") == 0) {
      ReadRecordXML(c, 2);
      continue;
    }
    if (std::strcmp(c.name(), "EventActions") != 0) continue;
    // The hook handles only EventActions elements that name a CodeType or File; all other
    // EventActions are read inline.
    if ((HasAttr(c, "CodeType") || HasAttr(c, "File")) && OnReadActions) {
      OnReadActions(*this, c, settings);
      continue;
    }
    ReadEventActionsXML(c, settings);
  }
}

void TSWFDefineButton2::ReadEventActionsXML(XmlNode eventActions, TXMLReadWriteSettings& settings) {
  for (XmlNode a : eventActions.children()) {
    if (a.type() != pugi::node_element || std::strcmp(a.name(), "Actions") != 0) continue;
    CondActions.emplace_back();
    auto& block = CondActions.back();
    // Unknown event names are dropped, so a misspelt name yields an empty condition set without
    // error.
    block.Conditions = ButtonEventsFromText(GetAttrText(a, "Event"));
    // The range 0-127 matches the 7-bit field it is packed into.
    block.KeyCode = uint8_t(GetAttrInt(a, "KeyCode", 0, 0, 127));
    block.HasEnd = !GetAttrBool(a, "NoEnd", false);
    // The block is already appended, so the hook can reach it as CondActions.back().
    if (OnReadActions) OnReadActions(*this, a, settings);
    else ReadActionListXML(a, block, settings);
  }
}

// ---------------------------------------------------------------- DefineButtonCxform

void TSWFDefineButtonCxform::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineButtonCxform>(source);
  ButtonId = s.ButtonId;
  ColorTransform = s.ColorTransform;
  ColorTransformBits = s.ColorTransformBits;
  Trailing = s.Trailing;
}

void TSWFDefineButtonCxform::ReadFromStream(TBitsEngine& be) {
  ButtonId = be.ReadWord();
  ReadColorTransformBits(be, false, ColorTransform, ColorTransformBits);
  // Bytes left after the transform are kept and written back unchanged.
  ReadTrailing(be, Trailing);
}

void TSWFDefineButtonCxform::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(ButtonId);
  WriteColorTransformBits(be, ColorTransform, false, ColorTransformBits);
  be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFDefineButtonCxform::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", ButtonId);
  AddColorTransformNodeBits(node, ColorTransform, false, ColorTransformBits);
  WriteTrailingXML(node, Trailing);
}

void TSWFDefineButtonCxform::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  ButtonId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  ReadColorTransformNodeBits(node, false, ColorTransform, ColorTransformBits);
  ReadTrailingXML(node, Trailing);
}

// ---------------------------------------------------------------- DefineButtonSound

const char* const TSWFDefineButtonSound::kSlotNames[4] = {"OverUpToIdle", "IdleToOverUp", "OverUpToOverDown",
                                                          "OverDownToOverUp"};

// The index is not checked and must be 0-3.
TSWFStartSound& TSWFDefineButtonSound::Slot(int index) {
  auto& s = slots_[index];
  if (!s) s = std::make_unique<TSWFStartSound>();
  return *s;
}

void TSWFDefineButtonSound::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineButtonSound>(source);
  ButtonId = s.ButtonId;
  // Only used slots are copied, so a slot that was made but has ID 0 becomes unmade in the copy.
  for (int i = 0; i < 4; ++i) {
    slots_[i].reset();
    if (s.SlotUsed(i)) Slot(i).Assign(*s.slots_[i]);
  }
}

void TSWFDefineButtonSound::ReadFromStream(TBitsEngine& be) {
  ButtonId = be.ReadWord();
  for (int i = 0; i < 4; ++i) {
    slots_[i].reset();
    uint16_t id = be.ReadWord();
    // An ID of 0 means the slot is empty, and no sound info follows it in the body.
    if (id == 0) continue;
    Slot(i).ID = id;
    slots_[i]->ReadSoundInfo(be);
  }
}

void TSWFDefineButtonSound::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(ButtonId);
  for (int i = 0; i < 4; ++i) {
    // An unused slot is written as a single zero ID word, matching what ReadFromStream expects.
    if (SlotUsed(i)) slots_[i]->WriteTagBody(be);
    else be.WriteWord(0);
  }
}

void TSWFDefineButtonSound::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", ButtonId);
  for (int i = 0; i < 4; ++i)
    if (SlotUsed(i)) slots_[i]->WriteToXML(node.append_child(kSlotNames[i]), settings);
}

void TSWFDefineButtonSound::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  ButtonId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  for (int i = 0; i < 4; ++i) {
    slots_[i].reset();
    // A missing element leaves the slot unmade.
    if (XmlNode c = node.child(kSlotNames[i])) Slot(i).ReadFromXML(c, settings);
  }
}

void TSWFDefineButtonSound::VisitIdRefs(const IdVisitor& fn) {
  // ButtonId here refers to a button defined by another tag, so it is visited as a reference,
  // along with each used sound ID.
  fn(ButtonId);
  for (int i = 0; i < 4; ++i)
    if (SlotUsed(i)) fn(slots_[i]->ID);
}

}  // namespace quorral

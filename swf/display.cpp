/*
 * Converts the placement tags, their colour transforms and their clip-event sets between the SWF
 * byte stream and XML elements. Each tag class reads its body from a TBitsEngine, writes it back,
 * and maps it to and from XML attributes and child elements. Bytes the parser does not consume are
 * kept in Trailing and written back unchanged. Widths the file used are kept as hints (-1 for
 * none) so that a round trip can reproduce them. TSWFPlaceObject3 fills the ReadExtra/WriteExtra
 * hooks, which TSWFPlaceObject2 calls at fixed points in its field order.
 */
#include "swf/display.h"

#include <algorithm>
#include <string_view>

#include "swf/xml_mapping.h"

namespace quorral {

// ---------------------------------------------------------------- colour transform widths

namespace {

// Zeroes every term whose flag is clear, so values left over from an earlier record neither widen
// the computed bit width nor get written. Alpha terms go as well when the record has no alpha.
TCXFormRec PresentTerms(TCXFormRec r) {
  if (!r.HasAdd) r.AddR = r.AddG = r.AddB = r.AddA = 0;
  if (!r.HasMult) r.MultR = r.MultG = r.MultB = r.MultA = 0;
  if (!r.HasAlpha) r.AddA = r.MultA = 0;
  return r;
}

// A string field ends at its first zero byte, so it cannot hold one.
void WriteZString(TBitsEngine& be, const std::string& s, const char* what) {
  // The check runs before writing because a string with an embedded zero would be cut short when
  // read back.
  if (s.find('\0') != std::string::npos) throw EConvertError(std::string(what) + " holds a zero byte");
  be.WriteString(s);
}

}  // namespace

// Reads the two presence bits and a 4-bit width n, then the multiply terms before the add terms.
// The alpha terms are read only when withAlpha is set. `bits` receives a width hint from
// WidthHint, based on n and the present terms, so the writer can reuse the file's width. It is -1
// when nothing needs recording.
void ReadColorTransformBits(TBitsEngine& be, bool withAlpha, TSWFColorTransform& cx, int8_t& bits) {
  TCXFormRec r;
  r.HasAlpha = withAlpha;
  r.HasAdd = be.ReadBits(1);
  r.HasMult = be.ReadBits(1);
  int n = int(be.ReadBits(4));
  bits = -1;
  if (r.HasAdd || r.HasMult) {
    if (r.HasMult) {
      r.MultR = be.ReadSignedBits(n);
      r.MultG = be.ReadSignedBits(n);
      r.MultB = be.ReadSignedBits(n);
      if (withAlpha) r.MultA = be.ReadSignedBits(n);
    }
    if (r.HasAdd) {
      r.AddR = be.ReadSignedBits(n);
      r.AddG = be.ReadSignedBits(n);
      r.AddB = be.ReadSignedBits(n);
      if (withAlpha) r.AddA = be.ReadSignedBits(n);
    }
    TCXFormRec p = PresentTerms(r);
    bits = WidthHint(n, {p.MultR, p.MultG, p.MultB, p.MultA, p.AddR, p.AddG, p.AddB, p.AddA});
  } else if (n) {
    bits = int8_t(n);  // Flash writes a width even when no terms follow
  }
  be.FlushBits(false);
  cx.SetRecord(r);
}

// The width comes from EdgeBits over the present terms, with the stored hint and a cap of 15, the
// largest value the 4-bit field holds. The terms are then written in the same order the reader
// expects.
void WriteColorTransformBits(TBitsEngine& be, const TSWFColorTransform& cx, bool withAlpha, int8_t bits) {
  TCXFormRec in = cx.Record();
  in.HasAlpha = withAlpha;
  TCXFormRec r = PresentTerms(in);
  be.WriteBit(r.HasAdd);
  be.WriteBit(r.HasMult);
  if (r.HasAdd || r.HasMult) {
    int n = EdgeBits({r.MultR, r.MultG, r.MultB, r.MultA, r.AddR, r.AddG, r.AddB, r.AddA}, bits, 15);
    be.WriteBits(uint32_t(n), 4);
    if (r.HasMult) {
      be.WriteBits(uint32_t(r.MultR), n);
      be.WriteBits(uint32_t(r.MultG), n);
      be.WriteBits(uint32_t(r.MultB), n);
      if (r.HasAlpha) be.WriteBits(uint32_t(r.MultA), n);
    }
    if (r.HasAdd) {
      be.WriteBits(uint32_t(r.AddR), n);
      be.WriteBits(uint32_t(r.AddG), n);
      be.WriteBits(uint32_t(r.AddB), n);
      if (r.HasAlpha) be.WriteBits(uint32_t(r.AddA), n);
    }
  } else {
    be.WriteBits(uint32_t(bits > 0 ? bits : 0), 4);
  }
  be.FlushBits(true);
}

// Any Bits attribute goes on the ColorTransform element that AddColorTransformNode has just
// appended, as its last child. It is written only for a hint of zero or more.
void AddColorTransformNodeBits(XmlNode parent, const TSWFColorTransform& cx, bool withAlpha, int8_t bits) {
  TCXFormRec r = cx.Record();
  r.HasAlpha = withAlpha;
  AddColorTransformNode(parent, r);
  if (bits >= 0) SetAttr(parent.last_child(), "Bits", bits);
}

// The Bits hint is read from the ColorTransform child, defaults to -1 and is limited to 0..15.
// HasAlpha is then forced to the tag's form, so an element without alpha still fills a record that
// carries alpha.
void ReadColorTransformNodeBits(XmlNode parent, bool withAlpha, TSWFColorTransform& cx, int8_t& bits) {
  TCXFormRec r = ReadColorTransformNode(parent);
  if (withAlpha && !r.HasAlpha) {
    // the record has alpha terms whatever the element says: leave alpha as it is
    r.MultA = 256;
    r.AddA = 0;
  }
  r.HasAlpha = withAlpha;
  cx.SetRecord(r);
  bits = int8_t(GetAttrInt(parent.child("ColorTransform"), "Bits", -1, 0, 15));
}

// ---------------------------------------------------------------- clip events

namespace {
// The names are indexed by internal event bit. EventNames and ParseEventNames both use index i for
// bit i, so the order of the 19 names fixes the bit numbering.
const char* const kEventNames[19] = {"KeyUp",    "KeyDown",  "MouseUp",        "MouseDown", "MouseMove",
                                     "Unload",   "EnterFrame", "Load",         "DragOver",  "RollOut",
                                     "RollOver", "ReleaseOutside", "Release",  "Press",     "Initialize",
                                     "Data",     "Construct", "KeyPress",      "DragOut"};
constexpr uint32_t kKeyPressBit = 1u << ceKeyPress;
}  // namespace

// The file's first byte holds events 0..7 from its high bit down, the second
// events 8..15; the third (32-bit form only) five reserved bits, then
// Construct, KeyPress and DragOut; the fourth is reserved.
uint32_t EventsFromFile(uint32_t flags, bool wide) {
  // File bit (i/8)*8 + 7 - i%8 becomes internal bit i. For example, KeyUp (i=0) comes from file
  // bit 7, and i=9 from file bit 8+7-1=14.
  uint32_t e = 0;
  for (int i = 0; i < 16; ++i)
    if (flags >> ((i / 8) * 8 + 7 - i % 8) & 1) e |= 1u << i;
  // In the 32-bit form, the low three bits of the third byte map to ceConstruct..ceConstruct+2, in
  // reverse order. Its five reserved bits move to internal bits 19..23 and the fourth byte to bits
  // 24..31, so those bits survive a round trip.
  if (wide) {
    uint32_t b2 = (flags >> 16) & 0xFF;
    for (int i = 0; i < 3; ++i)
      if (b2 >> (2 - i) & 1) e |= 1u << (ceConstruct + i);
    e |= (b2 >> 3) << 19 | (flags >> 24) << 24;
  }
  return e;
}

// This is the exact inverse of EventsFromFile. In the 16-bit form, internal bits 16 and above are
// dropped, which is why WriteClipActions can see an empty result.
uint32_t EventsToFile(uint32_t events, bool wide) {
  uint32_t f = 0;
  for (int i = 0; i < 16; ++i)
    if (events >> i & 1) f |= 1u << ((i / 8) * 8 + 7 - i % 8);
  if (wide) {
    uint32_t b2 = ((events >> 19) & 31) << 3;
    for (int i = 0; i < 3; ++i)
      if (events >> (ceConstruct + i) & 1) b2 |= 1u << (2 - i);
    f |= b2 << 16 | (events >> 24) << 24;
  }
  return f;
}

std::string EventNames(uint32_t events, bool wide) {
  std::string s;
  // Only the first 16 names are listed in the narrow form. Bits 19 and up never get a name and
  // reach XML through OtherEvents.
  for (int i = 0; i < (wide ? 19 : 16); ++i)
    if (events >> i & 1) s += (s.empty() ? "" : ", ") + std::string(kEventNames[i]);
  return s;
}

// All whitespace is stripped and the rest is split on commas. Each part is compared with every
// name through SameText, and parts that match no name add nothing. For example, "Load, Press"
// becomes "Load,Press", which sets bits 7 and 13. Empty text yields a single empty part and the
// result 0.
uint32_t ParseEventNames(std::string_view text) {
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') t += c;
  uint32_t e = 0;
  size_t start = 0;
  // The bound is <= rather than <, so the part after the last comma is still examined.
  while (start <= t.size()) {
    size_t end = std::min(t.find(',', start), t.size());
    std::string_view part = std::string_view(t).substr(start, end - start);
    for (int i = 0; i < 19; ++i)
      if (SameText(part, kEventNames[i])) e |= 1u << i;
    start = end + 1;
  }
  return e;
}

// A nonzero code sets the KeyPress event and a zero code clears it. Callers that must keep the
// event with a zero code set the bit again afterwards.
void TSWFClipActionRecord::SetKeyCode(uint8_t code) {
  keyCode_ = code;
  if (code) EventFlags |= kKeyPressBit;
  else EventFlags &= ~kKeyPressBit;
}

void TSWFClipActionRecord::AssignRecord(const TSWFClipActionRecord& s) {
  CopyActionList(s, *this);
  EventFlags = s.EventFlags;
  keyCode_ = s.keyCode_;
  HasEnd = s.HasEnd;
  HasKeyCode = s.HasKeyCode;
}

TSWFClipActionRecord* TSWFClipActions::AddRecord() {
  Records.push_back(std::make_unique<TSWFClipActionRecord>());
  return Records.back().get();
}

// The self-check matters because Records.clear() would otherwise destroy the source's records
// before they are copied.
void TSWFClipActions::Assign(const TSWFClipActions& s) {
  if (&s == this) return;
  Records.clear();
  for (auto& r : s.Records) AddRecord()->AssignRecord(*r);
  AllEventFlags = s.AllEventFlags;
  Reserved = s.Reserved;
  EndSize = s.EndSize;
  KeepEmpty = s.KeepEmpty;
}

// This is the union of the records' events. WriteClipActionsXML compares it with AllEventFlags to
// decide whether AllEvents is needed.
uint32_t TSWFClipActions::RecordEvents() const {
  uint32_t e = 0;
  for (auto& r : Records) e |= r->EventFlags;
  return e;
}

// ---------------------------------------------------------------- placements

void TSWFBasedPlaceObject::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFBasedPlaceObject>(source);
  CharacterId = s.CharacterId;
  Depth = s.Depth;
}

void TSWFPlaceObject::Assign(const TBasedSWFObject& source) {
  TSWFBasedPlaceObject::Assign(source);
  auto& s = AssignSource<TSWFPlaceObject>(source);
  Matrix = s.Matrix;
  ColorTransform = s.ColorTransform;
  HasColorTransform = s.HasColorTransform;
  MatrixBits = s.MatrixBits;
  ColorTransformBits = s.ColorTransformBits;
  Trailing = s.Trailing;
}

// The transform is reset before the optional read so that a reused object does not keep an earlier
// tag's transform. Whatever follows stays in Trailing.
void TSWFPlaceObject::ReadFromStream(TBitsEngine& be) {
  CharacterId = be.ReadWord();
  Depth = be.ReadWord();
  ReadMatrixBits(be, Matrix, MatrixBits);
  // the colour transform is there when the body goes on
  HasColorTransform = !be.AtEnd();
  ColorTransform = TSWFColorTransform();
  ColorTransformBits = -1;
  if (HasColorTransform) ReadColorTransformBits(be, false, ColorTransform, ColorTransformBits);
  ReadTrailing(be, Trailing);
}

void TSWFPlaceObject::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(CharacterId);
  be.WriteWord(Depth);
  WriteMatrixBits(be, Matrix, MatrixBits);
  if (ColorTransformPresent()) {
    WriteColorTransformBits(be, ColorTransform, false, ColorTransformBits);
  }
  be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFPlaceObject::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", CharacterId);
  SetAttr(node, "Depth", Depth);
  AddMatrixNodeBits(node, Matrix, MatrixBits, "Matrix");
  if (ColorTransformPresent()) {
    AddColorTransformNodeBits(node, ColorTransform, false, ColorTransformBits);
  }
  WriteTrailingXML(node, Trailing);
}

void TSWFPlaceObject::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  CharacterId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  Depth = uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF));
  ReadMatrixNodeBits(node, "Matrix", Matrix, MatrixBits);
  // ReadColorTransformNodeBits runs even without the element, which still resets the record and
  // the hint.
  HasColorTransform = bool(node.child("ColorTransform"));
  ReadColorTransformNodeBits(node, false, ColorTransform, ColorTransformBits);
  ReadTrailingXML(node, Trailing);
}

// ---------------------------------------------------------------- PlaceObject2

void TSWFPlaceObject2::Assign(const TBasedSWFObject& source) {
  TSWFBasedPlaceObject::Assign(source);
  auto& s = AssignSource<TSWFPlaceObject2>(source);
  Move = s.Move;
  HasCharacter = s.HasCharacter;
  HasMatrix = s.HasMatrix;
  HasColorTransform = s.HasColorTransform;
  HasRatio = s.HasRatio;
  HasName = s.HasName;
  HasClipDepth = s.HasClipDepth;
  HasClipActions = s.HasClipActions;
  SWFVersion = s.SWFVersion;
  ParseActions = s.ParseActions;
  OnReadClipActionsXML = s.OnReadClipActionsXML;
  MatrixBits = s.MatrixBits;
  ColorTransformBits = s.ColorTransformBits;
  Trailing = s.Trailing;
  matrix_ = s.matrix_;
  colorTransform_ = s.colorTransform_;
  // The records are owned through unique_ptr, so the clip actions are copied record by record
  // through Assign.
  clipActions_.Assign(s.clipActions_);
  ratio_ = s.ratio_;
  clipDepth_ = s.clipDepth_;
  name_ = s.name_;
}

// A block is written only when it has records or KeepEmpty is set. Reading from a file or an
// AllEvents attribute sets KeepEmpty, which keeps empty blocks.
bool TSWFPlaceObject2::WritesClipActions() const {
  return HasClipActions && (!clipActions_.Records.empty() || clipActions_.KeepEmpty);
}

// Without a clip-action block, version 3 is enough. With one, the minimum is at least 5, or
// SWFVersion itself from 6 on, because the event sets are wider there.
uint8_t TSWFPlaceObject2::MinVersion() const {
  if (!WritesClipActions()) return 3;
  return SWFVersion < 6 ? 5 : SWFVersion;
}

void TSWFPlaceObject2::ReadFromStream(TBitsEngine& be) {
  // The flag byte is split from its high bit down: clip actions, clip depth, name, ratio, colour
  // transform, matrix, character, move.
  uint8_t f = be.ReadByte();
  HasClipActions = f & 0x80;
  HasClipDepth = f & 0x40;
  HasName = f & 0x20;
  HasRatio = f & 0x10;
  HasColorTransform = f & 0x08;
  HasMatrix = f & 0x04;
  HasCharacter = f & 0x02;
  Move = f & 0x01;
  // The hooks run at their fixed positions: extra flags after the flag byte, extra head after the
  // depth, and extra body after the clip depth. TSWFPlaceObject3 uses them for its own fields.
  ReadExtraFlags(be);
  Depth = be.ReadWord();
  ReadExtraHead(be);
  CharacterId = HasCharacter ? be.ReadWord() : 0;
  // Every optional field is reset when absent, so a reused object carries nothing over from an
  // earlier tag.
  matrix_ = TSWFMatrix();
  MatrixBits = TMatrixBits();
  if (HasMatrix) ReadMatrixBits(be, matrix_, MatrixBits);
  colorTransform_ = TSWFColorTransform();
  ColorTransformBits = -1;
  if (HasColorTransform) ReadColorTransformBits(be, true, colorTransform_, ColorTransformBits);
  ratio_ = HasRatio ? be.ReadWord() : 0;
  // the flag stays as the file has it, also over an empty name
  name_ = HasName ? be.ReadString() : std::string();
  clipDepth_ = HasClipDepth ? be.ReadWord() : 0;
  ReadExtraBody(be);
  clipActions_ = TSWFClipActions();
  if (HasClipActions) ReadClipActions(be);
  ReadTrailing(be, Trailing);
}

void TSWFPlaceObject2::ReadClipActions(TBitsEngine& be) {
  // The event sets are 4 bytes from version 6 on and 2 bytes before that, both the block's overall
  // set and each record's set.
  bool wide = SWFVersion >= 6;
  size_t width = wide ? 4 : 2;
  auto& ca = clipActions_;
  ca.Reserved = be.ReadWord();
  ca.AllEventFlags = EventsFromFile(wide ? be.ReadDWord() : be.ReadWord(), wide);
  // an empty block is written back as it was
  ca.KeepEmpty = true;
  for (;;) {
    size_t left = be.Remaining();
    if (left < width) {
      // the body ends before a whole end marker: keep the zero bytes there are
      const uint8_t* p = be.ReadBytes(left);
      if (std::any_of(p, p + left, [](uint8_t b) { return b != 0; }))
        throw EDecodeError("clip actions end inside an event set");
      ca.EndSize = int8_t(left);
      break;
    }
    uint32_t flags = wide ? be.ReadDWord() : be.ReadWord();
    // A zero event set is the end marker.
    if (flags == 0) break;
    TSWFClipActionRecord* rec = ca.AddRecord();
    rec->EventFlags = EventsFromFile(flags, wide);
    uint32_t size = be.ReadDWord();
    if (size > be.Remaining())
      throw EDecodeError("clip action record of " + std::to_string(size) + " bytes runs past the body");
    // Parsing the record happens inside a sub-reader of `size` bytes, so the actions cannot read
    // past the record.
    TBitsEngine sub = be.SubReader(size);
    // the key code counts in the record's size; a record of no bytes has none
    if (rec->EventFlags & kKeyPressBit) {
      rec->HasKeyCode = size > 0;
      rec->SetKeyCode(rec->HasKeyCode ? sub.ReadByte() : 0);
      // SetKeyCode(0) clears the KeyPress bit, so it is set again here to keep the event the file
      // declared.
      rec->EventFlags |= kKeyPressBit;  // also over a zero code
    }
    rec->HasEnd = ReadActionBlock(sub, *rec, ParseActions);
  }
}

void TSWFPlaceObject2::WriteTagBody(TBitsEngine& be) {
  bool w = WritesClipActions();
  // The top bit comes from WritesClipActions rather than HasClipActions, so the flag always
  // matches whether a block follows.
  be.WriteByte(uint8_t(w << 7 | HasClipDepth << 6 | HasName << 5 | HasRatio << 4 | HasColorTransform << 3 |
                       HasMatrix << 2 | HasCharacter << 1 | Move));
  WriteExtraFlags(be);
  be.WriteWord(Depth);
  WriteExtraHead(be);
  if (HasCharacter) be.WriteWord(CharacterId);
  if (HasMatrix) WriteMatrixBits(be, matrix_, MatrixBits);
  if (HasColorTransform) {
    WriteColorTransformBits(be, colorTransform_, true, ColorTransformBits);
  }
  if (HasRatio) be.WriteWord(ratio_);
  if (HasName) WriteZString(be, name_, "a placement name");
  if (HasClipDepth) be.WriteWord(clipDepth_);
  WriteExtraBody(be);
  if (w) WriteClipActions(be);
  be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFPlaceObject2::WriteClipActions(TBitsEngine& be) {
  // clip actions need version 5; 32-bit event sets come with version 6
  if (SWFVersion < 5) SWFVersion = 5;
  bool wide = SWFVersion >= 6;
  auto writeFlags = [&](uint32_t events) {
    uint32_t f = EventsToFile(events, wide);
    if (wide) be.WriteDWord(f);
    else be.WriteWord(uint16_t(f));
    return f;
  };
  auto& ca = clipActions_;
  be.WriteWord(ca.Reserved);
  writeFlags(ca.AllEventFlags);
  std::vector<uint8_t>* out = be.Output();
  for (auto& rec : ca.Records) {
    // A record whose events all vanish in the file form would write a zero set, which reads back
    // as the end marker. An example is a version-5 record with only KeyPress. Such a record is
    // refused.
    if (writeFlags(rec->EventFlags) == 0)
      throw EConvertError("a clip action record has no event that SWF version " + std::to_string(SWFVersion) +
                          " can hold");
    // A zero size is written first and patched once the record is complete. Its bytes are stored
    // low byte first through the output buffer. For example, a key code, 10 action bytes and an
    // end byte give a size of 12.
    size_t at = be.Position();
    be.WriteDWord(0);
    // Only the wide form writes the key code byte, and only when the record had one.
    if (wide && (rec->EventFlags & kKeyPressBit) && rec->HasKeyCode) be.WriteByte(rec->KeyCode());
    WriteActionList(be, *rec);
    if (rec->HasEnd) be.WriteByte(0);
    uint32_t size = uint32_t(be.Position() - at - 4);
    for (int i = 0; i < 4; ++i) (*out)[at + size_t(i)] = uint8_t(size >> (8 * i));
  }
  // Without a stored EndSize, a full end marker of the event-set width is written.
  size_t end = ca.EndSize < 0 ? (wide ? 4 : 2) : size_t(ca.EndSize);
  for (size_t i = 0; i < end; ++i) be.WriteByte(0);
}

void TSWFPlaceObject2::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  WritePlaceXML(node, settings);
  WriteTrailingXML(node, Trailing);
}

void TSWFPlaceObject2::WritePlaceXML(XmlNode node, TXMLReadWriteSettings& settings) {
  if (HasCharacter) SetAttr(node, "ID", CharacterId);
  if (HasName) SetAttrText(node, "Name", name_);
  SetAttr(node, "Depth", Depth);
  if (HasMatrix) AddMatrixNodeBits(node, matrix_, MatrixBits, "Matrix");
  if (HasColorTransform) {
    AddColorTransformNodeBits(node, colorTransform_, true, ColorTransformBits);
  }
  if (HasRatio) SetAttr(node, "Ratio", ratio_);
  if (HasClipDepth) SetAttr(node, "ClipDepth", clipDepth_);
  if (Move) SetAttrBool(node, "RemoveDepth", true);
  if (WritesClipActions()) WriteClipActionsXML(node, settings);
}

void TSWFPlaceObject2::WriteClipActionsXML(XmlNode node, TXMLReadWriteSettings& settings) {
  auto& ca = clipActions_;
  bool wide = SWFVersion > 5;
  XmlNode ea = node.append_child("EventActions");
  if (ca.Reserved) SetAttr(ea, "Reserved", ca.Reserved);
  if (ca.EndSize >= 0) SetAttr(ea, "EndSize", ca.EndSize);
  // the set the block declares, where the records do not give it
  if (ca.AllEventFlags != ca.RecordEvents() || ca.Records.empty()) SetAttr(ea, "AllEvents", ca.AllEventFlags);
  for (auto& rec : ca.Records) {
    XmlNode a = ea.append_child("Actions");
    SetAttrRaw(a, "Event", EventNames(rec->EventFlags, wide));
    // Event bits outside kNamedEvents are kept numerically, because EventNames cannot name them.
    if (rec->EventFlags & ~kNamedEvents) SetAttr(a, "OtherEvents", rec->EventFlags & ~kNamedEvents);
    if ((rec->EventFlags & kKeyPressBit) && rec->HasKeyCode) SetAttr(a, "KeyCode", rec->KeyCode());
    if (!rec->HasEnd) SetAttrBool(a, "NoEnd", true);
    if (!rec->Empty()) WriteActionListXML(a, *rec, settings);
  }
}

void TSWFPlaceObject2::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // In PlaceReadMode 2, the placement attributes and Trailing are left as they are and only the
  // clip actions are read. Mode 1 is handled in ReadClipActionsXML and drops the clip actions.
  if (settings.PlaceReadMode != 2) {
    HasCharacter = HasAttr(node, "ID");
    CharacterId = uint16_t(GetAttrInt(node, "ID", 0, 0, 0xFFFF));
    HasName = HasAttr(node, "Name");
    name_ = GetAttrText(node, "Name");
    Depth = uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF));
    HasMatrix = bool(node.child("Matrix"));
    ReadMatrixNodeBits(node, "Matrix", matrix_, MatrixBits);
    HasColorTransform = bool(node.child("ColorTransform"));
    ReadColorTransformNodeBits(node, true, colorTransform_, ColorTransformBits);
    HasRatio = HasAttr(node, "Ratio");
    ratio_ = uint16_t(GetAttrInt(node, "Ratio", 0, 0, 0xFFFF));
    HasClipDepth = HasAttr(node, "ClipDepth");
    clipDepth_ = uint16_t(GetAttrInt(node, "ClipDepth", 0, 0, 0xFFFF));
    Move = GetAttrBool(node, "RemoveDepth", false);
    ReadTrailingXML(node, Trailing);
  }
  ReadClipActionsXML(node, settings);
}

void TSWFPlaceObject2::ReadClipActionsXML(XmlNode node, TXMLReadWriteSettings& settings) {
  XmlNode ea = node.child("EventActions");
  HasClipActions = settings.PlaceReadMode != 1 && ea;
  clipActions_ = TSWFClipActions();
  if (!HasClipActions) return;
  auto& ca = clipActions_;
  ca.Reserved = uint16_t(GetAttrInt(ea, "Reserved", 0, 0, 0xFFFF));
  ca.EndSize = int8_t(GetAttrInt(ea, "EndSize", -1, 0, 4));
  // An EventActions element with CodeType or File goes to the callback as a whole, with a null
  // record, when a callback is set. The records are then not read here.
  if ((HasAttr(ea, "CodeType") || HasAttr(ea, "File")) && OnReadClipActionsXML) {
    OnReadClipActionsXML(*this, ea, nullptr);
    return;
  }
  ReadClipActionRecordsXML(ea, settings);
}

void TSWFPlaceObject2::ReadClipActionRecordsXML(XmlNode ea, TXMLReadWriteSettings& settings) {
  auto& ca = clipActions_;
  for (XmlNode c : ea.children()) {
    if (c.type() != pugi::node_element) continue;
    TSWFClipActionRecord* rec = ca.AddRecord();
    // The code is set before the events, because SetKeyCode(0) would clear the KeyPress bit. The
    // bit is then assigned explicitly so that a zero code keeps the event.
    if (HasAttr(c, "KeyCode")) {
      rec->SetKeyCode(uint8_t(GetAttrInt(c, "KeyCode", 0, 255)));
      rec->EventFlags = kKeyPressBit;
    }
    rec->HasEnd = !GetAttrBool(c, "NoEnd", false);
    if (OnReadClipActionsXML) OnReadClipActionsXML(*this, c, rec);
    else ReadActionListXML(c, *rec, settings);
    rec->EventFlags |= ParseEventNames(c.attribute("Event").value());
    rec->EventFlags |= uint32_t(GetAttrInt(c, "OtherEvents", 0, 0, UINT32_MAX)) & ~kNamedEvents;
    // without a code, only a record of no bytes at all goes without its byte
    rec->HasKeyCode = HasAttr(c, "KeyCode") || !rec->Empty() || rec->HasEnd;
    ca.AllEventFlags |= rec->EventFlags;
  }
  // An explicit AllEvents replaces the union gathered above and keeps the block even when it has
  // no records. Without it and without records, no block is written.
  if (HasAttr(ea, "AllEvents")) {
    ca.AllEventFlags = uint32_t(GetAttrInt(ea, "AllEvents", 0, UINT32_MAX));
    ca.KeepEmpty = true;
  } else if (ca.Records.empty()) {
    HasClipActions = false;
  }
}

// ---------------------------------------------------------------- PlaceObject3

void TSWFPlaceObject3::Assign(const TBasedSWFObject& source) {
  TSWFPlaceObject2::Assign(source);
  auto& s = AssignSource<TSWFPlaceObject3>(source);
  HasImage = s.HasImage;
  HasClassName = s.HasClassName;
  CacheAsBitmap = s.CacheAsBitmap;
  HasBlendMode = s.HasBlendMode;
  HasFilterList = s.HasFilterList;
  BlendMode = s.BlendMode;
  BitmapCache = s.BitmapCache;
  HasBitmapCacheByte = s.HasBitmapCacheByte;
  HasVisible = s.HasVisible;
  HasBackgroundColor = s.HasBackgroundColor;
  Visible = s.Visible;
  BackgroundColor = s.BackgroundColor;
  AsPlaceObject2 = s.AsPlaceObject2;
  OtherFlags = s.OtherFlags;
  className_ = s.className_;
  filters_.Assign(s.filters_);
}

// From version 9 the image and class-name bits are read as flags and only 0x80 is kept as unknown.
// Before version 9, 0x10 and 0x08 are kept in OtherFlags as well, so WriteExtraFlags returns all
// of them unchanged.
void TSWFPlaceObject3::ReadExtraFlags(TBitsEngine& be) {
  uint8_t f = be.ReadByte();
  // the image and class-name bits mean something from version 9 on
  bool v9 = SWFVersion >= 9;
  HasBackgroundColor = f & 0x40;
  HasVisible = f & 0x20;
  HasImage = v9 && (f & 0x10);
  HasClassName = v9 && (f & 0x08);
  CacheAsBitmap = f & 0x04;
  HasBlendMode = f & 0x02;
  HasFilterList = f & 0x01;
  OtherFlags = f & (v9 ? 0x80 : 0x98);
}

// Movies place images by id without a class name: the name is there only
// when its own flag says so.
void TSWFPlaceObject3::ReadExtraHead(TBitsEngine& be) { className_ = HasClassName ? be.ReadString() : std::string(); }

// The fields are read in file order: filters, blend mode, cache byte, visibility, background
// colour. Absent values default to 0 for the blend mode and background, and to 1 for the cache
// byte and visibility.
void TSWFPlaceObject3::ReadExtraBody(TBitsEngine& be) {
  filters_.Clear();
  if (HasFilterList) filters_.ReadFromStream(be);
  BlendMode = HasBlendMode ? be.ReadByte() : 0;
  // older movies may end the body before the cache byte
  HasBitmapCacheByte = !CacheAsBitmap || !be.AtEnd();
  BitmapCache = CacheAsBitmap && HasBitmapCacheByte ? be.ReadByte() : 1;
  Visible = HasVisible ? be.ReadByte() : 1;
  BackgroundColor = HasBackgroundColor ? be.ReadRGBA() : 0;
}

void TSWFPlaceObject3::WriteExtraFlags(TBitsEngine& be) {
  // With AsPlaceObject2 set, the extra flag byte, the class name and the extra body are all left
  // out, so the tag body has the PlaceObject2 layout.
  if (AsPlaceObject2) return;
  // an empty list read from a file keeps its flag and its count byte
  be.WriteByte(uint8_t(OtherFlags | HasBackgroundColor << 6 | HasVisible << 5 | HasImage << 4 | HasClassName << 3 |
                       CacheAsBitmap << 2 | HasBlendMode << 1 | HasFilterList));
}

void TSWFPlaceObject3::WriteExtraHead(TBitsEngine& be) {
  if (!AsPlaceObject2 && HasClassName) WriteZString(be, className_, "a class name");
}

void TSWFPlaceObject3::WriteExtraBody(TBitsEngine& be) {
  if (AsPlaceObject2) return;
  if (HasFilterList) filters_.WriteToStream(be);
  if (HasBlendMode) be.WriteByte(BlendMode);
  if (CacheAsBitmap && HasBitmapCacheByte) be.WriteByte(BitmapCache);
  if (HasVisible) be.WriteByte(Visible);
  if (HasBackgroundColor) be.WriteRGBA(BackgroundColor);
}

void TSWFPlaceObject3::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  WritePlaceXML(node, settings);
  // This returns early in the PlaceObject2 layout, so none of the PlaceObject3 fields reach the
  // XML.
  if (AsPlaceObject2) return WriteTrailingXML(node, Trailing);
  if (HasBlendMode) SetAttr(node, "BlendMode", BlendMode);
  if (CacheAsBitmap) SetAttrBool(node, "CacheAsBitmap", true);
  // -1: the body has no cache byte
  if (CacheAsBitmap && (BitmapCache != 1 || !HasBitmapCacheByte))
    SetAttr(node, "BitmapCache", HasBitmapCacheByte ? int(BitmapCache) : -1);
  if (HasVisible) SetAttr(node, "Visible", Visible);
  if (HasBackgroundColor) SetRGBAAttr(node, BackgroundColor, 2, "BackgroundColor");
  if (HasFilterList) filters_.WriteToXML(node.append_child("Filters"));
  if (HasImage) SetAttrBool(node, "HasImage", true);
  if (HasClassName) SetAttrBool(node, "HasClassName", true);
  if (HasClassName) SetAttrText(node, "ClassName", className_);
  if (OtherFlags) SetAttr(node, "OtherFlags", OtherFlags);
  WriteTrailingXML(node, Trailing);
}

void TSWFPlaceObject3::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TSWFPlaceObject2::ReadFromXML(node, settings);
  // The class name is read before the PlaceReadMode 2 return, so it is taken even when the other
  // placement fields are left alone. A nonempty name sets its flag.
  className_ = GetAttrText(node, "ClassName");
  HasClassName = GetAttrBool(node, "HasClassName", false) || !className_.empty();
  if (settings.PlaceReadMode == 2) return;
  HasBlendMode = HasAttr(node, "BlendMode");
  BlendMode = uint8_t(GetAttrInt(node, "BlendMode", 0, 0, 255));
  CacheAsBitmap = GetAttrBool(node, "CacheAsBitmap", false);
  int cache = int(GetAttrInt(node, "BitmapCache", 1, -1, 255));
  HasBitmapCacheByte = cache >= 0;
  BitmapCache = uint8_t(HasBitmapCacheByte ? cache : 1);
  HasVisible = HasAttr(node, "Visible");
  Visible = uint8_t(GetAttrInt(node, "Visible", 1, 0, 255));
  HasBackgroundColor = HasAttr(node, "BackgroundColor");
  BackgroundColor = HasBackgroundColor ? GetRGBAAttr(node, "BackgroundColor") : 0;
  XmlNode filters = node.child("Filters");
  HasFilterList = bool(filters);
  filters_.Clear();
  if (filters) filters_.ReadFromXML(filters);
  HasImage = GetAttrBool(node, "HasImage", false);
  int64_t other = GetAttrInt(node, "OtherFlags", 0, 0, 255);
  // The same masks as ReadExtraFlags apply, so OtherFlags cannot set a bit that one of the named
  // flags owns.
  if (other & ~int64_t(SWFVersion >= 9 ? 0x80 : 0x98))
    ThrowAttrError(node, "OtherFlags", "holds a bit that has a meaning of its own");
  OtherFlags = uint8_t(other);
}

// ---------------------------------------------------------------- removals

void TSWFRemoveObject::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFRemoveObject>(source);
  CharacterId = s.CharacterId;
  Depth = s.Depth;
  Trailing = s.Trailing;
}

// A RemoveObject body is the character id and the depth. Any further bytes stay in Trailing and
// are written back after them.
void TSWFRemoveObject::ReadFromStream(TBitsEngine& be) {
  CharacterId = be.ReadWord();
  Depth = be.ReadWord();
  ReadTrailing(be, Trailing);
}

void TSWFRemoveObject::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(CharacterId);
  be.WriteWord(Depth);
  be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFRemoveObject::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", CharacterId);
  SetAttr(node, "Depth", Depth);
  WriteTrailingXML(node, Trailing);
}

void TSWFRemoveObject::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  CharacterId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  Depth = uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF));
  ReadTrailingXML(node, Trailing);
}

void TSWFRemoveObject2::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFRemoveObject2>(source);
  Depth = s.Depth;
  Trailing = s.Trailing;
}

// A RemoveObject2 body holds only the depth. The rest of the body is kept as Trailing.
void TSWFRemoveObject2::ReadFromStream(TBitsEngine& be) {
  Depth = be.ReadWord();
  ReadTrailing(be, Trailing);
}

void TSWFRemoveObject2::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(Depth);
  be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFRemoveObject2::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "Depth", Depth);
  WriteTrailingXML(node, Trailing);
}

void TSWFRemoveObject2::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  Depth = uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF));
  ReadTrailingXML(node, Trailing);
}

}  // namespace quorral

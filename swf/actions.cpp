/*
 * Reads and writes the action records of DoAction and DoInitAction tags, both as bytes and as XML.
 * Each action class reads its data from a bounded reader, writes it back, and maps its fields to
 * attributes and Variable children. Branching actions point at offset markers through TBranchRef.
 * When a list is read from bytes, PlaceLabels puts markers where the sizes and offsets land. When
 * a list is written, every record goes out first, and PatchFields then fills in the sizes once
 * each marker's position for that write generation is known. Records that would not give back
 * their own bytes are kept as TSWFActionByteCode. Blocks made only of data-less actions and pushes
 * may pass straight between bytes and text.
 */
#include "swf/actions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>
#include <unordered_map>

#include "swf/registry.h"
#include "swf/text.h"
#include "swf/xml_mapping.h"

namespace quorral {

namespace {

// Prefix of the label given to a branch whose target falls inside a record; the signed distance
// follows it, as in "Error Size offset: -3".
const char kErrorLabel[] = "Error Size offset: ";

// Overwrites two bytes already written at `at` with a little-endian word, for example 0x1234 as 34
// 12, so a size can be patched after the bytes that follow it. `at + 1` must lie inside `out`.
void PutWord(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

// Text of an element that holds a string. Whitespace-only text goes into a
// CDATA section, which the reader keeps where it would drop plain blanks.
void SetElementText(TXmlOut& out, std::string_view bytes) {
  // An empty string writes no text at all, and the reader gets an empty string back from a
  // childless element.
  if (bytes.empty()) return;
  std::string t = BytesToXmlText(bytes);
  out.Text(t, std::all_of(t.begin(), t.end(), IsXmlSpace));
}
std::string GetElementText(const TXmlIn& e) { return XmlTextToBytes(e.Text()); }

// A marker's Generation matches only when the current WriteActionList pass has stepped over it in
// this list. Otherwise the marker is either not in any list (Placed false) or in another one, and
// no position from this write exists for it.
size_t MarkerPos(const TBranchRef& r, uint64_t generation) {
  if (r.Marker->Generation != generation) {
    if (!r.Marker->Placed) throw EConvertError("a branch target was never placed in the action list");
    throw EConvertError("label \"" + r.Marker->Label + "\" is not in the action list");
  }
  return r.Marker->Position;
}

// A negative value means the target lies before the point it is measured from, for example a
// function's end marker placed above the function. Both that and a value above 65535 throw.
uint16_t CheckedSize(int64_t v, const char* what) {
  if (v < 0 || v > 0xFFFF) throw EConvertError(std::string(what) + " (" + std::to_string(v) + " bytes)");
  return uint16_t(v);
}

// Old documents carry branches that missed an action boundary as this text.
bool ParseErrorLabel(const std::string& label, int64_t& offset) {
  // `n` leaves out the array's terminating NUL. The label must be longer than the prefix, and the
  // rest must parse as an integer.
  size_t n = sizeof(kErrorLabel) - 1;
  return label.size() > n && label.compare(0, n, kErrorLabel) == 0 && ParseInt(std::string_view(label).substr(n), offset);
}

// A size field from XML: a label to resolve, an old error label, or nothing (0).
void ReadSizeLabel(const TXmlIn& node, const char* name, TBranchRef& ref, uint16_t& size) {
  // The label text stays in `ref.Label` so ReadActionListXML can later bind it to a marker by
  // name. An error label instead yields the raw size and clears the label, which leaves the branch
  // inactive, so the size is written exactly as given.
  ref.Marker = nullptr;
  ref.Label = GetAttrText(node, name);
  size = 0;
  int64_t v;
  if (ParseErrorLabel(ref.Label, v)) {
    if (v < 0 || v > 0xFFFF) ThrowAttrError(node, name, "is out of range");
    size = uint16_t(v);
    ref.Label.clear();
  }
}

// Once a branch is bound to a marker, the marker's label wins. Before that, the stored text
// (including an error label) is used.
std::string RefLabel(const TBranchRef& r) { return r.Marker ? r.Marker->Label : r.Label; }

void SetLabelAttr(TXmlOut& out, const char* name, const TBranchRef& r) {
  std::string l = RefLabel(r);
  if (!l.empty()) out.AttrText(name, l);
}

// The source of an Assign, as the class that receives it.
template <class T>
const T& ActionSource(const TSWFAction& source) {
  // Throws std::invalid_argument when the source is of another class, so Assign never copies
  // fields across action kinds.
  auto* p = dynamic_cast<const T*>(&source);
  if (!p) throw std::invalid_argument("Assign from an action of another class");
  return *p;
}

}  // namespace

// Markers made by PlaceLabels are set inactive, so branches read from a file write their stored
// sizes, and PatchFields leaves them alone.
bool TBranchRef::Active() const { return Marker && Marker->Active; }

// ---------------------------------------------------------------- base

void TSWFAction::WriteToStream(TBitsEngine& be) {
  // Codes below 0x80 are a single byte with no length word and no data.
  be.WriteByte(ActionCode);
  if (ActionCode < 0x80) return;
  // The output buffer is taken before the data is written because PutWord patches it by index
  // afterwards.
  std::vector<uint8_t>* out = be.Output();
  size_t at = be.Position();
  // Placeholder length, overwritten once the data's size is known. For example, GotoFrame's two
  // data bytes give a length word of 2.
  be.WriteWord(0);
  WriteActionData(be);
  size_t len = be.Position() - at - 2;
  if (len > 0xFFFF) throw EConvertError(ActionName(ActionCode) + ": data larger than 65535 bytes");
  // Length is kept up to date because ActionTotalSize and PlaceLabels measure records by it.
  Length = uint16_t(len);
  PutWord(*out, at, Length);
}

size_t ActionTotalSize(const TSWFAction& a) {
  // Markers take no bytes. A byte-code item holds whole records, so its size is its data. Any
  // other record is 1 byte, or 3 bytes of code and length plus its data, which relies on Length as
  // last read or written.
  if (a.ActionCode == 0xFF) return 0;
  if (a.ActionCode == 0xFE) return static_cast<const TSWFActionByteCode&>(a).Data.size();
  return a.ActionCode < 0x80 ? 1 : size_t(a.Length) + 3;
}

// ---------------------------------------------------------------- marker, byte code

void TSWFOffsetMarker::Assign(const TSWFAction& source) {
  // Generation and Position are not copied; they belong to one write pass of one list.
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFOffsetMarker>(source);
  Label = s.Label;
  Placed = s.Placed;
  LabelFirst = s.LabelFirst;
  Active = s.Active;
}
void TSWFOffsetMarker::ReadXML(const TXmlIn& node) { Label = GetAttrText(node, "Label"); }
void TSWFOffsetMarker::WriteXML(TXmlOut& out) { out.AttrText("Label", Label); }

void TSWFActionByteCode::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& b = ActionSource<TSWFActionByteCode>(source);
  Data = b.Data;
  Elements = b.Elements;
  ElementsVersion = b.ElementsVersion;
}
// The data already holds complete records (code bytes included), so nothing is added before it.
void TSWFActionByteCode::WriteToStream(TBitsEngine& be) { be.WriteBytes(Data.data(), Data.size()); }
void TSWFActionByteCode::ReadXML(const TXmlIn& node) {
  Data.clear();
  ReadHexText(node, Data);
}
void TSWFActionByteCode::WriteXML(TXmlOut& out) {
  // An empty block writes no text, and ReadXML then reads back an empty Data.
  if (Data.empty()) return;
  out.Text(BinToHex(Data.data(), Data.size()));
}

// ---------------------------------------------------------------- simple records

void TSWFActionGotoFrame::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  Frame = ActionSource<TSWFActionGotoFrame>(source).Frame;
}
void TSWFActionGotoFrame::ReadActionData(TBitsEngine& be) { Frame = be.ReadWord(); }
void TSWFActionGotoFrame::WriteActionData(TBitsEngine& be) { be.WriteWord(Frame); }
void TSWFActionGotoFrame::ReadXML(const TXmlIn& node) { Frame = uint16_t(GetAttrInt(node, "Frame", 0, 0xFFFF)); }
void TSWFActionGotoFrame::WriteXML(TXmlOut& out) { out.Attr("Frame", Frame); }

void TSWFActionGetUrl::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionGetUrl>(source);
  URL = s.URL;
  Target = s.Target;
}
void TSWFActionGetUrl::ReadActionData(TBitsEngine& be) {
  URL = be.ReadString();
  Target = be.ReadString();
}
void TSWFActionGetUrl::WriteActionData(TBitsEngine& be) {
  be.WriteString(URL);
  be.WriteString(Target);
}
void TSWFActionGetUrl::ReadXML(const TXmlIn& node) {
  URL = GetAttrText(node, "URL");
  Target = GetAttrText(node, "Target");
}
void TSWFActionGetUrl::WriteXML(TXmlOut& out) {
  out.AttrText("URL", URL);
  out.AttrText("Target", Target);
}

void TSWFActionStoreRegister::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  RegisterNumber = ActionSource<TSWFActionStoreRegister>(source).RegisterNumber;
}
void TSWFActionStoreRegister::ReadActionData(TBitsEngine& be) { RegisterNumber = be.ReadByte(); }
void TSWFActionStoreRegister::WriteActionData(TBitsEngine& be) { be.WriteByte(RegisterNumber); }
void TSWFActionStoreRegister::ReadXML(const TXmlIn& node) {
  RegisterNumber = uint8_t(GetAttrInt(node, "RegisterNumber", 0, 0xFF));
}
void TSWFActionStoreRegister::WriteXML(TXmlOut& out) { out.Attr("RegisterNumber", RegisterNumber); }

// ---------------------------------------------------------------- ConstantPool

namespace {
// Only the first LF and the first CR are escaped, as stored documents have them.
std::string PoolEscape(std::string s, bool& sp) {
  sp = false;
  size_t p = s.find('\n');
  if (p != std::string::npos) {
    s.replace(p, 1, "#$A");
    sp = true;
  }
  p = s.find('\r');
  if (p != std::string::npos) {
    s.replace(p, 1, "#$D");
    sp = true;
  }
  return s;
}
// Undoes PoolEscape's first replacements, carriage return first. A string that already held a
// literal "#$A" before its line feed comes back different, which is the case Irregular checks for.
std::string PoolUnescape(std::string s) {
  size_t p = s.find("#$D");
  if (p != std::string::npos) s.replace(p, 3, "\r");
  p = s.find("#$A");
  if (p != std::string::npos) s.replace(p, 3, "\n");
  return s;
}
}  // namespace

void TSWFActionConstantPool::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  ConstantPool = ActionSource<TSWFActionConstantPool>(source).ConstantPool;
}
void TSWFActionConstantPool::ReadActionData(TBitsEngine& be) {
  ConstantPool.clear();
  // A 16-bit count followed by that many strings.
  uint16_t count = be.ReadWord();
  for (uint16_t i = 0; i < count; ++i) ConstantPool.push_back(be.ReadString());
}
void TSWFActionConstantPool::WriteActionData(TBitsEngine& be) {
  // The count field is one word, so a longer pool cannot be stored.
  if (ConstantPool.size() > 0xFFFF) throw EConvertError("ConstantPool: more than 65535 strings");
  be.WriteWord(uint16_t(ConstantPool.size()));
  for (auto& s : ConstantPool) be.WriteString(s);
}
void TSWFActionConstantPool::ReadXML(const TXmlIn& node) {
  ConstantPool.clear();
  node.ForChildren("Variable", [&](const TXmlIn& c) {
    // An element without text gives an empty string rather than being skipped, so indices into the
    // pool stay in place.
    std::string s = c.IsText() ? GetElementText(c) : std::string();
    if (HasAttr(c, "sp")) s = PoolUnescape(std::move(s));
    ConstantPool.push_back(std::move(s));
  });
}
void TSWFActionConstantPool::WriteXML(TXmlOut& out) {
  for (auto& s : ConstantPool) {
    bool sp;
    std::string text = PoolEscape(s, sp);
    out.Open("Variable");
    if (sp) out.AttrBool("sp", true);
    SetElementText(out, text);
    out.Close();
  }
}
// True when some string would not read back equal from XML. ReadActionList then keeps the record
// as bytes.
bool TSWFActionConstantPool::Irregular() const {
  for (auto& s : ConstantPool) {
    bool sp;
    std::string e = PoolEscape(s, sp);
    if ((sp ? PoolUnescape(e) : e) != s) return true;  // a literal "#$A" before the line feed
  }
  return false;
}

// ---------------------------------------------------------------- frames, targets, labels

void TSWFActionWaitForFrame::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionWaitForFrame>(source);
  Frame = s.Frame;
  SkipCount = s.SkipCount;
}
// The frame word comes first, then the skip count byte.
void TSWFActionWaitForFrame::ReadActionData(TBitsEngine& be) {
  Frame = be.ReadWord();
  SkipCount = be.ReadByte();
}
void TSWFActionWaitForFrame::WriteActionData(TBitsEngine& be) {
  be.WriteWord(Frame);
  be.WriteByte(SkipCount);
}
void TSWFActionWaitForFrame::ReadXML(const TXmlIn& node) {
  Frame = uint16_t(GetAttrInt(node, "Frame", 0, 0xFFFF));
  SkipCount = uint8_t(GetAttrInt(node, "SkipCount", 0, 0xFF));
}
void TSWFActionWaitForFrame::WriteXML(TXmlOut& out) {
  out.Attr("Frame", Frame);
  out.Attr("SkipCount", SkipCount);
}

void TSWFActionSetTarget::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  TargetName = ActionSource<TSWFActionSetTarget>(source).TargetName;
}
void TSWFActionSetTarget::ReadActionData(TBitsEngine& be) { TargetName = be.ReadString(); }
void TSWFActionSetTarget::WriteActionData(TBitsEngine& be) { be.WriteString(TargetName); }
void TSWFActionSetTarget::ReadXML(const TXmlIn& node) { TargetName = GetAttrText(node, "TargetName"); }
void TSWFActionSetTarget::WriteXML(TXmlOut& out) { out.AttrText("TargetName", TargetName); }

void TSWFActionGoToLabel::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  Label = ActionSource<TSWFActionGoToLabel>(source).Label;
}
void TSWFActionGoToLabel::ReadActionData(TBitsEngine& be) { Label = be.ReadString(); }
void TSWFActionGoToLabel::WriteActionData(TBitsEngine& be) { be.WriteString(Label); }
void TSWFActionGoToLabel::ReadXML(const TXmlIn& node) { Label = GetAttrText(node, "Label"); }
void TSWFActionGoToLabel::WriteXML(TXmlOut& out) { out.AttrText("Label", Label); }

void TSWFActionWaitForFrame2::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  SkipCount = ActionSource<TSWFActionWaitForFrame2>(source).SkipCount;
}
void TSWFActionWaitForFrame2::ReadActionData(TBitsEngine& be) { SkipCount = be.ReadByte(); }
void TSWFActionWaitForFrame2::WriteActionData(TBitsEngine& be) { be.WriteByte(SkipCount); }
void TSWFActionWaitForFrame2::ReadXML(const TXmlIn& node) {
  SkipCount = uint8_t(GetAttrInt(node, "SkipCount", 0, 0, 0xFF));
}
void TSWFActionWaitForFrame2::WriteXML(TXmlOut& out) { out.Attr("SkipCount", SkipCount); }

// ---------------------------------------------------------------- DefineFunction

void TSWFActionDefineFunction::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionDefineFunction>(source);
  Name = s.Name;
  Params = s.Params;
  CodeSize = s.CodeSize;
  End = s.End;
}
// Layout: name, 16-bit parameter count, the parameter strings, then the size of the body that
// follows the record.
void TSWFActionDefineFunction::ReadActionData(TBitsEngine& be) {
  Name = be.ReadString();
  Params.clear();
  uint16_t count = be.ReadWord();
  for (uint16_t i = 0; i < count; ++i) Params.push_back(be.ReadString());
  CodeSize = be.ReadWord();
}
void TSWFActionDefineFunction::WriteActionData(TBitsEngine& be) {
  be.WriteString(Name);
  if (Params.size() > 0xFFFF) throw EConvertError("DefineFunction: more than 65535 parameters");
  be.WriteWord(uint16_t(Params.size()));
  for (auto& p : Params) be.WriteString(p);
  // With an active end marker, 0 is a placeholder that PatchFields overwrites once the marker's
  // position is known.
  be.WriteWord(End.Active() ? 0 : CodeSize);
}
void TSWFActionDefineFunction::ReadXML(const TXmlIn& node) {
  Name = GetAttrText(node, "Name");
  // The Label attribute names the marker that follows the function body; an error label carries
  // the size itself.
  ReadSizeLabel(node, "Label", End, CodeSize);
  Params.clear();
  node.ForChildren("Variable", [&](const TXmlIn& c) { Params.push_back(GetElementText(c)); });
}
void TSWFActionDefineFunction::WriteXML(TXmlOut& out) {
  out.AttrText("Name", Name);
  SetLabelAttr(out, "Label", End);
  for (auto& p : Params) {
    out.Open("Variable");
    SetElementText(out, p);
    out.Close();
  }
}
void TSWFActionDefineFunction::VisitBranches(const std::function<void(TBranchRef&)>& fn) { fn(End); }
// `end` is the position just after the record, and the code size is the record's last word, hence
// `end - 2`. For example, a record ending at 100 with its marker at 140 gets 40.
void TSWFActionDefineFunction::PatchFields(std::vector<uint8_t>& out, size_t, size_t end, uint64_t generation) {
  if (!End.Active()) return;
  CodeSize = CheckedSize(int64_t(MarkerPos(End, generation)) - int64_t(end), "function too large");
  PutWord(out, end - 2, CodeSize);
}

// ---------------------------------------------------------------- DefineFunction2

namespace {
struct FlagName {
  uint16_t bit;
  const char* name;
};
// The first eight bits are the first flag byte; 0x100 is the low bit of the second byte. Bits 9 to
// 15 have no name and go out as ReservedFlags.
constexpr FlagName kFunctionFlags[] = {
    {0x80, "PreloadParent"},    {0x40, "PreloadRoot"},      {0x20, "SuppressSuper"}, {0x10, "PreloadSuper"},
    {0x08, "SuppressArguments"}, {0x04, "PreloadArguments"}, {0x02, "SuppressThis"},  {0x01, "PreloadThis"},
    {0x100, "PreloadGlobal"}};
}  // namespace

void TSWFActionDefineFunction2::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionDefineFunction2>(source);
  Name = s.Name;
  RegisterCount = s.RegisterCount;
  Flags = s.Flags;
  Params = s.Params;
  CodeSize = s.CodeSize;
  End = s.End;
}
void TSWFActionDefineFunction2::ReadActionData(TBitsEngine& be) {
  Name = be.ReadString();
  uint16_t count = be.ReadWord();
  RegisterCount = be.ReadByte();
  // Two flag bytes, low byte first, combined into one 16-bit value.
  Flags = be.ReadByte();
  Flags |= uint16_t(be.ReadByte() << 8);
  Params.clear();
  for (uint16_t i = 0; i < count; ++i) {
    TFunctionParam p;
    p.Register = be.ReadByte();
    p.Name = be.ReadString();
    Params.push_back(std::move(p));
  }
  CodeSize = be.ReadWord();
}
void TSWFActionDefineFunction2::WriteActionData(TBitsEngine& be) {
  be.WriteString(Name);
  if (Params.size() > 0xFFFF) throw EConvertError("DefineFunction2: more than 65535 parameters");
  be.WriteWord(uint16_t(Params.size()));
  be.WriteByte(RegisterCount);
  be.WriteByte(uint8_t(Flags));
  be.WriteByte(uint8_t(Flags >> 8));
  for (auto& p : Params) {
    be.WriteByte(p.Register);
    be.WriteString(p.Name);
  }
  be.WriteWord(End.Active() ? 0 : CodeSize);
}
void TSWFActionDefineFunction2::ReadXML(const TXmlIn& node) {
  Name = GetAttrText(node, "Name");
  RegisterCount = uint8_t(GetAttrInt(node, "RegisterCount", 0, 0xFF));
  ReadSizeLabel(node, "Label", End, CodeSize);
  // ReservedFlags fills bits 9 to 15; the named flags are then ORed in one by one from their
  // boolean attributes.
  Flags = uint16_t((GetAttrInt(node, "ReservedFlags", 0, 0, 0x7F) << 9));
  for (auto& f : kFunctionFlags)
    if (GetAttrBool(node, f.name, false)) Flags |= f.bit;
  Params.clear();
  node.ForChildren("Variable", [&](const TXmlIn& c) {
    TFunctionParam p;
    p.Register = uint8_t(GetAttrInt(c, "Register", 0, 0xFF));
    p.Name = GetElementText(c);
    Params.push_back(std::move(p));
  });
}
void TSWFActionDefineFunction2::WriteXML(TXmlOut& out) {
  out.AttrText("Name", Name);
  out.Attr("RegisterCount", RegisterCount);
  SetLabelAttr(out, "Label", End);
  for (auto& f : kFunctionFlags)
    if (Flags & f.bit) out.AttrBool(f.name, true);
  // Written only when some reserved bit is set, matching ReadXML's default of 0.
  if (Flags >> 9) out.Attr("ReservedFlags", Flags >> 9);
  for (auto& p : Params) {
    out.Open("Variable");
    out.Attr("Register", p.Register);
    SetElementText(out, p.Name);
    out.Close();
  }
}
void TSWFActionDefineFunction2::VisitBranches(const std::function<void(TBranchRef&)>& fn) { fn(End); }
void TSWFActionDefineFunction2::PatchFields(std::vector<uint8_t>& out, size_t, size_t end, uint64_t generation) {
  if (!End.Active()) return;
  CodeSize = CheckedSize(int64_t(MarkerPos(End, generation)) - int64_t(end), "function too large");
  // Same measure as DefineFunction: from the end of the record to the marker, stored in the
  // record's last word.
  PutWord(out, end - 2, CodeSize);
}

// ---------------------------------------------------------------- Try

void TSWFActionTry::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionTry>(source);
  Flags = s.Flags;
  TrySize = s.TrySize;
  CatchSize = s.CatchSize;
  FinallySize = s.FinallySize;
  CatchRegister = s.CatchRegister;
  CatchName = s.CatchName;
  TryEnd = s.TryEnd;
  CatchEnd = s.CatchEnd;
  FinallyEnd = s.FinallyEnd;
}
// Layout: flags byte, then try, catch and finally sizes, then either a register byte or a name
// string; CatchInRegister picks which one is present.
void TSWFActionTry::ReadActionData(TBitsEngine& be) {
  Flags = be.ReadByte();
  TrySize = be.ReadWord();
  CatchSize = be.ReadWord();
  FinallySize = be.ReadWord();
  CatchName.clear();
  CatchRegister = 0;
  if (CatchInRegister()) CatchRegister = be.ReadByte();
  else CatchName = be.ReadString();
}
void TSWFActionTry::WriteActionData(TBitsEngine& be) {
  be.WriteByte(Flags);
  // Each size gets a placeholder 0 while its marker is active, and PatchFields fills it in.
  be.WriteWord(TryEnd.Active() ? 0 : TrySize);
  be.WriteWord(CatchEnd.Active() ? 0 : CatchSize);
  be.WriteWord(FinallyEnd.Active() ? 0 : FinallySize);
  if (CatchInRegister()) be.WriteByte(CatchRegister);
  else be.WriteString(CatchName);
}
void TSWFActionTry::ReadXML(const TXmlIn& node) {
  Flags = uint8_t(GetAttrInt(node, "ReservedFlags", 0, 0, 0x1F) << 3);
  CatchRegister = 0;
  CatchName.clear();
  // A Catch value that parses as an integer from 0 to 255 means a register and sets flag bit 4.
  // Any other text is a name. This is why a stored name that looks like a number is treated as
  // irregular.
  if (HasAttr(node, "Catch")) {
    std::string c = GetAttrText(node, "Catch");
    int64_t r;
    if (ParseInt(c, r) && r >= 0 && r <= 0xFF) {
      Flags |= 4;
      CatchRegister = uint8_t(r);
    } else {
      CatchName = c;
    }
  }
  ReadSizeLabel(node, "TryLabel", TryEnd, TrySize);
  CatchSize = FinallySize = 0;
  // Catch and finally sizes are reset first so a missing label leaves both the size and the flag
  // at zero.
  CatchEnd = FinallyEnd = TBranchRef();
  // The attribute's presence alone, even with an empty label, sets the catch flag.
  if (HasAttr(node, "CatchLabel")) {
    Flags |= 1;
    ReadSizeLabel(node, "CatchLabel", CatchEnd, CatchSize);
  }
  if (HasAttr(node, "FinallyLabel")) {
    Flags |= 2;
    ReadSizeLabel(node, "FinallyLabel", FinallyEnd, FinallySize);
  }
}
void TSWFActionTry::WriteXML(TXmlOut& out) {
  if (CatchInRegister()) out.Attr("Catch", CatchRegister);
  else if (!CatchName.empty()) out.AttrText("Catch", CatchName);
  SetLabelAttr(out, "TryLabel", TryEnd);
  // Written whenever its flag is set, even with an empty label, so the flag survives a round trip;
  // the try label is left out when it is empty.
  if (HasCatch()) out.AttrText("CatchLabel", RefLabel(CatchEnd));
  if (HasFinally()) out.AttrText("FinallyLabel", RefLabel(FinallyEnd));
  if (Flags >> 3) out.Attr("ReservedFlags", Flags >> 3);
}
void TSWFActionTry::VisitBranches(const std::function<void(TBranchRef&)>& fn) {
  fn(TryEnd);
  fn(CatchEnd);
  fn(FinallyEnd);
}
void TSWFActionTry::PatchFields(std::vector<uint8_t>& out, size_t start, size_t end, uint64_t generation) {
  // each block is measured from the end of the one before it
  int64_t tryPos = TryEnd.Active() ? int64_t(MarkerPos(TryEnd, generation)) : int64_t(end) + TrySize;
  // An inactive block keeps its stored size, so the next block is still measured from the right
  // place.
  int64_t catchPos = CatchEnd.Active() ? int64_t(MarkerPos(CatchEnd, generation)) : tryPos + CatchSize;
  int64_t finPos = FinallyEnd.Active() ? int64_t(MarkerPos(FinallyEnd, generation)) : catchPos + FinallySize;
  // The sizes sit after the code byte, the length word and the flags byte: at start+4, start+6 and
  // start+8. For example, with end=50, a try marker at 70 and a catch marker at 90, both TrySize
  // and CatchSize are 20.
  if (TryEnd.Active()) PutWord(out, start + 4, TrySize = CheckedSize(tryPos - int64_t(end), "try block too large"));
  if (CatchEnd.Active()) PutWord(out, start + 6, CatchSize = CheckedSize(catchPos - tryPos, "catch block too large"));
  if (FinallyEnd.Active())
    PutWord(out, start + 8, FinallySize = CheckedSize(finPos - catchPos, "finally block too large"));
}
bool TSWFActionTry::Irregular() const {
  int64_t r;
  // A size stored with its flag off would be lost, since XML only carries the label when the flag
  // is set; a catch name that parses as an integer would read back as a register.
  return (!HasCatch() && CatchSize) || (!HasFinally() && FinallySize) ||
         (!CatchInRegister() && ParseInt(CatchName, r));
}

// ---------------------------------------------------------------- With

void TSWFActionWith::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionWith>(source);
  Size = s.Size;
  End = s.End;
}
void TSWFActionWith::ReadActionData(TBitsEngine& be) { Size = be.ReadWord(); }
// With an active end marker, 0 is a placeholder for PatchFields.
void TSWFActionWith::WriteActionData(TBitsEngine& be) { be.WriteWord(End.Active() ? 0 : Size); }
void TSWFActionWith::ReadXML(const TXmlIn& node) { ReadSizeLabel(node, "Label", End, Size); }
void TSWFActionWith::WriteXML(TXmlOut& out) { SetLabelAttr(out, "Label", End); }
void TSWFActionWith::VisitBranches(const std::function<void(TBranchRef&)>& fn) { fn(End); }
void TSWFActionWith::PatchFields(std::vector<uint8_t>& out, size_t, size_t end, uint64_t generation) {
  if (!End.Active()) return;
  // Measured from the end of the record to the marker, into the record's last word.
  Size = CheckedSize(int64_t(MarkerPos(End, generation)) - int64_t(end), "With block too large");
  PutWord(out, end - 2, Size);
}

// ---------------------------------------------------------------- Push

namespace {
// Indexed by the Push value's type byte: 0 string, 1 float, and so on up to 9. Both the XML code
// and the pass-through printer and reader use these names.
const std::vector<std::string> kPushTypes = {"str", "float", "null", "undef", "reg", "bool", "double", "int", "const8", "const16"};

// std::to_chars without a precision gives the shortest text that reads back to the same double.
// NaN and the infinities become the words that ParseNumber accepts.
std::string NumberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
// The float overload keeps the shortest float form, so 0.1f prints as "0.1" rather than as the
// longer text of its double value.
std::string NumberText(float v) {
  if (std::isnan(v) || std::isinf(v)) return NumberText(double(v));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
// A NaN with a payload of its own, which the text ("NaN") cannot carry.
template <class T>
bool OtherNaN(T v) {
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  // Any NaN whose bits differ from the quiet NaN ParseNumber produces, a sign-bit NaN included,
  // would change when written as "NaN" and read back.
  return std::isnan(v) && std::bit_cast<Bits>(v) != std::bit_cast<Bits>(std::numeric_limits<T>::quiet_NaN());
}
template <class T>
bool ParseNumber(std::string_view s, T& out) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (SameText(s, "NaN")) out = std::numeric_limits<T>::quiet_NaN();
  else if (SameText(s, "Infinity")) out = std::numeric_limits<T>::infinity();
  else if (SameText(s, "-Infinity")) out = -std::numeric_limits<T>::infinity();
  else {
    // std::from_chars rejects a leading '+', so it is dropped first. The whole remaining text must
    // be consumed, and an empty text fails.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
  }
  return true;
}
}  // namespace

void TPushValueInfo::SetValue(TValue v) {
  Value = std::move(v);
  IsValid = true;
  // The variant's alternative picks the type byte: index 0 gives undefined (3), 1 null (2), 2 int
  // (7), 3 float (1), 4 double (6), 5 boolean (5). The string alternative is handled below.
  switch (Value.index()) {
    case 0: ValueType = 3; break;
    case 1: ValueType = 2; break;
    case 2: ValueType = 7; break;
    case 3: ValueType = 1; break;
    case 4: ValueType = 6; break;
    case 5: ValueType = 5; break;
    default: {
      auto& s = std::get<std::string>(Value);
      // These two strings become undefined and null, with their text rewritten to "undefined" and
      // "null".
      if (s == "FlashVar_undefined") {
        ValueType = 3;
        s = "undefined";
      } else if (s == "FlashVar_null") {
        ValueType = 2;
        s = "null";
      } else {
        ValueType = 0;
      }
    }
  }
}

uint8_t TSWFActionPush::MinVersion() const {
  // Any type above 1 (anything but a string or a float) asks for version 5; otherwise version 4.
  for (auto& v : Values)
    if (v.ValueType > 1) return 5;
  return 4;
}
void TSWFActionPush::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  Values = ActionSource<TSWFActionPush>(source).Values;
}
void TSWFActionPush::ReadActionData(TBitsEngine& be) {
  Values.clear();
  // Values run to the end of the record's bounded reader; there is no count.
  while (!be.AtEnd()) {
    TPushValueInfo v;
    v.ValueType = be.ReadByte();
    switch (v.ValueType) {
      case 0: v.Value = be.ReadString(); break;
      case 1: v.Value = be.ReadFloat(); break;
      case 2: v.Value = nullptr; break;
      case 3: break;
      case 4: case 5: case 8:
        // Any nonzero boolean byte reads as true and would be written back as 1, so a byte above 1
        // fails ReadActionList's comparison and the record stays bytes.
        if (v.ValueType == 5) v.Value = be.ReadByte() != 0;
        else v.Value = int32_t(be.ReadByte());
        break;
      case 6: {
        // A double is stored as two 32-bit words, high word first.
        uint64_t hi = be.ReadDWord();
        uint64_t lo = be.ReadDWord();
        v.Value = std::bit_cast<double>((hi << 32) | lo);
        break;
      }
      case 7: v.Value = int32_t(be.ReadDWord()); break;
      case 9: v.Value = int32_t(be.ReadWord()); break;
      default: throw EDecodeError("Push: unknown value type " + std::to_string(v.ValueType));
    }
    Values.push_back(std::move(v));
  }
}
void TSWFActionPush::WriteActionData(TBitsEngine& be) {
  for (auto& v : Values) {
    // Values not marked valid are skipped both here and in WriteXML.
    if (!v.IsValid) continue;
    be.WriteByte(v.ValueType);
    // Integer view of the value for the integer types: an int, a boolean as 0 or 1, and 0 for any
    // other alternative.
    auto num = [&]() -> int64_t {
      if (auto* i = std::get_if<int32_t>(&v.Value)) return *i;
      if (auto* b = std::get_if<bool>(&v.Value)) return *b;
      return 0;
    };
    switch (v.ValueType) {
      case 0: {
        auto* s = std::get_if<std::string>(&v.Value);
        be.WriteString(s ? *s : std::string());
        break;
      }
      case 1: {
        auto* f = std::get_if<float>(&v.Value);
        auto* d = std::get_if<double>(&v.Value);
        // The type byte decides the encoding, and the value is converted to fit. A float type
        // holding a double is narrowed; one holding an integer is converted.
        be.WriteFloat(f ? *f : d ? float(*d) : float(num()));
        break;
      }
      case 2: case 3: break;
      case 4: case 5: case 8: be.WriteByte(uint8_t(num())); break;
      case 6: {
        auto* f = std::get_if<float>(&v.Value);
        auto* d = std::get_if<double>(&v.Value);
        uint64_t bits = std::bit_cast<uint64_t>(d ? *d : f ? double(*f) : double(num()));
        be.WriteDWord(uint32_t(bits >> 32));
        be.WriteDWord(uint32_t(bits));
        break;
      }
      case 7: be.WriteDWord(uint32_t(num())); break;
      case 9: be.WriteWord(uint16_t(num())); break;
      default: throw EConvertError("Push: unknown value type " + std::to_string(v.ValueType));
    }
  }
}
void TSWFActionPush::ReadXML(const TXmlIn& node) {
  Values.clear();
  node.ForChildren("Variable", [&](const TXmlIn& c) {
    std::string text = GetElementText(c);
    TPushValueInfo v;
    // Untyped text is tried as an integer in 32-bit range, then a double, then a boolean, and
    // otherwise kept as a string. So "12" gives int, "1.5" gives double, "true" gives boolean and
    // "abc" gives string.
    if (!HasAttr(c, "Type")) {  // untyped: integer, double, boolean, string
      int64_t i;
      double d;
      bool b;
      if (ParseInt(text, i) && i >= INT32_MIN && i <= INT32_MAX) v.SetValue(int32_t(i));
      else if (ParseFloat(text, d)) v.SetValue(d);
      else if (ParseBool(text, b)) v.SetValue(b);
      else v.SetValue(text);
      Values.push_back(std::move(v));
      return;
    }
    int t = IndexOfText(c.Find("Type"), kPushTypes);
    // An unknown type name throws rather than falling back to another type.
    if (t < 0) ThrowAttrError(c, "Type", "is not a push value type");
    v.ValueType = uint8_t(t);
    auto intValue = [&](int64_t lo, int64_t hi) {
      int64_t i;
      // Out-of-range or non-numeric text throws, naming the type, for example "300" as a reg.
      if (!ParseInt(text, i) || i < lo || i > hi) throw EConvertError("Push value \"" + text + "\" is not a valid " + kPushTypes[size_t(t)]);
      return int32_t(i);
    };
    switch (t) {
      case 0: v.Value = text; break;
      case 1: {
        float f;
        if (!ParseNumber(text, f)) throw EConvertError("Push value \"" + text + "\" is not a number");
        v.Value = f;
        break;
      }
      case 6: {
        double d;
        if (!ParseNumber(text, d)) throw EConvertError("Push value \"" + text + "\" is not a number");
        v.Value = d;
        break;
      }
      case 2: v.Value = nullptr; break;
      case 3: break;
      case 5: {
        bool b;
        if (!ParseBool(text, b)) throw EConvertError("Push value \"" + text + "\" is not a boolean");
        v.Value = b;
        break;
      }
      // reg and const8 take one byte (0..255), const16 a word (0..65535), and int (the remaining
      // case) the full 32-bit range.
      case 4: case 8: v.Value = intValue(0, 0xFF); break;
      case 9: v.Value = intValue(0, 0xFFFF); break;
      default: v.Value = intValue(INT32_MIN, INT32_MAX); break;
    }
    Values.push_back(std::move(v));
  });
}
void TSWFActionPush::WriteXML(TXmlOut& out) {
  for (auto& v : Values) {
    if (!v.IsValid) continue;
    out.Open("Variable");
    // A type byte beyond the names is written as its number, which ReadXML then rejects.
    if (v.ValueType < kPushTypes.size()) out.Attr("Type", kPushTypes[v.ValueType]);
    else out.Attr("Type", std::to_string(v.ValueType));
    if (auto* s = std::get_if<std::string>(&v.Value)) {
      // String text is written only for type 0; a string held under another type writes no text.
      if (v.ValueType == 0) SetElementText(out, *s);
    } else if (auto* f = std::get_if<float>(&v.Value)) {
      out.Text(NumberText(*f));
    } else if (auto* d = std::get_if<double>(&v.Value)) {
      out.Text(NumberText(*d));
    } else if (auto* i = std::get_if<int32_t>(&v.Value)) {
      char buf[16];
      out.Text(std::string_view(buf, size_t(std::to_chars(buf, buf + sizeof buf, *i).ptr - buf)));
    } else if (auto* b = std::get_if<bool>(&v.Value)) {
      out.Text(*b ? "true" : "false");
    }
    out.Close();
  }
}
bool TSWFActionPush::Irregular() const {
  // NaN payloads and boolean bytes other than 0 and 1 have no text form
  for (auto& v : Values) {
    // Only NaN payloads are checked here; a boolean byte above 1 is already caught when
    // ReadActionList compares the rewritten bytes.
    if (auto* f = std::get_if<float>(&v.Value); f && OtherNaN(*f)) return true;
    if (auto* d = std::get_if<double>(&v.Value); d && OtherNaN(*d)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- Jump, If

void TSWFActionJump::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionJump>(source);
  BranchOffset = s.BranchOffset;
  StaticOffset = s.StaticOffset;
  Target = s.Target;
}
void TSWFActionJump::ReadActionData(TBitsEngine& be) {
  // The word is a signed offset from the end of this record. StaticOffset marks it as taken from
  // the file rather than from a label.
  BranchOffset = int16_t(be.ReadWord());
  StaticOffset = true;
}
void TSWFActionJump::WriteActionData(TBitsEngine& be) {
  // An active target writes 0 now, and PatchFields writes the real offset.
  be.WriteWord(uint16_t(Target.Active() ? 0 : BranchOffset));
}
void TSWFActionJump::ReadXML(const TXmlIn& node) {
  Target.Marker = nullptr;
  Target.Label = GetAttrText(node, "Label");
  BranchOffset = 0;
  StaticOffset = true;
  int64_t v;
  // Three cases: an error label keeps its raw offset; an empty label means offset 0; any other
  // label is bound later by name and makes the offset computed.
  if (ParseErrorLabel(Target.Label, v)) {
    if (v < INT16_MIN || v > INT16_MAX) ThrowAttrError(node, "Label", "is out of range");
    BranchOffset = int16_t(v);
    Target.Label.clear();
  } else if (!Target.Label.empty()) {
    StaticOffset = false;
  }
}
void TSWFActionJump::WriteXML(TXmlOut& out) { SetLabelAttr(out, "Label", Target); }
void TSWFActionJump::VisitBranches(const std::function<void(TBranchRef&)>& fn) { fn(Target); }
void TSWFActionJump::PatchFields(std::vector<uint8_t>& out, size_t, size_t end, uint64_t generation) {
  if (!Target.Active()) return;
  // Signed distance from the end of this record. For example, end 200 and marker 180 give -20,
  // which is stored as the word 0xFFEC.
  int64_t d = int64_t(MarkerPos(Target, generation)) - int64_t(end);
  if (d < INT16_MIN || d > INT16_MAX)
    throw EConvertError(ActionName(ActionCode) +
                        (Target.Marker->Label.empty() ? std::string() : " to \"" + Target.Marker->Label + "\"") +
                        ": branch too far (" + std::to_string(d) + " bytes)");
  BranchOffset = int16_t(d);
  PutWord(out, end - 2, uint16_t(BranchOffset));
}

// ---------------------------------------------------------------- GetURL2, GotoFrame2

void TSWFActionGetURL2::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  Flags = ActionSource<TSWFActionGetURL2>(source).Flags;
}
void TSWFActionGetURL2::ReadActionData(TBitsEngine& be) { Flags = be.ReadByte(); }
void TSWFActionGetURL2::WriteActionData(TBitsEngine& be) { be.WriteByte(Flags); }
void TSWFActionGetURL2::ReadXML(const TXmlIn& node) {
  // "" gives 0, GET gives 1, POST gives 2, and any other text gives 3. WriteXML writes method 3 as
  // "3", which lands back on 3.
  int m = IndexOfText(GetAttrText(node, "Method"), {"", "GET", "POST"});
  if (m < 0) m = 3;
  // Reserved bits 2 to 5 come from ReservedFlags; 0x40 and 0x80 are the two load flags.
  Flags = uint8_t(m | (GetAttrInt(node, "ReservedFlags", 0, 0, 0x0F) << 2));
  if (GetAttrBool(node, "LoadTargetFlag")) Flags |= 0x40;
  if (GetAttrBool(node, "LoadVariablesFlag")) Flags |= 0x80;
}
void TSWFActionGetURL2::WriteXML(TXmlOut& out) {
  int m = Flags & 3;
  out.Attr("Method", m == 3 ? "3" : ChooseString(m, {"", "GET", "POST"}));
  out.AttrBool("LoadTargetFlag", Flags & 0x40);
  out.AttrBool("LoadVariablesFlag", Flags & 0x80);
  if (Flags & 0x3C) out.Attr("ReservedFlags", (Flags >> 2) & 0x0F);
}

void TSWFActionGotoFrame2::Assign(const TSWFAction& source) {
  TSWFAction::Assign(source);
  auto& s = ActionSource<TSWFActionGotoFrame2>(source);
  Flags = s.Flags;
  SceneBias = s.SceneBias;
}
void TSWFActionGotoFrame2::ReadActionData(TBitsEngine& be) {
  Flags = be.ReadByte();
  // The scene bias word is present only when flag bit 2 is set.
  SceneBias = (Flags & 2) ? be.ReadWord() : 0;
}
void TSWFActionGotoFrame2::WriteActionData(TBitsEngine& be) {
  be.WriteByte(Flags);
  if (Flags & 2) be.WriteWord(SceneBias);
}
void TSWFActionGotoFrame2::ReadXML(const TXmlIn& node) {
  Flags = uint8_t(GetAttrInt(node, "ReservedFlags", 0, 0, 0x3F) << 2);
  if (GetAttrBool(node, "PlayFlag")) Flags |= 1;
  SceneBias = 0;
  // The SceneBias attribute's presence sets bit 2, so the flag and the word stay together.
  if (HasAttr(node, "SceneBias")) {
    Flags |= 2;
    SceneBias = uint16_t(GetAttrInt(node, "SceneBias", 0, 0xFFFF));
  }
}
void TSWFActionGotoFrame2::WriteXML(TXmlOut& out) {
  out.AttrBool("PlayFlag", Flags & 1);
  if (Flags & 2) out.Attr("SceneBias", SceneBias);
  if (Flags >> 2) out.Attr("ReservedFlags", Flags >> 2);
}

// ---------------------------------------------------------------- lists

TSWFAction* TSWFActionList::Add(TSWFActionPtr a) {
  // Checking the code first spares a dynamic_cast for every other action.
  if (a->ActionCode == 0xFF)  // the cast only for markers: lists are long
    if (auto* m = dynamic_cast<TSWFOffsetMarker*>(a.get())) m->Placed = true;
  Items.push_back(std::move(a));
  return Items.back().get();
}

uint8_t TSWFActionList::MinVersion() const {
  // No list asks for less than version 3.
  uint8_t v = 3;
  for (auto& a : Items) v = std::max(v, a->MinVersion());
  return v;
}

namespace {

// The codes whose records PlaceLabels casts to a branching class and whose sizes or offsets
// PatchFields may fill.
bool IsBranchCode(uint8_t code) {
  return code == 0x99 || code == 0x9D || code == 0x9B || code == 0x8E || code == 0x8F || code == 0x94;
}

// Puts markers where the branches of a list read from a file land. Offsets are
// found by binary search over the record starts, and all branches to one place
// share one marker, so long lists stay cheap.
void PlaceLabels(TSWFActionList& list) {
  auto& items = list.Items;
  size_t n = items.size();
  // starts[i] is the byte offset of action i, and starts[n] is the list's total size. at[k] is the
  // marker to go before action k, or after the last action when k is n.
  std::vector<size_t> starts(n + 1);
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    starts[i] = pos;
    pos += ActionTotalSize(*items[i]);
  }
  starts[n] = pos;
  std::vector<std::unique_ptr<TSWFOffsetMarker>> at(n + 1);
  int counter = 1;
  bool any = false;

  // the marker for a target `dist` bytes from the end of action i, or null off a boundary
  auto place = [&](size_t i, int64_t dist, const std::string& name, TBranchRef& ref) {
    ref.Marker = nullptr;
    ref.Label.clear();
    // A zero size or offset points at the end of the record itself and gets no marker.
    if (dist == 0) return;
    // The target is the end of action i plus the distance. For example, action i spanning 10..15
    // with dist -5 lands on 10, its own start, so k is i and the marker comes first. A target of
    // 12 falls inside a record and gets "Error Size offset: -3" instead.
    int64_t target = int64_t(starts[i + 1]) + dist;
    size_t k = 0;
    bool ok = target >= 0 && target <= int64_t(pos);
    if (ok) {
      k = size_t(std::lower_bound(starts.begin(), starts.end(), size_t(target)) - starts.begin());
      ok = starts[k] == size_t(target);
    }
    if (!ok) {
      ref.Label = kErrorLabel + std::to_string(dist);
      list.Irregular = true;
      return;
    }
    if (!at[k]) {
      auto m = std::make_unique<TSWFOffsetMarker>();
      // The first branch to reach a spot names its marker; later branches to that spot share it.
      // The counter also numbers Try actions, so plain labels skip those numbers.
      m->Label = name.empty() ? "label " + std::to_string(counter++) : name;
      m->Placed = true;
      // Markers placed from a file stay inactive, so writing the list gives back the sizes as
      // read.
      m->Active = false;
      m->LabelFirst = k <= i;
      at[k] = std::move(m);
      any = true;
    }
    ref.Marker = at[k].get();
  };

  for (size_t i = 0; i < n; ++i) {
    TSWFAction& a = *items[i];
    switch (a.ActionCode) {
      case 0x99: case 0x9D: {
        auto& j = static_cast<TSWFActionJump&>(a);
        place(i, j.BranchOffset, "", j.Target);
        break;
      }
      case 0x9B: {
        auto& f = static_cast<TSWFActionDefineFunction&>(a);
        place(i, f.CodeSize, "", f.End);
        break;
      }
      case 0x8E: {
        auto& f = static_cast<TSWFActionDefineFunction2&>(a);
        place(i, f.CodeSize, "", f.End);
        break;
      }
      case 0x94: {
        auto& w = static_cast<TSWFActionWith&>(a);
        place(i, w.Size, "", w.End);
        break;
      }
      case 0x8F: {
        auto& t = static_cast<TSWFActionTry&>(a);
        std::string no = std::to_string(counter++);
        // Try blocks follow one another. With TrySize 10, CatchSize 6 and FinallySize 4, the ends
        // lie 10, 16 and 20 bytes past the record. Without the catch flag, CatchSize is left out
        // of the sum.
        int64_t catchEnd = int64_t(t.TrySize) + (t.HasCatch() ? t.CatchSize : 0);
        place(i, t.TrySize, "Try " + no, t.TryEnd);
        if (t.HasCatch()) {
          // A flagged block of size zero gets an empty reference rather than a marker.
          if (t.CatchSize) place(i, catchEnd, "Catch " + no, t.CatchEnd);
          else t.CatchEnd = TBranchRef();
        }
        if (t.HasFinally()) {
          if (t.FinallySize) place(i, catchEnd + t.FinallySize, "Finally " + no, t.FinallyEnd);
          else t.FinallyEnd = TBranchRef();
        }
        break;
      }
      default: break;
    }
  }
  // Without any marker, the list is left as read.
  if (!any) return;
  std::vector<TSWFActionPtr> merged;
  // Markers go in before the action they precede; index n places a marker after the last action.
  merged.reserve(n + n / 4 + 1);
  for (size_t i = 0; i <= n; ++i) {
    if (at[i]) merged.push_back(std::move(at[i]));
    if (i < n) merged.push_back(std::move(items[i]));
  }
  items = std::move(merged);
}

// Each WriteActionList pass takes a new number, so a position left in a marker by an earlier pass,
// or from another list, fails MarkerPos.
thread_local uint64_t writeGeneration = 0;

}  // namespace

// ---------------------------------------------------------------- blocks passed through

// While a movie streams to a document or back, a block of actions without
// data and pushes (most code in most movies) goes straight from its bytes to
// the text and back, never through one object per action and value. What it
// reads and writes is what the objects would: anything else takes their path.
namespace {

constexpr uint8_t kPushCode = 0x96;

// The version each action without data asks for; 0: no such action.
const std::array<uint8_t, 128>& SimpleActionVersions() {
  // Built once by creating every code below 0x80 and asking it for its version. Codes that
  // CreateAction does not know stay 0, and so does code 0 (End).
  static const std::array<uint8_t, 128> t = [] {
    std::array<uint8_t, 128> v{};
    for (int c = 1; c < 128; ++c)
      if (auto a = CreateAction(c)) v[size_t(c)] = a->MinVersion();
    return v;
  }();
  return t;
}

// Reads n bytes little-endian: 34 12 gives 0x1234.
uint32_t LittleEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A push's double: its high word first, each word little-endian.
double PushDouble(const uint8_t* p) {
  return std::bit_cast<double>(uint64_t(LittleEndian(p, 4)) << 32 | LittleEndian(p + 4, 4));
}

// The size of the Push value at p (its type byte first) when the object
// reads it and writes it back alike and it has a text form; else 0.
size_t PlainPushValue(const uint8_t* p, const uint8_t* e) {
  // kSizes gives the data bytes per type; null and undefined have none, so they return 1 (the type
  // byte). A string counts its characters, its NUL and the type byte, and one without a NUL inside
  // the record gives 0.
  static constexpr uint8_t kSizes[10] = {0, 4, 0, 0, 1, 1, 8, 4, 1, 2};
  uint8_t t = *p++;
  if (t > 9) return 0;
  if (t == 0) {
    const void* z = std::memchr(p, 0, size_t(e - p));
    return z ? size_t(static_cast<const uint8_t*>(z) - p) + 2 : 0;
  }
  size_t n = kSizes[t];
  if (size_t(e - p) < n) return 0;
  // A boolean byte above 1 and a NaN with another payload would not come back the same, so they
  // send the block to the objects.
  if (t == 5 && p[0] > 1) return 0;
  if (t == 1 && OtherNaN(std::bit_cast<float>(LittleEndian(p, 4)))) return 0;
  if (t == 6 && OtherNaN(PushDouble(p))) return 0;
  return n + 1;
}

// Whether the block of n bytes at p is such a block: its records, then an
// End byte as its last byte (`ended`) or nothing. `version` gets what it asks for.
bool PlainBlock(const uint8_t* p, size_t n, uint8_t& version, bool& ended) {
  const uint8_t* e = p + n;
  version = 3;
  ended = false;
  while (p < e) {
    uint8_t code = *p++;
    // End is accepted only as the final byte; an End with bytes after it rejects the block.
    if (code == 0) return ended = p == e;
    if (code < 0x80) {
      if (!SimpleActionVersions()[code]) return false;
      version = std::max(version, SimpleActionVersions()[code]);
      continue;
    }
    // The only record with data accepted is a Push, and its length must fit within the block.
    if (code != kPushCode || e - p < 2) return false;
    size_t len = LittleEndian(p, 2);
    p += 2;
    if (size_t(e - p) < len) return false;
    for (const uint8_t* v = p; v < p + len;) {
      size_t size = PlainPushValue(v, p + len);
      if (!size) return false;
      // A string or float asks for version 4; any other type asks for 5. An empty Push still asks
      // for 4.
      version = std::max<uint8_t>(version, *v > 1 ? 5 : 4);
      v += size;
    }
    if (!len) version = std::max<uint8_t>(version, 4);
    p += len;
  }
  return true;
}

// The elements of a block PlainBlock took, as the element writer prints the
// objects' (their test compares the two), below an element at `depth`: each
// record's text made in one piece, most of it looked up.
void PrintPlainBlock(TTextOut& out, int depth, const uint8_t* p, size_t n) {
  struct Lines {
    int depth = -1;
    std::string record, value;          // line break and indentation of each level
    std::array<std::string, 128> simple;  // the whole line of each action without data
  };
  // The indentation strings and whole lines are rebuilt only when the depth differs from the last
  // call on this thread.
  thread_local Lines lines;
  if (lines.depth != depth) {
    lines.depth = depth;
    lines.record = "\n" + std::string(2 * size_t(depth + 1), ' ');
    lines.value = lines.record + "  ";
    for (size_t c = 1; c < 128; ++c)
      lines.simple[c] = SimpleActionVersions()[c] ? lines.record + "<" + ActionName(uint8_t(c)) + " />" : "";
  }
  // Appends straight to the output's text buffer, so the result must match byte for byte what
  // TTextElementOut prints for the objects.
  std::string& s = out.Text();
  const uint8_t* e = p + n;
  char num[32];
  // Closes the open Variable start tag, adds the text and the end tag.
  auto number = [&](std::string_view text) {
    s += '>';
    s += text;
    s += "</Variable>";
  };
  auto integer = [&](int64_t v) { number(std::string_view(num, size_t(std::to_chars(num, num + sizeof num, v).ptr - num))); };
  while (p < e) {
    uint8_t code = *p++;
    // PlainBlock put End only as the last byte, so nothing follows it.
    if (code == 0) break;
    if (code < 0x80) {
      s += lines.simple[code];
      continue;
    }
    // End of this Push's values: the length word plus the two bytes of the word itself.
    const uint8_t* end = p + 2 + LittleEndian(p, 2);
    p += 2;
    s += lines.record;
    if (p == end) {
      s += "<Push />";
      continue;
    }
    s += "<Push>";
    while (p < end) {
      uint8_t t = *p++;
      s += lines.value;
      s += "<Variable Type=\"";
      // t is 0 to 9 here, because both PlainBlock and ReadPlainText let only those types into such
      // a block.
      s += kPushTypes[t];
      s += '"';
      switch (t) {
        case 0: {
          // The string runs to its NUL, which PlainBlock found inside the record.
          std::string_view bytes(reinterpret_cast<const char*>(p), std::strlen(reinterpret_cast<const char*>(p)));
          p += bytes.size() + 1;
          if (bytes.empty()) {
            s += " />";
            break;
          }
          s += '>';
          // printable ASCII without markup, not all blanks, goes as it is
          bool plain = true, blank = true;
          for (char c : bytes) {
            plain = plain && c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>';
            // A string of spaces only is not plain, so it goes below and is put in a CDATA
            // section, as SetElementText does.
            blank = blank && c == ' ';
          }
          if (plain && !blank) {
            s += bytes;
          } else {
            std::string text = BytesToXmlText(bytes);
            if (std::all_of(text.begin(), text.end(), IsXmlSpace)) {
              s += "<![CDATA[";  // white space alone: no "]]>" to split
              s += text;
              s += "]]>";
            } else {
              AppendEscapedText(s, text);
            }
          }
          s += "</Variable>";
          break;
        }
        case 1: number(NumberText(std::bit_cast<float>(LittleEndian(p, 4)))); p += 4; break;
        case 4: case 8: integer(*p++); break;
        case 5: number(*p++ ? "true" : "false"); break;
        case 6:
          number(NumberText(PushDouble(p)));
          p += 8;
          break;
        case 7: integer(int32_t(LittleEndian(p, 4))); p += 4; break;
        case 9: integer(LittleEndian(p, 2)); p += 2; break;
        // Types 2 and 3 (null, undefined) close the element empty.
        default: s += " />"; break;  // null, undefined: no text
      }
    }
    s += lines.record;
    s += "</Push>";
    out.Step();
  }
  // After the records, a line break and the parent's indentation go before the parent's end tag.
  s += '\n';
  AppendIndent(s, size_t(depth));
}

// Digits, with a minus sign where `lo` allows one, within [lo, hi].
bool PlainInteger(std::string_view s, int64_t lo, int64_t hi, int64_t& v) {
  // Only a '-' sign and digits are accepted; no '+', blanks or leading text. Ten digits at most
  // always fit in int64_t before the range check. For example, "-5" with lo 0 fails on the '-'.
  bool minus = !s.empty() && s[0] == '-' && lo < 0;
  if (minus) s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (minus) v = -v;
  return v >= lo && v <= hi;
}

void PutLittleEndian(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A Push value from its type name and text, as the object reads and writes it.
bool PlainPushText(std::string_view type, std::string_view text, bool section, std::vector<uint8_t>& out,
                   uint8_t& version) {
  int t = -1;
  // An exact match with the printer's name is tried first; IndexOfText then accepts other
  // spellings of the same names.
  for (size_t i = 0; i < kPushTypes.size() && t < 0; ++i)  // the printer's names, before any other spelling
    if (type == kPushTypes[i]) t = int(i);
  if (t < 0) t = IndexOfText(type, kPushTypes);
  if (t < 0) return false;
  out.push_back(uint8_t(t));
  version = std::max<uint8_t>(version, t > 1 ? 5 : 4);
  int64_t i = 0;
  switch (t) {
    case 0: {
      // white space alone is dropped unless it is a section: left to the objects
      if (!section && !text.empty() && std::all_of(text.begin(), text.end(), IsXmlSpace)) return false;
      std::string bytes = XmlTextToBytes(text);
      // A NUL would end the string early in the record, so such text is left to the objects.
      if (bytes.find('\0') != std::string::npos) return false;
      out.insert(out.end(), bytes.begin(), bytes.end());
      out.push_back(0);
      return true;
    }
    case 1: {
      float f;
      if (!ParseNumber(text, f)) return false;
      PutLittleEndian(out, std::bit_cast<uint32_t>(f), 4);
      return true;
    }
    case 6: {
      double d;
      if (!ParseNumber(text, d)) return false;
      uint64_t bits = std::bit_cast<uint64_t>(d);
      PutLittleEndian(out, bits >> 32, 4);
      PutLittleEndian(out, bits, 4);
      return true;
    }
    // null and undefined must have no text and no section.
    case 2: case 3: return text.empty() && !section;
    case 5:
      // Only the exact words the printer writes; anything else goes through ParseBool on the
      // object path.
      if (text != "true" && text != "false") return false;
      out.push_back(text == "true");
      return true;
    case 4: case 8:
      if (!PlainInteger(text, 0, 0xFF, i)) return false;
      out.push_back(uint8_t(i));
      return true;
    case 9:
      if (!PlainInteger(text, 0, 0xFFFF, i)) return false;
      PutLittleEndian(out, uint64_t(i), 2);
      return true;
    default:
      if (!PlainInteger(text, INT32_MIN, INT32_MAX, i)) return false;
      PutLittleEndian(out, uint64_t(i), 4);
      return true;
  }
}

// Takes `text` at p (the position after it), or nullptr.
const char* Take(const char* p, const char* e, std::string_view text) {
  // A match returns the position after `text`; a miss or too little input returns nullptr, which
  // callers turn into false.
  return size_t(e - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0 ? p + text.size() : nullptr;
}

// The bytes of a run of action elements in the forms the printer gives
// actions without data and pushes; false for anything else (other actions,
// attributes, references, comments), which the objects then read.
bool ReadPlainText(std::string_view run, std::vector<uint8_t>& out, uint8_t& version) {
  const char* p = run.data();
  const char* e = p + run.size();
  version = 3;
  // Only a reserve estimate; `out` grows as needed.
  out.reserve(run.size() / 4);  // a few bytes for every element of some twenty characters and more
  TGapSkipper gaps;
  auto name = [&](std::string_view& n) {
    const char* from = p;
    while (p < e && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))) ++p;
    n = std::string_view(from, size_t(p - from));
    return !n.empty();
  };
  for (;;) {
    p = gaps.Skip(p, e);
    if (p == e) return true;
    std::string_view n;
    if (*p++ != '<' || !name(n)) return false;
    int code = ActionCodeByName(n);
    // ActionCodeByName returns a negative value for unknown names. Code 0 (End) is not taken here,
    // and a data-less action is accepted only in its " />" form.
    if (code > 0 && code < 0x80) {
      if (!(p = Take(p, e, " />"))) return false;
      out.push_back(uint8_t(code));
      version = std::max(version, SimpleActionVersions()[size_t(code)]);
      continue;
    }
    if (code != kPushCode) return false;
    out.push_back(kPushCode);
    // `at` is the Push length placeholder, filled once all its values are read.
    size_t at = out.size();
    out.resize(at + 2);
    version = std::max<uint8_t>(version, 4);
    if (const char* q = Take(p, e, " />")) {
      p = q;
      continue;
    }
    if (!(p = Take(p, e, ">"))) return false;
    for (;;) {
      p = gaps.Skip(p, e);
      if (const char* q = Take(p, e, "</Push>")) {
        p = q;
        break;
      }
      if (!(p = Take(p, e, "<Variable Type=\""))) return false;
      const char* quote = static_cast<const char*>(std::memchr(p, '"', size_t(e - p)));
      if (!quote) return false;
      std::string_view type(p, size_t(quote - p));
      p = quote + 1;
      std::string_view text;
      bool section = false;
      if (const char* q = Take(p, e, " />")) {
        p = q;
      } else {
        if (!(p = Take(p, e, ">"))) return false;
        // text, or one section (the printer's form of white space)
        const char* end;
        if (const char* q = Take(p, e, "<![CDATA[")) {
          section = true;
          p = q;
          size_t close = std::string_view(p, size_t(e - p)).find("]]>");
          if (close == std::string_view::npos) return false;
          text = std::string_view(p, close);
          end = p + close + 3;
        } else {
          // Text runs to the next '<'. An entity reference makes the whole run fall back, since
          // its bytes would need decoding.
          end = static_cast<const char*>(std::memchr(p, '<', size_t(e - p)));
          if (!end) return false;
          text = std::string_view(p, size_t(end - p));
          if (text.find('&') != std::string_view::npos) return false;
        }
        // Text holding a carriage return is left to the objects, and the text must be followed
        // straight away by the end tag.
        if (text.find('\r') != std::string_view::npos || !(p = Take(end, e, "</Variable>"))) return false;
      }
      if (type.find('&') != std::string_view::npos || !PlainPushText(type, text, section, out, version)) return false;
    }
    size_t len = out.size() - at - 2;
    // A Push with more than 65535 bytes of values cannot be stored, so the run goes to the
    // objects.
    if (len > 0xFFFF) return false;
    out[at] = uint8_t(len);
    out[at + 1] = uint8_t(len >> 8);
  }
}

// The block a list holds when it passed through as bytes, or null.
TSWFActionByteCode* PlainBlockOf(TSWFActionList& list) {
  // Only a list of exactly one byte-code item flagged as Elements counts; other byte code is not
  // in printable form.
  if (list.Count() != 1 || list[0].ActionCode != 0xFE) return nullptr;
  auto& b = static_cast<TSWFActionByteCode&>(list[0]);
  return b.Elements ? &b : nullptr;
}

}  // namespace

// Reads records until `length` bytes or an End byte. Each record is decoded, written back and
// compared with its own bytes. A mismatch, leftover data, an Irregular value or an ESWFError keeps
// the whole record as a byte-code item. PlaceLabels then binds the branches. Returns whether an
// End byte was met.
bool ReadActionList(TBitsEngine& be, TSWFActionList& list, size_t length) {
  list.Clear();
  size_t begin = be.Position();
  bool ended = false;
  std::vector<uint8_t> check;
  while (be.Position() - begin < length && !be.AtEnd()) {
    const uint8_t* rec = be.Cursor();
    uint8_t code = be.ReadByte();
    if (code == 0) {
      ended = true;
      break;
    }
    size_t dataLen = code >= 0x80 ? be.ReadWord() : 0;
    TBitsEngine data = be.SubReader(dataLen);
    // recSize covers the code byte, any length word and the data, which is what the rewritten
    // record must equal.
    size_t recSize = size_t(be.Cursor() - rec);
    // 0xFE and 0xFF in a file are junk, not the internal pseudo-actions
    TSWFActionPtr a = (code == 0xFE || code == 0xFF) ? nullptr : CreateAction(code);
    if (a) {
      try {
        a->Length = uint16_t(dataLen);
        a->ReadActionData(data);
        // a record must give back its own bytes, or it is kept as it is
        check.clear();
        TBitsEngine w(check);
        // Written back only when every data byte was consumed; otherwise the check below fails
        // anyway.
        if (data.AtEnd()) a->WriteToStream(w);
        if (!data.AtEnd() || check.size() != recSize || std::memcmp(check.data(), rec, recSize) != 0) a.reset();
        // values without an exact XML form keep their record as it is
        else if (a->Irregular()) a.reset();
      } catch (const ESWFError&) {
        a.reset();
      }
    }
    if (!a) {
      auto bc = std::make_unique<TSWFActionByteCode>();
      bc->Data.assign(rec, rec + recSize);
      a = std::move(bc);
    }
    list.Items.push_back(std::move(a));
  }
  PlaceLabels(list);
  return ended;
}

// Two passes. The first writes each record and notes where markers fall and where branching
// records start and end. The second patches sizes and offsets, so a marker after its branch is as
// good as one before it. On a throw, `failed` gets the index of the action at fault.
void WriteActionList(TBitsEngine& be, TSWFActionList& list, size_t* failed) {
  std::vector<uint8_t>* out = be.Output();
  if (!out) throw EConvertError("action list written to a reader");
  uint64_t generation = ++writeGeneration;
  struct Fix {
    TSWFAction* action;
    size_t start, end, index;
  };
  std::vector<Fix> fixes;
  for (size_t i = 0; i < list.Items.size(); ++i) {
    TSWFAction* a = list.Items[i].get();
    if (a->ActionCode == 0xFF) {
      auto* m = static_cast<TSWFOffsetMarker*>(a);
      // The generation ties this position to this pass, which MarkerPos checks.
      m->Generation = generation;
      m->Position = be.Position();
      continue;
    }
    size_t start = be.Position();
    try {
      a->WriteToStream(be);
    } catch (...) {
      if (failed) *failed = i;
      throw;
    }
    if (IsBranchCode(a->ActionCode)) fixes.push_back({a, start, be.Position(), i});
  }
  // every marker position is known now, before or after its branches
  for (auto& f : fixes) {
    try {
      f.action->PatchFields(*out, f.start, f.end, generation);
    } catch (...) {
      if (failed) *failed = f.index;
      throw;
    }
  }
}

namespace {
const char* ActionElementName(const TSWFAction& action) {
  return action.ActionCode == 0xFF ? "Offset" : ActionName(action.ActionCode).c_str();
}
}  // namespace

XmlNode WriteActionElement(XmlNode parent, TSWFAction& action) {
  XmlNode node = parent.append_child(ActionElementName(action));
  action.WriteToXML(node);
  return node;
}

void WriteActionElement(TXmlOut& out, TSWFAction& action) {
  out.Open(ActionElementName(action));
  action.WriteXML(out);
  out.Close();
}

namespace {
// Any old file is removed first. The stream state is checked after close so that a failed flush is
// reported too.
void WriteTextFile(const std::string& path, const std::string& text) {
  std::remove(path.c_str());
  std::ofstream f(path, std::ios::binary);
  f.write(text.data(), std::streamsize(text.size()));
  f.close();
  if (!f) throw EFileError("cannot write " + path);
}
}  // namespace

// A pass-through block is printed later as text when possible; otherwise it is decoded into
// objects again. The list then goes out as an external byte-code file, as one ByteCode hex element
// when branches miss boundaries, as deferred text, or as one element per action. External text is
// saved to its own file and its elements removed from the node.
void WriteActionListXML(XmlNode node, TSWFActionList& list, TXMLReadWriteSettings& settings) {
  bool external = settings.IsExternal(mkActions) && !list.Empty();
  if (TSWFActionByteCode* plain = PlainBlockOf(list)) {
    TDeferredText* deferred = Context().Deferred;
    // The deferred mark becomes the node's only content, so this applies only to a node with no
    // children yet.
    if (deferred && !external && !node.first_child()) {
      int depth = NodeDepth(node);
      std::string mark = deferred->AddText(
          [plain, depth](TTextOut& out) { PrintPlainBlock(out, depth, plain->Data.data(), plain->Data.size()); });
      node.append_child(pugi::node_pcdata).set_value(mark.c_str());
      return;
    }
    // written any other way, the records are objects again
    std::vector<uint8_t> bytes = std::move(plain->Data);
    TBitsEngine r(bytes.data(), bytes.size());
    ReadActionList(r, list, bytes.size());
  }
  if (external && settings.ActionsAsByteCode) {
    std::vector<uint8_t> bytes;
    TBitsEngine w(bytes);
    WriteActionList(w, list);
    WriteExternalData(node, settings, mkActions, bytes.data(), bytes.size());
    SetAttrRaw(node, "FileType", "bytecode");
    return;
  }
  std::vector<XmlNode> added;
  if (list.Irregular) {
    // branches that miss an action boundary survive only as the exact bytes
    std::vector<uint8_t> bytes;
    TBitsEngine w(bytes);
    WriteActionList(w, list);
    XmlNode c = node.append_child("ByteCode");
    if (!bytes.empty()) c.append_child(pugi::node_pcdata).set_value(BinToHex(bytes.data(), bytes.size()).c_str());
    added.push_back(c);
  } else if (TDeferredText* deferred = Context().Deferred; deferred && !external && !list.Empty() && !node.first_child()) {
    // while a document is saved, the actions become text there and then,
    // never a node for each action and value; the list outlives the save
    int depth = NodeDepth(node);
    std::string mark = deferred->AddText([&list, depth](TTextOut& out) {
      TTextElementOut x(out, depth);
      for (auto& a : list.Items) WriteActionElement(x, *a);
      x.Finish();
    });
    node.append_child(pugi::node_pcdata).set_value(mark.c_str());
    return;
  } else {
    for (auto& a : list.Items) added.push_back(WriteActionElement(node, *a));
  }
  if (!external) return;
  std::string name = settings.GenerateFileName(mkActions);
  settings.EnsureFolder(mkActions);
  std::string folder = settings.GetFolder(mkActions);
  if (folder.empty()) folder = settings.BaseFolder;
  pugi::xml_document doc;
  doc.append_copy(node);
  std::ostringstream os;
  // The node is saved without a declaration; WriteTextFile prepends its own, with CR LF after it.
  doc.save(os, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  WriteTextFile(folder + name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + os.str());
  // Only the elements added here are removed, so the node keeps other content and points to the
  // file through attributes.
  for (XmlNode c : added) node.remove_child(c);
  SetAttrText(node, "File", settings.GetRelativeFolder(mkActions) + name);
  SetAttrRaw(node, "FileType", "AC");
}

const std::vector<std::string>& ActionListElements() {
  // not "EventActions": a button's holds "Actions" elements, an old button's an action list
  static const std::vector<std::string> names = {"DoAction", "DoInitAction", "Actions"};
  return names;
}

void ReadActionListXML(XmlNode node, TSWFActionList& list, TXMLReadWriteSettings& settings) {
  list.Clear();
  XmlNode src = node;
  pugi::xml_document doc;
  if (HasAttr(node, "File")) {
    // A File attribute naming a missing file leaves `src` at the node itself, which is then read
    // directly.
    std::string path = settings.GetFullFileName(GetAttrText(node, "File"));
    if (std::filesystem::is_regular_file(path)) {
      // A bytecode file becomes one byte-code item; an empty file gives an empty list.
      if (SameText(node.attribute("FileType").value(), "bytecode")) {
        auto bc = std::make_unique<TSWFActionByteCode>();
        ReadExternalData(node, settings, bc->Data, true);
        if (!bc->Data.empty()) list.Add(std::move(bc));
        return;
      }
      LoadXmlDocument(doc, path);
      src = doc.document_element();
    }
  }
  // Keys are lowercased labels, so lookups ignore case; the value is the marker and its index in
  // the list.
  std::unordered_map<std::string, std::pair<TSWFOffsetMarker*, size_t>> labels;
  auto read = [&](const TXmlIn& e) {
    int code = ActionCodeByName(e.Name());
    if (code < 0) return;
    TSWFActionPtr a = CreateAction(code);
    if (!a) return;
    a->ReadXML(e);
    if (code == 0xFF) {
      auto* m = static_cast<TSWFOffsetMarker*>(a.get());
      // list.Count() before Add is the index the marker will take. A second marker with the same
      // label, in any case, throws.
      if (!labels.emplace(LowerAscii(m->Label), std::make_pair(m, list.Count())).second)
        throw EConvertError("label \"" + m->Label + "\" is placed twice");
    }
    list.Add(std::move(a));
  };
  // a big document's lists are read from its text, not from nodes
  pugi::xml_document other;
  std::string_view run = Context().Runs ? Context().Runs->Find(src, TTextRuns::Kind::Nested, other) : std::string_view();
  if (run.data()) {
    if (Context().ActionsPassThrough) {
      auto bc = std::make_unique<TSWFActionByteCode>();
      // When the whole run has the printer's forms, it becomes one byte-code block. Otherwise the
      // same run is read element by element below.
      if (ReadPlainText(run, bc->Data, bc->ElementsVersion)) {
        bc->Elements = true;
        if (!bc->Data.empty()) list.Add(std::move(bc));
        Context().Runs->Done(run);
        return;
      }
    }
    TTextElement e;
    for (std::string_view rest = run; TTextRuns::NextNested(rest, e);) read(TTextIn(e));
    Context().Runs->Done(run);
  } else {
    for (XmlNode c : src.children())
      if (c.type() == pugi::node_element) read(TNodeIn(c));
  }
  // any number of branches may name one label
  for (size_t i = 0; i < list.Count(); ++i) {
    TSWFAction& a = list[i];
    a.VisitBranches([&](TBranchRef& r) {
      if (r.Label.empty()) return;
      auto it = labels.find(LowerAscii(r.Label));
      if (it == labels.end())
        throw EConvertError(ActionName(a.ActionCode) + ": label \"" + r.Label + "\" not found");
      r.Marker = it->second.first;
      // For jumps, LabelFirst records whether the marker precedes the branch. When several jumps
      // name one marker, the last one visited sets it.
      if (a.ActionCode == 0x99 || a.ActionCode == 0x9D) r.Marker->LabelFirst = it->second.second < i;
    });
  }
}

size_t FindActionListEnd(const TBitsEngine& be) {
  // Scans a copy, skipping each record's data, so the caller's position is unchanged. `last` ends
  // up just past the last End byte: 07 00 06 00 gives 4. Without any End byte, the whole size is
  // returned.
  TBitsEngine r = be;
  size_t last = be.Size();
  try {
    while (!r.AtEnd()) {
      uint8_t code = r.ReadByte();
      if (code == 0) last = r.Position();
      else if (code >= 0x80) r.Skip(r.ReadWord());
    }
  } catch (const EDecodeError&) {
  }
  return last;
}

// Each action is rebuilt by code and assigned. The source markers, those in the list and those
// Pending, are mapped to their copies, and the copies' branches are rebound to the copied markers.
void CopyActionList(const TSWFActionList& source, TSWFActionList& target) {
  target.Clear();
  target.Irregular = source.Irregular;
  std::unordered_map<const TSWFOffsetMarker*, TSWFOffsetMarker*> map;
  for (auto& a : source.Items) {
    TSWFActionPtr c = CreateAction(a->ActionCode);
    if (!c) throw EConvertError("cannot copy action " + ActionName(a->ActionCode));
    c->Assign(*a);
    if (a->ActionCode == 0xFF)
      map[static_cast<const TSWFOffsetMarker*>(a.get())] = static_cast<TSWFOffsetMarker*>(c.get());
    target.Items.push_back(std::move(c));
  }
  for (auto& m : source.Pending) {
    auto c = std::make_unique<TSWFOffsetMarker>();
    c->Assign(*m);
    map[m.get()] = c.get();
    target.Pending.push_back(std::move(c));
  }
  for (auto& a : target.Items) {
    a->VisitBranches([&](TBranchRef& r) {
      if (!r.Marker) return;
      auto it = map.find(r.Marker);
      if (it != map.end()) {
        r.Marker = it->second;
      } else {
        // A branch to a marker outside both collections keeps only its label, to be bound by name
        // later.
        r.Label = r.Marker->Label;  // a marker outside the list: resolved again by name
        r.Marker = nullptr;
      }
    });
  }
}

// ---------------------------------------------------------------- DoAction, DoInitAction

void TSWFDoAction::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDoAction>(source);
  CopyActionList(s.Actions, Actions);
  ParseActions = s.ParseActions;
  HasEnd = s.HasEnd;
  OnReadActions = s.OnReadActions;
}

uint8_t TSWFDoAction::MinVersion() const { return Actions.MinVersion(); }

bool ReadActionBlock(TBitsEngine& be, TSWFActionList& list, bool parse) {
  list.Clear();
  // The block is everything left in the reader.
  size_t n = be.Remaining();
  const uint8_t* p = be.Cursor();
  if (parse) {
    uint8_t version;
    bool hasEnd;
    // A block of only data-less actions and pushes is kept whole as bytes, with the End byte left
    // out and the version it asks for noted.
    if (n && Context().ActionsPassThrough && PlainBlock(p, n, version, hasEnd)) {
      // A block holding only the End byte gives an empty list.
      if (n > size_t(hasEnd)) {
        auto bc = std::make_unique<TSWFActionByteCode>();
        bc->Data.assign(p, p + n - size_t(hasEnd));
        bc->Elements = true;
        bc->ElementsVersion = version;
        list.Add(std::move(bc));
      }
      be.Skip(n);
      return hasEnd;
    }
    try {
      bool ended = ReadActionList(be, list, n);
      // When the list ends before the block does, the bytes after End fall through to being kept
      // as byte code.
      if (be.AtEnd()) return ended;  // some tools leave the End byte out
    } catch (const EDecodeError&) {
      // a record that runs past the block: the block stays byte code
    }
    list.Clear();
  }
  // byte code, also for bytes after the End byte (code hidden from the reader)
  bool hasEnd = n > 0 && p[n - 1] == 0;
  if (hasEnd) --n;
  if (n) {
    auto bc = std::make_unique<TSWFActionByteCode>();
    bc->Data.assign(p, p + n);
    list.Add(std::move(bc));
  }
  be.Skip(be.Remaining());
  return hasEnd;
}

void WriteActionBlock(TBitsEngine& be, TSWFActionList& list, bool hasEnd) {
  WriteActionList(be, list);
  if (hasEnd) be.WriteByte(0);
}

void TSWFDoAction::ReadActions(TBitsEngine& be) { HasEnd = ReadActionBlock(be, Actions, ParseActions); }

void TSWFDoAction::WriteActions(TBitsEngine& be) { WriteActionBlock(be, Actions, HasEnd); }

void TSWFDoAction::ReadFromStream(TBitsEngine& be) { ReadActions(be); }
void TSWFDoAction::WriteTagBody(TBitsEngine& be) { WriteActions(be); }

void TSWFDoAction::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // NoEnd is written only when the End byte was missing, matching the reader's default of true for
  // HasEnd.
  if (!HasEnd) SetAttrBool(node, "NoEnd", true);
  WriteActionListXML(node, Actions, settings);
}

void TSWFDoAction::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  HasEnd = !GetAttrBool(node, "NoEnd", false);
  // A set OnReadActions handler reads the actions in place of the default reader.
  if (OnReadActions) OnReadActions(*this, node, settings);
  else ReadActionListXML(node, Actions, settings);
}

void TSWFDoInitAction::Assign(const TBasedSWFObject& source) {
  TSWFDoAction::Assign(source);
  SpriteID = AssignSource<TSWFDoInitAction>(source).SpriteID;
}
void TSWFDoInitAction::ReadFromStream(TBitsEngine& be) {
  // The sprite ID word comes before the actions in both directions.
  SpriteID = be.ReadWord();
  ReadActions(be);
}
void TSWFDoInitAction::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(SpriteID);
  WriteActions(be);
}
void TSWFDoInitAction::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", SpriteID);
  TSWFDoAction::WriteToXML(node, settings);
}
void TSWFDoInitAction::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SpriteID = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  TSWFDoAction::ReadFromXML(node, settings);
}

}  // namespace quorral

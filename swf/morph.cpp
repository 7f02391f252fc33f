/*
 * Converts morph shape tags, and the morph fill and line styles they hold, between the binary tag
 * body and XML; every style carries a start value and an end value. Fill styles are created by
 * CreateMorphFillStyle from their type code and then read from the stream or from XML. Line styles
 * come in a plain kind and a second kind, which adds flags and can hold a fill in place of its
 * colours. The shape tag reads its styles, then the start edges, checks the offset field against
 * where the end edges begin, and then reads the end edges. Hint fields keep the file's bit widths
 * wherever they differ from the computed ones. TSWFDefineMorphShape2 adds edge bounds and stroke
 * flags through the ReadExtraHeader, WriteExtraHeader, ReadExtraXML and WriteExtraXML hooks.
 */
#include "swf/morph.h"

#include "swf/registry.h"

namespace quorral {

namespace {

// Every colour in a morph style is stored with alpha, so a colour read here is always marked as
// having alpha.
void ReadRGBA(TBitsEngine& be, TSWFRGBA& c) {
  c.SetRGBA(be.ReadRGBA());
  c.SetHasAlpha(true);
}
void ColorToXML(XmlNode node, const char* name, const TSWFRGBA& c) { SetRGBAAttr(node, c.RGBA(), 2, name); }
// Reading from XML sets the alpha flag as well, so a colour ends in the same state whether it came
// from the stream or from XML.
void ColorFromXML(XmlNode node, const char* name, TSWFRGBA& c) {
  c.SetRGBA(GetRGBAAttr(node, name));
  c.SetHasAlpha(true);
}
// Line widths are 16-bit in the file. An XML value outside 0..65535 raises an attribute error
// rather than wrapping: -1 and 70000 are rejected, while 65535 passes.
uint16_t GetWidthAttr(XmlNode node, const char* name) {
  int32_t v = GetCoordAttr(node, name);
  if (v < 0 || v > 0xFFFF) ThrowAttrError(node, name, "is out of range");
  return uint16_t(v);
}
// Text and comment children are skipped. When there is no element child, the result is an empty
// node, which callers test as false.
XmlNode FirstElement(XmlNode node) {
  for (XmlNode c : node.children())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// A deep copy: each fill is recreated from its type code and filled by Assign, so dest owns new
// objects. Anything dest held before is dropped first.
void CopyMorphFills(const TMorphFillStyleList& source, TMorphFillStyleList& dest) {
  dest.clear();
  for (auto& f : source) {
    auto c = CreateMorphFillStyle(f->FillStyleType);
    c->Assign(*f);
    dest.push_back(std::move(c));
  }
}

// Copies a line style into the requested kind. A second-kind source goes through a second-kind
// copy that keeps its flags and fill. When the plain kind is wanted, only the widths and colours
// that Assign copies survive. A plain source asked to stay plain is copied directly.
std::unique_ptr<TSWFMorphLineStyle> CopyMorphLine(const TSWFMorphLineStyle& l, bool toStyle2) {
  auto* l2 = dynamic_cast<const TSWFMorphLineStyle2*>(&l);
  if (toStyle2 || l2) {
    auto c = std::make_unique<TSWFMorphLineStyle2>();
    if (l2) c->AssignAll(*l2);
    else c->Assign(l);
    if (!toStyle2) {
      auto p = std::make_unique<TSWFMorphLineStyle>();
      p->Assign(*c);
      return p;
    }
    return c;
  }
  auto c = std::make_unique<TSWFMorphLineStyle>();
  c->Assign(l);
  return c;
}

// Derives the two stroke bits from the line styles. A second-kind style with either no-scale flag
// counts as non-scaling; every other style, plain ones included, counts as scaling. An empty list
// leaves both false.
void StrokeFlags(const TMorphLineStyleList& lines, bool& nonScaling, bool& scaling) {
  nonScaling = scaling = false;
  for (auto& l : lines) {
    auto* l2 = dynamic_cast<const TSWFMorphLineStyle2*>(l.get());
    if (l2 && (l2->NoHScaleFlag || l2->NoVScaleFlag)) nonScaling = true;
    else scaling = true;
  }
}

}  // namespace

// ---------------------------------------------------------------- fills

void TSWFMorphColorFill::Assign(const TSWFMorphFillStyle& source) {
  TSWFMorphFillStyle::Assign(source);
  // The reference cast throws std::bad_cast when the source belongs to another fill class.
  auto& s = dynamic_cast<const TSWFMorphColorFill&>(source);
  StartColor = s.StartColor;
  EndColor = s.EndColor;
}
// The type byte has already been read by the caller that chose this class, but WriteToStream
// writes it itself. The same holds for every fill class here.
void TSWFMorphColorFill::ReadFromStream(TBitsEngine& be) {
  ReadRGBA(be, StartColor);
  ReadRGBA(be, EndColor);
}
void TSWFMorphColorFill::WriteToStream(TBitsEngine& be) {
  be.WriteByte(FillStyleType);
  be.WriteRGBA(StartColor.RGBA());
  be.WriteRGBA(EndColor.RGBA());
}
void TSWFMorphColorFill::ReadFromXML(XmlNode node) {
  ColorFromXML(node, "StartColor", StartColor);
  ColorFromXML(node, "EndColor", EndColor);
}
void TSWFMorphColorFill::WriteToXML(XmlNode node) {
  ColorToXML(node, "StartColor", StartColor);
  ColorToXML(node, "EndColor", EndColor);
}

void TSWFMorphGradientFill::Assign(const TSWFMorphFillStyle& source) {
  TSWFMorphFillStyle::Assign(source);
  auto& s = dynamic_cast<const TSWFMorphGradientFill&>(source);
  StartMatrix = s.StartMatrix;
  EndMatrix = s.EndMatrix;
  StartMatrixBits = s.StartMatrixBits;
  EndMatrixBits = s.EndMatrixBits;
  SpreadMode = s.SpreadMode;
  InterpolationMode = s.InterpolationMode;
  Records = s.Records;
}
void TSWFMorphGradientFill::ReadFromStream(TBitsEngine& be) {
  ReadMatrixBits(be, StartMatrix, StartMatrixBits);
  ReadMatrixBits(be, EndMatrix, EndMatrixBits);
  // One byte packs the spread mode (bits 7-6), the interpolation mode (bits 5-4) and the record
  // count (bits 3-0). For example, 0x52 gives spread 1, interpolation 1 and 2 records.
  uint8_t b = be.ReadByte();
  SpreadMode = b >> 6;
  InterpolationMode = (b >> 4) & 3;
  size_t n = b & 15;
  Records.clear();
  // Each record interleaves its halves in this order: start ratio, start colour, end ratio, end
  // colour.
  for (size_t i = 0; i < n; ++i) {
    TSWFMorphGradientRecord r;
    r.StartRatio = be.ReadByte();
    ReadRGBA(be, r.StartColor);
    r.EndRatio = be.ReadByte();
    ReadRGBA(be, r.EndColor);
    Records.push_back(r);
  }
}
void TSWFMorphGradientFill::WriteToStream(TBitsEngine& be) {
  // The count is checked before any byte is written, because it shares one byte with the mode
  // bits. A count of 16 or more would spill into the interpolation bits.
  if (Records.size() > kMaxRecords) throw EConvertError("a morph gradient holds at most 15 records");
  be.WriteByte(FillStyleType);
  WriteMatrixBits(be, StartMatrix, StartMatrixBits);
  WriteMatrixBits(be, EndMatrix, EndMatrixBits);
  // the file's spread and interpolation bits go back with the count
  be.WriteByte(uint8_t((SpreadMode & 3) << 6 | (InterpolationMode & 3) << 4 | Records.size()));
  for (auto& r : Records) {
    be.WriteByte(r.StartRatio);
    be.WriteRGBA(r.StartColor.RGBA());
    be.WriteByte(r.EndRatio);
    be.WriteRGBA(r.EndColor.RGBA());
  }
}
void TSWFMorphGradientFill::ReadFromXML(XmlNode node) {
  // Mode attributes that are absent default to zero, which is why WriteToXML leaves zero modes
  // out.
  SpreadMode = uint8_t(GetAttrInt(node, "SpreadMode", 0, 0, 3));
  InterpolationMode = uint8_t(GetAttrInt(node, "InterpolationMode", 0, 0, 3));
  Records.clear();
  // The XML splits the gradient into Start and End children, each with its own Matrix and one
  // element per record. Records are matched by position: the Start pass creates them and the End
  // pass fills in their end halves.
  for (int part = 0; part < 2; ++part) {
    XmlNode half = node.child(part ? "End" : "Start");
    if (!half) ThrowAttrError(node, part ? "End" : "Start", "child element is missing");
    ReadMatrixNodeBits(half, "Matrix", part ? EndMatrix : StartMatrix, part ? EndMatrixBits : StartMatrixBits);
    size_t i = 0;
    for (XmlNode c : half.children()) {
      // Any element child other than Matrix counts as a record, whatever its name.
      if (c.type() != pugi::node_element || std::string_view(c.name()) == "Matrix") continue;
      if (i == kMaxRecords) throw EConvertError("a morph gradient holds at most 15 records");
      // The list grows only as needed. Records that End has beyond those of Start keep a
      // default-constructed start half.
      if (i == Records.size()) Records.emplace_back();
      auto& r = Records[i++];
      (part ? r.EndRatio : r.StartRatio) = uint8_t(GetAttrInt(c, "Ratio", 0, 255));
      ColorFromXML(c, "Color", part ? r.EndColor : r.StartColor);
    }
    // For example, a Start with 3 records and an End with 2 leaves 2 records, so Start's third is
    // lost.
    if (part) Records.resize(i);  // "End" decides the count
  }
}
void TSWFMorphGradientFill::WriteToXML(XmlNode node) {
  if (SpreadMode) SetAttr(node, "SpreadMode", SpreadMode);
  if (InterpolationMode) SetAttr(node, "InterpolationMode", InterpolationMode);
  for (int part = 0; part < 2; ++part) {
    XmlNode half = node.append_child(part ? "End" : "Start");
    // Both halves repeat the whole record list, once with start values and once with end values,
    // in the form ReadFromXML pairs by position.
    AddMatrixNodeBits(half, part ? EndMatrix : StartMatrix, part ? EndMatrixBits : StartMatrixBits, "Matrix");
    for (auto& r : Records) {
      XmlNode g = half.append_child("Gradient");
      SetAttr(g, "Ratio", part ? r.EndRatio : r.StartRatio);
      ColorToXML(g, "Color", part ? r.EndColor : r.StartColor);
    }
  }
}

void TSWFMorphFocalGradientFill::Assign(const TSWFMorphFillStyle& source) {
  TSWFMorphGradientFill::Assign(source);
  auto& s = dynamic_cast<const TSWFMorphFocalGradientFill&>(source);
  StartFocalPointRaw = s.StartFocalPointRaw;
  EndFocalPointRaw = s.EndFocalPointRaw;
}
void TSWFMorphFocalGradientFill::ReadFromStream(TBitsEngine& be) {
  // The layout is the plain gradient's, followed by two 16-bit focal values, start first, kept as
  // signed raw numbers.
  TSWFMorphGradientFill::ReadFromStream(be);
  StartFocalPointRaw = int16_t(be.ReadWord());
  EndFocalPointRaw = int16_t(be.ReadWord());
}
void TSWFMorphFocalGradientFill::WriteToStream(TBitsEngine& be) {
  TSWFMorphGradientFill::WriteToStream(be);
  be.WriteWord(uint16_t(StartFocalPointRaw));
  be.WriteWord(uint16_t(EndFocalPointRaw));
}
void TSWFMorphFocalGradientFill::ReadFromXML(XmlNode node) {
  TSWFMorphGradientFill::ReadFromXML(node);
  for (int part = 0; part < 2; ++part) {
    // The Start and End children have already been required by the base ReadFromXML.
    XmlNode half = node.child(part ? "End" : "Start");
    int16_t& raw = part ? EndFocalPointRaw : StartFocalPointRaw;
    // FocalPoint is always read and converted. A FocalPointRaw attribute, when present, overrides
    // it, so a raw value the float cannot reproduce is restored exactly.
    raw = FocalFloatToRaw(GetAttrFloat(half, "FocalPoint"));
    if (HasAttr(half, "FocalPointRaw")) raw = int16_t(GetAttrInt(half, "FocalPointRaw", INT16_MIN, INT16_MAX));
  }
}
void TSWFMorphFocalGradientFill::WriteToXML(XmlNode node) {
  TSWFMorphGradientFill::WriteToXML(node);
  for (int part = 0; part < 2; ++part) {
    // The focal attributes go onto the Start and End children that the base call has just
    // appended.
    XmlNode half = node.child(part ? "End" : "Start");
    int16_t raw = part ? EndFocalPointRaw : StartFocalPointRaw;
    float f = FocalRawToFloat(raw);
    SetAttrFloat(half, "FocalPoint", f);
    // a file value the ratio cannot give back
    if (FocalFloatToRaw(f) != raw) SetAttr(half, "FocalPointRaw", raw);
  }
}

void TSWFMorphImageFill::Assign(const TSWFMorphFillStyle& source) {
  TSWFMorphFillStyle::Assign(source);
  auto& s = dynamic_cast<const TSWFMorphImageFill&>(source);
  BitmapId = s.BitmapId;
  StartMatrix = s.StartMatrix;
  EndMatrix = s.EndMatrix;
  StartMatrixBits = s.StartMatrixBits;
  EndMatrixBits = s.EndMatrixBits;
}
void TSWFMorphImageFill::ReadFromStream(TBitsEngine& be) {
  BitmapId = be.ReadWord();
  // The bitmap id comes first, then both matrices, each with its own stored bit width.
  ReadMatrixBits(be, StartMatrix, StartMatrixBits);
  ReadMatrixBits(be, EndMatrix, EndMatrixBits);
}
void TSWFMorphImageFill::WriteToStream(TBitsEngine& be) {
  be.WriteByte(FillStyleType);
  be.WriteWord(BitmapId);
  WriteMatrixBits(be, StartMatrix, StartMatrixBits);
  WriteMatrixBits(be, EndMatrix, EndMatrixBits);
}
void TSWFMorphImageFill::ReadFromXML(XmlNode node) {
  BitmapId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  ReadMatrixNodeBits(node, "StartMatrix", StartMatrix, StartMatrixBits);
  ReadMatrixNodeBits(node, "EndMatrix", EndMatrix, EndMatrixBits);
}
void TSWFMorphImageFill::WriteToXML(XmlNode node) {
  SetAttr(node, "ID", BitmapId);
  AddMatrixNodeBits(node, StartMatrix, StartMatrixBits, "StartMatrix");
  AddMatrixNodeBits(node, EndMatrix, EndMatrixBits, "EndMatrix");
}

// Maps a fill type code to its class. 0x10 and 0x12 share the gradient class, and 0x40 to 0x43
// share the image class. The code itself is stored so that WriteToStream writes it back unchanged.
// An unknown code gives nullptr.
std::unique_ptr<TSWFMorphFillStyle> CreateMorphFillStyle(int code) {
  std::unique_ptr<TSWFMorphFillStyle> f;
  switch (code) {
    case 0x00: f = std::make_unique<TSWFMorphColorFill>(); break;
    case 0x10: case 0x12: f = std::make_unique<TSWFMorphGradientFill>(); break;
    case 0x13: f = std::make_unique<TSWFMorphFocalGradientFill>(); break;
    case 0x40: case 0x41: case 0x42: case 0x43: f = std::make_unique<TSWFMorphImageFill>(); break;
    default: return nullptr;
  }
  f->FillStyleType = uint8_t(code);
  return f;
}

// ---------------------------------------------------------------- line styles

void TSWFMorphLineStyle::Assign(const TSWFMorphLineStyle& s) {
  // Only the plain fields are copied here; the second kind's flags and fill are copied by
  // AssignAll instead.
  StartWidth = s.StartWidth;
  EndWidth = s.EndWidth;
  StartColor = s.StartColor;
  EndColor = s.EndColor;
}
void TSWFMorphLineStyle::ReadFromStream(TBitsEngine& be) {
  // The plain layout is two 16-bit widths followed by two RGBA colours.
  StartWidth = be.ReadWord();
  EndWidth = be.ReadWord();
  ReadRGBA(be, StartColor);
  ReadRGBA(be, EndColor);
}
void TSWFMorphLineStyle::WriteToStream(TBitsEngine& be) {
  be.WriteWord(StartWidth);
  be.WriteWord(EndWidth);
  be.WriteRGBA(StartColor.RGBA());
  be.WriteRGBA(EndColor.RGBA());
}
void TSWFMorphLineStyle::ReadFromXML(XmlNode node) {
  StartWidth = GetWidthAttr(node, "StartWidth");
  EndWidth = GetWidthAttr(node, "EndWidth");
  ColorFromXML(node, "StartColor", StartColor);
  ColorFromXML(node, "EndColor", EndColor);
}
void TSWFMorphLineStyle::WriteToXML(XmlNode node) {
  SetAttr(node, "StartWidth", CoordToXml(StartWidth));
  SetAttr(node, "EndWidth", CoordToXml(EndWidth));
  ColorToXML(node, "StartColor", StartColor);
  ColorToXML(node, "EndColor", EndColor);
}

// A negative code returns the current fill, which may be null. An existing fill with another code
// is kept when the new code maps to the same class, so 0x10 to 0x12 keeps the gradient's data.
// Otherwise the fill is dropped and a new one is created. An unknown code throws EDecodeError.
TSWFMorphFillStyle* TSWFMorphLineStyle2::GetFill(int code) {
  if (code < 0) return Fill.get();
  if (Fill && Fill->FillStyleType != code) {
    auto f = CreateMorphFillStyle(code);
    const TSWFMorphFillStyle& kept = *Fill;
    if (!f) Fill.reset();
    else if (const TSWFMorphFillStyle& made = *f; typeid(made) != typeid(kept)) Fill.reset();
  }
  if (!Fill) {
    Fill = CreateMorphFillStyle(code);
    if (!Fill) throw EDecodeError("fill type " + std::to_string(code) + " is not known");
  }
  // The code is stored even on a fill that was kept, so the retained gradient is then written with
  // 0x12.
  Fill->FillStyleType = uint8_t(code);
  return Fill.get();
}
// Copies the widths and colours, then the flag base, then the fill. The fill is reset first, so
// GetFill builds a new object of the source's class instead of reusing this one's.
void TSWFMorphLineStyle2::AssignAll(const TSWFMorphLineStyle2& s) {
  Assign(s);
  static_cast<TLineStyle2Flags&>(*this) = s;
  Fill.reset();
  if (s.Fill) GetFill(s.Fill->FillStyleType)->Assign(*s.Fill);
}
// Two widths and the flag bits come first. If HasFillFlag is set, a fill follows (type byte, then
// body); otherwise two RGBA colours follow. The old fill is dropped so that GetFill builds a fresh
// one for the type that was read.
void TSWFMorphLineStyle2::ReadFromStream(TBitsEngine& be) {
  StartWidth = be.ReadWord();
  EndWidth = be.ReadWord();
  ReadFlags(be, "a morph line style");
  Fill.reset();
  if (HasFillFlag) {
    GetFill(be.ReadByte())->ReadFromStream(be);
  } else {
    ReadRGBA(be, StartColor);
    ReadRGBA(be, EndColor);
  }
}
void TSWFMorphLineStyle2::WriteToStream(TBitsEngine& be) {
  be.WriteWord(StartWidth);
  be.WriteWord(EndWidth);
  bool withFill = HasFillFlag && Fill;  // a flag without a fill writes the colours
  WriteFlags(be, withFill);
  if (withFill) {
    Fill->WriteToStream(be);
  } else {
    be.WriteRGBA(StartColor.RGBA());
    be.WriteRGBA(EndColor.RGBA());
  }
}
// With HasFillFlag set, the first element child is the fill, and its name gives the fill type.
// Otherwise the colours come from attributes.
void TSWFMorphLineStyle2::ReadFromXML(XmlNode node) {
  StartWidth = GetWidthAttr(node, "StartWidth");
  EndWidth = GetWidthAttr(node, "EndWidth");
  ReadFlagsXML(node, false);
  Fill.reset();
  if (HasFillFlag) {
    XmlNode f = FirstElement(node);
    if (!f) ThrowAttrError(node, "HasFillFlag", "is set but the line style has no fill element");
    GetFill(FillTypeByName(f.name()))->ReadFromXML(f);
  } else {
    ColorFromXML(node, "StartColor", StartColor);
    ColorFromXML(node, "EndColor", EndColor);
  }
}
void TSWFMorphLineStyle2::WriteToXML(XmlNode node) {
  SetAttr(node, "StartWidth", CoordToXml(StartWidth));
  SetAttr(node, "EndWidth", CoordToXml(EndWidth));
  WriteFlagsXML(node);
  // This is the same condition as in WriteToStream, so a set flag without a fill object writes
  // colour attributes.
  if (HasFillFlag && Fill) {
    Fill->WriteToXML(node.append_child(FillTypeName(Fill->FillStyleType, false).c_str()));
  } else {
    ColorToXML(node, "StartColor", StartColor);
    ColorToXML(node, "EndColor", EndColor);
  }
}

// ---------------------------------------------------------------- XML lists

void ReadMorphFillStylesXML(XmlNode node, TMorphFillStyleList& list) {
  // Each element child becomes one fill, its type code taken from the element name through
  // FillTypeByName. Fills are appended; the list is not cleared here.
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    auto f = CreateMorphFillStyle(FillTypeByName(c.name()));
    f->ReadFromXML(c);
    list.push_back(std::move(f));
  }
}
void ReadMorphLineStylesXML(XmlNode node, TMorphLineStyleList& list) {
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    std::unique_ptr<TSWFMorphLineStyle> l;
    // Only the name Style selects the plain kind; any other element name, not just Style2, gives
    // the second kind.
    if (std::string_view(c.name()) == "Style") l = std::make_unique<TSWFMorphLineStyle>();
    else l = std::make_unique<TSWFMorphLineStyle2>();
    l->ReadFromXML(c);
    list.push_back(std::move(l));
  }
}
void WriteMorphFillStylesXML(XmlNode node, TMorphFillStyleList& list) {
  // Each element is named by FillTypeName of the stored code, the naming that
  // ReadMorphFillStylesXML reads back through FillTypeByName.
  for (auto& f : list) f->WriteToXML(node.append_child(FillTypeName(f->FillStyleType, false).c_str()));
}
void WriteMorphLineStylesXML(XmlNode node, TMorphLineStyleList& list) {
  for (auto& l : list) {
    // Second-kind objects are written as Style2 and plain ones as Style, the two names
    // ReadMorphLineStylesXML tells apart.
    bool is2 = dynamic_cast<TSWFMorphLineStyle2*>(l.get()) != nullptr;
    l->WriteToXML(node.append_child(is2 ? "Style2" : "Style"));
  }
}

// ---------------------------------------------------------------- tags

void TSWFDefineMorphShape::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineMorphShape>(source);
  ShapeId = s.ShapeId;
  StartBounds = s.StartBounds;
  EndBounds = s.EndBounds;
  StartBoundsBits = s.StartBoundsBits;
  EndBoundsBits = s.EndBoundsBits;
  CopyShapeRecords(s.StartShape, StartShape);
  CopyShapeRecords(s.EndShape, EndShape);
  LineStyles.clear();
  // Each line style is copied as its own kind, so a mixed list stays mixed. The tag's kind is
  // applied only when writing.
  for (auto& l : s.LineStyles)
    LineStyles.push_back(CopyMorphLine(*l, dynamic_cast<const TSWFMorphLineStyle2*>(l.get()) != nullptr));
  CopyMorphFills(s.FillStyles, FillStyles);
  FillBitsHint = s.FillBitsHint;
  LineBitsHint = s.LineBitsHint;
  EndFillBitsHint = s.EndFillBitsHint;
  EndLineBitsHint = s.EndLineBitsHint;
  Trailing = s.Trailing;
}

// Body order: id, start bounds, end bounds, any subclass header, a 32-bit offset to the end edges,
// fill styles, line styles, the start edges with their bit widths, the end edges with theirs, and
// finally any trailing bytes.
void TSWFDefineMorphShape::ReadFromStream(TBitsEngine& be) {
  FillStyles.clear();
  LineStyles.clear();
  StartShape.clear();
  EndShape.clear();
  ShapeId = be.ReadWord();
  StartBoundsBits = ReadRectBits(be, StartBounds);
  EndBoundsBits = ReadRectBits(be, EndBounds);
  ReadExtraHeader(be);
  uint32_t offset = be.ReadDWord();
  // The offset counts from just after its own field, so the position is taken here.
  size_t afterOffset = be.Position();
  uint16_t n = ReadStyleCount(be);
  for (uint16_t i = 0; i < n; ++i) {  // appended as read: a bogus count fails at the end of the body
    uint8_t type = be.ReadByte();
    auto f = CreateMorphFillStyle(type);
    if (!f) throw EDecodeError("fill type " + std::to_string(type) + " is not known");
    f->ReadFromStream(be);
    FillStyles.push_back(std::move(f));
  }
  n = ReadStyleCount(be);
  for (uint16_t i = 0; i < n; ++i) {
    std::unique_ptr<TSWFMorphLineStyle> l;
    // The tag's LineStyle2 decides the kind for every line style in the body.
    if (LineStyle2()) l = std::make_unique<TSWFMorphLineStyle2>();
    else l = std::make_unique<TSWFMorphLineStyle>();
    l->ReadFromStream(be);
    LineStyles.push_back(std::move(l));
  }
  // These are the widths the writer would compute from the style counts. For example, 3 fill
  // styles need 2 bits: a file that stored 2 leaves FillBitsHint at -1, while one that stored 4
  // keeps 4.
  int f = UnsignedBitsNeeded(uint32_t(FillStyles.size()));
  int l = UnsignedBitsNeeded(uint32_t(LineStyles.size()));
  int fb = int(be.ReadBits(4)), lb = int(be.ReadBits(4));
  FillBitsHint = fb != f ? int8_t(fb) : int8_t(-1);
  LineBitsHint = lb != l ? int8_t(lb) : int8_t(-1);
  ReadShapeRecords(be, StartShape, fb, lb, true, LineStyle2(), int(FillStyles.size()), int(LineStyles.size()));
  // the end edges follow the start edges; the offset field must agree
  if (be.Position() - afterOffset != offset) throw EDecodeError("the offset to the end edges does not match the start edges");
  // The end edges carry their own widths. The writer's defaults are the start widths for the
  // second kind and zero for the plain kind, so only values that differ are kept as hints.
  int efb = int(be.ReadBits(4)), elb = int(be.ReadBits(4));
  int ef = LineStyle2() ? fb : 0, el = LineStyle2() ? lb : 0;
  EndFillBitsHint = efb != ef ? int8_t(efb) : int8_t(-1);
  EndLineBitsHint = elb != el ? int8_t(elb) : int8_t(-1);
  ReadShapeRecords(be, EndShape, efb, elb, true, LineStyle2(), int(FillStyles.size()), int(LineStyles.size()));
  ReadTrailing(be, Trailing);
}

void TSWFDefineMorphShape::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(ShapeId);
  WriteRectBits(be, StartBounds, StartBoundsBits);
  WriteRectBits(be, EndBounds, EndBoundsBits);
  WriteExtraHeader(be);
  // Position of the offset field. A zero placeholder is written here and patched once the length
  // of the start records is known.
  size_t p = be.Position();
  be.WriteDWord(0);
  WriteStyleCount(be, FillStyles.size());
  for (auto& f : FillStyles) f->WriteToStream(be);
  WriteStyleCount(be, LineStyles.size());
  for (auto& l : LineStyles) {
    bool is2 = dynamic_cast<TSWFMorphLineStyle2*>(l.get()) != nullptr;
    // A line whose kind differs from the tag's kind is converted only for writing; the stored
    // style stays as it is.
    if (is2 != LineStyle2()) CopyMorphLine(*l, LineStyle2())->WriteToStream(be);
    else l->WriteToStream(be);
  }
  int f, l;
  // f and l receive the widths actually written for the start records, which the end defaults
  // below reuse.
  WriteStyleBitsAndRecords(be, StartShape, {FillBitsHint, LineBitsHint}, {FillStyles.size(), LineStyles.size()}, true,
                           LineStyle2(), f, l);
  std::vector<uint8_t>& out = *be.Output();
  // Counts from the byte after the field to the end of the start records, matching the check in
  // ReadFromStream, and is stored low byte first. For example, p = 10 and a size of 40 give 26.
  uint32_t offset = uint32_t(out.size() - p - 4);
  for (int i = 0; i < 4; ++i) out[p + i] = uint8_t(offset >> (8 * i));
  // Hints take precedence; otherwise the second kind repeats the start widths and the plain kind
  // writes zeros, the same defaults that ReadFromStream compares against.
  int ef = EndFillBitsHint >= 0 ? EndFillBitsHint : (LineStyle2() ? f : 0);
  int el = EndLineBitsHint >= 0 ? EndLineBitsHint : (LineStyle2() ? l : 0);
  be.WriteBits(uint32_t(ef), 4);
  be.WriteBits(uint32_t(el), 4);
  WriteShapeRecords(be, EndShape, ef, el, true, LineStyle2());
  if (!Trailing.empty()) be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFDefineMorphShape::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", ShapeId);
  if (!FillStyles.empty()) WriteMorphFillStylesXML(node.append_child("FillStyles"), FillStyles);
  if (!LineStyles.empty()) WriteMorphLineStylesXML(node.append_child("LineStyles"), LineStyles);
  // Bounds, the subclass header fields and the bit hints go on the StartShape and EndShape
  // elements, so each half's fields sit beside its records.
  for (int part = 0; part < 2; ++part) {
    bool isStart = part == 0;
    XmlNode e = node.append_child(isStart ? "StartShape" : "EndShape");
    SetRectAttrs(e, (isStart ? StartBounds : EndBounds).Rect());
    int8_t bb = isStart ? StartBoundsBits : EndBoundsBits;
    // The bounds width is written only when it was kept from the file, that is, when it is
    // non-negative.
    if (bb >= 0) SetAttr(e, "BoundsBits", bb);
    WriteExtraXML(e, isStart);
    WriteBitsHintXML(e, isStart ? FillBitsHint : EndFillBitsHint, isStart ? LineBitsHint : EndLineBitsHint);
    TShapeRecordList& list = isStart ? StartShape : EndShape;
    if (!list.empty()) WriteShapeRecordsXML(e, list, true, true);
  }
  WriteTrailingXML(node, Trailing);
}

void TSWFDefineMorphShape::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  // Every list is cleared first, because the XML readers append to them.
  FillStyles.clear();
  LineStyles.clear();
  StartShape.clear();
  EndShape.clear();
  ShapeId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  if (XmlNode f = node.child("FillStyles")) ReadMorphFillStylesXML(f, FillStyles);
  if (XmlNode l = node.child("LineStyles")) ReadMorphLineStylesXML(l, LineStyles);
  for (int part = 0; part < 2; ++part) {
    bool isStart = part == 0;
    const char* name = isStart ? "StartShape" : "EndShape";
    XmlNode e = node.child(name);
    if (!e) ThrowAttrError(node, name, "child element is missing");
    (isStart ? StartBounds : EndBounds).SetRect(GetRectAttrs(e));
    (isStart ? StartBoundsBits : EndBoundsBits) = int8_t(GetAttrInt(e, "BoundsBits", -1, 0, 31));
    ReadExtraXML(e, isStart);
    ReadBitsHintXML(e, isStart ? FillBitsHint : EndFillBitsHint, isStart ? LineBitsHint : EndLineBitsHint);
    bool hasChildren = false;
    // Records are read only when the half has an element child. An empty half leaves its list
    // empty, just as WriteToXML omits records for an empty list.
    for (XmlNode c : e.children()) hasChildren = hasChildren || c.type() == pugi::node_element;
    if (hasChildren) ReadShapeRecordsXML(e, isStart ? StartShape : EndShape, true);
  }
  ReadTrailingXML(node, Trailing);
}

void TSWFDefineMorphShape::VisitIdRefs(const IdVisitor& fn) {
  for (auto& f : FillStyles) f->VisitIdRefs(fn);
  for (auto& l : LineStyles) l->VisitIdRefs(fn);
}

// Accepts either tag kind as the source. From the first kind, the edge bounds copy the plain
// bounds, and the stroke flags are recomputed at write time. The end bit hints are cleared because
// the two tags default to different end widths. Every line style is then turned into the second
// kind.
void TSWFDefineMorphShape2::Assign(const TBasedSWFObject& source) {
  TSWFDefineMorphShape::Assign(source);
  if (auto* s = dynamic_cast<const TSWFDefineMorphShape2*>(&source)) {
    StartEdgeBounds = s->StartEdgeBounds;
    EndEdgeBounds = s->EndEdgeBounds;
    StartEdgeBoundsBits = s->StartEdgeBoundsBits;
    EndEdgeBoundsBits = s->EndEdgeBoundsBits;
    UsesNonScalingStrokes = s->UsesNonScalingStrokes;
    UsesScalingStrokes = s->UsesScalingStrokes;
    OtherFlags = s->OtherFlags;
    KeepStrokeFlags = s->KeepStrokeFlags;
  } else {
    StartEdgeBounds = StartBounds;
    EndEdgeBounds = EndBounds;
    StartEdgeBoundsBits = StartBoundsBits;
    EndEdgeBoundsBits = EndBoundsBits;
    KeepStrokeFlags = false;
    OtherFlags = 0;
    EndFillBitsHint = EndLineBitsHint = -1;  // the two tags differ in the end bit counts
  }
  for (auto& l : LineStyles)
    if (!dynamic_cast<TSWFMorphLineStyle2*>(l.get())) l = CopyMorphLine(*l, true);
}

void TSWFDefineMorphShape2::ReadFromStream(TBitsEngine& be) {
  TSWFDefineMorphShape::ReadFromStream(be);
  bool ns, sc;
  StrokeFlags(LineStyles, ns, sc);
  // KeepStrokeFlags records whether the file's stroke bits differ from those its line styles give.
  // When it is false, WriteExtraHeader recomputes the bits.
  KeepStrokeFlags = ns != UsesNonScalingStrokes || sc != UsesScalingStrokes;
}

void TSWFDefineMorphShape2::ReadExtraHeader(TBitsEngine& be) {
  StartEdgeBoundsBits = ReadRectBits(be, StartEdgeBounds);
  EndEdgeBoundsBits = ReadRectBits(be, EndEdgeBounds);
  // Bits 1 and 0 are the stroke flags. The upper six bits are kept as OtherFlags and written back
  // unchanged.
  uint8_t b = be.ReadByte();
  UsesNonScalingStrokes = b & 2;
  UsesScalingStrokes = b & 1;
  OtherFlags = b & 0xFC;
}

void TSWFDefineMorphShape2::WriteExtraHeader(TBitsEngine& be) {
  WriteRectBits(be, StartEdgeBounds, StartEdgeBoundsBits);
  WriteRectBits(be, EndEdgeBounds, EndEdgeBoundsBits);
  // Recomputing overwrites the stored flags, so they match the line styles from then on.
  if (!KeepStrokeFlags) StrokeFlags(LineStyles, UsesNonScalingStrokes, UsesScalingStrokes);
  be.WriteByte(uint8_t(OtherFlags | (UsesNonScalingStrokes ? 2 : 0) | (UsesScalingStrokes ? 1 : 0)));
}

void TSWFDefineMorphShape2::ReadExtraXML(XmlNode node, bool isStart) {
  (isStart ? StartEdgeBounds : EndEdgeBounds).SetRect(GetRectAttrs(node, isStart ? "Start" : "End"));
  (isStart ? StartEdgeBoundsBits : EndEdgeBoundsBits) = int8_t(GetAttrInt(node, "EdgeBoundsBits", -1, 0, 31));
}

void TSWFDefineMorphShape2::WriteExtraXML(XmlNode node, bool isStart) {
  SetRectAttrs(node, (isStart ? StartEdgeBounds : EndEdgeBounds).Rect(), isStart ? "Start" : "End");
  int8_t bits = isStart ? StartEdgeBoundsBits : EndEdgeBoundsBits;
  if (bits >= 0) SetAttr(node, "EdgeBoundsBits", bits);
}

void TSWFDefineMorphShape2::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TSWFDefineMorphShape::WriteToXML(node, settings);
  bool ns, sc;
  StrokeFlags(LineStyles, ns, sc);
  // the file's stroke bits where they are not the ones its line styles give
  if (ns != UsesNonScalingStrokes || sc != UsesScalingStrokes) {
    SetAttrBool(node, "UsesNonScalingStrokes", UsesNonScalingStrokes);
    SetAttrBool(node, "UsesScalingStrokes", UsesScalingStrokes);
  }
  if (OtherFlags) SetAttr(node, "OtherFlags", OtherFlags);
}

void TSWFDefineMorphShape2::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TSWFDefineMorphShape::ReadFromXML(node, settings);
  // The presence of UsesNonScalingStrokes alone decides whether the file's flags are kept, and
  // UsesScalingStrokes is then read along with it.
  KeepStrokeFlags = HasAttr(node, "UsesNonScalingStrokes");
  if (KeepStrokeFlags) {
    UsesNonScalingStrokes = GetAttrBool(node, "UsesNonScalingStrokes");
    UsesScalingStrokes = GetAttrBool(node, "UsesScalingStrokes");
  }
  // The low two bits are masked off because they belong to the stroke flags.
  OtherFlags = uint8_t(GetAttrInt(node, "OtherFlags", 0, 0, 0xFF) & 0xFC);
}

}  // namespace quorral

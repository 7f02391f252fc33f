#include "swf/shapes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>

#include "swf/registry.h"

namespace quorral {

namespace {

void ReadColor(TBitsEngine& be, TSWFRGBA& c, bool alpha) {
  if (alpha) c.SetRGBA(be.ReadRGBA());
  else c.SetRGB(be.ReadRGB());
  c.SetHasAlpha(alpha);
}
void WriteColor(TBitsEngine& be, const TSWFRGBA& c, bool alpha) {
  if (alpha) be.WriteRGBA(c.RGBA());
  else be.WriteRGB(c.Packed());
}
void ColorToXML(XmlNode node, const char* name, const TSWFRGBA& c, bool alpha) {
  if (alpha) SetRGBAAttr(node, c.RGBA(), 2, name);
  else SetColorAttr(node, 2, name, c.Packed());
}
void ColorFromXML(XmlNode node, const char* name, TSWFRGBA& c, bool alpha) {
  if (alpha) c.SetRGBA(GetRGBAAttr(node, name));
  else c.SetRGB(GetRGBAttr(node, name));
  c.SetHasAlpha(alpha);
}

}  // namespace

// The hint to keep for a width read from a file.
int8_t WidthHint(int n, std::initializer_list<int64_t> values) {
  return n == SignedFieldBits(values, 31) ? int8_t(-1) : int8_t(n);
}

void ReadMatrixBits(TBitsEngine& be, TSWFMatrix& m, TMatrixBits& bits) {
  bits = TMatrixBits{};
  m.HasScale = be.ReadBits(1);
  m.ScaleX = m.ScaleY = m.SkewX = m.SkewY = 0;
  if (m.HasScale) {
    int n = int(be.ReadBits(5));
    m.ScaleX = be.ReadSignedBits(n);
    m.ScaleY = be.ReadSignedBits(n);
    bits.Scale = WidthHint(n, {m.ScaleX, m.ScaleY});
  }
  m.HasRotate = be.ReadBits(1);
  if (m.HasRotate) {
    int n = int(be.ReadBits(5));
    m.SkewY = be.ReadSignedBits(n);  // RotateSkew0 first
    m.SkewX = be.ReadSignedBits(n);
    bits.Skew = WidthHint(n, {m.SkewY, m.SkewX});
  }
  int n = int(be.ReadBits(5));
  m.TranslateX = be.ReadSignedBits(n);
  m.TranslateY = be.ReadSignedBits(n);
  bits.Translate = WidthHint(n, {m.TranslateX, m.TranslateY});
  be.FlushBits(false);
}

void WriteMatrixBits(TBitsEngine& be, const TSWFMatrix& m, const TMatrixBits& bits) {
  be.WriteBit(m.HasScale);
  if (m.HasScale) {
    int n = EdgeBits({m.ScaleX, m.ScaleY}, bits.Scale, 31);
    be.WriteBits(uint32_t(n), 5);
    be.WriteBits(uint32_t(m.ScaleX), n);
    be.WriteBits(uint32_t(m.ScaleY), n);
  }
  be.WriteBit(m.HasRotate);
  if (m.HasRotate) {
    int n = EdgeBits({m.SkewY, m.SkewX}, bits.Skew, 31);
    be.WriteBits(uint32_t(n), 5);
    be.WriteBits(uint32_t(m.SkewY), n);
    be.WriteBits(uint32_t(m.SkewX), n);
  }
  int n = EdgeBits({m.TranslateX, m.TranslateY}, bits.Translate, 31);
  be.WriteBits(uint32_t(n), 5);
  if (n) {
    be.WriteBits(uint32_t(m.TranslateX), n);
    be.WriteBits(uint32_t(m.TranslateY), n);
  }
  be.FlushBits(true);
}

void AddMatrixNodeBits(XmlNode parent, const TSWFMatrix& m, const TMatrixBits& bits, const char* name) {
  AddMatrixNode(parent, m.Record(), name);
  XmlNode n = parent.last_child();
  if (bits.Scale >= 0) SetAttr(n, "ScaleBits", bits.Scale);
  if (bits.Skew >= 0) SetAttr(n, "SkewBits", bits.Skew);
  if (bits.Translate >= 0) SetAttr(n, "TranslateBits", bits.Translate);
}

void ReadMatrixNodeBits(XmlNode parent, const char* name, TSWFMatrix& m, TMatrixBits& bits) {
  m.SetRecord(ReadMatrixNode(parent, name));
  XmlNode n = parent.child(name);
  bits.Scale = int8_t(GetAttrInt(n, "ScaleBits", -1, 0, 31));
  bits.Skew = int8_t(GetAttrInt(n, "SkewBits", -1, 0, 31));
  bits.Translate = int8_t(GetAttrInt(n, "TranslateBits", -1, 0, 31));
}

int8_t ReadRectBits(TBitsEngine& be, TSWFRect& rect) {
  int n = int(be.ReadBits(5));
  TRectLTRB r;
  r.Left = be.ReadSignedBits(n);
  r.Right = be.ReadSignedBits(n);
  r.Top = be.ReadSignedBits(n);
  r.Bottom = be.ReadSignedBits(n);
  be.FlushBits(false);
  rect.SetRect(r);
  return WidthHint(n, {r.Left, r.Right, r.Top, r.Bottom});
}

void WriteRectBits(TBitsEngine& be, const TSWFRect& rect, int8_t bits) {
  TSWFOrderedRect r = rect.SWFOrderedRect();
  int n = EdgeBits({r.Xmin, r.Xmax, r.Ymin, r.Ymax}, bits, 31);
  be.WriteBits(uint32_t(n), 5);
  be.WriteBits(uint32_t(r.Xmin), n);
  be.WriteBits(uint32_t(r.Xmax), n);
  be.WriteBits(uint32_t(r.Ymin), n);
  be.WriteBits(uint32_t(r.Ymax), n);
  be.FlushBits(true);
}

namespace {

uint16_t GetWidthAttr(XmlNode node, const char* name) {
  int32_t v = GetCoordAttr(node, name);
  if (v < 0 || v > 0xFFFF) ThrowAttrError(node, name, "is out of range");
  return uint16_t(v);
}

XmlNode FirstElement(XmlNode node) {
  for (XmlNode c : node.children())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// A line style in the class the tag needs: same width and colour, the rest at defaults.
std::unique_ptr<TSWFLineStyle> ConvertLineStyle(const TSWFLineStyle& ls, bool toStyle2) {
  std::unique_ptr<TSWFLineStyle> r;
  if (toStyle2) r = std::make_unique<TSWFLineStyle2>();
  else r = std::make_unique<TSWFLineStyle>();
  r->Width = ls.Width;
  r->Color.SetRGBA(ls.Color.RGBA());
  if (!toStyle2) {
    // a LINESTYLE2 drawn with a fill has no colour of its own: take a solid fill's
    if (auto* l2 = dynamic_cast<const TSWFLineStyle2*>(&ls); l2 && l2->HasFillFlag && l2->Fill)
      if (auto* cf = dynamic_cast<const TSWFColorFill*>(l2->Fill.get())) r->Color.SetRGBA(cf->Color.RGBA());
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------- fills

void TSWFFillStyle::Assign(const TSWFFillStyle& s) {
  HasAlpha = s.HasAlpha;
  FillStyleType = s.FillStyleType;
}

void TSWFColorFill::Assign(const TSWFFillStyle& source) {
  TSWFFillStyle::Assign(source);
  Color = dynamic_cast<const TSWFColorFill&>(source).Color;
}
void TSWFColorFill::ReadFromStream(TBitsEngine& be) { ReadColor(be, Color, HasAlpha); }
void TSWFColorFill::WriteToStream(TBitsEngine& be) {
  be.WriteByte(FillStyleType);
  WriteColor(be, Color, HasAlpha);
}
void TSWFColorFill::ReadFromXML(XmlNode node) { ColorFromXML(node, "Color", Color, HasAlpha); }
void TSWFColorFill::WriteToXML(XmlNode node) { ColorToXML(node, "Color", Color, HasAlpha); }

void TSWFImageFill::Assign(const TSWFFillStyle& source) {
  TSWFFillStyle::Assign(source);
  auto& s = dynamic_cast<const TSWFImageFill&>(source);
  BitmapId = s.BitmapId;
  Matrix = s.Matrix;
  MatrixBits = s.MatrixBits;
}
void TSWFImageFill::ReadFromStream(TBitsEngine& be) {
  BitmapId = be.ReadWord();
  ReadMatrixBits(be, Matrix, MatrixBits);
}
void TSWFImageFill::WriteToStream(TBitsEngine& be) {
  be.WriteByte(FillStyleType);
  be.WriteWord(BitmapId);
  WriteMatrixBits(be, Matrix, MatrixBits);
}
void TSWFImageFill::ReadFromXML(XmlNode node) {
  BitmapId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  ReadMatrixNodeBits(node, "Matrix", Matrix, MatrixBits);
}
void TSWFImageFill::WriteToXML(XmlNode node) {
  SetAttr(node, "ID", BitmapId);
  AddMatrixNodeBits(node, Matrix, MatrixBits, "Matrix");
}

void TSWFBaseGradientFill::Assign(const TSWFFillStyle& source) {
  TSWFFillStyle::Assign(source);
  auto& s = dynamic_cast<const TSWFBaseGradientFill&>(source);
  SpreadMode = s.SpreadMode;
  InterpolationMode = s.InterpolationMode;
  Records = s.Records;
}
void TSWFBaseGradientFill::ReadGradient(TBitsEngine& be) {
  uint8_t b = be.ReadByte();
  SpreadMode = b >> 6;
  InterpolationMode = (b >> 4) & 3;
  size_t n = b & 15;
  Records.clear();
  for (size_t i = 0; i < n; ++i) {
    TSWFGradientRecord r;
    r.Ratio = be.ReadByte();
    ReadColor(be, r.Color, HasAlpha);
    Records.push_back(r);
  }
}
void TSWFBaseGradientFill::WriteGradient(TBitsEngine& be) {
  if (Records.size() > kMaxRecords) throw EConvertError("a gradient holds at most 15 records");
  be.WriteByte(uint8_t((SpreadMode & 3) << 6 | (InterpolationMode & 3) << 4 | Records.size()));
  for (auto& r : Records) {
    be.WriteByte(r.Ratio);
    WriteColor(be, r.Color, HasAlpha);
  }
}
void TSWFBaseGradientFill::ReadGradientXML(XmlNode node) {
  // every element child but "Matrix" is a record, whatever its name
  Records.clear();
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element || std::string_view(c.name()) == "Matrix") continue;
    if (Records.size() == kMaxRecords) throw EConvertError("a gradient holds at most 15 records");
    TSWFGradientRecord r;
    r.Ratio = uint8_t(GetAttrInt(c, "Ratio", 0, 255));
    ColorFromXML(c, "Color", r.Color, HasAlpha);
    Records.push_back(r);
  }
}
void TSWFBaseGradientFill::WriteGradientXML(XmlNode node) {
  for (auto& r : Records) {
    XmlNode g = node.append_child("Gradient");
    SetAttr(g, "Ratio", r.Ratio);
    ColorToXML(g, "Color", r.Color, HasAlpha);
  }
}

void TSWFGradientFill::Assign(const TSWFFillStyle& source) {
  TSWFBaseGradientFill::Assign(source);
  Matrix = dynamic_cast<const TSWFGradientFill&>(source).Matrix;
  MatrixBits = dynamic_cast<const TSWFGradientFill&>(source).MatrixBits;
}
void TSWFGradientFill::ReadFromStream(TBitsEngine& be) {
  ReadMatrixBits(be, Matrix, MatrixBits);
  ReadGradient(be);
}
void TSWFGradientFill::WriteToStream(TBitsEngine& be) {
  be.WriteByte(FillStyleType);
  WriteMatrixBits(be, Matrix, MatrixBits);
  WriteGradient(be);
}
void TSWFGradientFill::ReadFromXML(XmlNode node) {
  SpreadMode = uint8_t(GetAttrInt(node, "SpreadMode", 0, 0, 3));
  InterpolationMode = uint8_t(GetAttrInt(node, "InterpolationMode", 0, 0, 3));
  ReadMatrixNodeBits(node, "Matrix", Matrix, MatrixBits);
  ReadGradientXML(node);
}
void TSWFGradientFill::WriteToXML(XmlNode node) {
  if (SpreadMode) SetAttr(node, "SpreadMode", SpreadMode);
  if (InterpolationMode) SetAttr(node, "InterpolationMode", InterpolationMode);
  AddMatrixNodeBits(node, Matrix, MatrixBits, "Matrix");
  WriteGradientXML(node);
}

float FocalRawToFloat(int16_t raw) { return std::clamp(float(raw) / 255.0f, -1.0f, 1.0f); }
int16_t FocalFloatToRaw(double x) {
  if (!std::isfinite(x)) throw EConvertError("focal point is not a number");
  return int16_t(std::clamp(std::nearbyint(x * 255.0), -255.0, 255.0));
}

void TSWFFocalGradientFill::Assign(const TSWFFillStyle& source) {
  TSWFGradientFill::Assign(source);
  FocalPointRaw = dynamic_cast<const TSWFFocalGradientFill&>(source).FocalPointRaw;
}
void TSWFFocalGradientFill::ReadFromStream(TBitsEngine& be) {
  TSWFGradientFill::ReadFromStream(be);
  FocalPointRaw = int16_t(be.ReadWord());
}
void TSWFFocalGradientFill::WriteToStream(TBitsEngine& be) {
  TSWFGradientFill::WriteToStream(be);
  be.WriteWord(uint16_t(FocalPointRaw));
}
void TSWFFocalGradientFill::ReadFromXML(XmlNode node) {
  SetFocalPoint(GetAttrFloat(node, "FocalPoint"));
  // a file value the ratio cannot give back
  if (HasAttr(node, "FocalPointRaw")) FocalPointRaw = int16_t(GetAttrInt(node, "FocalPointRaw", INT16_MIN, INT16_MAX));
  InterpolationMode = uint8_t(GetAttrInt(node, "InterpolationMode", 0, 3));
  SpreadMode = uint8_t(GetAttrInt(node, "SpreadMode", 0, 3));
  ReadMatrixNodeBits(node, "Matrix", Matrix, MatrixBits);
  ReadGradientXML(node);
}
void TSWFFocalGradientFill::WriteToXML(XmlNode node) {
  SetAttrFloat(node, "FocalPoint", FocalPoint());
  if (FocalFloatToRaw(FocalPoint()) != FocalPointRaw) SetAttr(node, "FocalPointRaw", FocalPointRaw);
  SetAttr(node, "InterpolationMode", InterpolationMode);
  SetAttr(node, "SpreadMode", SpreadMode);
  AddMatrixNodeBits(node, Matrix, MatrixBits, "Matrix");
  WriteGradientXML(node);
}

std::unique_ptr<TSWFFillStyle> CreateFillStyle(int code) {
  std::unique_ptr<TSWFFillStyle> f;
  switch (code) {
    case 0x00: f = std::make_unique<TSWFColorFill>(); break;
    case 0x10: case 0x12: f = std::make_unique<TSWFGradientFill>(); break;
    case 0x13: f = std::make_unique<TSWFFocalGradientFill>(); break;
    case 0x40: case 0x41: case 0x42: case 0x43: f = std::make_unique<TSWFImageFill>(); break;
    default: return nullptr;
  }
  f->FillStyleType = uint8_t(code);
  return f;
}

// ---------------------------------------------------------------- line styles

void TSWFLineStyle::Assign(const TSWFLineStyle& s) {
  Width = s.Width;
  Color = s.Color;
}
void TSWFLineStyle::ReadFromStream(TBitsEngine& be) {
  Width = be.ReadWord();
  ReadColor(be, Color, Color.HasAlpha());
}
void TSWFLineStyle::WriteToStream(TBitsEngine& be) {
  be.WriteWord(Width);
  WriteColor(be, Color, Color.HasAlpha());
}
void TSWFLineStyle::ReadFromXML(XmlNode node) {
  Width = GetWidthAttr(node, "Width");
  ColorFromXML(node, "Color", Color, Color.HasAlpha());
}
void TSWFLineStyle::WriteToXML(XmlNode node) {
  SetAttr(node, "Width", CoordToXml(Width));
  ColorToXML(node, "Color", Color, Color.HasAlpha());
}

void TLineStyle2Flags::ReadFlags(TBitsEngine& be, const char* what) {
  uint8_t a = be.ReadByte();
  uint8_t b = be.ReadByte();
  StartCapStyle = a >> 6;
  JoinStyle = (a >> 4) & 3;
  HasFillFlag = a & 8;
  NoHScaleFlag = a & 4;
  NoVScaleFlag = a & 2;
  PixelHintingFlag = a & 1;
  if (b & 0xF8) throw EDecodeError(std::string("reserved bits of ") + what + " are set");
  NoClose = b & 4;
  EndCapStyle = b & 3;
  if (JoinStyle == 2) MiterLimitFactor = Fixed8ToFloat(be.ReadWord());
}
void TLineStyle2Flags::WriteFlags(TBitsEngine& be, bool withFill) const {
  be.WriteByte(uint8_t((StartCapStyle & 3) << 6 | (JoinStyle & 3) << 4 | (withFill ? 8 : 0) | (NoHScaleFlag ? 4 : 0) |
                       (NoVScaleFlag ? 2 : 0) | (PixelHintingFlag ? 1 : 0)));
  be.WriteByte(uint8_t((NoClose ? 4 : 0) | (EndCapStyle & 3)));
  if (JoinStyle == 2) be.WriteWord(FloatToFixed8(MiterLimitFactor));
}
void TLineStyle2Flags::ReadFlagsXML(XmlNode node, bool capShorthand) {
  HasFillFlag = GetAttrBool(node, "HasFillFlag", false);
  if (capShorthand && HasAttr(node, "CapStyle")) {
    StartCapStyle = EndCapStyle = uint8_t(GetAttrInt(node, "CapStyle", 0, 3));
  } else {
    StartCapStyle = uint8_t(GetAttrInt(node, "StartCapStyle", 0, 3));
    EndCapStyle = uint8_t(GetAttrInt(node, "EndCapStyle", 0, 3));
  }
  JoinStyle = uint8_t(GetAttrInt(node, "JoinStyle", 0, 3));
  NoClose = GetAttrBool(node, "NoClose");
  NoHScaleFlag = GetAttrBool(node, "NoHScaleFlag");
  NoVScaleFlag = GetAttrBool(node, "NoVScaleFlag");
  PixelHintingFlag = GetAttrBool(node, "PixelHintingFlag");
  if (JoinStyle == 2) {
    double m = GetAttrFloat(node, "MiterLimitFactor");
    try {
      MiterLimitFactor = Fixed8ToFloat(FloatToFixed8(m));
    } catch (const EConvertError& e) {
      ThrowAttrError(node, "MiterLimitFactor", e.what());
    }
  }
}
void TLineStyle2Flags::WriteFlagsXML(XmlNode node) const {
  if (HasFillFlag) SetAttrBool(node, "HasFillFlag", true);
  SetAttr(node, "StartCapStyle", StartCapStyle);
  SetAttr(node, "EndCapStyle", EndCapStyle);
  SetAttr(node, "JoinStyle", JoinStyle);
  SetAttrBool(node, "NoClose", NoClose);
  SetAttrBool(node, "NoHScaleFlag", NoHScaleFlag);
  SetAttrBool(node, "NoVScaleFlag", NoVScaleFlag);
  SetAttrBool(node, "PixelHintingFlag", PixelHintingFlag);
  if (JoinStyle == 2) SetAttrFloat(node, "MiterLimitFactor", MiterLimitFactor);
}

TSWFFillStyle* TSWFLineStyle2::GetFill(int code) {
  if (code < 0) return Fill.get();
  if (Fill && Fill->FillStyleType != code) {
    bool sameClass = false;
    if (auto f = CreateFillStyle(code)) {
      const TSWFFillStyle &made = *f, &kept = *Fill;
      sameClass = typeid(made) == typeid(kept);
    }
    if (!sameClass) Fill.reset();
  }
  if (!Fill) {
    Fill = CreateFillStyle(code);
    if (!Fill) throw EDecodeError("fill type " + std::to_string(code) + " is not known");
  }
  Fill->HasAlpha = true;
  Fill->FillStyleType = uint8_t(code);
  return Fill.get();
}
void TSWFLineStyle2::Assign(const TSWFLineStyle& source) {
  TSWFLineStyle::Assign(source);
  auto* s = dynamic_cast<const TSWFLineStyle2*>(&source);
  if (!s) return;
  static_cast<TLineStyle2Flags&>(*this) = *s;
  Fill.reset();
  if (s->Fill) GetFill(s->Fill->FillStyleType)->Assign(*s->Fill);
}
void TSWFLineStyle2::ReadFromStream(TBitsEngine& be) {
  Width = be.ReadWord();
  ReadFlags(be, "a line style");
  Fill.reset();
  if (HasFillFlag) GetFill(be.ReadByte())->ReadFromStream(be);
  else ReadColor(be, Color, true);
}
void TSWFLineStyle2::WriteToStream(TBitsEngine& be) {
  be.WriteWord(Width);
  bool withFill = HasFillFlag && Fill;  // a flag without a fill writes the colour
  WriteFlags(be, withFill);
  if (withFill) {
    Fill->HasAlpha = true;
    Fill->WriteToStream(be);
  } else {
    be.WriteRGBA(Color.RGBA());
  }
}
void TSWFLineStyle2::ReadFromXML(XmlNode node) {
  Width = GetWidthAttr(node, "Width");
  ReadFlagsXML(node, true);
  Fill.reset();
  if (HasFillFlag) {
    XmlNode f = FirstElement(node);
    if (!f) ThrowAttrError(node, "HasFillFlag", "is set but the line style has no fill element");
    GetFill(FillTypeByName(f.name()))->ReadFromXML(f);
  } else {
    ColorFromXML(node, "Color", Color, true);
  }
}
void TSWFLineStyle2::WriteToXML(XmlNode node) {
  SetAttr(node, "Width", CoordToXml(Width));
  WriteFlagsXML(node);
  if (HasFillFlag && Fill) {
    Fill->HasAlpha = true;
    Fill->WriteToXML(node.append_child(FillTypeName(Fill->FillStyleType, false).c_str()));
  } else {
    ColorToXML(node, "Color", Color, true);
  }
}

// ---------------------------------------------------------------- shape records

uint8_t TSWFStraightEdgeRecord::AutoForm() const {
  if (DeltaX != 0 && DeltaY != 0) return kFormGeneral;
  return DeltaX == 0 ? kFormVertical : kFormHorizontal;
}

namespace {

// A signed value as a field of n bits.
uint64_t Field(int32_t v, int n) { return uint64_t(uint32_t(v)) & ((uint64_t(1) << n) - 1); }

[[gnu::always_inline]] inline uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

// The width the writer gives edge values whose magnitudes OR to `m`, for the
// short values of most edges; 0 past 16 bits, where EdgeBits has the rules.
[[gnu::always_inline]] inline int QuickEdgeWidth(uint32_t m) {
  return m < 65536 ? std::max(int(std::bit_width(m)) + 1, 2) : 0;
}

[[gnu::always_inline]] inline int StraightBits(uint8_t form, int32_t dx, int32_t dy, int hint) {
  uint32_t m = form == TSWFStraightEdgeRecord::kFormGeneral ? Magnitude(dx) | Magnitude(dy)
               : form == TSWFStraightEdgeRecord::kFormVertical ? Magnitude(dy)
                                                               : Magnitude(dx);
  if (hint == 0)
    if (int n = QuickEdgeWidth(m)) return n;
  if (form == TSWFStraightEdgeRecord::kFormGeneral) return EdgeBits({dx, dy}, hint, 17);
  return EdgeBits({form == TSWFStraightEdgeRecord::kFormVertical ? dy : dx}, hint, 17);
}

[[gnu::always_inline]] inline int CurveBits(int32_t cx, int32_t cy, int32_t ax, int32_t ay, int hint) {
  if (hint == 0)
    if (int n = QuickEdgeWidth(Magnitude(cx) | Magnitude(cy) | Magnitude(ax) | Magnitude(ay))) return n;
  return EdgeBits({cx, cy, ax, ay}, hint, 17);
}

}  // namespace

void TSWFStraightEdgeRecord::WriteToStream(TBitsEngine& be) {
  uint8_t form = Form ? Form : AutoForm();
  int n;
  try {
    n = StraightBits(form, DeltaX, DeltaY, NBits);
  } catch (const EConvertError&) {
    // too long for one edge: pieces that each fit a 17-bit field
    int64_t k = (MaxAbs(DeltaX, DeltaY) + 65534) / 65535;
    int32_t px = 0, py = 0;
    for (int64_t i = 1; i <= k; ++i) {
      TSWFStraightEdgeRecord piece;
      int32_t x = int32_t(int64_t(DeltaX) * i / k), y = int32_t(int64_t(DeltaY) * i / k);
      piece.DeltaX = x - px;
      piece.DeltaY = y - py;
      px = x;
      py = y;
      piece.WriteToStream(be);
    }
    return;
  }
  // edge, straight, width, then the form and the values: one write
  uint64_t head = 0b110000 | uint64_t(n - 2);
  if (form == kFormGeneral) be.WriteBits64((head << 1 | 1) << 2 * n | Field(DeltaX, n) << n | Field(DeltaY, n), 7 + 2 * n);
  else if (form == kFormVertical) be.WriteBits64((head << 2 | 1) << n | Field(DeltaY, n), 8 + n);
  else be.WriteBits64(head << 2 << n | Field(DeltaX, n), 8 + n);
}

void TSWFCurvedEdgeRecord::WriteToStream(TBitsEngine& be) {
  if (NBits == 0 && ControlDeltaX == 0 && ControlDeltaY == 0 && AnchorDeltaX == 0 && AnchorDeltaY == 0) return;
  int n = CurveBits(ControlDeltaX, ControlDeltaY, AnchorDeltaX, AnchorDeltaY, NBits);
  uint64_t head = 0b100000 | uint64_t(n - 2);  // edge, curved, width
  uint64_t control = head << 2 * n | Field(ControlDeltaX, n) << n | Field(ControlDeltaY, n);
  uint64_t anchor = Field(AnchorDeltaX, n) << n | Field(AnchorDeltaY, n);
  if (6 + 4 * n <= 56) {
    be.WriteBits64(control << 2 * n | anchor, 6 + 4 * n);  // values below 2^11: one write
  } else {
    be.WriteBits64(control, 6 + 2 * n);
    be.WriteBits64(anchor, 2 * n);
  }
}

// ---------------------------------------------------------------- record slabs

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define QUORRAL_RECORD_SLABS 0  // the checker must see every record on its own
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORRAL_RECORD_SLABS 0
#endif
#endif
#ifndef QUORRAL_RECORD_SLABS
#define QUORRAL_RECORD_SLABS 1
#endif

// Slots of one size cut from growing slabs; freed slots are reused, and the
// slabs go back when the last slot does. Any thread may make or free a record.
class TRecordSlabs {
public:
  static constexpr size_t kSlot = 32;

  void* Get() {
    TLock lock(busy_);
    ++live_;
    if (free_) {
      void* p = free_;
      free_ = *static_cast<void**>(p);
      return p;
    }
    if (next_ == end_) {
      size_t size = std::min<size_t>(size_t(64) << 10 << slabs_.size(), size_t(8) << 20);
      slabs_.push_back(std::unique_ptr<char[]>(new char[size]));  // left unset: pages are touched as used
      next_ = slabs_.back().get();
      end_ = next_ + size;
      AdviseHugePages(next_, size);
    }
    void* p = next_;
    next_ += kSlot;
    return p;
  }

  void Put(void* p) {
    TLock lock(busy_);
    if (--live_ == 0) {
      slabs_.clear();
      free_ = nullptr;
      next_ = end_ = nullptr;
      return;
    }
    *static_cast<void**>(p) = free_;
    free_ = p;
  }

private:
  // Held for a few instructions at a time, millions of times: a spin lock
  // costs a fraction of a mutex there.
  struct TLock {
    explicit TLock(std::atomic_flag& f) : f(f) {
      while (f.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~TLock() { f.clear(std::memory_order_release); }
    std::atomic_flag& f;
  };
  std::atomic_flag busy_;
  std::vector<std::unique_ptr<char[]>> slabs_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  void* free_ = nullptr;
  size_t live_ = 0;
};

// Never destroyed: records in static objects may outlive any static pool.
TRecordSlabs& RecordSlabs() {
  static TRecordSlabs* slabs = new TRecordSlabs;
  return *slabs;
}

}  // namespace

void* TSWFShapeRecord::operator new(size_t size) {
  if (!QUORRAL_RECORD_SLABS || size > TRecordSlabs::kSlot) return ::operator new(size);
  return RecordSlabs().Get();
}

void TSWFShapeRecord::operator delete(void* p, size_t size) {
  if (!p) return;
  if (!QUORRAL_RECORD_SLABS || size > TRecordSlabs::kSlot) ::operator delete(p);
  else RecordSlabs().Put(p);
}

static_assert(sizeof(TSWFStraightEdgeRecord) <= TRecordSlabs::kSlot && sizeof(TSWFCurvedEdgeRecord) <= TRecordSlabs::kSlot);

TSWFStyleChangeRecord::TSWFStyleChangeRecord(const TSWFStyleChangeRecord& s)
    : TSWFShapeRecord(s),
      MoveX(s.MoveX), MoveY(s.MoveY), NumFillBits(s.NumFillBits), NumLineBits(s.NumLineBits),
      FillStyle0(s.FillStyle0), FillStyle1(s.FillStyle1), LineStyle(s.LineStyle),
      StateFillStyle0(s.StateFillStyle0), StateFillStyle1(s.StateFillStyle1), StateLineStyle(s.StateLineStyle),
      StateMoveTo(s.StateMoveTo), StateNewStyles(s.StateNewStyles), HasAlpha(s.HasAlpha), LineStyle2(s.LineStyle2),
      MoveBits(s.MoveBits), NoMove(s.NoMove), NewFillBits(s.NewFillBits), NewLineBits(s.NewLineBits) {
  CopyFillStyles(s.NewFillStyles, NewFillStyles);
  CopyLineStyles(s.NewLineStyles, NewLineStyles);
}

void TSWFStyleChangeRecord::WriteToStream(TBitsEngine& be) {
  be.WriteBits(0, 1);
  be.WriteBit(StateNewStyles);
  be.WriteBit(StateLineStyle);
  be.WriteBit(StateFillStyle1);
  be.WriteBit(StateFillStyle0);
  // never all flags clear: that would read as an end record
  bool move = (StateFillStyle0 || StateFillStyle1 || StateLineStyle || (StateNewStyles && NoMove)) ? StateMoveTo : true;
  be.WriteBit(move);
  if (move) {
    int n = EdgeBits({MoveX, MoveY}, MoveBits, 31);
    be.WriteBits(uint32_t(n), 5);
    be.WriteBits(uint32_t(MoveX), n);
    be.WriteBits(uint32_t(MoveY), n);
  }
  if (StateFillStyle0) be.WriteBits(FillStyle0, NumFillBits);
  if (StateFillStyle1) be.WriteBits(FillStyle1, NumFillBits);
  if (StateLineStyle) be.WriteBits(LineStyle, NumLineBits);
  if (StateNewStyles) {
    be.FlushBits(true);
    WriteFillStyles(be, NewFillStyles, HasAlpha);
    WriteLineStyles(be, NewLineStyles, HasAlpha, LineStyle2);
    be.FlushBits(true);
    NumFillBits = uint8_t(ChooseStyleBits(NewFillBits, NewFillStyles.size(), NextMaxFill));
    NumLineBits = uint8_t(ChooseStyleBits(NewLineBits, NewLineStyles.size(), NextMaxLine));
    be.WriteBits(NumFillBits, 4);
    be.WriteBits(NumLineBits, 4);
  }
}

// ---------------------------------------------------------------- shared readers and writers

uint16_t ReadStyleCount(TBitsEngine& be) {
  uint16_t n = be.ReadByte();
  if (n == 255) n = be.ReadWord();
  return n;
}

void WriteStyleCount(TBitsEngine& be, size_t count) {
  if (count > 0xFFFF) throw EConvertError("more than 65535 styles");
  if (count < 255) {
    be.WriteByte(uint8_t(count));
  } else {
    be.WriteByte(255);
    be.WriteWord(uint16_t(count));
  }
}

void ReadFillStyles(TBitsEngine& be, TFillStyleList& list, bool hasAlpha) {
  uint16_t n = ReadStyleCount(be);
  for (uint16_t i = 0; i < n; ++i) {  // appended as read: a bogus count fails at the end of the body
    uint8_t type = be.ReadByte();
    auto f = CreateFillStyle(type);
    if (!f) throw EDecodeError("fill type " + std::to_string(type) + " is not known");
    f->HasAlpha = hasAlpha;
    f->ReadFromStream(be);
    list.push_back(std::move(f));
  }
}

void WriteFillStyles(TBitsEngine& be, TFillStyleList& list, bool hasAlpha) {
  WriteStyleCount(be, list.size());
  for (auto& f : list) {
    f->HasAlpha = hasAlpha;
    f->WriteToStream(be);
  }
}

void ReadLineStyles(TBitsEngine& be, TLineStyleList& list, bool hasAlpha, bool lineStyle2) {
  uint16_t n = ReadStyleCount(be);
  for (uint16_t i = 0; i < n; ++i) {
    std::unique_ptr<TSWFLineStyle> l;
    if (lineStyle2) l = std::make_unique<TSWFLineStyle2>();
    else l = std::make_unique<TSWFLineStyle>();
    l->Color.SetHasAlpha(hasAlpha || lineStyle2);
    l->ReadFromStream(be);
    list.push_back(std::move(l));
  }
}

void WriteLineStyles(TBitsEngine& be, TLineStyleList& list, bool hasAlpha, bool lineStyle2) {
  WriteStyleCount(be, list.size());
  for (auto& l : list) {
    bool is2 = dynamic_cast<TSWFLineStyle2*>(l.get()) != nullptr;
    if (is2 != lineStyle2) {
      auto c = ConvertLineStyle(*l, lineStyle2);
      c->Color.SetHasAlpha(hasAlpha || lineStyle2);
      c->WriteToStream(be);
    } else {
      if (!is2) l->Color.SetHasAlpha(hasAlpha);
      l->WriteToStream(be);
    }
  }
}

int ChooseStyleBits(int8_t hint, size_t count, uint32_t maxIndex) {
  int need = UnsignedBitsNeeded(uint32_t(count));
  if (hint < 0) return need;
  if (maxIndex == UINT32_MAX) return hint >= need ? hint : need;
  return UnsignedBitsNeeded(maxIndex) <= hint ? hint : need;
}

void MaxStyleIndices(const TShapeRecordList& records, size_t from, uint32_t& maxFill, uint32_t& maxLine) {
  maxFill = maxLine = 0;
  for (size_t i = from; i < records.size(); ++i) {
    if (records[i]->RecordKind != 1) continue;
    auto& s = static_cast<const TSWFStyleChangeRecord&>(*records[i]);
    if (s.StateFillStyle0) maxFill = std::max<uint32_t>(maxFill, s.FillStyle0);
    if (s.StateFillStyle1) maxFill = std::max<uint32_t>(maxFill, s.FillStyle1);
    if (s.StateLineStyle) maxLine = std::max<uint32_t>(maxLine, s.LineStyle);
    if (s.StateNewStyles) break;
  }
}

namespace {

// Records are gathered in a list that keeps its room from shape to shape, so
// that the list of each shape is sized once instead of growing step by step.
template <class Fn>
void GatherRecords(TShapeRecordList& out, Fn&& read) {
  thread_local TShapeRecordList scratch;
  struct Clear {
    ~Clear() { scratch.clear(); }
  } clear;
  read(scratch);
  out.reserve(out.size() + scratch.size());
  for (auto& r : scratch) out.push_back(std::move(r));
}

}  // namespace

namespace {

// A record read in place (by the decoder or from a document), moved into an
// object of its own.
std::unique_ptr<TSWFShapeRecord> TakeRecord(TSWFShapeRecord& r) {
  switch (r.RecordKind) {
    case 1: return std::make_unique<TSWFStyleChangeRecord>(std::move(static_cast<TSWFStyleChangeRecord&>(r)));
    case 2: return std::make_unique<TSWFStraightEdgeRecord>(static_cast<TSWFStraightEdgeRecord&>(r));
    case 3: return std::make_unique<TSWFCurvedEdgeRecord>(static_cast<TSWFCurvedEdgeRecord&>(r));
    default: return std::make_unique<TSWFEndShapeRecord>();
  }
}

// The bits of a byte range read at a bit position: edges are read a few
// bits at a time, millions of times, and this keeps the whole state in two
// numbers. Reads that would pass the end are left to the engine, which
// fails them as any other read.
class TBitCursor {
public:
  // Starts where `be` stands, its pending bits included.
  explicit TBitCursor(const TBitsEngine& be) { Reset(be); }
  void Reset(const TBitsEngine& be) {
    int pending = be.PendingCount();
    base_ = be.Cursor() - (pending ? 1 : 0);
    bits_ = (be.Remaining() + (pending ? 1 : 0)) * 8;
    pos_ = pending ? size_t(8 - pending) : 0;
  }
  bool Fits(size_t n) const { return n <= bits_ - pos_; }
  // n bits (at most 32) that Fits(n) allows.
  [[gnu::always_inline]] uint32_t Read(int n) {
    uint64_t w = Peek();
    pos_ += size_t(n);
    return uint32_t((w >> 1) >> (63 - n));  // n == 0 gives 0
  }
  // The next bits from the highest down: 57 of them at least, zeros past the end.
  [[gnu::always_inline]] uint64_t Peek() const {
    size_t byte = pos_ >> 3;
    uint64_t w;
    if (bits_ / 8 - byte >= 8) {
      std::memcpy(&w, base_ + byte, 8);
      w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (size_t i = byte; i < bits_ / 8; ++i) w |= uint64_t(base_[i]) << (56 - 8 * (i - byte));
    }
    return w << (pos_ & 7);
  }
  void Skip(size_t n) { pos_ += n; }
  // Where the reading stands, for the engine to go on from.
  const uint8_t* Byte() const { return base_ + (pos_ >> 3); }
  int Bit() const { return int(pos_ & 7); }
  // The end of the byte the last bit read is in.
  const uint8_t* AlignedEnd() const { return base_ + ((pos_ + 7) >> 3); }

private:
  const uint8_t* base_ = nullptr;
  size_t bits_ = 0, pos_ = 0;
};

// Decodes records one at a time into objects of its own, which the caller
// may look at or take: the same reading whether the records are kept as
// objects or only passed through (a shape on its way to a document).
class TShapeRecordDecoder {
public:
  TShapeRecordDecoder(TBitsEngine& be, int fb, int lb, bool hasAlpha, bool lineStyle2, int fillCount, int lineCount)
      : be_(be), bits_(be), fb_(fb), lb_(lb), fillCount_(fillCount), lineCount_(lineCount), hasAlpha_(hasAlpha),
        lineStyle2_(lineStyle2) {}

  // The bits read since `start`, where the reading began.
  size_t BitsRead(const uint8_t* start) const { return size_t(bits_.Byte() - start) * 8 + size_t(bits_.Bit()); }

  // The next record, valid until the next call; null after the end record.
  // With kCheckOnly, edges are only stepped over: the record given for one
  // holds nothing.
  template <bool kCheckOnly = false>
  [[gnu::always_inline]] TSWFShapeRecord* Next() {
    if (done_) return nullptr;
    // the edge flag and either the edge kind and width or the five style
    // flags; a straight edge is all in one look at the next bits
    if (!bits_.Fits(6)) Overrun(6);
    uint64_t w = bits_.Peek();
    uint32_t head = uint32_t(w >> 58);
    if (head & 32) {
      int n = int(head & 15) + 2;
      size_t size = head & 16 ? (w >> 57 & 1 ? size_t(7 + 2 * n) : size_t(8 + n)) : size_t(6 + 4 * n);
      if (bits_.Fits(size)) {
        if constexpr (kCheckOnly) {
          bits_.Skip(size);
          return &line_;
        }
        if (head & 16) {
          bits_.Skip(size);
          return LineFrom(w << 6, n);
        }
        bits_.Skip(size_t(6 + 2 * n));  // the anchor is past this look
        uint64_t anchor = bits_.Peek();
        bits_.Skip(size_t(2 * n));
        return CurveFrom(w << 6, anchor, n);
      }
      bits_.Skip(6);  // field by field: an error names the field's place
      return head & 16 ? ReadLine(n) : ReadCurve(n);
    }
    bits_.Skip(6);
    if (head == 0) {
      done_ = true;
      be_.Seek(bits_.AlignedEnd(), 0);
      return &end_;
    }
    return ReadStyleChange(head);
  }

private:
  [[gnu::always_inline]] uint32_t Get(int n) {
    if (!bits_.Fits(size_t(n))) [[unlikely]]
      Overrun(n);
    return bits_.Read(n);
  }
  [[gnu::always_inline]] int32_t GetSigned(int n) {
    if (n < 1) return 0;
    uint32_t v = Get(n);
    return int32_t(v << (32 - n)) >> (32 - n);
  }
  // The engine reads on from here and fails as it fails any read too long.
  [[noreturn, gnu::noinline]] void Overrun(int n) {
    be_.Seek(bits_.Byte(), bits_.Bit());
    be_.ReadBits(n);
    throw EDecodeError("unexpected end of data");
  }

  // A straight edge whose form flags and values start the highest bits of w.
  TSWFShapeRecord* LineFrom(uint64_t w, int n) {
    TSWFStraightEdgeRecord& r = line_;
    auto value = [n](uint64_t bits) { return int32_t(int64_t(bits) >> (64 - n)); };
    if (w >> 63) {
      r.DeltaX = value(w << 1);
      r.DeltaY = value(w << (1 + n));
      r.Form = TSWFStraightEdgeRecord::kFormGeneral;
    } else if (w >> 62 & 1) {
      r.DeltaX = 0;
      r.DeltaY = value(w << 2);
      r.Form = TSWFStraightEdgeRecord::kFormVertical;
    } else {
      r.DeltaX = value(w << 2);
      r.DeltaY = 0;
      r.Form = TSWFStraightEdgeRecord::kFormHorizontal;
    }
    return KeepLineForm(n);
  }

  TSWFShapeRecord* ReadLine(int n) {
    TSWFStraightEdgeRecord& r = line_;
    if (Get(1)) {
      ReadPair(n, r.DeltaX, r.DeltaY);
      r.Form = TSWFStraightEdgeRecord::kFormGeneral;
    } else if (Get(1)) {
      r.DeltaX = 0;
      r.DeltaY = GetSigned(n);
      r.Form = TSWFStraightEdgeRecord::kFormVertical;
    } else {
      r.DeltaX = GetSigned(n);
      r.DeltaY = 0;
      r.Form = TSWFStraightEdgeRecord::kFormHorizontal;
    }
    return KeepLineForm(n);
  }

  // The width and form the line was read with, kept where the writer would choose others.
  TSWFShapeRecord* KeepLineForm(int n) {
    TSWFStraightEdgeRecord& r = line_;
    uint8_t form = r.Form;
    if (r.Form == r.AutoForm()) r.Form = TSWFStraightEdgeRecord::kFormAuto;
    r.NBits = n != StraightBits(form, r.DeltaX, r.DeltaY, 0) ? uint8_t(n) : 0;
    return &r;
  }

  // A curved edge whose values start the highest bits of the two words.
  TSWFShapeRecord* CurveFrom(uint64_t control, uint64_t anchor, int n) {
    TSWFCurvedEdgeRecord& r = curve_;
    auto value = [n](uint64_t bits) { return int32_t(int64_t(bits) >> (64 - n)); };
    r.ControlDeltaX = value(control);
    r.ControlDeltaY = value(control << n);
    r.AnchorDeltaX = value(anchor);
    r.AnchorDeltaY = value(anchor << n);
    return KeepCurveWidth(n);
  }

  TSWFShapeRecord* ReadCurve(int n) {
    TSWFCurvedEdgeRecord& r = curve_;
    ReadPair(n, r.ControlDeltaX, r.ControlDeltaY);
    ReadPair(n, r.AnchorDeltaX, r.AnchorDeltaY);
    return KeepCurveWidth(n);
  }

  TSWFShapeRecord* KeepCurveWidth(int n) {
    TSWFCurvedEdgeRecord& r = curve_;
    int auto_n = CurveBits(r.ControlDeltaX, r.ControlDeltaY, r.AnchorDeltaX, r.AnchorDeltaY, 0);
    // a curve of zeros is kept by its width: the writer drops it otherwise
    bool zero = !r.ControlDeltaX && !r.ControlDeltaY && !r.AnchorDeltaX && !r.AnchorDeltaY;
    r.NBits = n != auto_n || zero ? uint8_t(n) : 0;
    return &r;
  }

  // Two signed fields of n bits, in one read where they fit one.
  [[gnu::always_inline]] void ReadPair(int n, int32_t& a, int32_t& b) {
    if (2 * n > 32) {
      a = GetSigned(n);
      b = GetSigned(n);
      return;
    }
    uint32_t v = Get(2 * n);
    a = int32_t((v >> n) << (32 - n)) >> (32 - n);
    b = int32_t(v << (32 - n)) >> (32 - n);
  }

  TSWFShapeRecord* ReadStyleChange(uint32_t flags) {
    TSWFStyleChangeRecord& r = style_;
    r = TSWFStyleChangeRecord();
    r.HasAlpha = hasAlpha_;
    r.LineStyle2 = lineStyle2_;
    r.NumFillBits = uint8_t(fb_);
    r.NumLineBits = uint8_t(lb_);
    r.StateNewStyles = flags & 16;
    r.StateLineStyle = flags & 8;
    r.StateFillStyle1 = flags & 4;
    r.StateFillStyle0 = flags & 2;
    r.StateMoveTo = flags & 1;
    if (r.StateMoveTo) {
      int n = int(Get(5));
      r.MoveX = GetSigned(n);
      r.MoveY = GetSigned(n);
      if (n != EdgeBits({r.MoveX, r.MoveY}, 0, 31)) r.MoveBits = uint8_t(n);
    } else if (!(flags & 14)) {
      r.NoMove = true;
    }
    if (r.StateFillStyle0) r.FillStyle0 = uint16_t(Get(fb_));
    if (r.StateFillStyle1) r.FillStyle1 = uint16_t(Get(fb_));
    if (r.StateLineStyle) r.LineStyle = uint16_t(Get(lb_));
    if (fillCount_ >= 0 && ((r.StateFillStyle0 && r.FillStyle0 > fillCount_) ||
                            (r.StateFillStyle1 && r.FillStyle1 > fillCount_)))
      throw EDecodeError("fill style index beyond the fill styles");
    if (lineCount_ >= 0 && r.StateLineStyle && r.LineStyle > lineCount_)
      throw EDecodeError("line style index beyond the line styles");
    if (r.StateNewStyles) {
      // the style arrays start on a byte: the engine reads them
      be_.Seek(bits_.AlignedEnd(), 0);
      ReadFillStyles(be_, r.NewFillStyles, hasAlpha_);
      ReadLineStyles(be_, r.NewLineStyles, hasAlpha_, lineStyle2_);
      be_.FlushBits(false);
      bits_.Reset(be_);
      fb_ = int(Get(4));
      lb_ = int(Get(4));
      if (fillCount_ >= 0) {
        fillCount_ = int(r.NewFillStyles.size());
        lineCount_ = int(r.NewLineStyles.size());
      }
      if (fb_ != UnsignedBitsNeeded(uint32_t(r.NewFillStyles.size()))) r.NewFillBits = int8_t(fb_);
      if (lb_ != UnsignedBitsNeeded(uint32_t(r.NewLineStyles.size()))) r.NewLineBits = int8_t(lb_);
    }
    return &r;
  }

  TBitsEngine& be_;
  TBitCursor bits_;
  int fb_, lb_, fillCount_, lineCount_;
  bool hasAlpha_, lineStyle2_;
  bool done_ = false;
  TSWFStraightEdgeRecord line_;
  TSWFCurvedEdgeRecord curve_;
  TSWFStyleChangeRecord style_;
  TSWFEndShapeRecord end_;
};

}  // namespace

void ReadShapeRecords(TBitsEngine& be, TShapeRecordList& out, int fb, int lb, bool hasAlpha, bool lineStyle2,
                      int fillCount, int lineCount) {
  GatherRecords(out, [&](TShapeRecordList& records) {
    TShapeRecordDecoder d(be, fb, lb, hasAlpha, lineStyle2, fillCount, lineCount);
    while (TSWFShapeRecord* r = d.Next()) records.push_back(TakeRecord(*r));
  });
}

// ---------------------------------------------------------------- packed edges

std::unique_ptr<TSWFEdgeRunRecord> TSWFEdgeRunRecord::Pack(const std::unique_ptr<TSWFShapeRecord>* first,
                                                         const std::unique_ptr<TSWFShapeRecord>* last) {
  auto run = std::make_unique<TSWFEdgeRunRecord>();
  TBitsEngine be(run->Bytes);
  int64_t x = 0, y = 0;
  auto reach = [&] {
    run->MinX = std::min(run->MinX, x);
    run->MaxX = std::max(run->MaxX, x);
    run->MinY = std::min(run->MinY, y);
    run->MaxY = std::max(run->MaxY, y);
  };
  for (auto* i = first; i != last; ++i) {
    TSWFShapeRecord& r = **i;
    if (r.RecordKind == 2) {
      auto& l = static_cast<TSWFStraightEdgeRecord&>(r);
      x += l.DeltaX;
      y += l.DeltaY;
    } else if (r.RecordKind == 3) {
      auto& c = static_cast<TSWFCurvedEdgeRecord&>(r);
      x += c.ControlDeltaX;
      y += c.ControlDeltaY;
      reach();
      x += c.AnchorDeltaX;
      y += c.AnchorDeltaY;
    } else {
      throw EConvertError("only edges are packed");
    }
    reach();
    r.WriteToStream(be);
  }
  run->DeltaX = x;
  run->DeltaY = y;
  run->BitCount = run->Bytes.size() * 8 + size_t(be.PendingCount());
  be.FlushBits(true);
  run->Bytes.shrink_to_fit();
  return run;
}

void TSWFEdgeRunRecord::ForEachEdge(const std::function<void(TSWFShapeRecord&)>& fn) const {
  TBitsEngine be(Bytes.data(), Bytes.size());
  TShapeRecordDecoder d(be, 0, 0, false, false, -1, -1);
  while (d.BitsRead(Bytes.data()) < BitCount) {
    TSWFShapeRecord* r = d.Next();
    if (!r || (r->RecordKind != 2 && r->RecordKind != 3)) throw EDecodeError("a run of edges holds other records");
    // as a mirrored record: edge values lie far from the ends of 32 bits, so turning them is exact
    if (r->RecordKind == 2 && (FlipX || FlipY)) {
      auto& l = static_cast<TSWFStraightEdgeRecord&>(*r);
      if (FlipX) l.DeltaX = -l.DeltaX;
      if (FlipY) l.DeltaY = -l.DeltaY;
      l.Form = TSWFStraightEdgeRecord::kFormAuto;  // the writer picks it again
    } else if (r->RecordKind == 3) {
      auto& c = static_cast<TSWFCurvedEdgeRecord&>(*r);
      if (FlipX) {
        c.ControlDeltaX = -c.ControlDeltaX;
        c.AnchorDeltaX = -c.AnchorDeltaX;
      }
      if (FlipY) {
        c.ControlDeltaY = -c.ControlDeltaY;
        c.AnchorDeltaY = -c.AnchorDeltaY;
      }
    }
    fn(*r);
  }
}

void TSWFEdgeRunRecord::Mirror(bool horz, bool vert) {
  if (horz) {
    FlipX = !FlipX;
    DeltaX = -DeltaX;
    MinX = -std::exchange(MaxX, -MinX);
  }
  if (vert) {
    FlipY = !FlipY;
    DeltaY = -DeltaY;
    MinY = -std::exchange(MaxY, -MinY);
  }
}

void TSWFEdgeRunRecord::WriteToStream(TBitsEngine& be) {
  if (FlipX || FlipY) {
    ForEachEdge([&](TSWFShapeRecord& e) { e.WriteToStream(be); });
    return;
  }
  size_t whole = size_t(BitCount / 8);
  const uint8_t* p = Bytes.data();
  size_t i = 0;
  for (; i + 7 <= whole; i += 7) {
    uint64_t v = 0;
    for (int k = 0; k < 7; ++k) v = v << 8 | p[i + k];
    be.WriteBits64(v, 56);
  }
  for (; i < whole; ++i) be.WriteBits64(p[i], 8);
  if (int rest = int(BitCount % 8)) be.WriteBits64(p[whole] >> (8 - rest), rest);
}

void UnpackEdgeRuns(TShapeRecordList& records) {
  if (std::none_of(records.begin(), records.end(), [](auto& r) { return r && r->RecordKind == 4; })) return;
  TShapeRecordList out;
  out.reserve(records.size());
  for (auto& r : records) {
    if (!r || r->RecordKind != 4) {
      out.push_back(std::move(r));
      continue;
    }
    static_cast<const TSWFEdgeRunRecord&>(*r).ForEachEdge([&](TSWFShapeRecord& e) { out.push_back(TakeRecord(e)); });
  }
  records = std::move(out);
}

namespace {

// Calls fn for each record of encoded records, decoded one at a time.
template <class Fn>
void ForEachEncodedRecord(const TShapeRecordStore::TEncoded& e, Fn&& fn) {
  TBitsEngine be(e.Bytes.data(), e.Bytes.size());
  TShapeRecordDecoder d(be, e.FillBits, e.LineBits, e.HasAlpha, e.LineStyle2, -1, -1);
  while (TSWFShapeRecord* r = d.Next()) fn(*r);
}

}  // namespace

TShapeRecordList& TShapeRecordStore::List() const {
  if (encoded_) {
    TShapeRecordList list;
    ForEachEncodedRecord(*encoded_, [&](TSWFShapeRecord& r) { list.push_back(TakeRecord(r)); });
    list_ = std::move(list);
    encoded_.reset();
  }
  return list_;
}

void TShapeRecordStore::Assign(const TShapeRecordStore& source) {
  clear();
  if (source.encoded_) encoded_ = source.encoded_;  // never changed in place
  else CopyShapeRecords(source.list_, list_);
}

namespace {

// A style change about to be written where the style indices are f and l
// bits wide; a selection of a width of 0 is dropped when `dropEmpty`.
void SetStyleWidths(TSWFStyleChangeRecord& s, int f, int l, bool hasAlpha, bool lineStyle2, bool dropEmpty) {
  s.HasAlpha = hasAlpha;
  s.LineStyle2 = lineStyle2;
  s.NumFillBits = uint8_t(f);
  s.NumLineBits = uint8_t(l);
  if (!dropEmpty) return;
  if (f == 0) s.StateFillStyle0 = s.StateFillStyle1 = false;
  if (l == 0) s.StateLineStyle = false;
}

}  // namespace

void WriteShapeRecords(TBitsEngine& be, TShapeRecordList& records, int f, int l, bool hasAlpha, bool lineStyle2,
                       bool keepEmptySelections) {
  size_t n = records.size();
  for (size_t i = 0; i < n; ++i) {
    TSWFShapeRecord* r = records[i].get();
    if (r->RecordKind == 0) {
      if (i + 1 == n) r->WriteToStream(be);
      continue;
    }
    if (r->RecordKind == 1) {
      auto* s = static_cast<TSWFStyleChangeRecord*>(r);
      bool keepSelections = s->StateNewStyles || keepEmptySelections;
      SetStyleWidths(*s, f, l, hasAlpha, lineStyle2, !keepSelections);
      if (keepSelections) MaxStyleIndices(records, i + 1, s->NextMaxFill, s->NextMaxLine);
      s->WriteToStream(be);
      if (s->StateNewStyles) {
        f = s->NumFillBits;
        l = s->NumLineBits;
      }
      continue;
    }
    r->WriteToStream(be);
  }
  if (n == 0 || records[n - 1]->RecordKind != 0) be.WriteBits(0, 6);
  be.FlushBits(true);
}

void WriteStyleBitsAndRecords(TBitsEngine& be, TShapeRecordList& records, std::pair<int8_t, int8_t> hints,
                              std::pair<size_t, size_t> counts, bool hasAlpha, bool lineStyle2, int& fillBits,
                              int& lineBits) {
  uint32_t maxFill, maxLine;
  MaxStyleIndices(records, 0, maxFill, maxLine);
  fillBits = ChooseStyleBits(hints.first, counts.first, maxFill);
  lineBits = ChooseStyleBits(hints.second, counts.second, maxLine);
  be.WriteBits(uint32_t(fillBits), 4);
  be.WriteBits(uint32_t(lineBits), 4);
  WriteShapeRecords(be, records, fillBits, lineBits, hasAlpha, lineStyle2);
}

void CopyShapeRecords(const TShapeRecordList& source, TShapeRecordList& dest) {
  dest.clear();
  for (auto& r : source) dest.push_back(r->Clone());
}

void CopyFillStyles(const TFillStyleList& source, TFillStyleList& dest) {
  dest.clear();
  for (auto& f : source) {
    auto c = CreateFillStyle(f->FillStyleType);
    c->Assign(*f);
    dest.push_back(std::move(c));
  }
}

void CopyLineStyles(const TLineStyleList& source, TLineStyleList& dest) {
  dest.clear();
  for (auto& l : source) {
    auto c = l->Create();
    c->Assign(*l);
    dest.push_back(std::move(c));
  }
}

// ---------------------------------------------------------------- XML

void ReadFillStylesXML(XmlNode node, TFillStyleList& list, bool hasAlpha) {
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    int code = FillTypeByName(c.name());
    auto f = CreateFillStyle(code);
    f->HasAlpha = hasAlpha;
    f->ReadFromXML(c);
    list.push_back(std::move(f));
  }
}

void WriteFillStylesXML(XmlNode node, TFillStyleList& list, bool hasAlpha) {
  for (auto& f : list) {
    f->HasAlpha = hasAlpha;
    f->WriteToXML(node.append_child(FillTypeName(f->FillStyleType, false).c_str()));
  }
}

void ReadLineStylesXML(XmlNode node, TLineStyleList& list, bool hasAlpha) {
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    std::unique_ptr<TSWFLineStyle> l;
    if (std::string_view(c.name()) == "Style") l = std::make_unique<TSWFLineStyle>();
    else l = std::make_unique<TSWFLineStyle2>();
    l->Color.SetHasAlpha(hasAlpha);
    l->ReadFromXML(c);
    list.push_back(std::move(l));
  }
}

void WriteLineStylesXML(XmlNode node, TLineStyleList& list) {
  for (auto& l : list) {
    bool is2 = dynamic_cast<TSWFLineStyle2*>(l.get()) != nullptr;
    l->WriteToXML(node.append_child(is2 ? "Style2" : "Style"));
  }
}

namespace {

// Edges are most of a shape document: their attributes are appended straight
// away (a new element has none to look up) from a number formatted on the stack.
void AppendCoord(XmlNode node, const char* name, int32_t twips) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf - 1, CoordToXml(twips));
  *r.ptr = 0;
  node.append_attribute(name).set_value(buf);
}

const char* FormName(uint8_t form) { return form == 1 ? "General" : form == 2 ? "Horizontal" : "Vertical"; }

void WriteShapeRecordXML(XmlNode node, TSWFShapeRecord& rec, bool hasAlpha) {
  switch (rec.RecordKind) {
    case 0:
      node.append_child("End");
      break;
    case 1: {
      auto& s = static_cast<TSWFStyleChangeRecord&>(rec);
      XmlNode e = node.append_child("MoveTo");
      if (s.StateLineStyle) SetAttr(e, "Line", s.LineStyle);
      if (s.StateFillStyle0) SetAttr(e, "Fill0", s.FillStyle0);
      if (s.StateFillStyle1) SetAttr(e, "Fill1", s.FillStyle1);
      if (s.StateMoveTo) {
        SetAttr(e, "X", CoordToXml(s.MoveX));
        SetAttr(e, "Y", CoordToXml(s.MoveY));
        if (s.MoveBits) SetAttr(e, "Bits", s.MoveBits);
      } else if (s.NoMove && s.StateNewStyles) {
        SetAttrBool(e, "NoMove", true);
      }
      if (s.StateNewStyles) {
        // an empty pair of lists still marks the new styles
        if (s.NewLineStyles.empty() && s.NewFillStyles.empty()) SetAttrBool(e, "NewStyles", true);
        if (!s.NewLineStyles.empty()) WriteLineStylesXML(e.append_child("NewLineStyles"), s.NewLineStyles);
        if (!s.NewFillStyles.empty()) WriteFillStylesXML(e.append_child("NewFillStyles"), s.NewFillStyles, hasAlpha);
        WriteBitsHintXML(e, s.NewFillBits, s.NewLineBits);
      }
      break;
    }
    case 2: {
      auto& s = static_cast<TSWFStraightEdgeRecord&>(rec);
      XmlNode e = node.append_child("Line");
      AppendCoord(e, "X", s.DeltaX);
      AppendCoord(e, "Y", s.DeltaY);
      if (s.NBits) SetAttr(e, "Bits", s.NBits);
      if (s.Form) SetAttrRaw(e, "Form", FormName(s.Form));
      break;
    }
    case 3: {
      auto& s = static_cast<TSWFCurvedEdgeRecord&>(rec);
      XmlNode e = node.append_child("Curve");
      AppendCoord(e, "ControlX", s.ControlDeltaX);
      AppendCoord(e, "ControlY", s.ControlDeltaY);
      AppendCoord(e, "AnchorX", s.AnchorDeltaX);
      AppendCoord(e, "AnchorY", s.AnchorDeltaY);
      if (s.NBits) SetAttr(e, "Bits", s.NBits);
      break;
    }
  }
}

// The same elements as WriteShapeRecordXML gives, as the indented document
// writer would print them below an element at `depth`, without the cost of a
// node per record. Records with new styles are rare and go through a node.
// Lines are gathered in a block of their own and handed on a block at a time.
class TRecordText {
public:
  TRecordText(TTextOut& out, int depth, int unit) : out_(out), s_(out.Text()), depth_(depth), unit_(unit) {
    indentSize_ = 2 * size_t(depth + 1);
    indent_.assign(std::max<size_t>(indentSize_, 16) + 8, ' ');  // copied in whole words: room behind
    s_ += '\n';
  }

  [[gnu::always_inline]] void Write(TSWFShapeRecord& rec, bool hasAlpha) {
    if (end_ - p_ < kLineRoom + ptrdiff_t(indent_.size())) Hand();
    switch (rec.RecordKind) {
      case 0:
        Indent();
        Put("<End");
        break;
      case 1: {
        auto& s = static_cast<TSWFStyleChangeRecord&>(rec);
        if (s.StateNewStyles) {
          WriteThroughNode(rec, hasAlpha);
          return;
        }
        Indent();
        Put("<MoveTo");
        if (s.StateLineStyle) Num(" Line=\"", s.LineStyle);
        if (s.StateFillStyle0) Num(" Fill0=\"", s.FillStyle0);
        if (s.StateFillStyle1) Num(" Fill1=\"", s.FillStyle1);
        if (s.StateMoveTo) {
          Num(" X=\"", Coord(s.MoveX));
          Num(" Y=\"", Coord(s.MoveY));
          if (s.MoveBits) Num(" Bits=\"", s.MoveBits);
        }
        break;
      }
      case 2: {
        auto& s = static_cast<TSWFStraightEdgeRecord&>(rec);
        Indent();
        Put("<Line");
        Num(" X=\"", Coord(s.DeltaX));
        Num(" Y=\"", Coord(s.DeltaY));
        if (s.NBits) Num(" Bits=\"", s.NBits);
        if (s.Form) {
          Put(" Form=\"");
          Put(FormName(s.Form));
          Put("\"");
        }
        break;
      }
      case 3: {
        auto& s = static_cast<TSWFCurvedEdgeRecord&>(rec);
        Indent();
        Put("<Curve");
        Num(" ControlX=\"", Coord(s.ControlDeltaX));
        Num(" ControlY=\"", Coord(s.ControlDeltaY));
        Num(" AnchorX=\"", Coord(s.AnchorDeltaX));
        Num(" AnchorY=\"", Coord(s.AnchorDeltaY));
        if (s.NBits) Num(" Bits=\"", s.NBits);
        break;
      }
      default:
        return;
    }
    Put(" />\n");
  }

  // What closes the run: the indentation of the parent's end tag.
  void Close() {
    Hand();
    AppendIndent(s_, size_t(depth_));
  }

private:
  static constexpr ptrdiff_t kLineRoom = 256;  // a line: at most seven short attributes of 32-bit numbers
  // Edge values are mostly short: below 1000 their text is looked up.
  static constexpr std::array<uint32_t, 1000> kSmall = [] {
    std::array<uint32_t, 1000> t{};
    for (uint32_t u = 0; u < 1000; ++u) {
      char text[4] = {};
      int n = u < 10 ? 1 : u < 100 ? 2 : 3;
      for (int i = n - 1, x = int(u); i >= 0; --i, x /= 10) text[i] = char('0' + x % 10);
      text[3] = char(n);  // the count rides in the last byte, in memory order
      for (int i = 3; i >= 0; --i) t[u] = t[u] << 8 | uint8_t(text[std::endian::native == std::endian::little ? i : 3 - i]);
    }
    return t;
  }();

  int32_t Coord(int32_t twips) const { return unit_ == 1 ? twips : twips / unit_; }
  [[gnu::always_inline]] void Indent() {
    const char* t = indent_.data();
    if (indentSize_ <= 16) [[likely]] std::memcpy(p_, t, 16);  // the depths of most documents: one store
    else
      for (size_t i = 0; i < indentSize_; i += 8) std::memcpy(p_ + i, t + i, 8);
    p_ += indentSize_;
  }
  void Hand() {
    out_.Write(block_, size_t(p_ - block_));
    p_ = block_;
  }
  void Put(std::string_view text) {
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  template <size_t N>
  void Put(const char (&text)[N]) {  // a literal: its length is known here
    Put(std::string_view(text, N - 1));
  }
  template <size_t N>
  [[gnu::always_inline]] void Num(const char (&nameAndQuote)[N], int32_t v) {
    Put(nameAndQuote);
    uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    *p_ = '-';
    p_ += v < 0;
    if (u < kSmall.size()) [[likely]] {
      uint32_t t = kSmall[u];  // digits, then their count, which the next byte written covers
      std::memcpy(p_, &t, 4);
      p_ += std::endian::native == std::endian::little ? t >> 24 : t & 0xFF;
    } else if (u < 100000000) {
      // edge values of every length one after the other: digits made side
      // by side in a word and stored at once, without a branch per digit
      uint64_t hi = u / 10000, lo = u % 10000;
      uint64_t merged = hi | (lo << 32);
      uint64_t top = ((merged * 10486u) >> 20) & ((uint64_t(0x7F) << 32) | 0x7F);  // / 100
      uint64_t bot = merged - 100 * top;
      uint64_t hundreds = (bot << 16) + top;
      uint64_t tens = (hundreds * 103u) >> 10;  // / 10
      tens &= (uint64_t(0xF) << 48) | (uint64_t(0xF) << 32) | (uint64_t(0xF) << 16) | 0xF;
      tens += (hundreds - 10 * tens) << 8;  // one digit a byte, the first lowest
      int zeros = tens ? std::countr_zero(tens) >> 3 : 7;
      uint64_t text = (tens >> (8 * zeros)) + 0x3030303030303030u;
      if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
      std::memcpy(p_, &text, 8);  // the bytes past the digits are written over next
      p_ += 8 - zeros;
    } else {
      p_ = std::to_chars(p_, p_ + 10, u).ptr;  // 10^8 and more: rare, ten digits at most
    }
    *p_++ = '"';
  }
  [[gnu::noinline]] void WriteThroughNode(TSWFShapeRecord& rec, bool hasAlpha) {
    pugi::xml_document scratch;
    WriteShapeRecordXML(scratch, rec, hasAlpha);
    Hand();
    StringWriter w(s_);
    scratch.first_child().print(w, "  ", pugi::format_indent, pugi::encoding_utf8, unsigned(depth_ + 1));
  }
  struct StringWriter : pugi::xml_writer {
    explicit StringWriter(std::string& s) : s(s) {}
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
    std::string& s;
  };

  TTextOut& out_;
  std::string& s_;
  int depth_, unit_;
  std::string indent_;
  size_t indentSize_ = 0;
  char block_[1 << 16];
  char* p_ = block_;
  char* const end_ = block_ + sizeof block_;
};

}  // namespace

namespace {

// Elements for the records that forEach(fn) passes to fn: nodes, or, while a
// document is saved, text made only then. forEach must stay valid until then
// when `stable`; otherwise the text is made now.
template <class ForEach>
void WriteRecordsXML(XmlNode node, bool hasAlpha, bool stable, const ForEach& forEach) {
  TDeferredText* deferred = Context().Deferred;
  if (!deferred || node.first_child()) {
    forEach([&](TSWFShapeRecord& rec) { WriteShapeRecordXML(node, rec, hasAlpha); });
    return;
  }
  int depth = NodeDepth(node), unit = Context().CoordUnit;
  auto write = [forEach, hasAlpha, depth, unit](TTextOut& out) {
    TRecordText text(out, depth, unit);
    forEach([&](TSWFShapeRecord& rec) { text.Write(rec, hasAlpha); });
    text.Close();
  };
  std::string mark;
  if (stable) {
    mark = deferred->AddText(write);
  } else {
    struct Keep : pugi::xml_writer {
      std::string s;
      void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
    } keep;
    {
      TTextOut out(keep);
      write(out);
    }
    mark = deferred->AddText([s = std::move(keep.s)](TTextOut& out) { out.Text() += s; });
  }
  node.append_child(pugi::node_pcdata).set_value(mark.c_str());
}

// The elements of encoded records, decoded again while they are printed.
void WriteEncodedRecordsXML(XmlNode node, std::shared_ptr<const TShapeRecordStore::TEncoded> encoded, bool hasAlpha) {
  WriteRecordsXML(node, hasAlpha, true, [encoded](const auto& fn) { ForEachEncodedRecord(*encoded, fn); });
}

}  // namespace

void WriteShapeRecordsXML(XmlNode node, TShapeRecordList& list, bool hasAlpha, bool stable) {
  if (list.empty()) return;
  UnpackEdgeRuns(list);
  WriteRecordsXML(node, hasAlpha, stable, [&list](const auto& fn) {
    for (auto& rec : list) fn(*rec);
  });
}

namespace {

// A record element as a node, or as read straight from the text of a run.
struct TNodeRecord : TNodeAttrs {
  void ReadNewStyles(TSWFStyleChangeRecord& r, bool hasAlpha) const {
    if (XmlNode l = node.child("NewLineStyles")) {
      ReadLineStylesXML(l, r.NewLineStyles, hasAlpha);
      r.StateNewStyles = true;
    }
    if (XmlNode f = node.child("NewFillStyles")) {
      ReadFillStylesXML(f, r.NewFillStyles, hasAlpha);
      r.StateNewStyles = true;
    }
  }
};

struct TTextRecord : TTextAttrs {
  void ReadNewStyles(TSWFStyleChangeRecord&, bool) const {}  // a run has no children
};

// Room for one record of each kind, read in place: a reader that only passes
// records on makes no object for each.
struct TRecordSlots {
  TSWFEndShapeRecord end;
  TSWFStyleChangeRecord style;
  TSWFStraightEdgeRecord line;
  TSWFCurvedEdgeRecord curve;
};

// The record an element stands for, in its slot; null for an element that is none.
template <class E>
TSWFShapeRecord* ReadShapeRecordXML(const E& c, TRecordSlots& slots, bool hasAlpha) {
  std::string_view name = c.Name();
  if (SameText(name, "End")) return &slots.end;
  if (SameText(name, "MoveTo")) {
    TSWFStyleChangeRecord* r = &slots.style;
    *r = TSWFStyleChangeRecord();
    r->HasAlpha = hasAlpha;
    if (c.Find("Line").data()) r->SetLineStyle(uint16_t(IntAttr(c, "Line", 0, 0, 0xFFFF)));
    if (c.Find("Fill0").data()) r->SetFillStyle0(uint16_t(IntAttr(c, "Fill0", 0, 0, 0xFFFF)));
    if (c.Find("Fill1").data()) r->SetFillStyle1(uint16_t(IntAttr(c, "Fill1", 0, 0, 0xFFFF)));
    if (c.Find("X").data()) {
      r->MoveX = CoordAttr(c, "X");
      r->MoveY = CoordAttr(c, "Y");
      r->StateMoveTo = true;
      r->MoveBits = uint8_t(IntAttr(c, "Bits", 0, 0, 31));
    }
    if (BoolAttr(c, "NewStyles", false)) r->StateNewStyles = true;
    r->NoMove = !r->StateMoveTo && BoolAttr(c, "NoMove", false);
    c.ReadNewStyles(*r, hasAlpha);
    r->NewFillBits = int8_t(IntAttr(c, "FillBits", -1, 0, 15));
    r->NewLineBits = int8_t(IntAttr(c, "LineBits", -1, 0, 15));
    return r;
  }
  if (SameText(name, "Line")) {
    TSWFStraightEdgeRecord* r = &slots.line;
    r->DeltaX = CoordAttr(c, "X");
    r->DeltaY = CoordAttr(c, "Y");
    r->NBits = uint8_t(IntAttr(c, "Bits", 0, 2, 17));
    r->Form = TSWFStraightEdgeRecord::kFormAuto;
    if (std::string_view f = c.Find("Form"); f.data()) {
      if (SameText(f, "General")) r->Form = TSWFStraightEdgeRecord::kFormGeneral;
      else if (SameText(f, "Horizontal") && r->DeltaY == 0) r->Form = TSWFStraightEdgeRecord::kFormHorizontal;
      else if (SameText(f, "Vertical") && r->DeltaX == 0) r->Form = TSWFStraightEdgeRecord::kFormVertical;
      else ThrowAttrError(name, "Form", "does not fit the line");
    }
    return r;
  }
  if (SameText(name, "Curve")) {
    TSWFCurvedEdgeRecord* r = &slots.curve;
    r->ControlDeltaX = CoordAttr(c, "ControlX");
    r->ControlDeltaY = CoordAttr(c, "ControlY");
    r->AnchorDeltaX = CoordAttr(c, "AnchorX");
    r->AnchorDeltaY = CoordAttr(c, "AnchorY");
    r->NBits = uint8_t(IntAttr(c, "Bits", 0, 2, 17));
    return r;
  }
  return nullptr;
}

// The text of a number the writer gives a coordinate in twips ("-12"), up to
// its closing quote; what the general reader reads as the same value. The
// digits of a number are found and added up eight at a time, without a
// branch per digit: edge values of every length come one after the other.
[[gnu::always_inline]] inline bool WrittenCoord(const char*& p, const char* end, int32_t& v) {
  const char* q = p + (*p == '-');
  uint32_t u = 0;
  if (end - q >= 8) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    if constexpr (std::endian::native == std::endian::little) {
      // the high bit of each byte that is no digit; bytes past the first
      // such may be wrong, and are not looked at
      uint64_t other = ((w + 0x4646464646464646u) | (w - 0x3030303030303030u)) & 0x8080808080808080u;
      int n = other ? std::countr_zero(other) >> 3 : 8;
      if (n == 0 || n == 8 || q[n] != '"') return false;  // no number, or a long one: the general reader
      uint64_t d = (w - 0x3030303030303030u) << (8 * (8 - n));
      d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
      d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
      u = uint32_t((d * 10000 + (d >> 32)) & 0xFFFFFFFFu);
      v = *p == '-' ? -int32_t(u) : int32_t(u);
      p = q + n;
      return true;
    }
  }
  const char* digits = q;
  while (unsigned(*q - '0') < 10u) u = u * 10 + unsigned(*q++ - '0');
  if (*q != '"' || q == digits || q - digits > 9) return false;
  v = *p == '-' ? -int32_t(u) : int32_t(u);
  p = q;
  return true;
}

template <size_t N>
[[gnu::always_inline]] inline bool Literal(const char*& p, const char* end, const char (&text)[N]) {
  if (size_t(end - p) < N - 1 || std::memcmp(p, text, N - 1) != 0) return false;
  p += N - 1;
  return true;
}

// An edge exactly as the writer gives it, "<Line X=".." Y=".." />" or a Curve
// of its four values, read without taking the element apart: the count of
// values, 2 for a line, 4 for a curve, 0 for anything else (another form,
// other attributes), which is left to the general reader. The text at `end`
// stops digits (it is a tag).
[[gnu::always_inline]] inline int ReadWrittenEdge(const char*& at, const char* end, int32_t (&v)[4]) {
  const char* p = at;
  if (Literal(p, end, "<Line X=\"")) {
    if (!WrittenCoord(p, end, v[0]) || !Literal(p, end, "\" Y=\"") || !WrittenCoord(p, end, v[1]) ||
        !Literal(p, end, "\" />"))
      return 0;
    at = p;
    return 2;
  }
  if (Literal(p, end, "<Curve ControlX=\"")) {
    if (!WrittenCoord(p, end, v[0]) || !Literal(p, end, "\" ControlY=\"") ||
        !WrittenCoord(p, end, v[1]) || !Literal(p, end, "\" AnchorX=\"") ||
        !WrittenCoord(p, end, v[2]) || !Literal(p, end, "\" AnchorY=\"") ||
        !WrittenCoord(p, end, v[3]) || !Literal(p, end, "\" />"))
      return 0;
    at = p;
    return 4;
  }
  return 0;
}

// The record of an edge of `n` values that ReadWrittenEdge read.
TSWFShapeRecord* WrittenEdgeRecord(int n, const int32_t* v, TRecordSlots& slots) {
  switch (n) {
    case 2:
      slots.line.DeltaX = v[0];
      slots.line.DeltaY = v[1];
      slots.line.NBits = 0;
      slots.line.Form = TSWFStraightEdgeRecord::kFormAuto;
      return &slots.line;
    case 4:
      slots.curve.ControlDeltaX = v[0];
      slots.curve.ControlDeltaY = v[1];
      slots.curve.AnchorDeltaX = v[2];
      slots.curve.AnchorDeltaY = v[3];
      slots.curve.NBits = 0;
      return &slots.curve;
    default:
      return nullptr;
  }
}

TSWFShapeRecord* ReadWrittenEdge(const char*& at, const char* end, TRecordSlots& slots) {
  int32_t v[4];
  return WrittenEdgeRecord(ReadWrittenEdge(at, end, v), v, slots);
}

// Calls fn for the record of each element of the content of `node`, read
// from the text of its run, else from its child nodes, until fn says false.
// False when it stopped early.
template <class Fn>
bool ForEachRecordXML(XmlNode node, bool hasAlpha, Fn&& fn) {
  TRecordSlots slots;
  pugi::xml_document other;
  std::string_view run = Context().Runs ? Context().Runs->Find(node, TTextRuns::Kind::Plain, other) : std::string_view();
  if (!run.data()) {
    for (XmlNode c : node.children())
      if (c.type() == pugi::node_element)
        if (TSWFShapeRecord* r = ReadShapeRecordXML(TNodeRecord{c}, slots, hasAlpha); r && !fn(*r)) return false;
    return true;
  }
  bool twips = Context().CoordUnit == 1;
  TTextElement e;
  // the edges the loader read while it checked the run need no second reading
  if (std::span<const int32_t> values = twips ? Context().Runs->Values(run) : std::span<const int32_t>(); !values.empty()) {
    for (size_t i = 0; i < values.size();) {
      int n = values[i];
      TSWFShapeRecord* r;
      if (n) {
        r = WrittenEdgeRecord(n, &values[i + 1], slots);
        i += size_t(n) + 1;
      } else {
        std::string_view text = run.substr(size_t(values[i + 1]), size_t(values[i + 2]));
        i += 3;
        if (!TTextRuns::Next(text, e)) continue;
        r = ReadShapeRecordXML(TTextRecord{e}, slots, hasAlpha);
      }
      if (r && !fn(*r)) return false;
    }
    Context().Runs->Done(run);
    return true;
  }
  const char* end = run.data() + run.size();
  TGapSkipper gaps;
  for (std::string_view rest = run;;) {
    const char* p = gaps.Skip(rest.data(), end);
    TSWFShapeRecord* r = twips ? ReadWrittenEdge(p, end, slots) : nullptr;
    rest = std::string_view(p, size_t(end - p));
    if (!r) {
      if (!TTextRuns::Next(rest, e)) break;
      r = ReadShapeRecordXML(TTextRecord{e}, slots, hasAlpha);
    }
    if (r && !fn(*r)) return false;
  }
  Context().Runs->Done(run);
  return true;
}

// Encodes the records of `edges` as they are read, for a shape whose style
// widths follow from its style counts alone. False, with `out` to be thrown
// away, where the list is needed: new styles or widths of their own, and
// anything that fails, which the list then reports as it always has.
bool EncodeRecordsXML(XmlNode edges, std::vector<uint8_t>& out, int fb, int lb, bool hasAlpha, bool lineStyle2) {
  try {
    TBitsEngine be(out);
    bool whole = ForEachRecordXML(edges, hasAlpha, [&](TSWFShapeRecord& r) {
      if (r.RecordKind == 0) return true;  // only a last end record counts, and one is always written
      if (r.RecordKind == 1) {
        auto& s = static_cast<TSWFStyleChangeRecord&>(r);
        if (s.StateNewStyles || s.NewFillBits >= 0 || s.NewLineBits >= 0) return false;
        SetStyleWidths(s, fb, lb, hasAlpha, lineStyle2, true);  // as the list writer does
      }
      r.WriteToStream(be);
      return true;
    });
    if (!whole) return false;
    be.WriteBits(0, 6);
    be.FlushBits(true);
    return true;
  } catch (const ESWFError&) {
    return false;
  }
}

}  // namespace

// One call for all the edges that follow one another, not a call through a pointer for each.
const char* SkipWrittenEdges(const char* p, const char* end, TGapSkipper& gaps, std::vector<int32_t>& values) {
  for (const char* done = p;;) {
    int32_t v[4];
    int n = ReadWrittenEdge(p, end, v);
    if (!n) return done;
    values.push_back(n);
    for (int k = 0; k < n; ++k) values.push_back(v[k]);
    done = p;
    p = gaps.Skip(p, end);
  }
}

void ReadShapeRecordsXML(XmlNode node, TShapeRecordList& out, bool hasAlpha) {
  GatherRecords(out, [&](TShapeRecordList& list) {
    ForEachRecordXML(node, hasAlpha, [&](TSWFShapeRecord& r) {
      list.push_back(TakeRecord(r));
      return true;
    });
    if (list.empty() || list.back()->RecordKind != 0) list.push_back(std::make_unique<TSWFEndShapeRecord>());
  });
}

void ReadTrailing(TBitsEngine& be, std::vector<uint8_t>& out) {
  size_t n = be.Remaining();
  const uint8_t* p = be.ReadBytes(n);
  out.assign(p, p + n);
}

void WriteTrailingXML(XmlNode node, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) SetAttrRaw(node, "Trailing", BinToHex(bytes.data(), bytes.size()));
}

void ReadTrailingXML(XmlNode node, std::vector<uint8_t>& out) {
  out.clear();
  if (!HasAttr(node, "Trailing")) return;
  std::string_view text = node.attribute("Trailing").value();
  if (text.size() % 2) ThrowAttrError(node, "Trailing", "is not hexadecimal");
  try {
    HexToBin(text, out);
  } catch (const ESWFError& e) {
    ThrowAttrError(node, "Trailing", e.what());
  }
}

void WriteBitsHintXML(XmlNode node, int8_t fillBits, int8_t lineBits, const char* fillName, const char* lineName) {
  if (fillBits >= 0) SetAttr(node, fillName, fillBits);
  if (lineBits >= 0) SetAttr(node, lineName, lineBits);
}

void ReadBitsHintXML(XmlNode node, int8_t& fillBits, int8_t& lineBits, const char* fillName, const char* lineName) {
  fillBits = int8_t(GetAttrInt(node, fillName, -1, 0, 15));
  lineBits = int8_t(GetAttrInt(node, lineName, -1, 0, 15));
}

// ---------------------------------------------------------------- shape tags

void TSWFDefineShape::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineShape>(source);
  ShapeId = s.ShapeId;
  ShapeBounds = s.ShapeBounds;
  BoundsBits = s.BoundsBits;
  HasAlpha = s.HasAlpha;
  FillBitsHint = s.FillBitsHint;
  LineBitsHint = s.LineBitsHint;
  Trailing = s.Trailing;
  ShapeRecords.Assign(s.ShapeRecords);
  CopyLineStyles(s.LineStyles, LineStyles);
  CopyFillStyles(s.FillStyles, FillStyles);
}

void TSWFDefineShape::ReadFromStream(TBitsEngine& be) {
  FillStyles.clear();
  LineStyles.clear();
  ShapeRecords.clear();
  ShapeId = be.ReadWord();
  BoundsBits = ReadRectBits(be, ShapeBounds);
  ReadExtraHeader(be);
  ReadFillStyles(be, FillStyles, HasAlpha);
  ReadLineStyles(be, LineStyles, HasAlpha, LineStyle2());
  int fb = int(be.ReadBits(4));
  int lb = int(be.ReadBits(4));
  FillBitsHint = fb != UnsignedBitsNeeded(uint32_t(FillStyles.size())) ? int8_t(fb) : int8_t(-1);
  LineBitsHint = lb != UnsignedBitsNeeded(uint32_t(LineStyles.size())) ? int8_t(lb) : int8_t(-1);
  // checked as the list reader checks them, then kept as they stand
  const uint8_t* start = be.Cursor();
  TShapeRecordDecoder d(be, fb, lb, HasAlpha, LineStyle2(), int(FillStyles.size()), int(LineStyles.size()));
  while (d.Next<true>()) {
  }
  ShapeRecords.SetEncoded({std::vector<uint8_t>(start, be.Cursor()), uint8_t(fb), uint8_t(lb), HasAlpha, LineStyle2()});
  ReadTrailing(be, Trailing);
}

void TSWFDefineShape::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(ShapeId);
  WriteRectBits(be, ShapeBounds, BoundsBits);
  WriteExtraHeader(be);
  WriteFillStyles(be, FillStyles, HasAlpha);
  WriteLineStyles(be, LineStyles, HasAlpha, LineStyle2());
  if (auto& e = ShapeRecords.Encoded()) {
    be.WriteBits(e->FillBits, 4);
    be.WriteBits(e->LineBits, 4);
    be.WriteBytes(e->Bytes.data(), e->Bytes.size());
  } else {
    WriteRecords(be, ShapeRecords);
  }
  if (!Trailing.empty()) be.WriteBytes(Trailing.data(), Trailing.size());
}

void TSWFDefineShape::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  SetAttr(node, "ID", ShapeId);
  SetRectAttrs(node, ShapeBounds.Rect());
  if (BoundsBits >= 0) SetAttr(node, "BoundsBits", BoundsBits);
  WriteBitsHintXML(node, FillBitsHint, LineBitsHint);
  if (!FillStyles.empty()) WriteFillStylesXML(node.append_child("FillStyles"), FillStyles, HasAlpha);
  if (!LineStyles.empty()) {
    for (auto& l : LineStyles)
      if (!dynamic_cast<TSWFLineStyle2*>(l.get())) l->Color.SetHasAlpha(HasAlpha);
    WriteLineStylesXML(node.append_child("LineStyles"), LineStyles);
  }
  if (auto& e = ShapeRecords.Encoded()) WriteEncodedRecordsXML(node.append_child("Edges"), e, HasAlpha);
  else if (!ShapeRecords.empty()) WriteShapeRecordsXML(node.append_child("Edges"), ShapeRecords, HasAlpha, true);
  WriteTrailingXML(node, Trailing);
}

void TSWFDefineShape::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  FillStyles.clear();
  LineStyles.clear();
  ShapeRecords.clear();
  ShapeId = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  ShapeBounds.SetRect(GetRectAttrs(node));
  BoundsBits = int8_t(GetAttrInt(node, "BoundsBits", -1, 0, 31));
  ReadBitsHintXML(node, FillBitsHint, LineBitsHint);
  if (XmlNode f = node.child("FillStyles")) ReadFillStylesXML(f, FillStyles, HasAlpha);
  if (XmlNode l = node.child("LineStyles")) ReadLineStylesXML(l, LineStyles, HasAlpha);
  if (XmlNode e = node.child("Edges")) ReadRecordsXML(e);
  ReadTrailingXML(node, Trailing);
}

void TSWFDefineShape::WriteRecords(TBitsEngine& be, TShapeRecordList& records) {
  int f, l;
  WriteStyleBitsAndRecords(be, records, {FillBitsHint, LineBitsHint}, {FillStyles.size(), LineStyles.size()},
                           HasAlpha, LineStyle2(), f, l);
}

// The records of a document are encoded at once, so that only one shape's
// records are ever objects, and most shapes none; records that cannot be
// written stay a list and fail where the tag is written, as any other tag does.
void TSWFDefineShape::ReadRecordsXML(XmlNode edges) {
  thread_local std::vector<uint8_t> scratch;  // keeps its room from shape to shape
  scratch.clear();
  if (FillBitsHint < 0 && LineBitsHint < 0) {
    int fb = UnsignedBitsNeeded(uint32_t(FillStyles.size())), lb = UnsignedBitsNeeded(uint32_t(LineStyles.size()));
    if (EncodeRecordsXML(edges, scratch, fb, lb, HasAlpha, LineStyle2())) {
      ShapeRecords.SetEncoded({scratch, uint8_t(fb), uint8_t(lb), HasAlpha, LineStyle2()});
      return;
    }
    scratch.clear();
  }
  TShapeRecordList list;
  ReadShapeRecordsXML(edges, list, HasAlpha);
  try {
    TBitsEngine be(scratch);
    WriteRecords(be, list);
  } catch (const ESWFError&) {
    ShapeRecords.clear();
    for (auto& r : list) ShapeRecords.push_back(std::move(r));
    return;
  }
  uint8_t bits = scratch[0];
  ShapeRecords.SetEncoded({std::vector<uint8_t>(scratch.begin() + 1, scratch.end()), uint8_t(bits >> 4),
                           uint8_t(bits & 15), HasAlpha, LineStyle2()});
}

// The kept records, and room for the header and the styles.
size_t TSWFDefineShape::BodySizeGuess() const {
  const auto& e = ShapeRecords.Encoded();
  return (e ? e->Bytes.size() : 0) + Trailing.size() + 64 + 32 * (FillStyles.size() + LineStyles.size());
}

void TSWFDefineShape::VisitIdRefs(const IdVisitor& fn) {
  for (auto& f : FillStyles) f->VisitIdRefs(fn);
  for (auto& l : LineStyles) l->VisitIdRefs(fn);
  for (auto& r : ShapeRecords) {
    if (r->RecordKind != 1) continue;
    auto& s = static_cast<TSWFStyleChangeRecord&>(*r);
    for (auto& f : s.NewFillStyles) f->VisitIdRefs(fn);
    for (auto& l : s.NewLineStyles) l->VisitIdRefs(fn);
  }
}

namespace {
void StrokeFlags(const TLineStyleList& lines, bool& nonScaling, bool& scaling) {
  nonScaling = scaling = false;
  for (auto& l : lines) {
    auto* l2 = dynamic_cast<const TSWFLineStyle2*>(l.get());
    if (l2 && (l2->NoHScaleFlag || l2->NoVScaleFlag)) nonScaling = true;
    else scaling = true;
  }
}
}  // namespace

void TSWFDefineShape4::Assign(const TBasedSWFObject& source) {
  TSWFDefineShape::Assign(source);
  auto& s = AssignSource<TSWFDefineShape4>(source);
  EdgeBounds = s.EdgeBounds;
  EdgeBoundsBits = s.EdgeBoundsBits;
  UsesNonScalingStrokes = s.UsesNonScalingStrokes;
  UsesScalingStrokes = s.UsesScalingStrokes;
  OtherFlags = s.OtherFlags;
  KeepStrokeFlags = s.KeepStrokeFlags;
}

void TSWFDefineShape4::ReadFromStream(TBitsEngine& be) {
  TSWFDefineShape::ReadFromStream(be);
  bool ns, sc;
  StrokeFlags(LineStyles, ns, sc);
  KeepStrokeFlags = ns != UsesNonScalingStrokes || sc != UsesScalingStrokes;
}

void TSWFDefineShape4::ReadExtraHeader(TBitsEngine& be) {
  EdgeBoundsBits = ReadRectBits(be, EdgeBounds);
  uint8_t b = be.ReadByte();
  UsesNonScalingStrokes = b & 2;
  UsesScalingStrokes = b & 1;
  OtherFlags = b & 0xFC;
}

void TSWFDefineShape4::WriteExtraHeader(TBitsEngine& be) {
  WriteRectBits(be, EdgeBounds, EdgeBoundsBits);
  if (!KeepStrokeFlags) StrokeFlags(LineStyles, UsesNonScalingStrokes, UsesScalingStrokes);
  be.WriteByte(uint8_t(OtherFlags | (UsesNonScalingStrokes ? 2 : 0) | (UsesScalingStrokes ? 1 : 0)));
}

void TSWFDefineShape4::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TSWFDefineShape::WriteToXML(node, settings);
  bool ns, sc;
  StrokeFlags(LineStyles, ns, sc);
  SetAttrBool(node, "UsesNonScalingStrokes", UsesNonScalingStrokes);
  SetAttrBool(node, "UsesScalingStrokes", UsesScalingStrokes);
  // the file's stroke bits where they are not the ones its line styles give
  if (ns != UsesNonScalingStrokes || sc != UsesScalingStrokes) SetAttrBool(node, "KeepStrokeFlags", true);
  if (!(EdgeBounds.Rect() == ShapeBounds.Rect())) SetRectAttrs(node, EdgeBounds.Rect(), "Edge");
  if (EdgeBoundsBits >= 0) SetAttr(node, "EdgeBoundsBits", EdgeBoundsBits);
  if (OtherFlags) SetAttr(node, "OtherFlags", OtherFlags);
}

void TSWFDefineShape4::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TSWFDefineShape::ReadFromXML(node, settings);
  UsesNonScalingStrokes = GetAttrBool(node, "UsesNonScalingStrokes");
  UsesScalingStrokes = GetAttrBool(node, "UsesScalingStrokes");
  KeepStrokeFlags = GetAttrBool(node, "KeepStrokeFlags", false);
  if (HasAttr(node, "EdgeXMax")) EdgeBounds.SetRect(GetRectAttrs(node, "Edge"));
  else EdgeBounds = ShapeBounds;
  EdgeBoundsBits = int8_t(GetAttrInt(node, "EdgeBoundsBits", -1, 0, 31));
  OtherFlags = uint8_t(GetAttrInt(node, "OtherFlags", 0, 0, 0xFF) & 0xFC);
}

}  // namespace quorral

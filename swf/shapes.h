// Shapes: fill and line styles, gradients, shape records, the DefineShape
// tags, and the readers and writers of style arrays and record lists that
// morph shapes and fonts share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "swf/object.h"
#include "swf/records.h"

namespace quorral {

// ---------------------------------------------------------------- field widths

// Widths a file gave a matrix or rectangle where the writer would pick others
// (-1: the writer's). Kept so that a shape goes back byte for byte; a width too
// narrow for the values is ignored.
struct TMatrixBits {
  int8_t Scale = -1, Skew = -1, Translate = -1;
  bool operator==(const TMatrixBits&) const = default;
};
// The width to write a group of signed fields in: the file's (`hint`) when
// every value still fits it, else the writer's. Inline: edges ask for it by
// the million.
[[gnu::always_inline]] inline int EdgeBits(std::initializer_list<int64_t> values, int hint, int limit) {
  if (hint > 0 && hint < 33 && (limit != 17 || hint >= 2)) {
    bool fits = true;
    for (int64_t v : values) fits = fits && v >= -(int64_t(1) << (hint - 1)) && v < (int64_t(1) << (hint - 1));
    if (fits) return hint;
  }
  return std::max(SignedFieldBits(values, limit), limit == 17 ? 2 : 0);
}
// The hint to keep for a width `n` read from a file (-1: the writer's own).
int8_t WidthHint(int n, std::initializer_list<int64_t> values);
void ReadMatrixBits(TBitsEngine& be, TSWFMatrix& m, TMatrixBits& bits);
void WriteMatrixBits(TBitsEngine& be, const TSWFMatrix& m, const TMatrixBits& bits);
// A "Matrix"-like child with "ScaleBits", "SkewBits", "TranslateBits" when set.
void AddMatrixNodeBits(XmlNode parent, const TSWFMatrix& m, const TMatrixBits& bits, const char* name);
void ReadMatrixNodeBits(XmlNode parent, const char* name, TSWFMatrix& m, TMatrixBits& bits);
int8_t ReadRectBits(TBitsEngine& be, TSWFRect& r);
void WriteRectBits(TBitsEngine& be, const TSWFRect& r, int8_t bits);

// ---------------------------------------------------------------- fills

class TSWFFillStyle {
public:
  bool HasAlpha = false;
  uint8_t FillStyleType = 0;

  virtual ~TSWFFillStyle() = default;
  virtual void Assign(const TSWFFillStyle& source);
  virtual void ReadFromStream(TBitsEngine& be) = 0;  // the body after the type byte
  virtual void WriteToStream(TBitsEngine& be) = 0;   // type byte and body
  virtual void ReadFromXML(XmlNode node) = 0;
  virtual void WriteToXML(XmlNode node) = 0;
  virtual void VisitIdRefs(const IdVisitor&) {}
};

class TSWFColorFill : public TSWFFillStyle {
public:
  TSWFRGBA Color;
  TSWFColorFill() { FillStyleType = 0x00; }
  void Assign(const TSWFFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
};

class TSWFImageFill : public TSWFFillStyle {
public:
  uint16_t BitmapId = 0;
  TSWFMatrix Matrix;
  TMatrixBits MatrixBits;
  TSWFImageFill() { FillStyleType = 0x41; }
  void Assign(const TSWFFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(BitmapId); }
};

struct TSWFGradientRecord {
  uint8_t Ratio = 0;
  TSWFRGBA Color;
};

class TSWFBaseGradientFill : public TSWFFillStyle {
public:
  static constexpr size_t kMaxRecords = 15;  // the 4-bit count field
  uint8_t SpreadMode = 0;
  uint8_t InterpolationMode = 0;
  std::vector<TSWFGradientRecord> Records;
  size_t GradientCount() const { return Records.size(); }

  TSWFBaseGradientFill() { FillStyleType = 0x10; }
  void Assign(const TSWFFillStyle& source) override;

protected:
  void ReadGradient(TBitsEngine& be);
  void WriteGradient(TBitsEngine& be);
  void ReadGradientXML(XmlNode node);
  void WriteGradientXML(XmlNode node);
};

class TSWFGradientFill : public TSWFBaseGradientFill {
public:
  TSWFMatrix Matrix;
  TMatrixBits MatrixBits;
  void Assign(const TSWFFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
};

// The focal point as the file holds it, and as the ratio raw/255 for XML.
float FocalRawToFloat(int16_t raw);
int16_t FocalFloatToRaw(double x);

class TSWFFocalGradientFill : public TSWFGradientFill {
public:
  int16_t FocalPointRaw = 0;
  TSWFFocalGradientFill() { FillStyleType = 0x13; }
  float FocalPoint() const { return FocalRawToFloat(FocalPointRaw); }
  void SetFocalPoint(double x) { FocalPointRaw = FocalFloatToRaw(x); }
  void Assign(const TSWFFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
};

// nullptr for a code without a class.
std::unique_ptr<TSWFFillStyle> CreateFillStyle(int code);

// ---------------------------------------------------------------- line styles

class TSWFLineStyle {
public:
  uint16_t Width = 0;
  TSWFRGBA Color;

  virtual ~TSWFLineStyle() = default;
  virtual std::unique_ptr<TSWFLineStyle> Create() const { return std::make_unique<TSWFLineStyle>(); }
  virtual void Assign(const TSWFLineStyle& source);
  virtual void ReadFromStream(TBitsEngine& be);
  virtual void WriteToStream(TBitsEngine& be);
  virtual void ReadFromXML(XmlNode node);
  virtual void WriteToXML(XmlNode node);
  virtual void VisitIdRefs(const IdVisitor&) {}
};

// The caps, join, flags and miter limit that the second kind of line style
// adds, shared by shapes and morph shapes.
class TLineStyle2Flags {
public:
  uint8_t StartCapStyle = 0, JoinStyle = 0, EndCapStyle = 0;
  bool HasFillFlag = false, NoHScaleFlag = false, NoVScaleFlag = false, PixelHintingFlag = false, NoClose = false;
  float MiterLimitFactor = 0;

protected:
  // `what` names the style in the error for reserved bits.
  void ReadFlags(TBitsEngine& be, const char* what);
  void WriteFlags(TBitsEngine& be, bool withFill) const;
  // `capShorthand`: one "CapStyle" may stand for both caps.
  void ReadFlagsXML(XmlNode node, bool capShorthand);
  void WriteFlagsXML(XmlNode node) const;
};

class TSWFLineStyle2 : public TSWFLineStyle, public TLineStyle2Flags {
public:
  std::unique_ptr<TSWFFillStyle> Fill;

  TSWFLineStyle2() { Color.SetHasAlpha(true); }
  std::unique_ptr<TSWFLineStyle> Create() const override { return std::make_unique<TSWFLineStyle2>(); }
  // The fill of this type, made when missing or of another type; a negative
  // code gives the current fill.
  TSWFFillStyle* GetFill(int code);
  void Assign(const TSWFLineStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
  void VisitIdRefs(const IdVisitor& fn) override {
    if (Fill) Fill->VisitIdRefs(fn);
  }
};

using TFillStyleList = std::vector<std::unique_ptr<TSWFFillStyle>>;
using TLineStyleList = std::vector<std::unique_ptr<TSWFLineStyle>>;

// ---------------------------------------------------------------- shape records

class TSWFShapeRecord {
public:
  uint8_t RecordKind = 0;  // 0 end, 1 style change, 2 straight edge, 3 curved edge
  virtual ~TSWFShapeRecord() = default;
  // Small records (edges: most of a shape) come from shared slabs, not one heap block each.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  virtual std::unique_ptr<TSWFShapeRecord> Clone() const = 0;
  virtual void WriteToStream(TBitsEngine& be) = 0;
};

class TSWFEndShapeRecord : public TSWFShapeRecord {
public:
  TSWFEndShapeRecord() { RecordKind = 0; }
  std::unique_ptr<TSWFShapeRecord> Clone() const override { return std::make_unique<TSWFEndShapeRecord>(*this); }
  void WriteToStream(TBitsEngine& be) override { be.WriteBits(0, 6); }
};

// Edges keep the field width and line form of the file where they differ from
// what the writer picks, so that a shape goes back byte for byte.
class TSWFStraightEdgeRecord : public TSWFShapeRecord {
public:
  enum : uint8_t { kFormAuto = 0, kFormGeneral = 1, kFormHorizontal = 2, kFormVertical = 3 };
  int32_t DeltaX = 0, DeltaY = 0;
  uint8_t NBits = 0;  // 0: the writer's width
  uint8_t Form = kFormAuto;

  TSWFStraightEdgeRecord() { RecordKind = 2; }
  std::unique_ptr<TSWFShapeRecord> Clone() const override { return std::make_unique<TSWFStraightEdgeRecord>(*this); }
  void WriteToStream(TBitsEngine& be) override;
  uint8_t AutoForm() const;
};

class TSWFCurvedEdgeRecord : public TSWFShapeRecord {
public:
  int32_t ControlDeltaX = 0, ControlDeltaY = 0, AnchorDeltaX = 0, AnchorDeltaY = 0;
  uint8_t NBits = 0;  // 0: the writer's width; set, a curve of zeros is written too

  TSWFCurvedEdgeRecord() { RecordKind = 3; }
  std::unique_ptr<TSWFShapeRecord> Clone() const override { return std::make_unique<TSWFCurvedEdgeRecord>(*this); }
  void WriteToStream(TBitsEngine& be) override;
};

class TSWFStyleChangeRecord : public TSWFShapeRecord {
public:
  int32_t MoveX = 0, MoveY = 0;
  uint8_t NumFillBits = 0, NumLineBits = 0;
  uint16_t FillStyle0 = 0, FillStyle1 = 0, LineStyle = 0;
  bool StateFillStyle0 = false, StateFillStyle1 = false, StateLineStyle = false;
  bool StateMoveTo = false, StateNewStyles = false;
  bool HasAlpha = false;
  bool LineStyle2 = false;  // new line styles are LINESTYLE2 (DefineShape4)
  TFillStyleList NewFillStyles;
  TLineStyleList NewLineStyles;
  // Widths of the file where they differ from the writer's: the move field
  // (0: the writer's) and the bit counts after new styles (-1: the writer's).
  uint8_t MoveBits = 0;
  // New styles alone without a move, as a file had it; the writer adds a move otherwise.
  bool NoMove = false;
  int8_t NewFillBits = -1, NewLineBits = -1;
  // The largest indices the records after new styles use; set by the list writer.
  uint32_t NextMaxFill = UINT32_MAX, NextMaxLine = UINT32_MAX;

  TSWFStyleChangeRecord() { RecordKind = 1; }
  TSWFStyleChangeRecord(const TSWFStyleChangeRecord& s);
  TSWFStyleChangeRecord(TSWFStyleChangeRecord&&) = default;
  TSWFStyleChangeRecord& operator=(TSWFStyleChangeRecord&&) = default;
  std::unique_ptr<TSWFShapeRecord> Clone() const override { return std::make_unique<TSWFStyleChangeRecord>(*this); }
  void SetFillStyle0(uint16_t v) { FillStyle0 = v; StateFillStyle0 = true; }
  void SetFillStyle1(uint16_t v) { FillStyle1 = v; StateFillStyle1 = true; }
  void SetLineStyle(uint16_t v) { LineStyle = v; StateLineStyle = true; }
  void WriteToStream(TBitsEngine& be) override;
};

using TShapeRecordList = std::vector<std::unique_ptr<TSWFShapeRecord>>;

// Edges kept as the bits a shape body holds them in: a drawn outline of a
// million edges would otherwise cost an object each. A run writes itself as
// it is; `ForEachEdge` and `UnpackEdgeRuns` give its edges back as records.
class TSWFEdgeRunRecord : public TSWFShapeRecord {
public:
  std::vector<uint8_t> Bytes;  // the bits, the last byte padded with zeros
  uint64_t BitCount = 0;
  int64_t DeltaX = 0, DeltaY = 0;  // where the edges take the pen
  // The box of every point they reach, control points too, from where they start.
  int64_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  // Mirrored since they were packed: the bits are turned when the edges are
  // read or written, not each time the outline is mirrored.
  bool FlipX = false, FlipY = false;

  TSWFEdgeRunRecord() { RecordKind = 4; }
  // The edge records [first, last) (straight and curved only) packed as their
  // writer gives them; throws what their writer throws.
  static std::unique_ptr<TSWFEdgeRunRecord> Pack(const std::unique_ptr<TSWFShapeRecord>* first,
                                                 const std::unique_ptr<TSWFShapeRecord>* last);
  std::unique_ptr<TSWFShapeRecord> Clone() const override { return std::make_unique<TSWFEdgeRunRecord>(*this); }
  void WriteToStream(TBitsEngine& be) override;
  // Mirrors the edges across the axes asked for.
  void Mirror(bool horz, bool vert);
  // Each edge as a record that writes the same bits, valid for the call.
  void ForEachEdge(const std::function<void(TSWFShapeRecord&)>& fn) const;
};

// Replaces each run in the list by the edge records it holds.
void UnpackEdgeRuns(TShapeRecordList& records);

// ---------------------------------------------------------------- shared readers and writers

// Style counts: a byte, or 255 and a word.
uint16_t ReadStyleCount(TBitsEngine& be);
void WriteStyleCount(TBitsEngine& be, size_t count);
void ReadFillStyles(TBitsEngine& be, TFillStyleList& list, bool hasAlpha);
void WriteFillStyles(TBitsEngine& be, TFillStyleList& list, bool hasAlpha);
void ReadLineStyles(TBitsEngine& be, TLineStyleList& list, bool hasAlpha, bool lineStyle2);
// Each style in the class the tag needs, whatever class the list holds.
void WriteLineStyles(TBitsEngine& be, TLineStyleList& list, bool hasAlpha, bool lineStyle2);

// Reads records up to and including the end record. `hasAlpha` and
// `lineStyle2` decide the styles of style-change records. With style counts
// (not -1), an index beyond the styles in force is an error; glyph outlines
// pass none.
void ReadShapeRecords(TBitsEngine& be, TShapeRecordList& records, int numFillBits, int numLineBits, bool hasAlpha,
                      bool lineStyle2, int fillCount = -1, int lineCount = -1);
// Writes the list with one end record at its end (end records before it are
// skipped); style-change records get the bit counts in force. A style
// selection with a width of 0 bits is dropped, unless `keepEmptySelections`
// (glyphs mark their fill and line with flags alone).
void WriteShapeRecords(TBitsEngine& be, TShapeRecordList& records, int numFillBits, int numLineBits, bool hasAlpha,
                       bool lineStyle2, bool keepEmptySelections = false);
// The bit counts of style indices the writer picks for the records (the
// file's, from `hints`, where every index still fits them; else what the
// fill and line style `counts` need), written before them; then the records.
void WriteStyleBitsAndRecords(TBitsEngine& be, TShapeRecordList& records, std::pair<int8_t, int8_t> hints,
                              std::pair<size_t, size_t> counts, bool hasAlpha, bool lineStyle2, int& fillBits,
                              int& lineBits);
void CopyShapeRecords(const TShapeRecordList& source, TShapeRecordList& dest);
void CopyFillStyles(const TFillStyleList& source, TFillStyleList& dest);
void CopyLineStyles(const TLineStyleList& source, TLineStyleList& dest);

void ReadFillStylesXML(XmlNode node, TFillStyleList& list, bool hasAlpha);
void ReadLineStylesXML(XmlNode node, TLineStyleList& list, bool hasAlpha);
void ReadShapeRecordsXML(XmlNode node, TShapeRecordList& list, bool hasAlpha);
// The edge elements from `p` on in exactly the form the writer gives them,
// with the white space between: for each, its count of values (2 for a line,
// 4 for a curve) and the values into `values`. The position after the last,
// or `p`. `end` is the end of the text, which ends in a tag.
const char* SkipWrittenEdges(const char* p, const char* end, TGapSkipper& gaps, std::vector<int32_t>& values);
void WriteFillStylesXML(XmlNode node, TFillStyleList& list, bool hasAlpha);
void WriteLineStylesXML(XmlNode node, TLineStyleList& list);
// `stable`: the list outlives the document, so while a document is saved its
// text may be made only then.
void WriteShapeRecordsXML(XmlNode node, TShapeRecordList& list, bool hasAlpha, bool stable = false);

// Bytes after the records of a shape body, kept as hexadecimal "Trailing".
void ReadTrailing(TBitsEngine& be, std::vector<uint8_t>& out);
void WriteTrailingXML(XmlNode node, const std::vector<uint8_t>& bytes);
void ReadTrailingXML(XmlNode node, std::vector<uint8_t>& out);

// Bit counts a file gave where the writer would give others ("FillBits",
// "LineBits"); -1 when they agree.
void WriteBitsHintXML(XmlNode node, int8_t fillBits, int8_t lineBits, const char* fillName = "FillBits",
                      const char* lineName = "LineBits");
void ReadBitsHintXML(XmlNode node, int8_t& fillBits, int8_t& lineBits, const char* fillName = "FillBits",
                     const char* lineName = "LineBits");
// The bit count the writer uses for style indices: the file's while every
// index in use fits it, else what the count of styles needs.
int ChooseStyleBits(int8_t hint, size_t count, uint32_t maxIndex);
// The largest fill and line indices of the records from `from` up to and
// including the next record with new styles.
void MaxStyleIndices(const TShapeRecordList& records, size_t from, uint32_t& maxFill, uint32_t& maxLine);

// The records of a shape tag. A tag read from a file or a document keeps them
// encoded, as its body holds them, until something asks for the list: most
// shapes pass from file to document or back untouched, and a million edges as
// objects cost many times their bits. Every use as a list decodes them first.
class TShapeRecordStore {
public:
  // The bytes from the first record to the end of the end record, and what
  // decoding them needs.
  struct TEncoded {
    std::vector<uint8_t> Bytes;
    uint8_t FillBits = 0, LineBits = 0;  // the bit counts of style indices they start with
    bool HasAlpha = false, LineStyle2 = false;
  };

  TShapeRecordList& List() const;
  operator TShapeRecordList&() { return List(); }
  operator const TShapeRecordList&() const { return List(); }
  auto begin() { return List().begin(); }
  auto end() { return List().end(); }
  size_t size() const { return List().size(); }
  bool empty() const { return !encoded_ && list_.empty(); }
  std::unique_ptr<TSWFShapeRecord>& operator[](size_t i) { return List()[i]; }
  void push_back(std::unique_ptr<TSWFShapeRecord> r) { List().push_back(std::move(r)); }
  void clear() {
    list_.clear();
    encoded_.reset();
  }
  // Null when the records are a list.
  const std::shared_ptr<const TEncoded>& Encoded() const { return encoded_; }
  void SetEncoded(TEncoded e) { SetEncoded(std::make_shared<const TEncoded>(std::move(e))); }
  void SetEncoded(std::shared_ptr<const TEncoded> e) {
    list_.clear();
    encoded_ = std::move(e);
  }
  // A copy of another store, still encoded when that one is.
  void Assign(const TShapeRecordStore& source);

private:
  mutable TShapeRecordList list_;
  mutable std::shared_ptr<const TEncoded> encoded_;  // shared with documents being saved
};

// ---------------------------------------------------------------- shape tags

class TSWFDefineShape : public TSWFObject {
public:
  uint16_t ShapeId = 0;
  TSWFRect ShapeBounds;
  int8_t BoundsBits = -1;  // the file's rectangle width where it is not the writer's
  bool HasAlpha = false;
  TFillStyleList FillStyles;
  TLineStyleList LineStyles;
  TShapeRecordStore ShapeRecords;
  int8_t FillBitsHint = -1, LineBitsHint = -1;
  std::vector<uint8_t> Trailing;  // bytes a file left after the end record

  TSWFDefineShape() { TagID = 2; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 1; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(ShapeId); }
  void VisitIdRefs(const IdVisitor& fn) override;
  size_t BodySizeGuess() const override;
  virtual void ReadExtraHeader(TBitsEngine&) {}
  virtual void WriteExtraHeader(TBitsEngine&) {}
  virtual std::unique_ptr<TSWFDefineShape> Create() const { return std::make_unique<TSWFDefineShape>(); }
  bool LineStyle2() const { return TagID == 83; }

private:
  // The style bit counts and the records, as the body holds them.
  void WriteRecords(TBitsEngine& be, TShapeRecordList& records);
  void ReadRecordsXML(XmlNode edges);
};

class TSWFDefineShape2 : public TSWFDefineShape {
public:
  TSWFDefineShape2() { TagID = 22; }
  uint8_t MinVersion() const override { return 2; }
  std::unique_ptr<TSWFDefineShape> Create() const override { return std::make_unique<TSWFDefineShape2>(); }
};

class TSWFDefineShape3 : public TSWFDefineShape {
public:
  TSWFDefineShape3() {
    TagID = 32;
    HasAlpha = true;
  }
  uint8_t MinVersion() const override { return 3; }
  std::unique_ptr<TSWFDefineShape> Create() const override { return std::make_unique<TSWFDefineShape3>(); }
};

class TSWFDefineShape4 : public TSWFDefineShape {
public:
  TSWFRect EdgeBounds;
  int8_t EdgeBoundsBits = -1;
  bool UsesNonScalingStrokes = false, UsesScalingStrokes = false;
  uint8_t OtherFlags = 0;  // the flag byte beyond the two stroke bits (later players use them)
  bool KeepStrokeFlags = false;  // the file's stroke bits differ from the recomputed ones

  TSWFDefineShape4() {
    TagID = 83;
    HasAlpha = true;
  }
  uint8_t MinVersion() const override { return 8; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void ReadExtraHeader(TBitsEngine& be) override;
  void WriteExtraHeader(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  std::unique_ptr<TSWFDefineShape> Create() const override { return std::make_unique<TSWFDefineShape4>(); }
};

}  // namespace quorral

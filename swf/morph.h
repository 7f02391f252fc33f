// Morph shapes: a start and an end shape with the same records, and the morph
// fill and line styles that hold a start and an end value for each field.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "swf/shapes.h"

namespace quorral {

class TSWFMorphFillStyle {
public:
  uint8_t FillStyleType = 0;
  virtual ~TSWFMorphFillStyle() = default;
  virtual void Assign(const TSWFMorphFillStyle& source) { FillStyleType = source.FillStyleType; }
  virtual void ReadFromStream(TBitsEngine& be) = 0;  // the body after the type byte
  virtual void WriteToStream(TBitsEngine& be) = 0;   // type byte and body
  virtual void ReadFromXML(XmlNode node) = 0;
  virtual void WriteToXML(XmlNode node) = 0;
  virtual void VisitIdRefs(const IdVisitor&) {}
};

class TSWFMorphColorFill : public TSWFMorphFillStyle {
public:
  TSWFRGBA StartColor{true}, EndColor{true};
  TSWFMorphColorFill() { FillStyleType = 0x00; }
  void Assign(const TSWFMorphFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
};

struct TSWFMorphGradientRecord {
  uint8_t StartRatio = 0, EndRatio = 0;
  TSWFRGBA StartColor{true}, EndColor{true};
};

class TSWFMorphGradientFill : public TSWFMorphFillStyle {
public:
  static constexpr size_t kMaxRecords = 15;  // what the 4-bit count of a file can hold
  TSWFMatrix StartMatrix, EndMatrix;
  TMatrixBits StartMatrixBits, EndMatrixBits;
  uint8_t SpreadMode = 0, InterpolationMode = 0;
  std::vector<TSWFMorphGradientRecord> Records;
  size_t GradientCount() const { return Records.size(); }

  TSWFMorphGradientFill() { FillStyleType = 0x10; }
  void Assign(const TSWFMorphFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
};

class TSWFMorphFocalGradientFill : public TSWFMorphGradientFill {
public:
  int16_t StartFocalPointRaw = 0, EndFocalPointRaw = 0;
  TSWFMorphFocalGradientFill() { FillStyleType = 0x13; }
  float StartFocalPoint() const { return FocalRawToFloat(StartFocalPointRaw); }
  float EndFocalPoint() const { return FocalRawToFloat(EndFocalPointRaw); }
  void SetStartFocalPoint(double x) { StartFocalPointRaw = FocalFloatToRaw(x); }
  void SetEndFocalPoint(double x) { EndFocalPointRaw = FocalFloatToRaw(x); }
  void Assign(const TSWFMorphFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
};

class TSWFMorphImageFill : public TSWFMorphFillStyle {
public:
  uint16_t BitmapId = 0;
  TSWFMatrix StartMatrix, EndMatrix;
  TMatrixBits StartMatrixBits, EndMatrixBits;
  TSWFMorphImageFill() { FillStyleType = 0x41; }
  void Assign(const TSWFMorphFillStyle& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(BitmapId); }
};

// nullptr for a code without a class.
std::unique_ptr<TSWFMorphFillStyle> CreateMorphFillStyle(int code);

class TSWFMorphLineStyle {
public:
  uint16_t StartWidth = 0, EndWidth = 0;
  TSWFRGBA StartColor{true}, EndColor{true};

  virtual ~TSWFMorphLineStyle() = default;
  virtual std::unique_ptr<TSWFMorphLineStyle> Create() const { return std::make_unique<TSWFMorphLineStyle>(); }
  virtual void ReadFromStream(TBitsEngine& be);
  virtual void WriteToStream(TBitsEngine& be);
  virtual void ReadFromXML(XmlNode node);
  virtual void WriteToXML(XmlNode node);
  virtual void VisitIdRefs(const IdVisitor&) {}
  void Assign(const TSWFMorphLineStyle& source);
};

class TSWFMorphLineStyle2 : public TSWFMorphLineStyle, public TLineStyle2Flags {
public:
  std::unique_ptr<TSWFMorphFillStyle> Fill;

  std::unique_ptr<TSWFMorphLineStyle> Create() const override { return std::make_unique<TSWFMorphLineStyle2>(); }
  TSWFMorphFillStyle* GetFill(int code);
  // Everything, the second-kind fields and the fill included.
  void AssignAll(const TSWFMorphLineStyle2& source);
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node) override;
  void WriteToXML(XmlNode node) override;
  void VisitIdRefs(const IdVisitor& fn) override {
    if (Fill) Fill->VisitIdRefs(fn);
  }
};

using TMorphFillStyleList = std::vector<std::unique_ptr<TSWFMorphFillStyle>>;
using TMorphLineStyleList = std::vector<std::unique_ptr<TSWFMorphLineStyle>>;

void ReadMorphFillStylesXML(XmlNode node, TMorphFillStyleList& list);
void ReadMorphLineStylesXML(XmlNode node, TMorphLineStyleList& list);
void WriteMorphFillStylesXML(XmlNode node, TMorphFillStyleList& list);
void WriteMorphLineStylesXML(XmlNode node, TMorphLineStyleList& list);

class TSWFDefineMorphShape : public TSWFObject {
public:
  uint16_t ShapeId = 0;
  TSWFRect StartBounds, EndBounds;
  int8_t StartBoundsBits = -1, EndBoundsBits = -1;  // the file's rectangle widths where not the writer's
  TMorphFillStyleList FillStyles;
  TMorphLineStyleList LineStyles;
  TShapeRecordList StartShape, EndShape;
  // Bit counts of the file where the writer would pick others (-1: the writer's).
  int8_t FillBitsHint = -1, LineBitsHint = -1, EndFillBitsHint = -1, EndLineBitsHint = -1;
  std::vector<uint8_t> Trailing;  // bytes a file left after the end edges

  TSWFDefineMorphShape() { TagID = 46; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 3; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(ShapeId); }
  void VisitIdRefs(const IdVisitor& fn) override;
  virtual void ReadExtraHeader(TBitsEngine&) {}
  virtual void WriteExtraHeader(TBitsEngine&) {}
  virtual void ReadExtraXML(XmlNode, bool) {}
  virtual void WriteExtraXML(XmlNode, bool) {}
  bool LineStyle2() const { return TagID == 84; }
  TSWFShapeRecord* StartRecord(size_t i) const { return StartShape.at(i).get(); }
  TSWFShapeRecord* EndRecord(size_t i) const { return EndShape.at(i).get(); }
};

class TSWFDefineMorphShape2 : public TSWFDefineMorphShape {
public:
  TSWFRect StartEdgeBounds, EndEdgeBounds;
  int8_t StartEdgeBoundsBits = -1, EndEdgeBoundsBits = -1;
  bool UsesNonScalingStrokes = false, UsesScalingStrokes = false;
  uint8_t OtherFlags = 0;  // the flag byte beyond the two stroke bits
  bool KeepStrokeFlags = false;  // the file's stroke bits differ from the recomputed ones

  TSWFDefineMorphShape2() { TagID = 84; }
  uint8_t MinVersion() const override { return 8; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadExtraHeader(TBitsEngine& be) override;
  void WriteExtraHeader(TBitsEngine& be) override;
  void ReadExtraXML(XmlNode node, bool isStart) override;
  void WriteExtraXML(XmlNode node, bool isStart) override;
};

}  // namespace quorral

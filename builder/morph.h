// The morph shape: a start and an end outline drawn with two pens whose edges
// pair one for one, morph fills and line styles, written as a DefineMorphShape
// (or the second kind when a style needs it).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "builder/shapes.h"
#include "swf/morph.h"

namespace quorral {

class TFlashMorphShape : public TFlashVisualObject {
public:
  explicit TFlashMorphShape(TFlashMovie* movie);
  ~TFlashMorphShape() override;

  std::unique_ptr<TSWFDefineMorphShape> MorphTag;
  TFlashEdges StartDrawing, EndDrawing;
  uint16_t Fill0Index = 0, LineStyleIndex = 0;
  bool UseMorphShape2 = false;

  void SetCharacterId(uint16_t id) override;
  void AddFillStyle(std::unique_ptr<TSWFMorphFillStyle> fill);
  TSWFMorphLineStyle* AddLineStyle(std::unique_ptr<TSWFMorphLineStyle> style = nullptr);
  void SetFill0(uint16_t i);
  void SetLineStyleIndex(uint16_t i);
  // Colours as 0xAABBGGRR.
  void SetSolidColor(uint32_t start, uint32_t end);
  TSWFMorphLineStyle* SetLineStyle(int32_t startWidth, int32_t endWidth, uint32_t startColor, uint32_t endColor);
  TSWFMorphGradientFill* SetLinearGradient(const std::vector<uint32_t>& start, const std::vector<uint32_t>& end,
                                           double startAngle, double endAngle);
  TSWFMorphGradientFill* SetLinearGradient(uint32_t startFrom, uint32_t startTo, uint32_t endFrom, uint32_t endTo,
                                           double startAngle, double endAngle);
  TSWFMorphGradientFill* SetRadialGradient(const std::vector<uint32_t>& start, const std::vector<uint32_t>& end,
                                           double startX, double startY, double endX, double endY);
  TSWFMorphGradientFill* SetRadialGradient(uint32_t startFrom, uint32_t startTo, uint32_t endFrom, uint32_t endTo,
                                           double startX, double startY, double endX, double endY);
  TSWFMorphImageFill* SetImageFill(const TImageFillSource& image, EImageFill type, double startScaleX,
                                   double startScaleY, double endScaleX, double endScaleY);
  void SetStartBounds(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetEndBounds(int32_t left, int32_t top, int32_t right, int32_t bottom);
  int64_t StartWidth() const { return MorphTag->StartBounds.Width(); }
  int64_t StartHeight() const { return MorphTag->StartBounds.Height(); }
  int64_t EndWidth() const { return MorphTag->EndBounds.Width(); }
  int64_t EndHeight() const { return MorphTag->EndBounds.Height(); }

  // Whether the second kind of tag is asked for or a style needs it.
  bool NeedsMorphShape2() const;
  // Throws when the two outlines differ in their edges, naming the first
  // edge where they part.
  void CheckPairs() const;

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void MovieChanged() override;

private:
  TSWFStyleChangeRecord* StyleTarget();
  // Style changes of the end outline only move: their styles go.
  bool DropEndStyles();
  void ReadGradientSideXML(XmlNode side, TSWFMorphGradientFill& fill, bool start);
};

}  // namespace quorral

// Timelines: placements of characters and the sprite that holds a timeline
// of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "builder/movie.h"
#include "swf/display.h"

namespace quorral {

class TFlashPlaceObject : public TFlashObject {
public:
  TFlashPlaceObject(TFlashMovie* movie, TFlashVisualObject* placed, uint16_t depth);

  TSWFPlaceObject3& Tag() { return tag_; }
  TFlashVisualObject* Placed() const { return placed_; }
  uint16_t GetCharacterId() const { return tag_.CharacterId; }
  void SetCharacterId(uint16_t id) { tag_.SetCharacterId(id); }
  uint16_t Depth() const { return tag_.Depth; }
  void SetDepth(uint16_t depth) { tag_.Depth = depth; }
  void SetName(const std::string& name) { tag_.SetName(name); }
  void SetClipDepth(uint16_t depth) { tag_.SetClipDepth(depth); }
  void SetRatio(uint16_t ratio) { tag_.SetRatio(ratio); }
  void SetBlendMode(uint8_t mode);
  // Position in movie units (pixels in a pixel movie).
  void SetPosition(int32_t x, int32_t y);
  // True when the tag must be a PlaceObject3: a blend mode, filters,
  // bitmap caching, a class name or an image flag.
  bool NeedsPlaceObject3() const;

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetWriteVersion(int version) override { tag_.SWFVersion = uint8_t(version); }
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

private:
  TFlashVisualObject* placed_;
  TSWFPlaceObject3 tag_;
};

// A movie clip. Its timeline holds plain tags copied from an import (and,
// later, builder objects); it is written as one DefineSprite.
class TFlashSprite : public TFlashVisualObject {
public:
  explicit TFlashSprite(TFlashMovie* movie);

  std::vector<TFlashObjectPtr>& ObjectList() { return objects_; }
  uint16_t FrameCount = 0;
  void Add(TFlashObjectPtr obj) { objects_.push_back(std::move(obj)); }
  void ShowFrame(uint32_t count = 1);

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetWriteVersion(int version) override;
  void WriteToStream(TBitsEngine& be) override;

private:
  std::vector<TFlashObjectPtr> objects_;
  int writeVersion_ = 0;
};

}  // namespace quorral

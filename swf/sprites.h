// Tags that hold other content: the sprite (a movie clip with its own list of
// nested tags and its own timeline), the table of scenes and frame labels, and
// the binary data character.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "swf/object.h"

namespace quorral {

class TSWFDefineSprite : public TSWFObject {
public:
  // Sprites inside sprites deeper than this are refused, in a file and in a
  // document: each level costs stack. Authoring tools never nest sprites at all.
  static constexpr int kMaxDepth = 32;

  uint16_t SpriteID = 0;
  uint16_t FrameCount = 0;
  std::vector<std::unique_ptr<TSWFObject>> ControlTags;  // the End tag included when there is one
  bool ParseActions = true;
  uint8_t SWFVersion = 9;
  // The body ended without an End tag, and is written back without one.
  bool NoEnd = false;

  TSWFDefineSprite() { TagID = 39; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 3; }
  void SetContext(const TTagContext& ctx) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override;
  void VisitIdRefs(const IdVisitor& fn) override;

  // Number of ShowFrame tags among the nested ones.
  uint16_t ShowFrames() const;

private:
  // What nested tags get: the movie's version and action switch, and a
  // stream-sound format of their own that starts from none.
  TTagContext NestedContext() const;
};

struct TSWFScene {
  uint32_t Offset = 0;  // first frame of the scene
  std::string Name;
  bool operator==(const TSWFScene&) const = default;
};

struct TSWFFrameLabelEntry {
  uint32_t FrameNum = 0;
  std::string Label;
  bool operator==(const TSWFFrameLabelEntry&) const = default;
};

class TSWFDefineSceneAndFrameLabelData : public TSWFObject {
public:
  std::vector<TSWFScene> Scenes;
  std::vector<TSWFFrameLabelEntry> FrameLabels;

  TSWFDefineSceneAndFrameLabelData() { TagID = 86; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 9; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFDefineBinaryData : public TSWFDataObject {
public:
  uint16_t Tag = 0;       // character id
  uint32_t Reserved = 0;  // the word before the data; 0 in every file a tool made

  TSWFDefineBinaryData() { TagID = 87; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 1; }
  // The data stays a view of the reader's bytes, which must outlive the tag.
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(Tag); }

private:
  void WriteFields(TBitsEngine& be);
};

// A copy of any tag object, a raw one included.
std::unique_ptr<TSWFObject> CloneTag(const TSWFObject& source);

}  // namespace quorral

// Embedded video: the stream definition and its frames, whose encoded data
// is kept as an opaque block.
#pragma once

#include <cstdint>
#include <string>

#include "swf/object.h"

namespace quorral {

// The picture size in a frame's header, from the data of an FLV video tag
// after its frame-type byte (VP6: the size adjustment byte first, which the
// size takes off whole macroblocks). "" when found, else what is wrong.
std::string FlvPictureSize(int codec, const uint8_t* data, size_t size, uint16_t& width, uint16_t& height);

class TSWFDefineVideoStream : public TSWFObject {
public:
  uint16_t ID = 0;
  uint16_t NumFrames = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t VideoFlagsDeblocking = 0;  // 3 bits: the format defines 0..5
  bool VideoFlagsSmoothing = false;
  uint8_t Codec = 0;  // 2 H.263, 3 screen video, 4 VP6, 5 VP6 with alpha

  TSWFDefineVideoStream() { TagID = 60; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return Codec == 3 ? 7 : 6; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(ID); }
};

class TSWFVideoFrame : public TSWFDataObject {
public:
  uint16_t StreamID = 0;
  uint16_t FrameNum = 0;

  TSWFVideoFrame() { TagID = 61; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 6; }
  // The frame bytes stay a view of the reader's bytes, which must outlive the tag.
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(StreamID); }

private:
  void WriteFields(TBitsEngine& be);
};

}  // namespace quorral

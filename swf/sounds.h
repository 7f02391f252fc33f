// Sound tags: event sounds and the commands that start them, and streamed
// sound (a head that sets the format, then one block per frame).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "swf/object.h"

namespace quorral {

class TSWFDefineSound : public TSWFDataObject {
public:
  uint16_t ID = 0;
  uint8_t SoundFormat = 0;  // 4 bits: 2 MP3, 3 uncompressed little-endian, 6 Nellymoser
  uint8_t SoundRate = 0;    // 2 bits
  bool SoundSize = false;
  bool SoundType = false;
  uint32_t SampleCount = 0;
  uint16_t SeekSamples = 0;  // MP3 only

  TSWFDefineSound() { TagID = 14; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  // The sound bytes stay a view of the reader's bytes, which must outlive the tag.
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(ID); }

private:
  void WriteFields(TBitsEngine& be);
};

struct TSWFSoundEnvelope {
  uint32_t Pos44 = 0;
  uint16_t LeftLevel = 0;
  uint16_t RightLevel = 0;
  bool operator==(const TSWFSoundEnvelope&) const = default;
};

// The SOUNDINFO record: how an event sound is played. StartSound and the
// button sounds share it.
class TSWFSoundInfo {
public:
  static constexpr size_t kMaxEnvelopePoints = 255;  // the count is one byte

  bool SyncStop = false;
  bool SyncNoMultiple = false;
  bool HasEnvelope = false;
  bool HasLoops = false;
  bool HasOutPoint = false;
  bool HasInPoint = false;
  std::vector<TSWFSoundEnvelope> Envelope;
  // Flag-byte bits the writer would not set by itself: the two reserved bits,
  // and presence bits of fields the file stores as zero (or an empty envelope).
  uint8_t ExtraFlags = 0;

  uint32_t InPoint() const { return inPoint_; }
  uint32_t OutPoint() const { return outPoint_; }
  uint16_t LoopCount() const { return loopCount_; }
  // A value of zero clears its presence flag.
  void SetInPoint(uint32_t v) { inPoint_ = v; HasInPoint = v != 0; }
  void SetOutPoint(uint32_t v) { outPoint_ = v; HasOutPoint = v != 0; }
  void SetLoopCount(uint16_t v) { loopCount_ = v; HasLoops = v != 0; }

  void AssignSoundInfo(const TSWFSoundInfo& s);
  void ReadSoundInfo(TBitsEngine& be);
  void WriteSoundInfo(TBitsEngine& be);
  void WriteSoundInfoXML(XmlNode node) const;
  void ReadSoundInfoXML(XmlNode node);

private:
  uint32_t inPoint_ = 0;
  uint32_t outPoint_ = 0;
  uint16_t loopCount_ = 0;
};

class TSWFStartSound : public TSWFObject, public TSWFSoundInfo {
public:
  uint16_t ID = 0;        // tag 15
  std::string ClassName;  // tag 89

  TSWFStartSound() { TagID = 15; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return TagID == 89 ? 9 : 1; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override {
    if (TagID == 15) fn(ID);
  }
};

class TSWFStartSound2 : public TSWFStartSound {
public:
  TSWFStartSound2() { TagID = 89; }
};

class TSWFSoundStreamHead : public TSWFObject {
public:
  uint8_t PlaybackSoundRate = 0;  // 2 bits
  bool PlaybackSoundSize = false;
  bool PlaybackSoundType = false;
  uint8_t StreamSoundCompression = 0;  // 4 bits
  uint8_t StreamSoundRate = 0;         // 2 bits
  bool StreamSoundSize = false;
  bool StreamSoundType = false;
  uint16_t StreamSoundSampleCount = 0;
  uint16_t LatencySeek = 0;  // MP3 only
  // The high nibble of the first byte; Flash sets it in some movies.
  uint8_t Reserved = 0;
  // An MP3 head that the file wrote without its latency word.
  bool NoLatencySeek = false;

  TSWFSoundStreamHead() { TagID = 18; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  // The blocks after the head are read in its format.
  void UpdateContext(TTagContext& ctx) const override { ctx.StreamSoundFormat = StreamSoundCompression; }
};

class TSWFSoundStreamHead2 : public TSWFSoundStreamHead {
public:
  TSWFSoundStreamHead2() { TagID = 45; }
  uint8_t MinVersion() const override;
};

class TSWFSoundStreamBlock : public TSWFDataObject {
public:
  // Not in the block's body: the format of the stream head before it.
  uint8_t StreamSoundCompression = 0;
  uint16_t SampleCount = 0;  // MP3 only
  int16_t SeekSamples = 0;   // MP3 only

  TSWFSoundStreamBlock() { TagID = 19; }
  void Assign(const TBasedSWFObject& source) override;
  // Only a binary read takes the format from the movie; a block read from
  // XML decides by itself and keeps that when written.
  void SetContext(const TTagContext& ctx) override { contextFormat_ = uint8_t(ctx.StreamSoundFormat); }
  // The sound bytes stay a view of the reader's bytes, which must outlive the tag.
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToStream(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

private:
  void WriteFields(TBitsEngine& be);
  uint8_t contextFormat_ = 0;
};

// Writes a data tag without first copying its block into a scratch body:
// the fields, then the block straight into the movie. `longForm` picks the
// header for a body size.
void WriteDataTag(TSWFDataObject& obj, TBitsEngine& be, const std::function<void(TBitsEngine&)>& fields,
                  const std::function<bool(size_t)>& longForm);

}  // namespace quorral

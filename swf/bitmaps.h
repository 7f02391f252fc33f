// Bitmaps: JPEG tags (with shared tables, an alpha mask), lossless tags with
// their zlib data. Image data is carried as bytes, never decoded here.
#pragma once

#include <cstdint>
#include <vector>

#include "swf/object.h"

namespace quorral {

class TMediaStreams;

// JPEG blocks are kept without their leading and trailing markers; a block
// that follows neither marker form (PNG, GIF, a cut JPEG) is kept whole and
// flagged `Verbatim`.
class TSWFJPEGTables : public TSWFDataObject {
public:
  bool Verbatim = false;
  TSWFJPEGTables() { TagID = 8; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

private:
  void KeepTables(TMediaStreams& streams);
};

class TSWFImageTag : public TSWFDataObject {
public:
  uint16_t CharacterId = 0;
  void Assign(const TBasedSWFObject& source) override;
  void VisitDefinedIds(const IdVisitor& fn) override { fn(CharacterId); }
};

class TSWFDefineBits : public TSWFImageTag {
public:
  bool Verbatim = false;
  TSWFDefineBits() { TagID = 6; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFDefineBitsJPEG2 : public TSWFDefineBits {
public:
  TSWFDefineBitsJPEG2() { TagID = 21; }
  uint8_t MinVersion() const override { return 2; }
};

class TSWFDefineBitsJPEG3 : public TSWFDefineBitsJPEG2 {
public:
  std::vector<uint8_t> AlphaData;
  DataWriter OnAlphaDataWrite;
  size_t AlphaDataSize() const { return AlphaData.size(); }

  TSWFDefineBitsJPEG3() { TagID = 35; }
  uint8_t MinVersion() const override { return 3; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFDefineBitsLossless : public TSWFImageTag {
public:
  uint8_t BitmapFormat = 0;
  uint16_t BitmapWidth = 0, BitmapHeight = 0;
  uint8_t BitmapColorTableSize = 0;

  TSWFDefineBitsLossless() { TagID = 20; }
  uint8_t MinVersion() const override { return 2; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFDefineBitsLossless2 : public TSWFDefineBitsLossless {
public:
  TSWFDefineBitsLossless2() { TagID = 36; }
  uint8_t MinVersion() const override { return 3; }
};

// The JPEG marker rule: the block a body keeps, and the body a block gives.
// `verbatim` tells a body that the rule would not give back.
void ReadJPEGBlock(TBitsEngine& be, size_t size, TSWFDataObject& obj, bool& verbatim);
void WriteJPEGBlock(TBitsEngine& be, const uint8_t* data, size_t size, bool verbatim);

}  // namespace quorral

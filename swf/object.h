// The tag object contract: every tag reads and writes its body in binary and
// its element in XML. Also the data-carrying base and the raw tag that keeps
// any tag byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "swf/bits.h"
#include "swf/xml.h"

namespace quorral {

class TXMLReadWriteSettings;

// What the stream hands a tag before reading or writing it.
struct TTagContext {
  int Version = 9;
  bool ParseActions = true;
  int StreamSoundFormat = 0;
  // Glyph count of the last DefineFont read in this movie.
  int LastFontGlyphCount = 0;
};

using IdVisitor = std::function<void(uint16_t& id)>;

class TBasedSWFObject {
public:
  virtual ~TBasedSWFObject() = default;
  virtual void Assign(const TBasedSWFObject& source) = 0;
  virtual bool IsFlashObject() const = 0;
  virtual uint8_t MinVersion() const { return 1; }
  virtual void WriteToStream(TBitsEngine& be) = 0;
  virtual void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings);
};

class TSWFObject : public TBasedSWFObject {
public:
  uint32_t BodySize = 0;
  uint16_t TagID = 0;
  // Header form that the file used where it differs from the writer's own
  // choice: -1 none, 0 short, 1 long. Carried through XML as "LongHeader".
  int8_t HeaderForm = -1;

  void Assign(const TBasedSWFObject& source) override;
  bool IsFlashObject() const override { return false; }
  void WriteToStream(TBitsEngine& be) override;
  virtual void ReadFromStream(TBitsEngine& be);
  virtual void WriteTagBody(TBitsEngine& be);
  virtual void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings);

  // Context a tag needs from its movie (version, action decoding, sound format).
  virtual void SetContext(const TTagContext&) {}
  // Context a tag hands on to the tags after it (a sound stream head passes
  // its format to the stream blocks that follow).
  virtual void UpdateContext(TTagContext&) const {}
  // Character ids this tag defines, and the ids it refers to (for merging movies).
  virtual void VisitDefinedIds(const IdVisitor&) {}
  virtual void VisitIdRefs(const IdVisitor&) {}
  // True for a tag kept undecoded.
  virtual bool IsRaw() const { return false; }
  // About how long the body will be when written, where that is known
  // without writing it: a movie built from a document is sized by it.
  virtual size_t BodySizeGuess() const { return 0; }

  uint32_t TotalSize() const { return BodySize + 2 + (BodySize > 62 ? 4 : 0); }

protected:
  // Header choice of the writer: long for big bodies and for a few codes always.
  bool UseLongHeader(uint16_t code, size_t bodySize) const;
};

// Tags whose body ends in an opaque data block. The block is either owned
// (`Data`) or a view of bytes that the movie body holds, so that a tag kept
// as read costs no copy; writers go through DataPtr/DataSize.
class TSWFDataObject : public TSWFObject {
public:
  using DataWriter = std::function<void(TSWFDataObject& obj, TBitsEngine& be)>;

  std::vector<uint8_t> Data;
  bool OwnsData = true;  // false while the block is a view
  DataWriter OnDataWrite;

  const uint8_t* DataPtr() const { return OwnsData ? Data.data() : view_; }
  size_t DataSize() const { return OwnsData ? Data.size() : viewSize_; }
  size_t BodySizeGuess() const override { return DataSize(); }
  void SetData(const uint8_t* data, size_t size) {
    Data.assign(data, data + size);
    OwnsData = true;
  }
  // Refers to bytes held elsewhere; they must outlive every use of the tag.
  void SetDataView(const uint8_t* data, size_t size);
  // Copies a viewed block into `Data` (before changing it, or before the
  // bytes it views go away).
  void TakeOwnership();
  // The block in a tag's element: "File" or hexadecimal text of media kind
  // `kind` (nothing for an empty block); a block made by OnDataWrite is made first.
  void WriteDataXML(XmlNode node, TXMLReadWriteSettings& settings, int kind, const std::string& nameSuffix = "",
                    const std::string& ext = "");
  // The block from an element: decoded into the document's shared buffer when
  // there is one, else from its "File" or text; a missing file leaves it empty.
  void ReadDataXML(XmlNode node, TXMLReadWriteSettings& settings);
  void Assign(const TBasedSWFObject& source) override;

protected:
  // The rest of a tag body as the block, kept as a view of the reader's bytes.
  void ReadDataRest(TBitsEngine& be);
  // Writes the block, or lets the callback write it.
  void WriteData(TBitsEngine& be);

private:
  const uint8_t* view_ = nullptr;
  size_t viewSize_ = 0;
};

// Any tag kept as it was read: its code and its body bytes.
class TSWFByteCodeTag : public TSWFDataObject {
public:
  static constexpr uint16_t kErrorTagID = 240;
  static constexpr const char* kUnknownText = "Uniknow tag";

  uint16_t KeptTagID = 0;
  std::string Description = kUnknownText;
  bool FromError = false;  // replaced a tag whose body could not be decoded
  // A trailing fragment whose header or body runs past the end of the movie:
  // Data holds exactly the bytes that were there, header included.
  bool Verbatim = false;

  TSWFByteCodeTag() { TagID = kErrorTagID; }
  void Assign(const TBasedSWFObject& source) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override;
  void VisitIdRefs(const IdVisitor& fn) override;
  bool IsRaw() const override { return true; }
};

// The source of an Assign, as the class that receives it.
template <class T>
const T& AssignSource(const TBasedSWFObject& source) {
  auto* p = dynamic_cast<const T*>(&source);
  if (!p) throw std::invalid_argument("Assign from an object of another class");
  return *p;
}

// Writes a tag whose body is already at hand (size 0 means the whole block).
void WriteTagFromStream(std::vector<uint8_t>& out, uint16_t code, const std::vector<uint8_t>& data, size_t size = 0);

// Writes the 2- or 6-byte tag header.
void WriteTagHeader(TBitsEngine& be, uint16_t code, size_t bodySize, bool longForm);

}  // namespace quorral

// The movie container: header fields and the uncompressed body, saving with
// or without zlib; the reader splits the body into tags, rebuilds it, and
// drives the XML conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "swf/object.h"
#include "swf/xml_mapping.h"

namespace quorral {

enum TProgressKind : int {
  pkLoadingFile = 0,
  pkMakingSWF = 1,
  pkCompressing = 2,
  pkLoadingXML = 3,
  pkParsingXML = 4,
  pkSavingXML = 5,
};

class TSWFTagInfo {
public:
  TSWFTagInfo(uint16_t code, bool createObject);

  uint16_t TagID = 0;
  uint32_t BodySize = 0;
  uint32_t FrameNumber = 1;
  bool LongHeader = false;
  uint32_t Offset = 0;
  std::vector<std::unique_ptr<TSWFTagInfo>> SubTags;  // sprites only; entries refer to the sprite's tags
  bool OwnsObject = true;

  TSWFObject* TagObject() const { return object_; }
  void SetObject(std::unique_ptr<TSWFObject> obj);   // owned
  void SetObjectRef(TSWFObject* obj);                // not owned
  uint32_t TotalSize() const { return BodySize + 2 + (LongHeader ? 4 : 0); }

private:
  std::unique_ptr<TSWFObject> owned_;
  TSWFObject* object_ = nullptr;
};

// A sprite's entry gets one entry per nested tag (code and body size as
// last read or written), referring to the sprite's own objects.
void FillSubTags(TSWFTagInfo& info);

class TBasedSWFStream {
public:
  using ProgressFn = std::function<void(TBasedSWFStream& sender, int percent, int kind)>;
  using WarningFn = std::function<void(const std::string& message)>;

  TBasedSWFStream();
  TBasedSWFStream(const TRectLTRB& rect, float frameRate, bool pixels);
  virtual ~TBasedSWFStream() = default;

  bool Compressed = false;
  bool Lzma = false;  // with Compressed: LZMA ("ZWS") instead of zlib ("CWS")
  uint8_t SystemCoord = 0;  // 0 twips, 1 pixels
  uint8_t Version = 5;
  uint32_t FileLength = 0;
  TRectLTRB FrameRect;
  uint16_t FrameRateRaw = 0;  // 8.8
  uint16_t FrameCount = 0;
  // RECT field width the file used for the stage when wider than needed; -1 none.
  int8_t FrameRectBits = -1;
  char Signature[3] = {'F', 'W', 'S'};
  ProgressFn OnProgress;
  WarningFn OnWarning;

  TXMLReadWriteSettings& Settings() { return settings_; }
  int CoordUnit() const { return SystemCoord ? 20 : 1; }

  virtual void HeaderChanged() {}
  void SetCompressed(bool flag);
  // "lzma" (any letter case) asks for LZMA, anything else is read as a boolean.
  void SetCompressedFromText(XmlNode element, const char* attribute, bool def);
  void SetVersion(int v);
  void SetFrameRate(double fps);
  float FrameRate() const { return Fixed8ToFloat(FrameRateRaw); }
  void SetMovieRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetSystemCoord(bool pixels);
  uint32_t HeaderSize() const;

  std::vector<uint8_t>& BodyStream() { return body_; }
  void WriteHeader(std::vector<uint8_t>& out, int part) const;
  void SaveToFile(const std::string& name);
  void SaveToStream(std::vector<uint8_t>& out);
  bool LoadFromXML(const std::string& fileName, bool readHeader);

  virtual int FrameTagIndex(int frame) const = 0;
  virtual void BuildBody() = 0;
  virtual void MoveResourcesToFrame(int target, int first, int last) = 0;
  virtual bool ReadXMLDocument(pugi::xml_document& doc, bool readHeader) = 0;

protected:
  void Progress(int percent, int kind);
  void Warn(const std::string& message);

  std::vector<uint8_t> body_;
  TXMLReadWriteSettings settings_;
  TDataArena xmlData_;  // data of the last document read; tags may view it
};

// The header form a writer picks for a tag: long for big bodies and for a few codes.
bool DefaultLongHeader(uint16_t code, size_t bodySize);
// The code a tag has in the file: a raw tag's kept code, else its own.
uint16_t FileTagCode(const TSWFObject& obj);

// One tag as an element: named from the registry, "tag" + code for a raw tag.
std::string TagElementName(const TSWFObject& obj);
// Appends the tag's element, with "LongHeader" where the file's header form must be kept.
XmlNode WriteTagElement(XmlNode parent, TSWFObject& obj, TXMLReadWriteSettings& settings);
// The tag of an element, read with `ctx`, which it then updates for the tags
// after it; null when the name names no tag code.
// Throws EDecodeError when a decoded tag would not write back exactly the body
// it was read from; `scratch` is reused between calls.
void VerifyWriteBack(TSWFObject& obj, const uint8_t* body, size_t len, std::vector<uint8_t>& scratch);
// The raw tag kept in place of one that could not be decoded; it views `body`.
std::unique_ptr<TSWFByteCodeTag> KeepRaw(uint16_t code, const uint8_t* body, size_t len, const std::string& why);
std::unique_ptr<TSWFObject> ReadTagElement(XmlNode el, TXMLReadWriteSettings& settings, TTagContext& ctx);

class TSWFStreamReader : public TBasedSWFStream {
public:
  using ParseTagFn = std::function<void(TSWFTagInfo& info, bool& createObject)>;
  using RenumberTagFn = std::function<bool(TSWFTagInfo& info)>;

  TSWFStreamReader() = default;
  explicit TSWFStreamReader(const std::string& fileName);

  bool IsValid = false;
  ParseTagFn OnParseTag;
  RenumberTagFn OnRenumberTag;
  // Decoded tags whose writer would not give back the same bytes are kept raw.
  bool VerifyDecodedTags = true;

  bool CheckHeader(const uint8_t* data, size_t size);
  size_t ReadHeader(const uint8_t* data, size_t size, int part);
  void LoadFromFile(const std::string& name);
  void LoadFromStream(const uint8_t* data, size_t size);
  void LoadFromBuffer(std::vector<uint8_t>&& file);  // takes the file's bytes
  void ParseTags(bool createObjects, bool parseActions);

  size_t TagCount() const { return tags_.size(); }
  TSWFTagInfo& TagInfo(size_t index) { return *tags_[index]; }
  std::vector<std::unique_ptr<TSWFTagInfo>>& Tags() { return tags_; }
  TTagContext ContextFor(bool parseActions) const;

  int FrameTagIndex(int frame) const override;
  void BuildBody() override;
  void MoveResourcesToFrame(int target, int first, int last) override;
  uint16_t RenumberIds(uint16_t base);

  void SaveToXML(const std::string& fileName);
  void SaveToXMLDocument(pugi::xml_document& doc);
  bool ReadXMLDocument(pugi::xml_document& doc, bool readHeader) override;
  // Reads a document of tag elements and builds the body from it a tag at a
  // time, never holding more than one tag or its tree: the tags are not kept
  // (TagCount() is 0 after it). False when the root is no "SWF".
  bool BuildFromXML(const std::string& fileName);
  // Number of elements the last XML read had to leave out.
  int DroppedElements() const { return dropped_; }

private:
  // Where a walk over the body's tags stands.
  struct TTagWalk {
    size_t pos = 0;
    uint32_t frame = 1;
    TTagContext ctx;
    std::vector<uint8_t> check;  // scratch of the write-back check
    bool quiet = false;          // no warnings: a walk before the real one
  };
  // The entry of the tag at `w.pos` (with its object when asked), `w` moved past it.
  std::unique_ptr<TSWFTagInfo> NextTag(TTagWalk& w, bool createObject);
  // SWF to XML a tag at a time, for a body whose tags are not parsed yet.
  void StreamToXML(const std::string& fileName);
  // The "SWF" element with the header's attributes; `showFrames` counts the ShowFrame tags.
  XmlNode WriteRootElement(pugi::xml_document& doc, uint32_t showFrames);

  // Reading a document: its root's values, each tag element, what comes after the last.
  struct TXMLRead;
  void ReadRootElement(XmlNode root, bool readHeader);
  std::unique_ptr<TSWFObject> ReadElement(XmlNode el, size_t index, TTagContext& ctx);
  void EndXMLRead(XmlNode root, bool readHeader);

  std::vector<std::unique_ptr<TSWFTagInfo>> tags_;
  int dropped_ = 0;
};

}  // namespace quorral

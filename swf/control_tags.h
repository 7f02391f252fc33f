// Control tags: the small tags that steer the movie rather than define
// characters (background, labels, protection, assets, limits, attributes,
// metadata, product info, scaling grid), plus End and ShowFrame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "swf/object.h"
#include "swf/records.h"

namespace quorral {

// A tag with no body: only the base Assign is overridden and no fields are added.
class TSWFEnd : public TSWFObject {
public:
  TSWFEnd() { TagID = 0; }
  void Assign(const TBasedSWFObject& s) override { TSWFObject::Assign(s); }
};

// Also bodyless; only the TagID set here tells it apart from TSWFEnd.
class TSWFShowFrame : public TSWFObject {
public:
  TSWFShowFrame() { TagID = 1; }
  void Assign(const TBasedSWFObject& s) override { TSWFObject::Assign(s); }
};

class TSWFSetBackgroundColor : public TSWFObject {
public:
  // Stored and written as RGB only; Packed() supplies the value to both the stream and the XML
  // attribute.
  TSWFRGB Color;
  TSWFSetBackgroundColor() { TagID = 9; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFFrameLabel : public TSWFObject {
public:
  std::string Name;
  // Set from the stream only when exactly one byte follows the name.
  bool IsAnchor = false;
  TSWFFrameLabel() { TagID = 43; }
  void Assign(const TBasedSWFObject& source) override;
  // Anchors raise the minimum version because their body carries the extra flag byte.
  uint8_t MinVersion() const override { return IsAnchor ? 6 : 3; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFProtect : public TSWFObject {
public:
  // Read from the stream or XML, or rebuilt from Password at every write; when it stays empty the
  // tag body is empty.
  std::string Hash;
  std::string Password;  // never written to a file; turned into Hash
  uint16_t Reserved = 0;  // the word before the hash; Flex writes 0x1975 there
  TSWFProtect() { TagID = 24; }
  void Assign(const TBasedSWFObject& source) override;
  // 2 only when there is nothing to write, since no hash means an empty body.
  uint8_t MinVersion() const override { return (Hash.empty() && Password.empty()) ? 2 : 5; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

private:
  // Replaces Hash from Password when Password is non-empty; both writers call it first.
  void HashPassword();
};

// Shares the whole Protect body, XML form and hashing; only the tag code and minimum version
// differ.
class TSWFEnableDebugger : public TSWFProtect {
public:
  TSWFEnableDebugger() { TagID = 58; }
  uint8_t MinVersion() const override { return 5; }
};

// Same as TSWFEnableDebugger apart from its tag code and a minimum version of 6.
class TSWFEnableDebugger2 : public TSWFProtect {
public:
  TSWFEnableDebugger2() { TagID = 64; }
  uint8_t MinVersion() const override { return 6; }
};

// One exported or imported name with its character ID.
struct TAssetEntry {
  std::string Name;
  uint16_t ID = 0;
  // Equal only when both Name and ID match.
  bool operator==(const TAssetEntry&) const = default;
};

// The list helpers are protected so the import and symbol-class tags reuse them after their own
// fields.
class TSWFExportAssets : public TSWFObject {
public:
  // Kept in read order; duplicates are not merged.
  std::vector<TAssetEntry> Assets;
  TSWFExportAssets() { TagID = 56; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 5; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override;

protected:
  void ReadList(TBitsEngine& be);
  void WriteList(TBitsEngine& be);
  void WriteListXML(XmlNode node);
  void ReadListXML(XmlNode node);
};

// Adds a leading URL; Assets and the list helpers come from the export tag.
class TSWFImportAssets : public TSWFExportAssets {
public:
  std::string URL;
  TSWFImportAssets() { TagID = 57; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitDefinedIds(const IdVisitor& fn) override;
  // Reports nothing, so the listed IDs count only as definitions through VisitDefinedIds.
  void VisitIdRefs(const IdVisitor&) override {}
};

// Only the binary body differs, by a word between URL and list; XML, Assign and ID visiting are
// inherited.
class TSWFImportAssets2 : public TSWFImportAssets {
public:
  TSWFImportAssets2() { TagID = 71; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
};

// Same body and XML form as the export tag, with a higher minimum version.
class TSWFSymbolClass : public TSWFExportAssets {
public:
  TSWFSymbolClass() { TagID = 76; }
  uint8_t MinVersion() const override { return 9; }
  void VisitIdRefs(const IdVisitor& fn) override;  // id 0 (the main timeline) stays
};

// Two words, recursion depth first; XML accepts 0..65535 for each.
class TSWFScriptLimits : public TSWFObject {
public:
  uint16_t MaxRecursionDepth = 0, ScriptTimeoutSeconds = 0;
  TSWFScriptLimits() { TagID = 65; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 7; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

// Two words, depth first; XML accepts 0..65535 for each.
class TSWFSetTabIndex : public TSWFObject {
public:
  uint16_t Depth = 0, TabIndex = 0;
  TSWFSetTabIndex() { TagID = 66; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 7; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFFileAttributes : public TSWFObject {
public:
  static constexpr uint8_t kHasMetadata = 0x08;  // the name stored documents use for this bit
  // Has no XML attribute of its own; it round-trips inside OtherFlags.
  static constexpr uint8_t kExtraFlag = 0x04;
  static constexpr uint8_t kUseNetwork = 0x01;
  uint8_t Flags = 0;  // the whole byte, so that no bit is lost

  TSWFFileAttributes() { TagID = 69; }
  // Each accessor tests a single bit of Flags.
  bool HasMetadata() const { return Flags & kHasMetadata; }
  bool UseNetwork() const { return Flags & kUseNetwork; }
  bool ExtraFlag() const { return Flags & kExtraFlag; }
  // Sets or clears the given bits without touching the others.
  void SetFlag(uint8_t bit, bool on) { Flags = on ? uint8_t(Flags | bit) : uint8_t(Flags & ~bit); }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 8; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFMetadata : public TSWFObject {
public:
  std::string Text;  // UTF-8 bytes as stored in the file
  TSWFMetadata() { TagID = 77; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 8; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFProductInfo : public TSWFObject {
public:
  uint32_t ProductId = 0, Edition = 0;
  uint8_t MajorVersion = 0, MinorVersion = 0;
  // Each build word is shown in XML as two 16-bit halves, high half first.
  uint32_t BuildLow = 0, BuildHigh = 0;
  uint64_t CompilationDate = 0;  // as stored: 8 bytes little-endian
  TSWFProductInfo() { TagID = 41; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 9; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFDefineScalingGrid : public TSWFObject {
public:
  uint16_t CharacterId = 0;
  // Read from the stream as a TRectLTRB and stored through SetRect.
  TSWFRect Splitter;
  TSWFDefineScalingGrid() { TagID = 78; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 8; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  // Reports CharacterId even when it is 0, unlike the symbol-class tag.
  void VisitIdRefs(const IdVisitor& fn) override { fn(CharacterId); }
};

// MD5-crypt ("$1$" + salt + "$" + 22 characters). An empty or short salt
// draws two random characters; a longer one is cut to two.
std::string MD5Crypt(const std::string& password, const std::string& salt = "");
// Lowercase hex of the MD5 digest of data, 32 characters.
std::string MD5Hex(const std::string& data);
// Random source for salts; tests may fix it.
void SetRandomSource(std::function<uint32_t()> source);

}  // namespace quorral

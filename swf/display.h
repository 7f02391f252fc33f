// The display-list tags: placing, moving and changing characters at depths
// (PlaceObject, PlaceObject2, PlaceObject3), removing them (RemoveObject,
// RemoveObject2), and the clip-event handlers of placed sprites.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "swf/actions.h"
#include "swf/filters.h"
#include "swf/object.h"
#include "swf/records.h"
#include "swf/shapes.h"

namespace quorral {

// A colour transform with the field width its file used (-1: the writer's own),
// so that records written wider than needed come back as they were.
void ReadColorTransformBits(TBitsEngine& be, bool withAlpha, TSWFColorTransform& cx, int8_t& bits);
void WriteColorTransformBits(TBitsEngine& be, const TSWFColorTransform& cx, bool withAlpha, int8_t bits);
// The "ColorTransform" child, with "Bits" when the width is the file's own.
void AddColorTransformNodeBits(XmlNode parent, const TSWFColorTransform& cx, bool withAlpha, int8_t bits);
void ReadColorTransformNodeBits(XmlNode parent, bool withAlpha, TSWFColorTransform& cx, int8_t& bits);

// Clip events in memory and in XML; the file orders them otherwise.
enum TClipEvent : int {
  ceKeyUp, ceKeyDown, ceMouseUp, ceMouseDown, ceMouseMove, ceUnload, ceEnterFrame, ceLoad,
  ceDragOver, ceRollOut, ceRollOver, ceReleaseOutside, ceRelease, cePress, ceInitialize, ceData,
  ceConstruct, ceKeyPress, ceDragOut,
};
constexpr uint32_t kNamedEvents = (1u << 19) - 1;
// An event set from its 16- or 32-bit file form and back. The reserved bits
// of the 32-bit form sit above the named events (bits 19 to 31).
uint32_t EventsFromFile(uint32_t flags, bool wide);
uint32_t EventsToFile(uint32_t events, bool wide);
// "Load, EnterFrame"; the last three events only for `wide`.
std::string EventNames(uint32_t events, bool wide);
// Blanks removed, split at commas, names in any case; unknown names are ignored.
uint32_t ParseEventNames(std::string_view text);

class TSWFClipActionRecord : public TSWFActionList {
public:
  uint32_t EventFlags = 0;
  // False: the record's code had no End byte.
  bool HasEnd = true;
  // False: a KeyPress record of no bytes at all, without even its key code.
  bool HasKeyCode = true;

  uint8_t KeyCode() const { return keyCode_; }
  // Also sets the KeyPress event for a code, clears it for 0.
  void SetKeyCode(uint8_t code);
  void AssignRecord(const TSWFClipActionRecord& s);

private:
  uint8_t keyCode_ = 0;
};

class TSWFClipActions {
public:
  std::vector<std::unique_ptr<TSWFClipActionRecord>> Records;
  uint32_t AllEventFlags = 0;
  // Kept as the file had them: the word before the event set, and the size of
  // the end marker when it is not the one of the version (-1), 0 for none.
  uint16_t Reserved = 0;
  int8_t EndSize = -1;
  // Written even without records (a block read so from a file).
  bool KeepEmpty = false;

  TSWFClipActionRecord* AddRecord();
  void Assign(const TSWFClipActions& s);
  uint32_t RecordEvents() const;  // the union of the records' sets
};

class TSWFBasedPlaceObject : public TSWFObject {
public:
  uint16_t CharacterId = 0;
  uint16_t Depth = 0;

  void Assign(const TBasedSWFObject& source) override;
  virtual void SetCharacterId(uint16_t id) { CharacterId = id; }
};

class TSWFPlaceObject : public TSWFBasedPlaceObject {
public:
  TSWFMatrix Matrix;
  TSWFColorTransform ColorTransform;
  bool HasColorTransform = false;
  // Widths the file gave its records, and bytes after the colour transform.
  TMatrixBits MatrixBits;
  int8_t ColorTransformBits = -1;
  std::vector<uint8_t> Trailing;

  TSWFPlaceObject() { TagID = 4; }
  bool ColorTransformPresent() const { return HasColorTransform || ColorTransform.HasAdd || ColorTransform.HasMult; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(CharacterId); }
};

class TSWFPlaceObject2 : public TSWFBasedPlaceObject {
public:
  // Reads clip actions that the XML gives in another form (source code): once
  // for the "EventActions" element (record null) when it has "CodeType" or
  // "File", else once per record element.
  using ClipActionsHook = std::function<void(TSWFPlaceObject2& place, XmlNode node, TSWFClipActionRecord* record)>;

  bool Move = false;
  bool HasCharacter = false, HasMatrix = false, HasColorTransform = false, HasRatio = false, HasName = false;
  bool HasClipDepth = false, HasClipActions = false;
  uint8_t SWFVersion = 3;
  bool ParseActions = true;
  ClipActionsHook OnReadClipActionsXML;
  TMatrixBits MatrixBits;
  int8_t ColorTransformBits = -1;
  std::vector<uint8_t> Trailing;  // bytes after the body, kept as they were

  TSWFPlaceObject2() { TagID = 26; }
  void SetCharacterId(uint16_t id) override {
    CharacterId = id;
    HasCharacter = true;
  }
  // The optional parts; a first access marks the part present.
  TSWFMatrix& Matrix() {
    HasMatrix = true;
    return matrix_;
  }
  TSWFColorTransform& ColorTransform() {
    HasColorTransform = true;
    return colorTransform_;
  }
  TSWFClipActions& ClipActions() {
    HasClipActions = true;
    return clipActions_;
  }
  const TSWFMatrix& MatrixValue() const { return matrix_; }
  const TSWFColorTransform& ColorTransformValue() const { return colorTransform_; }
  const TSWFClipActions& ClipActionsValue() const { return clipActions_; }
  uint16_t Ratio() const { return ratio_; }
  void SetRatio(uint16_t v) {
    ratio_ = v;
    HasRatio = true;
  }
  uint16_t ClipDepth() const { return clipDepth_; }
  void SetClipDepth(uint16_t v) {
    clipDepth_ = v;
    HasClipDepth = true;
  }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) {
    name_ = v;
    HasName = !v.empty();
  }

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetContext(const TTagContext& c) override {
    SWFVersion = uint8_t(c.Version);
    ParseActions = c.ParseActions;
  }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override {
    if (HasCharacter) fn(CharacterId);
  }
  // The records of an "EventActions" element, appended to the clip actions.
  void ReadClipActionRecordsXML(XmlNode eventActions, TXMLReadWriteSettings& settings);

protected:
  // The parts that PlaceObject3 adds, in their places of the body: a second
  // flag byte, the class name after the depth, and what follows the clip depth.
  virtual void ReadExtraBody(TBitsEngine&) {}
  virtual void ReadExtraFlags(TBitsEngine&) {}
  virtual void ReadExtraHead(TBitsEngine&) {}
  virtual void WriteExtraFlags(TBitsEngine&) {}
  virtual void WriteExtraHead(TBitsEngine&) {}
  virtual void WriteExtraBody(TBitsEngine&) {}
  // Whether clip actions are written (set and not left out as empty).
  bool WritesClipActions() const;
  // The element without the trailing bytes, which go last.
  void WritePlaceXML(XmlNode node, TXMLReadWriteSettings& settings);

private:
  void ReadClipActions(TBitsEngine& be);
  void WriteClipActions(TBitsEngine& be);
  void WriteClipActionsXML(XmlNode node, TXMLReadWriteSettings& settings);
  void ReadClipActionsXML(XmlNode node, TXMLReadWriteSettings& settings);

  TSWFMatrix matrix_;
  TSWFColorTransform colorTransform_;
  TSWFClipActions clipActions_;
  uint16_t ratio_ = 0;
  uint16_t clipDepth_ = 0;
  std::string name_;
};

class TSWFPlaceObject3 : public TSWFPlaceObject2 {
public:
  bool HasImage = false, HasClassName = false, CacheAsBitmap = false, HasBlendMode = false, HasFilterList = false;
  uint8_t BlendMode = 0;
  // Later players give cached placements a byte of their own (1: cached), and
  // add a visibility byte and an opaque background colour.
  uint8_t BitmapCache = 1;
  bool HasBitmapCacheByte = true;  // false: the body ends before it
  bool HasVisible = false, HasBackgroundColor = false;
  uint8_t Visible = 1;
  uint32_t BackgroundColor = 0;  // 0xAABBGGRR
  // Written as a PlaceObject2 body (with TagID 26), without the parts of this tag.
  bool AsPlaceObject2 = false;
  // Bits of the second flag byte that mean nothing to the version read (the
  // high one; the image and class-name bits before version 9).
  uint8_t OtherFlags = 0;

  TSWFPlaceObject3() {
    TagID = 70;
    SWFVersion = 8;
  }
  const std::string& ClassName() const { return className_; }
  void SetClassName(const std::string& v) {
    className_ = v;
    HasClassName = !v.empty();
  }
  TSWFFilterList& Filters() {
    HasFilterList = true;
    return filters_;
  }
  const TSWFFilterList& FiltersValue() const { return filters_; }

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return HasImage || HasClassName ? 9 : 8; }
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

protected:
  void ReadExtraBody(TBitsEngine& be) override;
  void ReadExtraFlags(TBitsEngine& be) override;
  void ReadExtraHead(TBitsEngine& be) override;
  void WriteExtraFlags(TBitsEngine& be) override;
  void WriteExtraHead(TBitsEngine& be) override;
  void WriteExtraBody(TBitsEngine& be) override;

private:
  std::string className_;
  TSWFFilterList filters_;
};

class TSWFRemoveObject : public TSWFObject {
public:
  uint16_t CharacterId = 0;
  uint16_t Depth = 0;
  std::vector<uint8_t> Trailing;  // bytes after the body, kept as they were

  TSWFRemoveObject() { TagID = 5; }
  void Assign(const TBasedSWFObject& source) override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(CharacterId); }
};

class TSWFRemoveObject2 : public TSWFObject {
public:
  uint16_t Depth = 0;
  std::vector<uint8_t> Trailing;

  TSWFRemoveObject2() { TagID = 28; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 3; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

}  // namespace quorral

// Buttons: the button character in its two forms with its layer records and
// event actions, and the tags that give an old button a colour transform and
// sounds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "swf/actions.h"
#include "swf/object.h"
#include "swf/records.h"
#include "swf/shapes.h"
#include "swf/sounds.h"

namespace quorral {

class TSWFFilterList;

class TSWFButtonRecord {
public:
  static constexpr uint8_t kUp = 1, kDown = 2, kOver = 4, kHitTest = 8;

  uint16_t CharacterID = 0;
  uint16_t PlaceDepth = 0;
  uint8_t ButtonState = 0;  // kUp | kDown | kOver | kHitTest
  bool HasBlendMode = false;
  uint8_t BlendMode = 0;
  bool HasColorTransform = false;
  // Flag bits the record form does not use (0xF0 in DefineButton, 0xC0 in
  // DefineButton2), kept as the file set them.
  uint8_t ReservedFlags = 0;
  TSWFMatrix Matrix;
  TMatrixBits MatrixBits;
  TSWFColorTransform ColorTransform;
  int8_t ColorTransformBits = -1;

  explicit TSWFButtonRecord(uint16_t characterId = 0);
  ~TSWFButtonRecord();
  TSWFButtonRecord(const TSWFButtonRecord& source);
  TSWFButtonRecord& operator=(const TSWFButtonRecord& source);

  bool HasFilterList() const { return hasFilterList_; }
  // The filter list, made on first use (which sets HasFilterList).
  TSWFFilterList& FilterList();
  void ClearFilterList();

  // `version` 1: the DefineButton form, 2: the DefineButton2 form.
  void ReadFromStream(TBitsEngine& be, uint8_t flags, int version);
  void WriteToStream(TBitsEngine& be, int version);
  void WriteToXML(XmlNode node, int version);
  void ReadFromXML(XmlNode node, int version);

private:
  uint8_t Flags(int version) const;
  bool hasFilterList_ = false;
  std::unique_ptr<TSWFFilterList> filters_;
};

// "Up, Down, Over, HitTest" from a state set, and back (blanks and case ignored).
std::string ButtonStateText(uint8_t state);
uint8_t ButtonStateFromText(const std::string& text);

class TSWFButtonCondAction : public TSWFActionList {
public:
  // Bit 0 IdleToOverUp ... bit 8 OverDownToIdle, in the order of kEventNames.
  uint16_t Conditions = 0;
  uint8_t KeyCode = 0;  // 7 bits
  bool HasEnd = true;   // false: the block had no End byte

  static const char* const kEventNames[9];
};

// "IdleToOverUp, OverDownToIdle" from a condition set, and back.
std::string ButtonEventText(uint16_t conditions);
uint16_t ButtonEventsFromText(const std::string& text);

class TSWFBasedButton : public TSWFObject {
public:
  using ActionsHook = std::function<void(TSWFBasedButton& button, XmlNode node, TXMLReadWriteSettings& settings)>;

  uint16_t ButtonId = 0;
  std::vector<TSWFButtonRecord> Records;
  bool ParseActions = true;
  // Set by the movie builder: takes over reading the action elements.
  ActionsHook OnReadActions;

  TSWFBasedButton() { TagID = 7; }
  void Assign(const TBasedSWFObject& source) override;
  void SetContext(const TTagContext& ctx) override { ParseActions = ctx.ParseActions; }
  void VisitDefinedIds(const IdVisitor& fn) override { fn(ButtonId); }
  void VisitIdRefs(const IdVisitor& fn) override;

protected:
  // Records up to the zero flags byte, in the form of `version`.
  void ReadRecords(TBitsEngine& be, int version);
  void WriteRecords(TBitsEngine& be, int version);
  void WriteRecordsXML(XmlNode node, int version);
  void ReadRecordXML(XmlNode node, int version);
};

class TSWFDefineButton : public TSWFBasedButton {
public:
  TSWFActionList Actions;
  bool HasEnd = true;  // false: the actions had no End byte

  TSWFDefineButton() { TagID = 7; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFDefineButton2 : public TSWFBasedButton {
public:
  bool TrackAsMenu = false;
  uint8_t ReservedFlags = 0;  // the bits of the menu byte other than TrackAsMenu
  std::vector<TSWFButtonCondAction> CondActions;
  // The file gave the last block its length instead of 0.
  bool LastBlockSized = false;
  // ActionOffset as the file had it where the writer would put another value
  // there (0 over blocks, or an offset with no block after it); -1 none.
  int32_t ActionOffsetField = -1;

  TSWFDefineButton2() { TagID = 34; }
  // The "Actions" children of an "EventActions" element, appended as condition blocks.
  void ReadEventActionsXML(XmlNode eventActions, TXMLReadWriteSettings& settings);
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 3; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
};

class TSWFDefineButtonCxform : public TSWFObject {
public:
  uint16_t ButtonId = 0;
  TSWFColorTransform ColorTransform;
  int8_t ColorTransformBits = -1;
  // Bytes after the colour transform (Flash MX writes more there); players ignore them.
  std::vector<uint8_t> Trailing;

  TSWFDefineButtonCxform() { TagID = 23; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 2; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override { fn(ButtonId); }
};

class TSWFDefineButtonSound : public TSWFObject {
public:
  static const char* const kSlotNames[4];  // in the order of the body

  uint16_t ButtonId = 0;

  TSWFDefineButtonSound() { TagID = 17; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 2; }
  // The slot made on first use: 0 OverUpToIdle, 1 IdleToOverUp, 2 OverUpToOverDown, 3 OverDownToOverUp.
  TSWFStartSound& Slot(int index);
  // A slot counts when it was made and names a sound.
  bool SlotUsed(int index) const { return slots_[index] && slots_[index]->ID != 0; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override;

private:
  std::unique_ptr<TSWFStartSound> slots_[4];
};

}  // namespace quorral

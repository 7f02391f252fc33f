// The vocabulary of tag and action codes: which class a code makes and which
// names the XML document uses for tags, actions, fill types and filters.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "swf/object.h"

namespace quorral {

class TSWFAction;

struct TTagTableRow {
  uint16_t Code;
  const char* Name;
  const char* ClassName;                    // nullptr: kept raw
  std::unique_ptr<TSWFObject> (*Factory)();  // nullptr: no decoder yet, kept raw
};
struct TActionTableRow {
  uint8_t Code;
  const char* Name;
  const char* ClassName;
};

const std::vector<TTagTableRow>& TagTable();
const std::vector<TActionTableRow>& ActionTable();

// A new object for the code; a raw tag keeping the code when no class decodes it.
std::unique_ptr<TSWFObject> CreateTag(int code);
std::unique_ptr<TSWFByteCodeTag> CreateRawTag(int code);

std::string TagName(int code);
// The name the file format gives a code, also for tags kept raw (newer or
// obsolete ones); "Unknown N" for codes nobody named.
std::string FormatTagName(int code);
// Code for an element name: a table name (any letter case) or "tag" + decimal
// 0..1023. `numericForm` tells which matched: that form always makes a raw tag.
int TagCodeByName(std::string_view name, bool* numericForm = nullptr);

const std::string& ActionName(uint8_t code);
int ActionCodeByName(std::string_view name);
// A new action object for the code (0xFE byte code, 0xFF offset marker); null for other codes.
std::unique_ptr<TSWFAction> CreateAction(int code);

std::string FillTypeName(int type, bool prefixed);
int FillTypeByName(std::string_view name);
std::string FilterName(int id);
int FilterIdByName(std::string_view name);

int IndexOfText(std::string_view text, const std::vector<std::string>& list);
std::string ChooseString(int index, const std::vector<std::string>& list);  // empty when out of range

// Codes whose tag defines a character id (its first body word).
bool IsDefinerCode(int code);

}  // namespace quorral

// The XML document layer (over pugixml) and the value helpers every tag uses
// to write and read its attributes: numbers, booleans, colours, rectangles,
// points, matrices, colour transforms, binary data and escaped text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "swf/bits.h"

namespace quorral {

using XmlNode = pugi::xml_node;

// State that one conversion shares with every tag reader and writer. One per
// thread; a conversion sets what it needs before it starts.
struct TConversionContext {
  int CoordUnit = 1;  // 1: coordinates in twips, 20: in pixels
};
TConversionContext& Context();

// Big binary blocks whose hexadecimal text is made only while the document is
// saved: the document holds a short marker (U+FFFE, number, U+FFFE; that
// character never appears in anything else written) in place of the text.
struct TDeferredHex {
  std::vector<std::pair<const uint8_t*, size_t>> Blocks;
  std::string Add(const uint8_t* data, size_t size);  // returns the marker
};

// --- documents ---
std::unique_ptr<pugi::xml_document> NewXmlDocument();
// Writes the document as UTF-8 with two-space indentation, atomically;
// deferred blocks are expanded on the way.
void SaveXmlDocument(const pugi::xml_document& doc, const std::string& fileName,
                     const TDeferredHex* deferred = nullptr);
// Loads a file; progress gets the load state 0..4. Errors name the file and the place.
void LoadXmlDocument(pugi::xml_document& doc, const std::string& fileName,
                     const std::function<void(int)>& progress = {});
void LoadXmlString(pugi::xml_document& doc, std::string_view text);
std::string NodeXmlText(XmlNode node);  // the element as markup
std::string NodeText(XmlNode node);     // all text and CDATA children, joined
bool IsTextElement(XmlNode node);
bool NameIs(XmlNode node, std::string_view name);  // ASCII case-insensitive
bool SameText(std::string_view a, std::string_view b);

// --- numbers as text, locale-independent ---
std::string IntToStr(int64_t v);
std::string FloatToStr(double v);  // shortest text that reads back to the same double
bool ParseInt(std::string_view s, int64_t& out);  // decimal, "$hex" or "0xhex"
bool ParseFloat(std::string_view s, double& out);
bool ParseBool(std::string_view s, bool& out);

// --- attributes ---
bool HasAttr(XmlNode node, const char* name);
// Required values: a missing or unconvertible attribute raises EConvertError.
int64_t GetAttrInt(XmlNode node, const char* name, int64_t min = INT32_MIN, int64_t max = UINT32_MAX);
double GetAttrFloat(XmlNode node, const char* name);
bool GetAttrBool(XmlNode node, const char* name);
// Optional values: the default when missing; a present value must convert.
int64_t GetAttrInt(XmlNode node, const char* name, int64_t def, int64_t min, int64_t max);
double GetAttrFloat(XmlNode node, const char* name, double def);
bool GetAttrBool(XmlNode node, const char* name, bool def);
// Text attributes: 8-bit strings through the code page, or UTF-8 strings.
std::string GetAttrText(XmlNode node, const char* name);  // missing reads as empty
std::string GetAttrUTF8(XmlNode node, const char* name);
std::string GetAttrDefault(XmlNode node, const char* name, const std::string& def);

void SetAttr(XmlNode node, const char* name, int64_t v);
void SetAttrFloat(XmlNode node, const char* name, double v);
void SetAttrBool(XmlNode node, const char* name, bool v);
void SetAttrText(XmlNode node, const char* name, std::string_view bytes);
void SetAttrUTF8(XmlNode node, const char* name, std::string_view bytes);
void SetAttrRaw(XmlNode node, const char* name, std::string_view xmlText);

[[noreturn]] void ThrowAttrError(XmlNode node, const char* name, const char* what);

// --- colours (format 0: decimal, 1: "$" hex of the packed value, 2: "#" forms) ---
std::string RGBToStr(int format, uint32_t rgb);
std::string RGBAToStr(uint32_t rgba, int format);
uint32_t StrToRGBA(std::string_view text);
void SetColorAttr(XmlNode node, int format, const char* name, uint32_t rgb);
void SetRGBAAttr(XmlNode node, uint32_t rgba, int format, const char* name);
TRGBRec GetRGBAttr(XmlNode node, const char* name);
uint32_t GetRGBAAttr(XmlNode node, const char* name);

// --- geometry in coordinate units ---
void SetRectAttrs(XmlNode node, const TRectLTRB& rect, const std::string& prefix = "");
TRectLTRB GetRectAttrs(XmlNode node, const std::string& prefix = "");
void GetPointAttrs(XmlNode node, const std::string& suffix, int32_t& x, int32_t& y);
int32_t CoordToXml(int32_t twips);
int32_t GetCoordAttr(XmlNode node, const char* name);  // required
void AddMatrixNode(XmlNode parent, const TMatrixRec& m, const char* name);
TMatrixRec ReadMatrixNode(XmlNode parent, const char* name);
void AddColorTransformNode(XmlNode parent, const TCXFormRec& cx);
TCXFormRec ReadColorTransformNode(XmlNode parent);

// --- binary data and escaped text ---
std::string BinToHex(const uint8_t* data, size_t count);
void HexToBin(std::string_view text, std::vector<uint8_t>& out);  // appends
void ReadHexText(XmlNode node, std::vector<uint8_t>& out);       // the element's text as hex
std::string EscapeString(std::string_view s);
std::string UnescapeString(std::string_view s);

}  // namespace quorral

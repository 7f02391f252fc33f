// Text between the 8-bit strings of SWF data and the Unicode text of XML.
//
// 8-bit strings go through a code page table (by default Windows-1252 with its
// five holes mapped to U+0081, U+008D, U+008F, U+0090, U+009D, so that every
// byte value round-trips). Characters that XML 1.0 cannot hold (control
// characters other than tab, LF and CR) are written as U+F700 + byte value;
// on reading, any character U+F700..U+F7FF stands for that raw byte.
#pragma once

#include <string>
#include <string_view>

namespace quorral {

// Code page selection: "1252" (default) or "latin1". Returns false for others.
bool SetCodePage(std::string_view name);

// Plain conversions (used for strings that the file keeps as UTF-8).
std::string CodePageToUTF8(std::string_view bytes);
std::string UTF8ToCodePage(std::string_view utf8);  // unknown characters become '?'

// 8-bit string <-> XML text (UTF-8), reversibly for every byte.
std::string BytesToXmlText(std::string_view bytes);
std::string XmlTextToBytes(std::string_view text);

// UTF-8 byte string <-> XML text, reversibly even for invalid UTF-8.
std::string UTF8BytesToXmlText(std::string_view bytes);
std::string XmlTextToUTF8Bytes(std::string_view text);

// Appends one character as UTF-8.
void PutUTF8(std::string& out, char32_t c);

// ASCII letters in lower case, other bytes as they are (no locale).
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
inline std::string LowerAscii(std::string s) {
  for (char& c : s) c = LowerAscii(c);
  return s;
}

}  // namespace quorral

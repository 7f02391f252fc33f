/*
 * Converts text between single-byte code-page bytes (Windows-1252 or Latin-1, chosen by a global
 * flag that SetCodePage sets) and UTF-8, and between raw bytes and text that XML can carry. A byte
 * whose character XML cannot hold is written as the private-use character kEscapeBase plus the
 * byte, and the reverse functions turn such characters back into that byte. Every public
 * conversion returns its input unchanged when it is plain ASCII with no control bytes other than
 * tab, newline and carriage return.
 */
#include "swf/text.h"

#include <array>
#include <cstdint>

namespace quorral {
namespace {

// Start of 256 private-use code points, where kEscapeBase + b stands for byte b.
constexpr char32_t kEscapeBase = 0xF700;

// Characters for bytes 0x80 to 0x9F in Windows-1252 mode, indexed by byte minus 0x80; CharToByte
// searches it linearly for the reverse mapping.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// False selects Windows-1252 and true selects Latin-1; it is read by every mapping below.
bool g_latin1 = false;

char32_t ByteToChar(uint8_t b) {
  if (!g_latin1 && b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

int CharToByte(char32_t c) {
  // ASCII and 0xA0 to 0xFF map to themselves in both modes; -1 means the character has no byte.
  if (c < 0x80 || (c >= 0xA0 && c < 0x100)) return int(c);
  if (g_latin1) return c < 0x100 ? int(c) : -1;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

bool XmlAllowed(char32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  // A character already in this range would be read back as an escaped byte, so it is escaped
  // instead.
  if (c >= kEscapeBase && c < kEscapeBase + 0x100) return false;  // reserved for escapes
  if (c >= 0xD800 && c < 0xE000) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}


// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t GetUTF8(std::string_view s, size_t i, char32_t& c) {
  // The caller keeps i below s.size().
  uint8_t b = uint8_t(s[i]);
  size_t n;
  if (b < 0x80) {
    c = b;
    return 1;
  } else if (b >= 0xC2 && b < 0xE0) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    uint8_t t = uint8_t(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  // reject overlong forms, surrogates and values beyond Unicode
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return 0;
  if (c >= 0xD800 && c < 0xE000) return 0;
  return n;
}

bool PlainAscii(std::string_view s) {
  for (char ch : s) {
    uint8_t b = uint8_t(ch);
    if (b >= 0x80 || (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD)) return false;
  }
  return true;
}

}  // namespace

// For example, U+20AC gives E2 82 AC; c is not checked against 0x10FFFF.
void PutUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Names match only in this exact letter case; an unknown name returns false and leaves the mode
// unchanged.
bool SetCodePage(std::string_view name) {
  if (name == "1252" || name == "cp1252" || name == "windows-1252") {
    g_latin1 = false;
    return true;
  }
  if (name == "latin1" || name == "iso-8859-1") {
    g_latin1 = true;
    return true;
  }
  return false;
}

std::string CodePageToUTF8(std::string_view bytes) {
  if (PlainAscii(bytes)) return std::string(bytes);
  std::string out;
  // Each byte becomes one character, and non-ASCII bytes take two or three UTF-8 bytes, hence the
  // larger reserve.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) PutUTF8(out, ByteToChar(uint8_t(ch)));
  return out;
}

std::string UTF8ToCodePage(std::string_view utf8) {
  if (PlainAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    size_t n = GetUTF8(utf8, i, c);
    // Each byte of an invalid sequence becomes its own '?'.
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    int b = CharToByte(c);
    out += b < 0 ? '?' : char(b);
    i += n;
  }
  return out;
}

std::string BytesToXmlText(std::string_view bytes) {
  if (PlainAscii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    char32_t c = ByteToChar(uint8_t(ch));
    // For example, byte 0x01 becomes U+F701, written as EF 9C 81.
    PutUTF8(out, XmlAllowed(c) ? c : kEscapeBase + uint8_t(ch));
  }
  return out;
}

std::string XmlTextToBytes(std::string_view text) {
  if (PlainAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = GetUTF8(text, i, c);
    if (n == 0) {  // not UTF-8: keep the byte as it stands
      out += text[i++];
      continue;
    }
    i += n;
    // Escapes are restored before code-page mapping, so the original byte comes back whatever the
    // mode.
    if (c >= kEscapeBase && c < kEscapeBase + 0x100) {
      out += char(c - kEscapeBase);
      continue;
    }
    int b = CharToByte(c);
    out += b < 0 ? '?' : char(b);
  }
  return out;
}

// For bytes that are meant to be UTF-8 already: valid sequences with allowed characters are copied
// without change.
std::string UTF8BytesToXmlText(std::string_view bytes) {
  if (PlainAscii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    char32_t c;
    size_t n = GetUTF8(bytes, i, c);
    if (n && XmlAllowed(c)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // invalid or not allowed: escape each byte of the sequence
    size_t k = n ? n : 1;
    for (size_t j = 0; j < k; ++j) PutUTF8(out, kEscapeBase + uint8_t(bytes[i + j]));
    i += k;
  }
  return out;
}

// The reverse of UTF8BytesToXmlText, with no code page involved: only escape characters are
// changed back into bytes.
std::string XmlTextToUTF8Bytes(std::string_view text) {
  if (PlainAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = GetUTF8(text, i, c);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    if (c >= kEscapeBase && c < kEscapeBase + 0x100) out += char(c - kEscapeBase);
    else out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace quorral

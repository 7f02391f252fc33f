// Read-only access to a media file: the whole file mapped once, read through
// bounded spans, plus the warnings a reader collects on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "swf/bits.h"

namespace quorral {

// A media file that cannot be used: the message names the file and the place.
class EMediaError : public ESWFError {
public:
  using ESWFError::ESWFError;
};

// The bytes of one file, mapped (or, for what cannot be mapped, read once).
// Never copied: readers keep views into it.
class TMediaFile {
public:
  TMediaFile() = default;
  explicit TMediaFile(const std::string& name) { Open(name); }
  // Takes bytes that are already in memory (a stream, a test); they are copied once.
  TMediaFile(const std::string& name, const uint8_t* data, size_t size);
  ~TMediaFile();
  TMediaFile(const TMediaFile&) = delete;
  TMediaFile& operator=(const TMediaFile&) = delete;

  void Open(const std::string& name);  // EFileError naming the file
  void Close();

  const std::string& Name() const { return name_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

private:
  std::string name_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* map_ = nullptr;  // the mapping, when mapped
  std::vector<uint8_t> own_;
};

// Little- and big-endian loads from a place the caller has bounded.
inline uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t BE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t BE24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The extension of a file name in upper case, without the dot ("" when none).
std::string UpperExtension(const std::string& name);

}  // namespace quorral

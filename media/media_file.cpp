/*
 * Holds a file's bytes for reading. A regular non-empty file becomes a private read-only mapping,
 * and anything else is copied into the owned vector. data_ and size_ point at whichever store is
 * live. Open calls Close first, so one object can be reopened. Close unmaps, frees the vector and
 * leaves Data null and Size zero. Failures of open, fstat and read become EFileError naming the
 * file and the system message.
 */
#include "media/media_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace quorral {

// The copy in own_ leaves the object independent of the caller's buffer; data_ points into that
// copy.
TMediaFile::TMediaFile(const std::string& name, const uint8_t* data, size_t size) : name_(name) {
  own_.assign(data, data + size);
  data_ = own_.data();
  size_ = own_.size();
}

TMediaFile::~TMediaFile() { Close(); }

void TMediaFile::Close() {
  // Only a mapping is unmapped, and munmap needs the mapped length, so size_ is cleared only after
  // this call.
  if (map_) munmap(map_, size_);
  map_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  own_.clear();
  // shrink_to_fit also releases the capacity left by a large pipe read, not only the contents.
  own_.shrink_to_fit();
}

void TMediaFile::Open(const std::string& name) {
  Close();
  name_ = name;
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("cannot open " + name + ": " + std::strerror(errno));
  struct stat st {};
  // When fstat fails, st stays zeroed, so S_ISDIR is false and fstat's own errno is reported;
  // directories get EISDIR.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw EFileError("cannot open " + name + ": " + std::strerror(e));
  }
  // Empty regular files, pipes and devices skip mapping and fall through to the read loop; an
  // empty file ends with Size 0 and no mapping.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) {
      madvise(m, size_t(st.st_size), MADV_SEQUENTIAL);
      map_ = m;
      data_ = static_cast<const uint8_t*>(m);
      size_ = size_t(st.st_size);
      ::close(fd);
      return;
    }
  }
  // a pipe or a file that cannot be mapped: read it once
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported as an error.
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw EFileError("cannot read " + name + ": " + std::strerror(e));
    }
    if (n == 0) break;
    own_.insert(own_.end(), buf, buf + n);
  }
  ::close(fd);
  data_ = own_.data();
  size_ = own_.size();
}

std::string UpperExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace quorral

/*
 * Writes a header and a body of tags as an uncompressed, zlib or LZMA movie file, and reads such
 * files back into header fields and a body of tag bytes. LoadFromFile and LoadFromStream lead to
 * LoadFromBuffer, which checks the signature, reads the eight plain header bytes, decompresses if
 * needed and reads the rest of the header. ParseTags walks the body with NextTag, which decodes
 * each tag or keeps its bytes raw. BuildBody writes the entries back into a new body, possibly
 * after MoveResourcesToFrame or RenumberIds rearranged them. Raw and data tags can point into
 * body_, so body_ must outlive them until BuildBody repoints them.
 */
#include "swf/stream.h"

#include <sys/stat.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "swf/registry.h"
#include "swf/sprites.h"

namespace quorral {

// ---------------------------------------------------------------- TSWFTagInfo

TSWFTagInfo::TSWFTagInfo(uint16_t code, bool createObject) : TagID(code) {
  // With createObject set, the entry owns a new object that CreateTag makes for its code.
  if (createObject) SetObject(CreateTag(code));
}

void TSWFTagInfo::SetObject(std::unique_ptr<TSWFObject> obj) {
  owned_ = std::move(obj);
  object_ = owned_.get();
  OwnsObject = true;
}

// Points at an object another owner keeps alive, such as a sprite's nested tag, and releases any
// object owned before.
void TSWFTagInfo::SetObjectRef(TSWFObject* obj) {
  owned_.reset();
  object_ = obj;
  OwnsObject = false;
}

// Mirrors a sprite's nested tags as entries with borrowed pointers into ControlTags, recursing
// into sprites within sprites, so it must run again after ControlTags changes. An entry that is
// not a sprite ends with no sub-tags.
void FillSubTags(TSWFTagInfo& info) {
  info.SubTags.clear();
  auto* sprite = dynamic_cast<TSWFDefineSprite*>(info.TagObject());
  if (!sprite) return;
  // The frame number advances after each tag with code 1, so for A, 1, B the tags A and 1 are in
  // frame 1 and B is in frame 2.
  uint32_t frame = 1;  // the sprite's own timeline
  for (auto& t : sprite->ControlTags) {
    auto sub = std::make_unique<TSWFTagInfo>(FileTagCode(*t), false);
    sub->BodySize = t->BodySize;
    sub->FrameNumber = frame;
    if (sub->TagID == 1) ++frame;
    sub->SetObjectRef(t.get());
    FillSubTags(*sub);
    info.SubTags.push_back(std::move(sub));
  }
}

// ---------------------------------------------------------------- TBasedSWFStream

TBasedSWFStream::TBasedSWFStream() = default;

TBasedSWFStream::TBasedSWFStream(const TRectLTRB& rect, float frameRate, bool pixels) {
  // The coordinate system is set first because CoordUnit depends on it and scales the rectangle.
  SetSystemCoord(pixels);
  int k = CoordUnit();
  SetMovieRect(rect.Left * k, rect.Top * k, rect.Right * k, rect.Bottom * k);
  SetFrameRate(frameRate);
}

void TBasedSWFStream::SetCompressed(bool flag) {
  Compressed = flag;
  // Turning compression off also drops LZMA, and turning it on raises the version to at least 6.
  if (!flag) Lzma = false;
  if (flag && Version < 6) Version = 6;
  HeaderChanged();
}

void TBasedSWFStream::SetCompressedFromText(XmlNode element, const char* attribute, bool def) {
  // The text "lzma" selects LZMA compression, and any other value is read as a boolean. Lzma is
  // assigned after SetCompressed so that it ends up equal to the text's choice.
  bool lzma = SameText(element.attribute(attribute).value(), "lzma");
  SetCompressed(lzma || GetAttrBool(element, attribute, def));
  Lzma = lzma;
}

void TBasedSWFStream::SetVersion(int v) {
  if (v < 0 || v > 255) throw EConvertError("SWF version " + std::to_string(v) + " is out of range");
  // A compressed movie keeps at least version 6.
  Version = (Compressed && v < 6) ? 6 : uint8_t(v);
  HeaderChanged();
}

void TBasedSWFStream::SetFrameRate(double fps) {
  FrameRateRaw = FloatToFixed8(fps);
  HeaderChanged();
}

void TBasedSWFStream::SetMovieRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  FrameRect = {left, top, right, bottom};
  HeaderChanged();
}

void TBasedSWFStream::SetSystemCoord(bool pixels) {
  SystemCoord = pixels ? 1 : 0;
  Context().CoordUnit = CoordUnit();
}

uint32_t TBasedSWFStream::HeaderSize() const {
  // The first part is always 8 bytes: three of signature, one of version and four of length. Only
  // the rest varies, with the rectangle's bit width.
  std::vector<uint8_t> part2;
  WriteHeader(part2, 2);
  return uint32_t(8 + part2.size());
}

// Part 1 is the eight bytes every file stores plain. Part 2 is the rectangle, frame rate and frame
// count, which compressed files compress with the body. Part 0 writes both.
void TBasedSWFStream::WriteHeader(std::vector<uint8_t>& out, int part) const {
  TBitsEngine be(out);
  if (part == 0 || part == 1) {
    out.insert(out.end(), Signature, Signature + 3);
    out.push_back(Version);
    be.WriteDWord(FileLength);
  }
  if (part == 0 || part == 2) {
    TSWFOrderedRect r = SWFRect(FrameRect, false);
    int need = SignedFieldBits({r.Xmin, r.Xmax, r.Ymin, r.Ymax}, 31);
    // A width is forced only when it is wider than the values need and still fits the five-bit
    // count; otherwise WriteRect picks the width.
    if (FrameRectBits > need && FrameRectBits <= 31) {
      // the width the file used, kept so that the header comes back the same
      be.WriteBits(uint32_t(FrameRectBits), 5);
      for (int32_t v : {r.Xmin, r.Xmax, r.Ymin, r.Ymax}) be.WriteBits(uint32_t(v), FrameRectBits);
      be.FlushBits(true);
    } else {
      be.WriteRect(r);
    }
    be.WriteWord(FrameRateRaw);
    be.WriteWord(FrameCount);
  }
}

void TBasedSWFStream::Progress(int percent, int kind) {
  if (OnProgress) OnProgress(*this, std::clamp(percent, 0, 100), kind);
}

void TBasedSWFStream::Warn(const std::string& message) {
  if (OnWarning) OnWarning(message);
}

namespace {

// Stores v little-endian, lowest byte first.
void PutDWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The "ZWS" form: after signature, version and length come the length of the
// compressed data, the five bytes of LZMA properties and the raw LZMA data,
// without the size field of an .lzma file and without an end marker (players
// stop at the declared length).
void CompressLzma(const std::vector<uint8_t>& head, const std::vector<uint8_t>& body, std::vector<uint8_t>& out,
                  const std::function<void(int)>& progress) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, LZMA_PRESET_DEFAULT)) throw EConvertError("cannot start LZMA compression");
  opt.ext_flags = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&z, filters) != LZMA_OK) throw EConvertError("cannot start LZMA compression");
  struct End {
    lzma_stream& z;
    ~End() { lzma_end(&z); }
  } end{z};
  size_t start = out.size();
  // Nine bytes are reserved: four for the compressed length, which is filled in at the end, then
  // five of properties.
  out.resize(start + 4 + 5);
  // This is the standard LZMA properties byte; for example, lc 3, lp 0 and pb 2 give (2*5+0)*9+3 =
  // 93. The dictionary size follows as four little-endian bytes.
  out[start + 4] = uint8_t((opt.pb * 5 + opt.lp) * 9 + opt.lc);
  PutDWord(out.data() + start + 5, opt.dict_size);
  size_t fed = head.size() + body.size();
  const size_t chunk = size_t(1) << 20;
  // Output grows at the end of out whenever the encoder has filled it. next_out is recomputed from
  // the old size because resizing may move the buffer.
  auto feed = [&](const uint8_t* p, size_t n, bool last) {
    z.next_in = p;
    z.avail_in = n;
    lzma_action action = last ? LZMA_FINISH : LZMA_RUN;
    while (true) {
      if (z.avail_out == 0) {
        size_t used = out.size();
        out.resize(used + std::max(chunk, (z.avail_in + 64) / 2));
        z.next_out = out.data() + used;
        z.avail_out = out.size() - used;
      }
      lzma_ret rc = lzma_code(&z, action);
      // Only the finishing call ends with LZMA_STREAM_END. A running call returns once all its
      // input is taken, and the encoder holds back what it has not yet written.
      if (rc == LZMA_STREAM_END) break;
      if (rc != LZMA_OK) throw EConvertError("LZMA compression failed (error " + std::to_string(int(rc)) + ")");
      if (!last && z.avail_in == 0) break;
      if (progress) progress(int(z.total_in * 100 / std::max<size_t>(1, fed)));
    }
    // what the last round left unused is cut off by the caller
    out.resize(size_t(z.next_out - out.data()));
    // avail_out 0 makes the next call grow out again from its trimmed end.
    z.avail_out = 0;
  };
  // The head finishes the stream only when no body follows.
  feed(head.data(), head.size(), body.empty());
  if (!body.empty()) feed(body.data(), body.size(), true);
  // The compressed length counts the bytes after the nine-byte prefix, and its four-byte field
  // limits it to 4 GiB.
  size_t packed = out.size() - start - 9;
  if (packed > 0xFFFFFFFFu) throw EConvertError("compressed movie larger than 4 GiB");
  PutDWord(out.data() + start, uint32_t(packed));
}

}  // namespace

void TBasedSWFStream::SaveToStream(std::vector<uint8_t>& out) {
  // FileLength is the uncompressed size of header plus body, and every form of the file stores it.
  uint64_t total = uint64_t(body_.size()) + HeaderSize();
  if (total > 0xFFFFFFFFu) throw EConvertError("movie larger than 4 GiB cannot be written as SWF");
  FileLength = uint32_t(total);
  if (Compressed && Lzma) {
    std::memcpy(Signature, "ZWS", 3);
    if (Version < 6) Version = 6;
    // Only the eight leading bytes are stored plain; the rest of the header is compressed together
    // with the body.
    WriteHeader(out, 1);
    std::vector<uint8_t> head;
    WriteHeader(head, 2);
    CompressLzma(head, body_, out, [this](int percent) { Progress(percent, pkCompressing); });
  } else if (Compressed) {
    std::memcpy(Signature, "CWS", 3);
    if (Version < 6) Version = 6;
    WriteHeader(out, 1);
    std::vector<uint8_t> head;
    WriteHeader(head, 2);
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw EConvertError("cannot start compression");
    size_t fed = head.size() + body_.size();
    size_t start = out.size();
    // Output is sized by deflateBound up front, so the loop grows it only if the bound falls
    // short. avail_out is capped at 1 GiB because zlib counts in uInt.
    out.resize(start + deflateBound(&z, uLong(fed)) + 64);
    z.next_out = out.data() + start;
    z.avail_out = uInt(std::min<size_t>(out.size() - start, 0x40000000));
    // Input goes in as 1 MiB slices, and only the last slice of the last block uses Z_FINISH.
    // deflate is called again while the output is full or while the finish has not yet ended the
    // stream.
    auto feed = [&](const uint8_t* p, size_t n, bool last) {
      const size_t chunk = 1 << 20;
      do {
        size_t k = std::min(n, chunk);
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = uInt(k);
        p += k;
        n -= k;
        int flush = (last && n == 0) ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
          if (z.avail_out == 0) {
            size_t used = size_t(z.next_out - out.data());
            out.resize(out.size() + chunk);
            z.next_out = out.data() + used;
            z.avail_out = uInt(out.size() - used);
          }
          rc = deflate(&z, flush);
          if (rc == Z_STREAM_ERROR) {
            deflateEnd(&z);
            throw EConvertError("compression failed");
          }
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        Progress(int(z.total_in * 100 / std::max<size_t>(1, fed)), pkCompressing);
      } while (n > 0);
    };
    feed(head.data(), head.size(), body_.empty());
    if (!body_.empty()) feed(body_.data(), body_.size(), true);
    // Trims out to the bytes that deflate produced.
    out.resize(size_t(z.next_out - out.data()));
    deflateEnd(&z);
  } else {
    std::memcpy(Signature, "FWS", 3);
    WriteHeader(out, 0);
    out.insert(out.end(), body_.begin(), body_.end());
  }
}

void TBasedSWFStream::SaveToFile(const std::string& name) {
  std::vector<uint8_t> data;
  // an uncompressed body is written from where it lies, not copied behind the header
  bool direct = !Compressed;
  if (direct) {
    uint64_t total = uint64_t(body_.size()) + HeaderSize();
    if (total > 0xFFFFFFFFu) throw EConvertError("movie larger than 4 GiB cannot be written as SWF");
    FileLength = uint32_t(total);
    std::memcpy(Signature, "FWS", 3);
    WriteHeader(data, 0);
  } else {
    SaveToStream(data);
  }
  // a failed write leaves the old file in place
  std::string tmp = name + ".tmp~";
  // The temporary file sits beside the target, and rename replaces the target only after every
  // byte is written and the file is closed.
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw EFileError("cannot create " + name + ": " + std::strerror(errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (direct) ok = ok && std::fwrite(body_.data(), 1, body_.size(), f) == body_.size();
  // A failing fclose counts as a failure, since buffered data may only be written at that point.
  ok = (std::fclose(f) == 0) && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, name, ec);
  if (!ok || ec) {
    // The partial temporary file is removed before the error is thrown.
    std::remove(tmp.c_str());
    throw EFileError("cannot write " + name);
  }
}

// ---------------------------------------------------------------- TSWFStreamReader

TSWFStreamReader::TSWFStreamReader(const std::string& fileName) {
  if (!fileName.empty()) LoadFromFile(fileName);
}

// Needs four bytes and one of the three signatures. F means uncompressed, C means zlib and Z means
// LZMA.
bool TSWFStreamReader::CheckHeader(const uint8_t* data, size_t size) {
  IsValid = size >= 4 && (std::memcmp(data, "FWS", 3) == 0 || std::memcmp(data, "CWS", 3) == 0 ||
                           std::memcmp(data, "ZWS", 3) == 0);
  if (IsValid) {
    Compressed = data[0] != 'F';
    Lzma = data[0] == 'Z';
  }
  return IsValid;
}

size_t TSWFStreamReader::ReadHeader(const uint8_t* data, size_t size, int part) {
  TBitsEngine be(data, size);
  try {
    if (part == 0 || part == 1) {
      const uint8_t* p = be.ReadBytes(4);
      std::memcpy(Signature, p, 3);
      Version = p[3];
      FileLength = be.ReadDWord();
    }
    if (part == 0 || part == 2) {
      size_t at = be.Position();
      TRectLTRB r;
      be.ReadRect(r);
      FrameRect = r;
      // The five-bit width is the top five bits of the rectangle's first byte. FrameRectBits keeps
      // it only when it differs from the width the values need, and is -1 otherwise, so
      // WriteHeader can reproduce an unusual width.
      int nbits = data[at] >> 3;
      TSWFOrderedRect o = SWFRect(r, false);
      int need = SignedFieldBits({o.Xmin, o.Xmax, o.Ymin, o.Ymax}, 31);
      FrameRectBits = int8_t(nbits != need ? nbits : -1);
      FrameRateRaw = be.ReadWord();
      FrameCount = be.ReadWord();
    }
  } catch (const EDecodeError&) {
    // Any short read inside the header becomes one error naming the header.
    throw EDecodeError("truncated header");
  }
  // Returns the bytes read, which the caller adds to its own position.
  return be.Position();
}

void TSWFStreamReader::LoadFromFile(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) throw EFileError("cannot open " + name + ": " + std::strerror(errno));
  // one read into a buffer of the file's size; pipes and growing files go on to their end
  std::vector<uint8_t> data;
  struct stat st;
  // One byte beyond the file's size lets the first read take the whole file and the next read find
  // the end without growing the buffer.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) ReserveLarge(data, size_t(st.st_size) + 1);
  // All reserved capacity is used as room to read into.
  data.resize(data.capacity());
  size_t have = 0;
  while (true) {
    // A full buffer doubles, starting at 64 KiB when nothing was reserved, as for a pipe.
    if (have == data.size()) data.resize(std::max<size_t>(have * 2, 1 << 16));
    size_t got = std::fread(data.data() + have, 1, data.size() - have, f);
    have += got;
    // A zero from fread means end of file or an error; ferror below tells the two apart.
    if (got == 0) break;
  }
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw EFileError("cannot read " + name);
  data.resize(have);
  LoadFromBuffer(std::move(data));
}

void TSWFStreamReader::LoadFromStream(const uint8_t* data, size_t size) {
  LoadFromBuffer(std::vector<uint8_t>(data, data + size));
}

namespace {

// What a decompressor gave: the data up to the end of its stream, or up to
// where the stream was cut or became unreadable.
struct TUnpacked {
  bool trailing = false;  // bytes after the end of the stream
  // The output still holds everything produced before the stream was cut or became unreadable.
  bool damaged = false;
  size_t damageAt = 0;  // offset in the compressed data where reading stopped
  // The reason, used in the warning or in the error.
  std::string why;
};

// Room for `used` + more bytes of output, in steps that double; 4 GiB at most.
void GrowOutput(std::vector<uint8_t>& out, size_t used) {
  // Does nothing while there is room. Otherwise it doubles the buffer, starting at 1024 and capped
  // at 4 GiB, so 64 MiB becomes 128 MiB; a buffer already at the cap throws.
  if (used < out.size()) return;
  if (out.size() >= 0xFFFFFFFFu) throw EDecodeError("uncompressed movie is larger than 4 GiB");
  ReserveLarge(out, std::min<size_t>(std::max<size_t>(out.size() * 2, 1024), 0x100000000u));
  out.resize(out.capacity());
}

// Inflates to the end of the zlib stream; the declared length is only a hint.
TUnpacked Inflate(const uint8_t* data, size_t size, size_t hint, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EDecodeError("cannot start decompression");
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  out.clear();
  // The first reservation follows the declared length but stays between 1 KiB and 64 MiB, so a
  // false header cannot make it reserve more than that.
  ReserveLarge(out, std::clamp<size_t>(hint, 1024, size_t(64) << 20));
  out.resize(out.capacity());
  // zlib counts input and output in uInt, so each is offered at most 1 GiB at a time.
  const size_t chunk = size_t(1) << 30;
  z.next_in = const_cast<Bytef*>(data);
  size_t inLeft = size;
  TUnpacked r;
  while (true) {
    if (z.avail_in == 0 && inLeft) {
      z.avail_in = uInt(std::min(inLeft, chunk));
      inLeft -= z.avail_in;
    }
    // total_out is the number of bytes produced so far, and output continues right after them.
    GrowOutput(out, z.total_out);
    z.next_out = out.data() + z.total_out;
    z.avail_out = uInt(std::min<size_t>(out.size() - z.total_out, chunk));
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // A buffer error with all input used means the stream needs bytes that the file lacks.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) {
      r.damaged = true;
      r.why = "compressed data is truncated";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      r.damaged = true;
      r.why = "corrupt compressed data (" + std::string(z.msg ? z.msg : "error " + std::to_string(rc)) + ")";
      break;
    }
  }
  // The input consumed so far, which the caller reports as the place where reading stopped.
  r.damageAt = size_t(z.next_in - data);
  out.resize(z.total_out);
  // Input left after a clean end is data that follows the stream.
  r.trailing = !r.damaged && (z.avail_in > 0 || inLeft > 0);
  return r;
}

// Decodes raw LZMA data after its five property bytes, up to an end marker or
// the end of the data: a stream without a marker ends where its data does.
TUnpacked Unlzma(const uint8_t* data, size_t size, size_t hint, std::vector<uint8_t>& out) {
  if (size < 5) throw EDecodeError("compressed data is truncated (no LZMA properties)");
  lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
  // The five property bytes give lc, lp, pb and the dictionary size.
  if (lzma_properties_decode(&filter, nullptr, data, 5) != LZMA_OK)
    throw EDecodeError("corrupt compressed data (bad LZMA properties)");
  auto* opt = static_cast<lzma_options_lzma*>(filter.options);
  // A window larger than the movie is never used: a header claiming gigabytes
  // must not make us reserve them.
  uint32_t window = uint32_t(std::clamp<size_t>(hint, LZMA_DICT_SIZE_MIN, size_t(1) << 30));
  if (opt->dict_size > window) opt->dict_size = window;
  lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream z = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_raw_decoder(&z, filters);
  // The options that lzma_properties_decode allocated are freed once the decoder has been set up
  // from them.
  std::free(opt);
  if (rc != LZMA_OK) throw EDecodeError(rc == LZMA_MEM_ERROR ? "out of memory" : "cannot start LZMA decompression");
  struct End {
    lzma_stream& z;
    ~End() { lzma_end(&z); }
  } end{z};
  out.clear();
  ReserveLarge(out, std::clamp<size_t>(hint, 1024, size_t(64) << 20));
  out.resize(out.capacity());
  z.next_in = data + 5;
  z.avail_in = size - 5;
  TUnpacked r;
  while (true) {
    GrowOutput(out, z.total_out);
    z.next_out = out.data() + z.total_out;
    z.avail_out = out.size() - z.total_out;
    rc = lzma_code(&z, LZMA_RUN);
    if (rc == LZMA_STREAM_END) break;
    if (rc == LZMA_OK && z.avail_in == 0 && z.avail_out > 0) break;  // no end marker: the data ends here
    if (rc == LZMA_MEM_ERROR) throw EDecodeError("out of memory");
    if (rc != LZMA_OK) {
      r.damaged = true;
      r.why = "corrupt compressed data (LZMA error " + std::to_string(int(rc)) + ")";
      break;
    }
  }
  r.damageAt = size_t(z.next_in - data);
  out.resize(z.total_out);
  // Only input left after an end marker counts as trailing; without a marker the decoder takes all
  // it is given.
  r.trailing = !r.damaged && z.avail_in > 0;
  return r;
}

}  // namespace

void TSWFStreamReader::LoadFromBuffer(std::vector<uint8_t>&& file) {
  // Tags and body are reset first, so a failed load keeps neither from an earlier load.
  tags_.clear();
  body_.clear();
  FrameRectBits = -1;
  const uint8_t* data = file.data();
  size_t size = file.size();
  // An unknown signature returns without throwing, leaving IsValid false and the body empty.
  if (!CheckHeader(data, size)) return;
  size_t pos = ReadHeader(data, size, 1);
  size_t declared = FileLength;
  if (Compressed) {
    // The declared length includes the eight plain bytes, which the decompressed data does not
    // contain.
    size_t hint = declared > 8 ? declared - 8 : 0;
    TUnpacked u;
    size_t packedAt = pos;
    if (Lzma) {
      // ZWS files store the compressed length as four little-endian bytes after the plain header.
      if (size - pos < 4) throw EDecodeError("truncated header");
      uint32_t packed = uint32_t(data[pos]) | (uint32_t(data[pos + 1]) << 8) | (uint32_t(data[pos + 2]) << 16) |
                        (uint32_t(data[pos + 3]) << 24);
      packedAt = pos + 4;
      size_t have = size - packedAt;
      // the LZMA data is `packed` bytes after its 5 bytes of properties
      size_t take = have;
      // The decoder gets at most the declared compressed length plus the five property bytes, and
      // anything beyond that counts as trailing data.
      if (size_t(packed) + 5 < have) take = size_t(packed) + 5;
      u = Unlzma(data + packedAt, take, hint, body_);
      if (!u.damaged && take < have) u.trailing = true;
      // A file shorter than its declared compressed length, whose output also falls short of the
      // declared size, is treated as cut off at the end of its data.
      if (!u.damaged && size_t(packed) + 5 > have && body_.size() < hint) {
        u.damaged = true;
        u.why = "compressed data is truncated";
        u.damageAt = have;
      }
    } else {
      u = Inflate(data + pos, size - pos, hint, body_);
    }
    if (u.trailing) Warn("data after the end of the compressed movie was ignored");
    if (u.damaged) {
      // what inflated up to there is converted; the cut shows as a damaged tail
      try {
        // If even the rest of the header cannot be read from the partial output, the load fails
        // with the decompressor's reason.
        ReadHeader(body_.data(), body_.size(), 2);
      } catch (const EDecodeError&) {
        throw EDecodeError(u.why);
      }
      Warn(u.why + " at byte " + std::to_string(packedAt + u.damageAt) + " of the file; the " +
           std::to_string(body_.size()) + " bytes before it are converted");
    }
    size_t hdr = ReadHeader(body_.data(), body_.size(), 2);
    // The header part is removed, so the body holds tag bytes only.
    body_.erase(body_.begin(), body_.begin() + ptrdiff_t(hdr));
    // The declared length is checked against header plus body only when the data is undamaged.
    if (!u.damaged && declared != body_.size() + hdr + 8)
      Warn("header says " + std::to_string(declared) + " bytes, the movie has " + std::to_string(body_.size() + hdr + 8));
  } else {
    // pos becomes the whole header size: the eight plain bytes plus what part 2 read.
    pos += ReadHeader(data + pos, size - pos, 2);
    // the file's own buffer becomes the body: no second copy of a big movie
    body_ = std::move(file);
    body_.erase(body_.begin(), body_.begin() + ptrdiff_t(pos));
    if (declared != size)
      Warn("header says " + std::to_string(declared) + " bytes, the file has " + std::to_string(size));
  }
}

TTagContext TSWFStreamReader::ContextFor(bool parseActions) const {
  TTagContext c;
  c.Version = Version;
  c.ParseActions = parseActions;
  return c;
}

// The long form is required from length 63 on, because 63 in the six-bit field marks it. The
// listed codes use it at any length by default.
bool DefaultLongHeader(uint16_t code, size_t len) {
  return len >= 63 || code == 19 || code == 20 || code == 36 || code == 60;
}

uint16_t FileTagCode(const TSWFObject& obj) {
  // A raw tag reports the code it was read with instead of its own TagID.
  return obj.IsRaw() ? static_cast<const TSWFByteCodeTag&>(obj).KeptTagID : obj.TagID;
}

void VerifyWriteBack(TSWFObject& obj, const uint8_t* body, size_t len, std::vector<uint8_t>& scratch) {
  scratch.clear();
  // sized once by the original: a big body is not copied while it grows
  ReserveLarge(scratch, len + 1);
  TBitsEngine w(scratch);
  // Writes the body again and compares it byte for byte with the original; any difference throws
  // EDecodeError.
  obj.WriteTagBody(w);
  // Pads a final partial byte so that the length compares in whole bytes.
  w.FlushBits(true);
  // an empty body leaves `scratch` without storage: memcmp must not see its null pointer
  if (scratch.size() != len || (len && std::memcmp(scratch.data(), body, len) != 0))
    throw EDecodeError("written back, the body would differ from the original");
}

std::unique_ptr<TSWFByteCodeTag> KeepRaw(uint16_t code, const uint8_t* body, size_t len, const std::string& why) {
  auto raw = CreateRawTag(code);
  raw->FromError = true;
  raw->Description = why;
  raw->BodySize = uint32_t(len);
  // The raw tag views the body's bytes instead of copying them, so the body must outlive it.
  raw->SetDataView(body, len);
  return raw;
}

void TSWFStreamReader::ParseTags(bool createObjects, bool parseActions) {
  tags_.clear();
  TTagWalk w;
  w.ctx = ContextFor(parseActions);
  while (w.pos < body_.size()) {
    // Progress is the share of the body walked so far.
    Progress(int(std::lround(double(w.pos) * 100.0 / double(body_.size()))), pkLoadingFile);
    // Each call advances w.pos, so the loop ends even when the rest of the body is kept as one raw
    // tag.
    tags_.push_back(NextTag(w, createObjects));
  }
}

std::unique_ptr<TSWFTagInfo> TSWFStreamReader::NextTag(TTagWalk& w, bool createObject) {
  const uint8_t* b = body_.data();
  const size_t n = body_.size();
  size_t pos = w.pos;

  // Keeps everything from pos to the end of the body as one verbatim raw tag and moves the walk to
  // the end, so a broken header stops the walk without throwing.
  auto trailing = [&](uint16_t code, const char* what) {
    auto info = std::make_unique<TSWFTagInfo>(code, false);
    info->Offset = uint32_t(pos);
    info->BodySize = uint32_t(n - pos);
    info->FrameNumber = w.frame;
    auto raw = CreateRawTag(code);
    raw->Verbatim = true;
    raw->FromError = true;
    raw->Description = what;
    raw->SetDataView(b + pos, n - pos);
    raw->BodySize = uint32_t(n - pos);
    info->SetObject(std::move(raw));
    if (!w.quiet) Warn(std::string(what) + " at byte " + std::to_string(pos) + " of the body; kept as it is");
    w.pos = n;
    return info;
  };

  // Fewer than two bytes cannot hold a code, so code 0 is used.
  if (n - pos < 2) return trailing(0, "incomplete tag header");
  uint16_t word = uint16_t(b[pos] | (b[pos + 1] << 8));
  // The header word is little-endian, with the code in the top ten bits and the length in the low
  // six. Bytes 40 00 give code 1 and length 0. Bytes BF 0F give word 0x0FBF, code 62 and length
  // 63, so a four-byte length follows.
  uint16_t code = word >> 6;
  size_t len = word & 0x3F;
  size_t hdr = 2;
  bool longHeader = false;
  if (len == 63) {
    if (n - pos < 6) return trailing(code, "incomplete tag header");
    len = uint32_t(b[pos + 2]) | (uint32_t(b[pos + 3]) << 8) | (uint32_t(b[pos + 4]) << 16) |
          (uint32_t(b[pos + 5]) << 24);
    hdr = 6;
    longHeader = true;
  }
  // Compared by subtraction so that a huge length cannot overflow a sum; n - pos - hdr is not
  // negative after the checks above.
  if (len > n - pos - hdr) return trailing(code, "tag runs past the end of the movie");
  auto info = std::make_unique<TSWFTagInfo>(code, false);
  info->Offset = uint32_t(pos);
  info->BodySize = uint32_t(len);
  info->LongHeader = longHeader;
  info->FrameNumber = w.frame;
  // The frame tag gets its number before the count goes up, so it belongs to the frame it ends.
  if (code == 1) ++w.frame;
  // The walk moves past the tag before decoding, so a tag that fails to decode does not stop it.
  w.pos = pos + hdr + len;

  bool create = createObject;
  // The callback may clear create to leave this tag without an object.
  if (create && OnParseTag) OnParseTag(*info, create);
  if (!create) return info;
  const uint8_t* bodyPtr = b + pos + hdr;
  std::unique_ptr<TSWFObject> obj = CreateTag(code);
  // The context from earlier tags is set before decoding, since a body's layout can depend on it.
  obj->SetContext(w.ctx);
  obj->BodySize = uint32_t(len);
  if (obj->IsRaw()) {
    // kept as read: the tag refers to its bytes in the body
    static_cast<TSWFByteCodeTag&>(*obj).SetDataView(bodyPtr, len);
  } else try {
    TBitsEngine be(bodyPtr, len);
    obj->ReadFromStream(be);
    // With VerifyDecodedTags, a decoded tag must also write back the same bytes.
    if (VerifyDecodedTags && !obj->IsRaw()) VerifyWriteBack(*obj, bodyPtr, len, w.check);
  } catch (const ESWFError& e) {
    // A tag that fails to decode is kept as its raw bytes, with the error as its description.
    obj = KeepRaw(code, bodyPtr, len, e.what());
  }
  // HeaderForm is recorded only when the file's form differs from the default, so that writing
  // brings the same form back.
  if (longHeader != DefaultLongHeader(code, len)) obj->HeaderForm = longHeader ? 1 : 0;
  // Later tags see whatever this tag changes in the context.
  if (!obj->IsRaw()) obj->UpdateContext(w.ctx);
  info->SetObject(std::move(obj));
  FillSubTags(*info);
  return info;
}

// Returns the index of the frame-th tag with code 1. For tags A, 1, B, 1: frame 2 gives 3, frame 0
// gives 0, and frame 5, past the last frame, gives the last index, 3.
int TSWFStreamReader::FrameTagIndex(int frame) const {
  if (frame <= 0 || tags_.empty()) return 0;
  int seen = 0;
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (tags_[i]->TagID == 1 && ++seen == frame) return int(i);
  }
  return int(tags_.size()) - 1;
}

void TSWFStreamReader::BuildBody() {
  std::vector<uint8_t> out;
  // tags read from a document have no old body to size the new one by; pages
  // reserved beyond the end are never touched, so the guess errs on the large side
  size_t expect = body_.size();
  if (expect == 0) {
    for (auto& t : tags_) {
      expect += 6;
      if (TSWFObject* obj = t->TagObject()) expect += obj->BodySizeGuess();
    }
    // Six header bytes per tag plus each body guess, then a quarter more.
    expect += expect / 4;
  }
  ReserveLarge(out, expect);
  TBitsEngine be(out);
  // Actions are decoded unless the settings ask to keep them as byte code.
  TTagContext ctx = ContextFor(!settings_.ActionsAsByteCode);
  std::vector<std::pair<TSWFDataObject*, size_t>> views;
  size_t count = tags_.size();
  for (size_t i = 0; i < count; ++i) {
    Progress(int(std::lround(double(i + 1) * 100.0 / double(count))), pkMakingSWF);
    TSWFTagInfo& t = *tags_[i];
    size_t at = out.size();
    if (TSWFObject* obj = t.TagObject()) {
      // Each object gets the context left by the tags before it and updates that context after
      // writing, as in NextTag.
      obj->SetContext(ctx);
      obj->WriteToStream(be);
      obj->UpdateContext(ctx);
      // a viewed block is the last thing its tag writes
      if (auto* d = dynamic_cast<TSWFDataObject*>(obj); d && !d->OwnsData)
        views.emplace_back(d, out.size() - d->DataSize());
      // LongHeader follows what was written: six bytes beyond the body mean the long header.
      t.BodySize = obj->BodySize;
      t.LongHeader = out.size() - at - t.BodySize == 6;
    } else {
      // An entry without an object is copied byte for byte from the old body at its offset.
      size_t total = t.TotalSize();
      if (size_t(t.Offset) + total > body_.size()) throw EDecodeError("tag entry lies outside the movie body");
      out.insert(out.end(), body_.begin() + t.Offset, body_.begin() + t.Offset + ptrdiff_t(total));
    }
    t.Offset = uint32_t(at);  // later builds copy from the new body
  }
  // tags that viewed the old body now view their bytes in the new one
  for (auto& [d, at] : views) d->SetDataView(out.data() + at, d->DataSize());
  // Moving keeps out's buffer, so the views just set stay valid in body_.
  body_ = std::move(out);
}

void TSWFStreamReader::MoveResourcesToFrame(int target, int first, int last) {
  // The destination is never later than the first frame scanned.
  if (first < target) target = first;
  // -1 for last means up to the movie's frame count.
  if (last == -1) last = FrameCount;
  if (last == 0 || last < first) last = first;
  if (tags_.empty()) return;
  int insertAt = FrameTagIndex(target);
  // Moved tags go after the frame tag, not before it.
  if (tags_[size_t(insertAt)]->TagID == 1) ++insertAt;
  int scanFrom = first == target ? insertAt : FrameTagIndex(first) + 1;
  int endIdx = FrameTagIndex(last + 1);
  if (tags_[size_t(endIdx)]->TagID != 1) ++endIdx;  // the last entry is scanned too
  endIdx = std::min<int>(endIdx, int(tags_.size()));
  static const int kResources[] = {6, 8, 10, 14, 20, 21, 35, 36, 48, 75};
  for (int i = std::max(scanFrom, 0); i < endIdx; ++i) {
    uint16_t code = tags_[size_t(i)]->TagID;
    if (std::find(std::begin(kResources), std::end(kResources), code) == std::end(kResources)) continue;
    // A resource already at or before the insertion point stays where it is and pushes the
    // insertion point past it, so moved tags land behind it in order.
    if (i <= insertAt) {
      ++insertAt;
      continue;
    }
    // Erasing at i and inserting before i leaves every index after i unchanged, so the loop goes
    // on with i + 1.
    auto entry = std::move(tags_[size_t(i)]);
    tags_.erase(tags_.begin() + i);
    tags_.insert(tags_.begin() + insertAt, std::move(entry));
    ++insertAt;
  }
}

uint16_t TSWFStreamReader::RenumberIds(uint16_t base) {
  std::vector<TSWFObject*> taking;
  for (auto& t : tags_) {
    TSWFObject* obj = t->TagObject();
    // When OnRenumberTag is set it chooses which entries take part; entries without an object
    // never do.
    if (obj && (!OnRenumberTag || OnRenumberTag(*t))) taking.push_back(obj);
  }
  // count first, so that a merge that cannot fit changes nothing
  uint32_t count = 0;
  for (TSWFObject* obj : taking) obj->VisitDefinedIds([&](uint16_t&) { ++count; });
  // Base 65000 with 600 defined ids reaches 65600, past 65535, and throws before any id changes.
  if (uint32_t(base) + count > 0xFFFF)
    throw EConvertError("character ids would run past 65535 (" + std::to_string(count) + " ids from " +
                        std::to_string(base) + ")");
  std::unordered_map<uint16_t, uint16_t> map;
  uint32_t next = base;
  for (TSWFObject* obj : taking) {
    obj->VisitDefinedIds([&](uint16_t& id) {
      // Defined ids take base, base + 1 and so on in tag order. emplace keeps the first mapping
      // when an id is defined twice.
      map.emplace(id, uint16_t(next));
      id = uint16_t(next++);
    });
  }
  for (TSWFObject* obj : taking) {
    // References are rewritten only in the entries that take part, and only for ids those entries
    // define; other references stay as they are.
    obj->VisitIdRefs([&](uint16_t& id) {
      auto it = map.find(id);
      if (it != map.end()) id = it->second;
    });
  }
  // Returns the next unused id after the last one given out.
  return uint16_t(next);
}

}  // namespace quorral

#include "swf/native_media.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "swf/bits.h"
#include "swf/video.h"
#include "swf/xml_mapping.h"

namespace quorral {

namespace {

bool Starts(const uint8_t* d, size_t n, std::initializer_list<uint8_t> p) {
  if (n < p.size()) return false;
  return std::equal(p.begin(), p.end(), d);
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Steps over a JPEG from its start marker: where each end marker directly
// followed by a start marker lies (not at the very end). False for data that
// does not parse as markers.
bool FindJoins(const uint8_t* d, size_t n, std::vector<size_t>& joins) {
  if (!Starts(d, n, {0xFF, 0xD8})) return false;
  size_t i = 2;
  while (i < n) {
    if (d[i] != 0xFF) return false;
    while (i + 1 < n && d[i + 1] == 0xFF) ++i;  // fill bytes
    if (i + 1 >= n) return false;
    uint8_t m = d[i + 1];
    if (m == 0xD9) {
      if (i + 2 == n) return true;
      if (i + 4 <= n && d[i + 2] == 0xFF && d[i + 3] == 0xD8) {
        joins.push_back(i);
        i += 4;
        continue;
      }
      return true;  // bytes after the end: they stay where they are
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    if (i + 4 > n) return false;
    size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
    if (len < 2 || len > n - i - 2) return false;
    i += 2 + len;
    if (m == 0xDA) {
      // entropy-coded data up to the next marker that is no restart
      while (i + 1 < n && !(d[i] == 0xFF && d[i + 1] != 0x00 && !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7))) ++i;
      if (i + 1 >= n) return false;
    }
  }
  return false;
}

struct TInflated {
  std::vector<uint8_t> data;
  bool whole = false;  // the stream ended exactly at the end of the input
};

TInflated InflateExactly(const uint8_t* z, size_t n, size_t expected) {
  TInflated r;
  r.data.resize(expected);
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return r;
  s.next_in = const_cast<Bytef*>(z);
  s.avail_in = uInt(std::min<size_t>(n, 0xFFFFFFFFu));
  s.next_out = r.data.data();
  s.avail_out = uInt(expected);
  int rc = inflate(&s, Z_FINISH);
  r.whole = rc == Z_STREAM_END && s.avail_in == 0 && s.total_out == expected && n <= 0xFFFFFFFFu;
  inflateEnd(&s);
  return r;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK)
    throw EConvertError("compression failed");
  out.resize(size);
  return out;
}

// Whether `data` deflated at `level` (as compress2 does it) is exactly `z`;
// a level that differs is given up at the first piece that does.
bool DeflatesTo(const std::vector<uint8_t>& data, int level, const uint8_t* z, size_t n) {
  if (level == 0) {
    // stored blocks are cut to the room for output: only one piece gives compress2's
    std::vector<uint8_t> again = Deflate(data, 0);
    return again.size() == n && std::memcmp(again.data(), z, n) == 0;
  }
  z_stream s{};
  if (deflateInit(&s, level) != Z_OK) throw EConvertError("compression failed");
  uint8_t piece[16384];
  const uint8_t* in = data.data();
  size_t left = data.size(), done = 0;
  bool same = true;
  int rc = Z_OK;
  while (same && rc != Z_STREAM_END) {
    if (s.avail_in == 0 && left) {
      uInt k = uInt(std::min<size_t>(left, 1u << 30));
      s.next_in = const_cast<Bytef*>(in);
      s.avail_in = k;
      in += k;
      left -= k;
    }
    s.next_out = piece;
    s.avail_out = sizeof piece;
    rc = deflate(&s, left ? Z_NO_FLUSH : Z_FINISH);
    size_t got = sizeof piece - s.avail_out;
    same = (rc == Z_OK || rc == Z_STREAM_END) && got <= n - done && std::memcmp(piece, z + done, got) == 0;
    done += got;
  }
  deflateEnd(&s);
  return same && done == n;
}

// The level that gives `z` back from `data`, tried in the order the zlib
// header's level hint suggests; -1 when none does.
int LevelThatGivesBack(const std::vector<uint8_t>& data, const uint8_t* z, size_t n) {
  if (n < 2) return -1;
  static const std::vector<int> byHint[4] = {{1, 0}, {2, 3, 4, 5}, {6}, {9, 7, 8}};
  for (int level : byHint[(z[1] >> 6) & 3])
    if (DeflatesTo(data, level, z, n)) return level;
  return -1;
}

size_t RowBytes(const TLosslessBitmap& im) {
  size_t w = im.Width;
  if (im.Format == 3) return (w + 3) & ~size_t(3);
  if (im.Format == 4) return (w * 2 + 3) & ~size_t(3);
  return w * 4;
}

// Colours as players keep them (multiplied by alpha) and as a PNG does.
uint8_t Unmultiply(uint8_t c, uint8_t a) { return a ? uint8_t(std::min(255, (c * 255 + a / 2) / a)) : 0; }
uint8_t Multiply(uint8_t c, uint8_t a) { return uint8_t((c * a + 127) / 255); }
bool Reversible(uint8_t c, uint8_t a) { return Multiply(Unmultiply(c, a), a) == c; }

// ---------------------------------------------------------------- PNG in memory

struct TPngWrite {
  std::vector<uint8_t>* out;
  static void Write(png_structp p, png_bytep d, png_size_t n) {
    auto* self = static_cast<TPngWrite*>(png_get_io_ptr(p));
    self->out->insert(self->out->end(), d, d + n);
  }
  static void Flush(png_structp) {}
};

[[noreturn]] void PngError(png_structp p, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(p)) = message;
  png_longjmp(p, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// colour type, rows of the given bytes each, palette (RGB) and transparency
bool WritePng(std::vector<uint8_t>& out, int width, int height, int colorType, const std::vector<uint8_t>& rows,
              size_t rowBytes, const std::vector<png_color>& palette = {}, const std::vector<uint8_t>& trans = {}) {
  std::string error;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
  if (!p) return false;
  png_infop info = png_create_info_struct(p);
  TPngWrite w{&out};
  out.clear();
  std::vector<png_bytep> rowPointers(static_cast<size_t>(height));
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return false;
  }
  png_set_write_fn(p, &w, TPngWrite::Write, TPngWrite::Flush);
  png_set_compression_level(p, 3);  // viewers do not care; the movie keeps its own data
  png_set_IHDR(p, info, png_uint_32(width), png_uint_32(height), 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(p, info, palette.data(), int(palette.size()));
  if (!trans.empty()) png_set_tRNS(p, info, trans.data(), int(trans.size()), nullptr);
  for (int y = 0; y < height; ++y) rowPointers[size_t(y)] = const_cast<png_bytep>(rows.data() + size_t(y) * rowBytes);
  png_set_rows(p, info, rowPointers.data());
  png_write_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&p, &info);
  return true;
}

struct TPngRead {
  const std::vector<uint8_t>* in;
  size_t at = 0;
  static void Read(png_structp p, png_bytep d, png_size_t n) {
    auto* self = static_cast<TPngRead*>(png_get_io_ptr(p));
    if (n > self->in->size() - self->at) png_error(p, "the PNG data is cut short");
    std::memcpy(d, self->in->data() + self->at, n);
    self->at += n;
  }
};

// A decoded PNG: 8-bit palette indices with their palette, or RGBA.
struct TPngImage {
  int width = 0, height = 0;
  bool paletted = false, hasAlpha = false;
  std::vector<png_color> palette;
  std::vector<uint8_t> trans;
  std::vector<uint8_t> pixels;  // 1 byte (index) or 4 (RGBA) per pixel
};

TPngImage ReadPng(const std::vector<uint8_t>& data) {
  if (data.size() < 8 || std::memcmp(data.data(), kPngSignature, 8) != 0) throw EDecodeError("not a PNG image");
  std::string error;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
  if (!p) throw std::bad_alloc();
  png_infop info = png_create_info_struct(p);
  TPngRead r{&data};
  TPngImage im;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    throw EDecodeError("bad PNG image: " + error);
  }
  png_set_read_fn(p, &r, TPngRead::Read);
  png_set_user_limits(p, 65535, 65535);
  png_read_info(p, info);
  int colorType = png_get_color_type(p, info), depth = png_get_bit_depth(p, info);
  im.width = int(png_get_image_width(p, info));
  im.height = int(png_get_image_height(p, info));
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    im.paletted = true;
    png_colorp pal = nullptr;
    int count = 0;
    png_get_PLTE(p, info, &pal, &count);
    im.palette.assign(pal, pal + count);
    png_bytep t = nullptr;
    int tn = 0;
    if (png_get_tRNS(p, info, &t, &tn, nullptr) && t) im.trans.assign(t, t + tn);
    im.hasAlpha = !im.trans.empty();
    if (depth < 8) png_set_packing(p);
  } else {
    im.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(p, info, PNG_INFO_tRNS);
    png_set_expand(p);
    png_set_strip_16(p);
    png_set_gray_to_rgb(p);
    png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  size_t rowBytes = png_get_rowbytes(p, info);
  size_t want = im.paletted ? size_t(im.width) : size_t(im.width) * 4;
  if (rowBytes != want) {
    png_destroy_read_struct(&p, &info, nullptr);
    throw EDecodeError("unsupported PNG layout");
  }
  im.pixels.resize(rowBytes * size_t(im.height));
  rows.resize(size_t(im.height));
  for (int y = 0; y < im.height; ++y) rows[size_t(y)] = im.pixels.data() + size_t(y) * rowBytes;
  png_read_image(p, rows.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  return im;
}

}  // namespace

// ---------------------------------------------------------------- JPEG, PNG, GIF blocks

std::string ImageBlockToFile(const uint8_t* block, size_t size, std::vector<uint8_t>& file, std::string& joins) {
  joins.clear();
  file.clear();
  if (Starts(block, size, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    file.assign(block, block + size);
    return ".png";
  }
  if (Starts(block, size, {'G', 'I', 'F', '8'})) {
    file.assign(block, block + size);
    return ".gif";
  }
  const uint8_t* d = block;
  size_t n = size;
  std::vector<size_t> at;  // in the file
  if (Starts(d, n, {0xFF, 0xD9, 0xFF, 0xD8})) {
    at.push_back(0);
    d += 4;
    n -= 4;
  }
  std::vector<size_t> inner;
  if (!FindJoins(d, n, inner)) return "";
  size_t from = 0;
  for (size_t j : inner) {
    file.insert(file.end(), d + from, d + j);
    at.push_back(file.size());
    from = j + 4;
  }
  file.insert(file.end(), d + from, d + n);
  std::ostringstream os;
  for (size_t i = 0; i < at.size(); ++i) os << (i ? " " : "") << at[i];
  joins = os.str();
  return ".jpg";
}

void ImageBlockFromFile(const std::vector<uint8_t>& file, const std::string& joins, std::vector<uint8_t>& block) {
  static const uint8_t kJoin[4] = {0xFF, 0xD9, 0xFF, 0xD8};
  block.clear();
  block.reserve(file.size() + 16);
  std::istringstream is(joins);
  size_t from = 0;
  long long at;
  while (is >> at) {
    if (at < 0 || size_t(at) < from || size_t(at) > file.size())
      throw EConvertError("\"" + joins + "\" does not fit the file of " + std::to_string(file.size()) + " bytes");
    block.insert(block.end(), file.begin() + ptrdiff_t(from), file.begin() + ptrdiff_t(at));
    block.insert(block.end(), kJoin, kJoin + 4);
    from = size_t(at);
  }
  if (!is.eof()) throw EConvertError("\"" + joins + "\" is not a list of offsets");
  block.insert(block.end(), file.begin() + ptrdiff_t(from), file.end());
}

bool JpegSize(const uint8_t* d, size_t n, int& width, int& height) {
  size_t i = 0;
  while (i + 4 <= n) {
    if (d[i] != 0xFF) {
      ++i;
      continue;
    }
    uint8_t m = d[i + 1];
    if (m == 0xD8 || m == 0xD9 || m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 9 > n) return false;
      height = d[i + 5] << 8 | d[i + 6];
      width = d[i + 7] << 8 | d[i + 8];
      return width > 0 && height > 0;
    }
    if (len < 2) return false;
    i += 2 + len;
  }
  return false;
}

namespace {

// Where the segments between the tables' start and end markers lie; false
// when the tables are neither empty nor such a list.
bool TableSegments(const uint8_t* t, size_t n, size_t& from, size_t& to) {
  from = to = 0;
  if (n == 0) return true;
  if (n < 4 || !Starts(t, n, {0xFF, 0xD8}) || t[n - 2] != 0xFF || t[n - 1] != 0xD9) return false;
  const size_t end = n - 2;
  for (size_t i = 2; i < end;) {
    if (i + 4 > end || t[i] != 0xFF) return false;
    uint8_t m = t[i + 1];
    // tables hold segments with a length only: no image, scan or restart inside
    if (m == 0xD8 || m == 0xD9 || m == 0xDA || m == 0xFF || m <= 0x01 || (m >= 0xD0 && m <= 0xD7)) return false;
    size_t len = size_t(t[i + 2]) << 8 | t[i + 3];
    if (len < 2 || len > end - i - 2) return false;
    i += 2 + len;
  }
  from = 2;
  to = end;
  return true;
}

}  // namespace

bool MergeJpegTables(const uint8_t* tables, size_t n, std::vector<uint8_t>& image) {
  size_t from, to;
  if (!TableSegments(tables, n, from, to) || !Starts(image.data(), image.size(), {0xFF, 0xD8})) return false;
  image.insert(image.begin() + 2, tables + from, tables + to);
  return true;
}

void SplitJpegTables(const uint8_t* tables, size_t n, std::vector<uint8_t>& file) {
  size_t from, to;
  if (!TableSegments(tables, n, from, to) || from == to) return;
  size_t k = to - from;
  if (file.size() >= 2 + k && Starts(file.data(), file.size(), {0xFF, 0xD8}) &&
      std::memcmp(file.data() + 2, tables + from, k) == 0)
    file.erase(file.begin() + 2, file.begin() + 2 + std::ptrdiff_t(k));
}

// ---------------------------------------------------------------- lossless bitmaps

bool LosslessToPng(TLosslessBitmap& im, const uint8_t* z, size_t n, std::vector<uint8_t>& png, int& level) {
  if (im.Width == 0 || im.Height == 0 || (im.Format != 3 && im.Format != 4 && im.Format != 5)) return false;
  if (im.Format == 4 && im.Alpha) return false;
  size_t entries = im.Format == 3 ? size_t(im.ColorTableSize) + 1 : 0;
  size_t entryBytes = im.Alpha ? 4 : 3;
  size_t rowBytes = RowBytes(im);
  size_t expected = entries * entryBytes + rowBytes * im.Height;
  TInflated raw = InflateExactly(z, n, expected);
  if (!raw.whole) return false;
  level = LevelThatGivesBack(raw.data, z, n);
  if (level < 0) return false;
  const uint8_t* px = raw.data.data() + entries * entryBytes;
  const size_t w = im.Width, h = im.Height;
  if (im.Format == 3) {
    std::vector<png_color> palette(entries);
    std::vector<uint8_t> trans;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = raw.data.data() + i * entryBytes;
      uint8_t a = im.Alpha ? e[3] : 255;
      for (int c = 0; c < 3; ++c)
        if (!Reversible(e[c], a)) return false;
      palette[i] = {Unmultiply(e[0], a), Unmultiply(e[1], a), Unmultiply(e[2], a)};
      if (im.Alpha) trans.push_back(a);
    }
    std::vector<uint8_t> rows(w * h);
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* r = px + y * rowBytes;
      for (size_t x = 0; x < rowBytes; ++x) {
        if (x >= w ? r[x] != 0 : r[x] >= entries) return false;  // padding must be 0, indices in the table
      }
      std::memcpy(rows.data() + y * w, r, w);
    }
    return WritePng(png, int(w), int(h), PNG_COLOR_TYPE_PALETTE, rows, w, palette, trans);
  }
  size_t channels = im.Alpha ? 4 : 3;
  im.Unused = im.Format == 5 && !im.Alpha ? px[0] : 0;
  std::vector<uint8_t> rows(w * h * channels);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* r = px + y * rowBytes;
    uint8_t* o = rows.data() + y * w * channels;
    if (im.Format == 4) {
      for (size_t x = 0; x < rowBytes; ++x)
        if (x >= w * 2 && r[x] != 0) return false;
      for (size_t x = 0; x < w; ++x, o += 3) {
        unsigned v = unsigned(r[2 * x]) << 8 | r[2 * x + 1];
        if (v & 0x8000) return false;
        for (int c = 0; c < 3; ++c) {
          unsigned f = (v >> (10 - 5 * c)) & 31;
          o[c] = uint8_t(f << 3 | f >> 2);
        }
      }
      continue;
    }
    for (size_t x = 0; x < w; ++x, o += channels) {
      const uint8_t* p = r + 4 * x;
      uint8_t a = im.Alpha ? p[0] : 255;
      if (!im.Alpha && p[0] != im.Unused) return false;  // one value for all is kept, not one each
      for (int c = 0; c < 3; ++c) {
        if (!Reversible(p[1 + c], a)) return false;
        o[c] = Unmultiply(p[1 + c], a);
      }
      if (im.Alpha) o[3] = a;
    }
  }
  return WritePng(png, int(w), int(h), im.Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, rows, w * channels);
}

void LosslessFromPng(const std::vector<uint8_t>& data, int level, TLosslessBitmap& im, std::vector<uint8_t>& zdata) {
  TPngImage png = ReadPng(data);
  im.Width = uint16_t(png.width);
  im.Height = uint16_t(png.height);
  std::vector<uint8_t> raw;
  const size_t w = im.Width, h = im.Height;
  if (png.paletted && !png.palette.empty() && png.palette.size() <= 256) {
    im.Format = 3;
    im.ColorTableSize = uint8_t(png.palette.size() - 1);
    for (size_t i = 0; i < png.palette.size(); ++i) {
      uint8_t a = i < png.trans.size() ? png.trans[i] : 255;
      if (!im.Alpha) a = 255;
      const png_color& c = png.palette[i];
      raw.push_back(Multiply(c.red, a));
      raw.push_back(Multiply(c.green, a));
      raw.push_back(Multiply(c.blue, a));
      if (im.Alpha) raw.push_back(a);
    }
    size_t rowBytes = RowBytes(im);
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* r = png.pixels.data() + y * w;
      for (size_t x = 0; x < w; ++x)
        if (r[x] >= png.palette.size()) throw EDecodeError("bad PNG image: a pixel beyond the palette");
      raw.insert(raw.end(), r, r + w);
      raw.insert(raw.end(), rowBytes - w, 0);
    }
  } else {
    if (png.paletted) {
      // a palette the bitmap cannot hold: its colours one by one
      std::vector<uint8_t> rgba(w * h * 4);
      for (size_t i = 0; i < w * h; ++i) {
        uint8_t k = png.pixels[i];
        png_color c = k < png.palette.size() ? png.palette[k] : png_color{0, 0, 0};
        rgba[4 * i] = c.red, rgba[4 * i + 1] = c.green, rgba[4 * i + 2] = c.blue;
        rgba[4 * i + 3] = k < png.trans.size() ? png.trans[k] : 255;
      }
      png.pixels = std::move(rgba);
    }
    // 15-bit stays 15-bit when the file gives no reason to change
    if (im.Format != 4 || im.Alpha || png.hasAlpha) im.Format = 5;
    size_t rowBytes = RowBytes(im);
    raw.reserve(rowBytes * h);
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* r = png.pixels.data() + y * w * 4;
      size_t start = raw.size();
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* p = r + 4 * x;
        if (im.Format == 4) {
          unsigned v = unsigned(p[0] >> 3) << 10 | unsigned(p[1] >> 3) << 5 | unsigned(p[2] >> 3);
          raw.push_back(uint8_t(v >> 8));
          raw.push_back(uint8_t(v));
          continue;
        }
        uint8_t a = im.Alpha ? p[3] : im.Unused;
        uint8_t k = im.Alpha ? a : 255;
        raw.push_back(a);
        raw.push_back(Multiply(p[0], k));
        raw.push_back(Multiply(p[1], k));
        raw.push_back(Multiply(p[2], k));
      }
      raw.insert(raw.end(), rowBytes - (raw.size() - start), 0);
    }
  }
  zdata = Deflate(raw, level < 0 || level > 9 ? Z_DEFAULT_COMPRESSION : level);
}

bool AlphaToPng(const uint8_t* z, size_t n, int width, int height, std::vector<uint8_t>& png, int& level) {
  if (width <= 0 || height <= 0) return false;
  TInflated raw = InflateExactly(z, n, size_t(width) * size_t(height));
  if (!raw.whole) return false;
  level = LevelThatGivesBack(raw.data, z, n);
  if (level < 0) return false;
  return WritePng(png, width, height, PNG_COLOR_TYPE_GRAY, raw.data, size_t(width));
}

void AlphaFromPng(const std::vector<uint8_t>& data, int level, int width, int height, std::vector<uint8_t>& zdata) {
  TPngImage png = ReadPng(data);
  if (png.width != width || png.height != height)
    throw EDecodeError("the alpha image is " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                       ", the JPEG " + std::to_string(width) + "x" + std::to_string(height));
  std::vector<uint8_t> plane(size_t(width) * size_t(height));
  for (size_t i = 0; i < plane.size(); ++i) {
    if (png.paletted) {
      uint8_t k = png.pixels[i];
      plane[i] = k < png.palette.size() ? png.palette[k].green : 0;
    } else {
      // a grey file gives its grey; one with an alpha channel gives that
      plane[i] = png.hasAlpha ? png.pixels[4 * i + 3] : png.pixels[4 * i + 1];
    }
  }
  zdata = Deflate(plane, level < 0 || level > 9 ? Z_DEFAULT_COMPRESSION : level);
}

// ---------------------------------------------------------------- WAVE

namespace {
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

void PcmToWav(const uint8_t* data, size_t size, int rate, int bits, int channels, std::vector<uint8_t>& wav) {
  wav.clear();
  size_t pad = size & 1;
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  Put32(wav, uint32_t(36 + size + pad));
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(wav, 16);
  Put16(wav, 1);
  Put16(wav, uint32_t(channels));
  Put32(wav, uint32_t(rate));
  Put32(wav, uint32_t(rate * channels * bits / 8));
  Put16(wav, uint32_t(channels * bits / 8));
  Put16(wav, uint32_t(bits));
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  Put32(wav, uint32_t(size));
  wav.insert(wav.end(), data, data + size);
  if (pad) wav.push_back(0);
}

void WavSamples(const uint8_t* d, size_t n, int& rate, int& bits, int& channels, size_t& offset, size_t& length) {
  if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
    throw EDecodeError("not a WAVE file");
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= n;) {
    uint32_t len = Get32(d + at + 4);
    const uint8_t* body = d + at + 8;
    size_t room = n - at - 8;
    if (std::memcmp(d + at, "fmt ", 4) == 0) {
      if (len < 16 || len > room) throw EDecodeError("bad WAVE format chunk");
      uint16_t tag = Get16(body);
      if (tag != 1 && tag != 0xFFFE) throw EDecodeError("the WAVE file is not uncompressed PCM (format " + std::to_string(tag) + ")");
      channels = Get16(body + 2);
      rate = int(Get32(body + 4));
      bits = Get16(body + 14);
      haveFormat = true;
    } else if (std::memcmp(d + at, "data", 4) == 0) {
      if (!haveFormat) throw EDecodeError("WAVE data before its format");
      offset = at + 8;
      length = std::min<size_t>(len, room);  // a cut file keeps what it has
      return;
    }
    if (len > room) break;
    at += 8 + len + (len & 1);
  }
  throw EDecodeError("the WAVE file has no data");
}

void PcmFromWav(const std::vector<uint8_t>& wav, std::vector<uint8_t>& data, int& rate, int& bits, int& channels) {
  size_t offset = 0, length = 0;
  WavSamples(wav.data(), wav.size(), rate, bits, channels, offset, length);
  data.assign(wav.data() + offset, wav.data() + offset + length);
}

const int kPlayableRates[4] = {5512, 11025, 22050, 44100};

uint8_t PlayableSoundRate(int rate, int bits, int channels) {
  int code = int(std::find(kPlayableRates, kPlayableRates + 4, rate) - kPlayableRates);
  if (code == 4 || (bits != 8 && bits != 16) || (channels != 1 && channels != 2))
    throw EDecodeError("a movie plays 8 or 16-bit mono or stereo samples at 5512, 11025, 22050 or 44100 Hz, not " +
                       std::to_string(bits) + "-bit, " + std::to_string(channels) + " channels at " +
                       std::to_string(rate) + " Hz");
  return uint8_t(code);
}

// ---------------------------------------------------------------- FLV

namespace {

void PutBE(std::vector<uint8_t>& o, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}
uint32_t GetBE(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}
void PutDouble(std::vector<uint8_t>& o, size_t at, double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  for (int i = 0; i < 8; ++i) o[at + size_t(i)] = uint8_t(b >> (56 - 8 * i));
}

// 1 key frame, 2 inter frame, 3 disposable inter frame, from the picture header
int FrameType(int codec, const uint8_t* d, size_t n) {
  if (codec == 2) {
    auto bits = [&](size_t from, int count) {
      uint32_t v = 0;
      for (size_t k = from; k < from + size_t(count); ++k) v = v << 1 | (k / 8 < n ? (d[k / 8] >> (7 - k % 8)) & 1 : 0);
      return v;
    };
    // start code 17 bits, version 5, reference 8, size 3 (then 16 or 32 more), type 2
    uint32_t size = bits(30, 3);
    uint32_t type = bits(33 + (size == 0 ? 16 : size == 1 ? 32 : 0), 2);
    return type == 0 ? 1 : type == 2 ? 3 : 2;
  }
  size_t at = codec == 5 ? 3 : 0;  // VP6 with alpha: after the alpha offset
  return n > at && !(d[at] & 0x80) ? 1 : 2;
}

// What an FLV video tag holds before the frame as a movie keeps it.
size_t FlvPrefix(int codec) { return codec == 2 ? 1 : (codec == 4 || codec == 5) ? 2 : 0; }

}  // namespace

bool TFlvWriter::Holds(int codec) { return codec >= 2 && codec <= 6; }

TFlvWriter::TFlvWriter(int codec, int width, int height, double fps)
    : codec_(codec), fps_(fps > 0 ? fps : 12) {  // a movie of rate 0 plays at the players' usual 12
  // VP6 codes whole macroblocks; the byte says how much of the last ones is shown
  adjust_ = uint8_t(((16 - width % 16) % 16) << 4 | (16 - height % 16) % 16);
  file_ = {'F', 'L', 'V', 1, 0x01};
  PutBE(file_, 9, 4);
  PutBE(file_, 0, 4);
  std::vector<uint8_t> meta = {0x02};
  auto name = [&](const char* s) {
    PutBE(meta, uint32_t(std::strlen(s)), 2);
    meta.insert(meta.end(), s, s + std::strlen(s));
  };
  name("onMetaData");
  meta.push_back(0x08);
  PutBE(meta, 5, 4);
  const std::pair<const char*, double> values[] = {
      {"duration", 0}, {"width", width}, {"height", height}, {"framerate", fps_}, {"videocodecid", codec}};
  for (auto& [key, value] : values) {
    name(key);
    meta.push_back(0x00);
    if (std::strcmp(key, "duration") == 0) durationAt_ = file_.size() + 11 + meta.size();
    meta.resize(meta.size() + 8);
    PutDouble(meta, meta.size() - 8, value);
  }
  meta.insert(meta.end(), {0, 0, 9});
  file_.push_back(18);
  PutBE(file_, uint32_t(meta.size()), 3);
  PutBE(file_, 0, 4);
  PutBE(file_, 0, 3);
  file_.insert(file_.end(), meta.begin(), meta.end());
  PutBE(file_, uint32_t(11 + meta.size()), 4);
}

bool TFlvWriter::Add(const uint8_t* frame, size_t size, uint16_t frameNum) {
  size_t prefix = FlvPrefix(codec_);
  if (prefix == 0) {
    // screen video frames carry FLV's frame byte already
    if (size == 0 || (frame[0] & 15) != codec_ || (frame[0] >> 4) < 1 || (frame[0] >> 4) > 4) return false;
  }
  if (size + prefix > 0xFFFFFF) return false;
  uint32_t time = uint32_t(std::llround(frameNum * 1000.0 / fps_));
  lastTime_ = std::max(lastTime_, time);
  file_.push_back(9);
  PutBE(file_, uint32_t(size + prefix), 3);
  PutBE(file_, time & 0xFFFFFF, 3);
  file_.push_back(uint8_t(time >> 24));
  PutBE(file_, 0, 3);
  if (prefix) file_.push_back(uint8_t(FrameType(codec_, frame, size) << 4 | codec_));
  if (prefix == 2) file_.push_back(adjust_);
  file_.insert(file_.end(), frame, frame + size);
  PutBE(file_, uint32_t(11 + prefix + size), 4);
  ++frames_;
  return true;
}

std::vector<uint8_t>& TFlvWriter::Finish() {
  PutDouble(file_, durationAt_, (lastTime_ + 1000.0 / fps_) / 1000.0);
  return file_;
}

namespace {

// "width" and "height" of an onMetaData script tag, as far as its plain
// values go (nested objects end the walk; tools put the sizes first).
void MetaSize(const uint8_t* d, size_t n, int& width, int& height) {
  static const char kName[] = "\x02\x00\x0AonMetaData";
  if (n < 13 || std::memcmp(d, kName, 13) != 0) return;
  size_t at = 13;
  if (at < n && d[at] == 0x08) at += 5;  // ECMA array and its count
  else if (at < n && d[at] == 0x03) at += 1;
  else return;
  int w = -1, h = -1;
  while (at + 3 <= n) {
    size_t len = GetBE(d + at, 2);
    if (len == 0 || at + 2 + len >= n) break;  // the end mark, or cut short
    std::string_view key(reinterpret_cast<const char*>(d + at + 2), len);
    at += 2 + len;
    uint8_t marker = d[at++];
    size_t size = marker == 0 ? 8 : marker == 1 ? 1 : marker == 5 || marker == 6 ? 0 : marker == 11 ? 10 : SIZE_MAX;
    if (marker == 2 && at + 2 <= n) size = 2 + GetBE(d + at, 2);
    if (marker == 12 && at + 4 <= n) size = 4 + size_t(GetBE(d + at, 4));
    if (size == SIZE_MAX || size > n - at) break;
    if (marker == 0 && (key == "width" || key == "height")) {
      uint64_t b = 0;
      for (int i = 0; i < 8; ++i) b = b << 8 | d[at + size_t(i)];
      double v;
      std::memcpy(&v, &b, 8);
      if (v >= 0 && v <= 65535) (key == "width" ? w : h) = int(std::lround(v));
    }
    at += size;
  }
  if (w >= 0 && h >= 0) width = w, height = h;
}

}  // namespace

TFlvFrames FlvFrames(const uint8_t* p, size_t n) {
  if (n < 9 || std::memcmp(p, "FLV", 3) != 0) throw EDecodeError("not an FLV file");
  uint32_t header = GetBE(p + 5, 4);
  if (header < 9 || header > n) throw EDecodeError("FLV header size " + std::to_string(header) + " is wrong");
  TFlvFrames r;
  for (size_t pos = size_t(header) + 4; pos + 11 <= n;) {
    uint8_t type = p[pos] & 0x1F;
    if (p[pos] & 0x20) throw EDecodeError("encrypted FLV tag at offset " + std::to_string(pos));
    size_t size = GetBE(p + pos + 1, 3), data = pos + 11;
    if (size > n - data) throw EDecodeError("the FLV tag at offset " + std::to_string(pos) + " runs past the end");
    // video info and command frames (type 5) are no pictures
    if (type == 9 && size > 0 && (p[data] >> 4) != 5) {
      int codec = p[data] & 15;
      if (!TFlvWriter::Holds(codec))
        throw EDecodeError("FLV video codec " + std::to_string(codec) + " is none that a movie holds");
      if (r.Frames.empty()) r.Codec = codec;
      else if (codec != r.Codec)
        throw EDecodeError("the FLV file mixes video codecs " + std::to_string(r.Codec) + " and " + std::to_string(codec));
      size_t skip = FlvPrefix(codec);
      if (size < skip) throw EDecodeError("the FLV video tag at offset " + std::to_string(pos) + " is too short");
      if (r.Frames.empty() && r.Width < 0) {
        uint16_t w = 0, h = 0;
        if (FlvPictureSize(codec, p + data + 1, size - 1, w, h).empty()) r.Width = w, r.Height = h;
      }
      r.Frames.push_back({data + skip, size - skip});
    } else if (type == 18 && r.Frames.empty()) {
      MetaSize(p + data, size, r.Width, r.Height);
    }
    pos = data + size + 4;
  }
  return r;
}

// ---------------------------------------------------------------- media spread over tags

void TMediaStreams::StartVideo(XmlNode node, uint16_t id, int codec, int width, int height, uint16_t numFrames) {
  auto v = std::make_unique<TVideo>();
  v->Node = node;
  v->NumFrames = numFrames;
  if (TFlvWriter::Holds(codec)) v->Flv = std::make_unique<TFlvWriter>(codec, width, height, FrameRate);
  videoById_[id] = v.get();
  videos_.push_back(std::move(v));
}

bool TMediaStreams::AddVideoFrame(XmlNode node, uint16_t id, uint16_t frameNum, const uint8_t* data, size_t size) {
  auto it = videoById_.find(id);
  if (it == videoById_.end()) return false;
  TVideo& v = *it->second;
  if (!v.Flv || !v.Flv->Add(data, size, frameNum)) {
    ++v.Kept;
    return false;
  }
  SetAttr(node, "FileFrame", int64_t(v.Flv->Frames() - 1));
  return true;
}

void TMediaStreams::StartSound(XmlNode head, bool pcm, int rate, int bits, int channels) {
  soundByTimeline_.erase(head.parent());
  if (!pcm) return;
  auto s = std::make_unique<TSound>();
  s->Head = head;
  s->Rate = rate, s->Bits = bits, s->Channels = channels;
  soundByTimeline_[head.parent()] = s.get();
  sounds_.push_back(std::move(s));
}

bool TMediaStreams::AddSoundBlock(XmlNode node, const uint8_t* data, size_t size) {
  auto it = soundByTimeline_.find(node.parent());
  if (it == soundByTimeline_.end()) return false;
  TSound& s = *it->second;
  size_t frame = size_t(s.Bits / 8 * s.Channels);
  if (size % frame) {
    s.Kept.push_back(node);
    return false;
  }
  s.Samples.insert(s.Samples.end(), data, data + size);
  SetAttr(node, "FileSamples", int64_t(size / frame));
  return true;
}

void TMediaStreams::FinishSave(TXMLReadWriteSettings& settings) {
  for (auto& v : videos_) {
    if (v->Flv && v->Flv->Frames() > 0) {
      std::vector<uint8_t>& file = v->Flv->Finish();
      WriteExternalData(v->Node, settings, mkVideo, file.data(), file.size(), "", false, ".flv");
      // how a replaced file is told from this one
      if (v->Flv->Frames() != v->NumFrames) SetAttr(v->Node, "FileFrames", int64_t(v->Flv->Frames()));
    }
    if (v->Kept)
      NoteKeptAsIs(v->Node, v->Flv ? std::to_string(v->Kept) + " frame(s) that an FLV file would not give back exactly: kept as they are"
                                   : "video that no FLV file holds as the movie does: its frames kept as they are");
  }
  for (auto& s : sounds_) {
    if (!s->Samples.empty()) {
      std::vector<uint8_t> wav;
      PcmToWav(s->Samples.data(), s->Samples.size(), s->Rate, s->Bits, s->Channels, wav);
      WriteExternalData(s->Head, settings, mkSound, wav.data(), wav.size(), "", false, ".wav");
    }
    for (XmlNode block : s->Kept) NoteKeptAsIs(block, "a block that is no whole number of samples: kept as it is");
  }
}

namespace {

// The whole file an element names, in the document's shared buffer where
// there is one; `own` holds it otherwise.
const uint8_t* ReadWhole(XmlNode node, TXMLReadWriteSettings& settings, std::vector<uint8_t>& own, size_t& size,
                         bool& stable) {
  if (const uint8_t* p = ReadDataIntoArena(node, settings, size)) {
    stable = true;
    return p;
  }
  ReadExternalData(node, settings, own, true);
  size = own.size();
  stable = false;
  return own.data();
}

}  // namespace

void TMediaStreams::ReadVideo(XmlNode node, uint16_t id, TXMLReadWriteSettings& settings, uint8_t& codec,
                              uint16_t& width, uint16_t& height, uint16_t& numFrames) {
  auto v = std::make_unique<TVideo>();
  v->File = settings.GetFullFileName(GetAttrText(node, "File"));
  size_t size = 0;
  v->Data = ReadWhole(node, settings, v->Own, size, v->Stable);
  try {
    v->Frames = FlvFrames(v->Data, size);
  } catch (const EDecodeError& e) {
    throw EConvertError(v->File + ": " + e.what());
  }
  // the file decides
  const size_t frames = v->Frames.Frames.size();
  if (frames) codec = uint8_t(v->Frames.Codec);
  if (v->Frames.Width >= 0) width = uint16_t(v->Frames.Width), height = uint16_t(v->Frames.Height);
  const int64_t written = HasAttr(node, "FileFrames") ? GetAttrInt(node, "FileFrames", 0, INT32_MAX) : numFrames;
  if (int64_t(frames) != written) numFrames = uint16_t(std::min<size_t>(frames, 0xFFFF));
  videoById_[id] = v.get();
  videos_.push_back(std::move(v));
}

const uint8_t* TMediaStreams::VideoFrame(XmlNode node, uint16_t id, size_t& size, bool& stable) {
  auto it = videoById_.find(id);
  if (it == videoById_.end() || !it->second->Data)
    throw EConvertError("no DefineVideoStream with an FLV file before this frame of stream " + std::to_string(id));
  TVideo& v = *it->second;
  size_t k = size_t(GetAttrInt(node, "FileFrame", 0, INT32_MAX));
  if (k >= v.Frames.Frames.size())
    throw EConvertError(v.File + " holds " + std::to_string(v.Frames.Frames.size()) + " video frame(s), not " +
                        std::to_string(k + 1) + ": this frame is left out");
  v.Used = std::max(v.Used, k + 1);
  size = v.Frames.Frames[k].second;
  stable = v.Stable;
  return v.Data + v.Frames.Frames[k].first;
}

void TMediaStreams::ReadSound(XmlNode head, TXMLReadWriteSettings& settings, uint8_t& rateCode, bool& is16,
                              bool& stereo) {
  auto s = std::make_unique<TSound>();
  s->File = settings.GetFullFileName(GetAttrText(head, "File"));
  size_t size = 0, offset = 0;
  const uint8_t* file = ReadWhole(head, settings, s->Own, size, s->Stable);
  try {
    WavSamples(file, size, s->Rate, s->Bits, s->Channels, offset, s->Size);
    rateCode = PlayableSoundRate(s->Rate, s->Bits, s->Channels);
  } catch (const EDecodeError& e) {
    throw EConvertError(s->File + ": " + e.what());
  }
  is16 = s->Bits == 16;
  stereo = s->Channels == 2;
  s->Data = file + offset;
  soundByTimeline_[head.parent()] = s.get();
  sounds_.push_back(std::move(s));
}

const uint8_t* TMediaStreams::SoundBlock(XmlNode node, size_t& size, bool& stable) {
  auto it = soundByTimeline_.find(node.parent());
  if (it == soundByTimeline_.end() || !it->second->Data)
    throw EConvertError("no SoundStreamHead with a WAVE file before this block");
  TSound& s = *it->second;
  size_t frames = size_t(GetAttrInt(node, "FileSamples", 0, UINT32_MAX));
  size_t frame = size_t(s.Bits / 8 * s.Channels);
  if (frames > (s.Size - s.At) / frame)
    throw EConvertError(s.File + " ends before the " + std::to_string(frames) + " samples of this block");
  size = frames * frame;
  const uint8_t* p = s.Data + s.At;
  s.At += size;
  stable = s.Stable;
  return p;
}

std::vector<std::string> TMediaStreams::FinishRead() const {
  std::vector<std::string> left;
  for (auto& v : videos_) {
    // a movie shows the frames its timeline places; more need more frame elements
    size_t frames = v->Frames.Frames.size();
    if (v->Data && frames > v->Used)
      left.push_back(v->File + ": " + std::to_string(frames - v->Used) +
                     " video frame(s) after the last one a VideoFrame names are left out");
  }
  for (auto& s : sounds_) {
    size_t frame = size_t(s->Bits / 8 * s->Channels);
    if (s->Data && s->Size - s->At >= frame)
      left.push_back(s->File + ": " + std::to_string((s->Size - s->At) / frame) +
                     " sample(s) after the last block are left out");
  }
  return left;
}

}  // namespace quorral

/*
 * Loads Windows metafiles into a checked record list and writes new EMF byte streams. Load keeps
 * EMF bytes as they are, or translates WMF bytes into EMF through TWmfTranslator, which replays
 * each WMF record as calls on a TEmfWriter. Index then splits bytes_ into TEmfRecord views that
 * point into that vector, so bytes_ must not change while records_ is in use. TEmfRecord's
 * accessors throw EMetafileRecord on any read outside the record. TEmfWriter appends records to
 * one buffer, and Finish adds the EOF record and patches the header totals. Problems that leave
 * the file usable become warning strings rather than exceptions.
 */
#include "media/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "media/media_file.h"

namespace quorral {

namespace emr {
// The record type is the index into kNames. Null entries and types past the table fall back to a
// numbered name, so type 500 gives "record 500".
std::string RecordName(uint32_t type) {
  static const char* const kNames[] = {
      nullptr, "HEADER", "POLYBEZIER", "POLYGON", "POLYLINE", "POLYBEZIERTO", "POLYLINETO", "POLYPOLYLINE",
      "POLYPOLYGON", "SETWINDOWEXTEX", "SETWINDOWORGEX", "SETVIEWPORTEXTEX", "SETVIEWPORTORGEX", "SETBRUSHORGEX",
      "EOF", "SETPIXELV", "SETMAPPERFLAGS", "SETMAPMODE", "SETBKMODE", "SETPOLYFILLMODE", "SETROP2",
      "SETSTRETCHBLTMODE", "SETTEXTALIGN", "SETCOLORADJUSTMENT", "SETTEXTCOLOR", "SETBKCOLOR", "OFFSETCLIPRGN",
      "MOVETOEX", "SETMETARGN", "EXCLUDECLIPRECT", "INTERSECTCLIPRECT", "SCALEVIEWPORTEXTEX", "SCALEWINDOWEXTEX",
      "SAVEDC", "RESTOREDC", "SETWORLDTRANSFORM", "MODIFYWORLDTRANSFORM", "SELECTOBJECT", "CREATEPEN",
      "CREATEBRUSHINDIRECT", "DELETEOBJECT", "ANGLEARC", "ELLIPSE", "RECTANGLE", "ROUNDRECT", "ARC", "CHORD", "PIE",
      "SELECTPALETTE", "CREATEPALETTE", "SETPALETTEENTRIES", "RESIZEPALETTE", "REALIZEPALETTE", "EXTFLOODFILL",
      "LINETO", "ARCTO", "POLYDRAW", "SETARCDIRECTION", "SETMITERLIMIT", "BEGINPATH", "ENDPATH", "CLOSEFIGURE",
      "FILLPATH", "STROKEANDFILLPATH", "STROKEPATH", "FLATTENPATH", "WIDENPATH", "SELECTCLIPPATH", "ABORTPATH",
      nullptr, "GDICOMMENT", "FILLRGN", "FRAMERGN", "INVERTRGN", "PAINTRGN", "EXTSELECTCLIPRGN", "BITBLT",
      "STRETCHBLT", "MASKBLT", "PLGBLT", "SETDIBITSTODEVICE", "STRETCHDIBITS", "EXTCREATEFONTINDIRECTW",
      "EXTTEXTOUTA", "EXTTEXTOUTW", "POLYBEZIER16", "POLYGON16", "POLYLINE16", "POLYBEZIERTO16", "POLYLINETO16",
      "POLYPOLYLINE16", "POLYPOLYGON16", "POLYDRAW16", "CREATEMONOBRUSH", "CREATEDIBPATTERNBRUSHPT", "EXTCREATEPEN",
      "POLYTEXTOUTA", "POLYTEXTOUTW", "SETICMMODE", "CREATECOLORSPACE", "SETCOLORSPACE", "DELETECOLORSPACE",
      "GLSRECORD", "GLSBOUNDEDRECORD", "PIXELFORMAT", "DRAWESCAPE", "EXTESCAPE", nullptr, "SMALLTEXTOUT",
      "FORCEUFIMAPPING", "NAMEDESCAPE", "COLORCORRECTPALETTE", "SETICMPROFILEA", "SETICMPROFILEW", "ALPHABLEND",
      "SETLAYOUT", "TRANSPARENTBLT", nullptr, "GRADIENTFILL", "SETLINKEDUFIS", "SETTEXTJUSTIFICATION",
      "COLORMATCHTOTARGETW", "CREATECOLORSPACEW"};
  if (type < std::size(kNames) && kNames[type]) return kNames[type];
  return "record " + std::to_string(type);
}
}  // namespace emr

// ---------------------------------------------------------------- the record view

void TEmfRecord::Need(size_t off, uint64_t count, size_t itemSize) const {
  // The check divides the room left instead of multiplying count by itemSize, so a huge count
  // cannot overflow; an itemSize of 0 counts as 1. Example: a 20-byte record with off 12, count 2
  // and itemSize 4 gives (20 - 12) / 4 = 2 and passes, while count 3 throws. The message takes the
  // type from the record's first word when at least 4 bytes exist.
  if (off > size_ || count > (size_ - off) / (itemSize ? itemSize : 1))
    throw EMetafileRecord(emr::RecordName(size_ >= 4 ? LE32(data_) : 0) + ": " + std::to_string(count) +
                          " items at offset " + std::to_string(off) + " lie past the record's " +
                          std::to_string(size_) + " bytes");
}

const uint8_t* TEmfRecord::Bytes(size_t off, uint64_t len) const {
  // An item size of 1 means every byte from off up to off + len must lie inside the record.
  Need(off, len, 1);
  return data_ + off;
}

uint8_t TEmfRecord::U8(size_t off) const { return *Bytes(off, 1); }
uint16_t TEmfRecord::U16(size_t off) const { return LE16(Bytes(off, 2)); }
uint32_t TEmfRecord::U32(size_t off) const { return LE32(Bytes(off, 4)); }
// The bits are copied with memcpy rather than read through a cast, which sidesteps aliasing and
// alignment rules; the float is the stored little-endian word reinterpreted.
float TEmfRecord::F32(size_t off) const {
  uint32_t v = U32(off);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// ---------------------------------------------------------------- loading

namespace {
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// Either the placeable key, checked with only four bytes, or a plain 18-byte header: type 1 or 2,
// a header size of 9 words, and version word 0x0300 or 0x0100.
bool IsWMFStart(const uint8_t* d, size_t n) {
  if (n >= 4 && LE32(d) == kPlaceableKey) return true;
  return n >= 18 && (LE16(d) == 1 || LE16(d) == 2) && LE16(d + 2) == 9 && (LE16(d + 4) == 0x0300 || LE16(d + 4) == 0x0100);
}
// The HEADER record's signature sits at byte 40, so 44 bytes are the least that allow this test.
bool IsEMFStart(const uint8_t* d, size_t n) { return n >= 44 && LE32(d) == emr::HEADER && LE32(d + 40) == kEmfSignature; }
}  // namespace

// EMF is tested first, because a WMF match can rest on the first four bytes alone.
bool LooksLikeMetafile(const uint8_t* data, size_t size) { return IsEMFStart(data, size) || IsWMFStart(data, size); }

void TMetafile::LoadFromFile(const std::string& fileName) {
  // The bytes are copied into a vector because f unmaps them when it leaves this scope, while the
  // metafile keeps its bytes and record views.
  TMediaFile f(fileName);
  Load(std::vector<uint8_t>(f.Data(), f.Data() + f.Size()), fileName);
}

// Warnings, records and the WMF flag are cleared before the format is decided, so a rejected input
// leaves no records from an earlier load.
void TMetafile::Load(std::vector<uint8_t> bytes, const std::string& name) {
  name_ = name;
  Warnings.clear();
  records_.clear();
  wasWMF_ = false;
  if (IsEMFStart(bytes.data(), bytes.size())) {
    bytes_ = std::move(bytes);
  } else if (IsWMFStart(bytes.data(), bytes.size())) {
    // Warnings from translation come before any that Index adds.
    bytes_ = TranslateWMF(bytes.data(), bytes.size(), name, Warnings);
    wasWMF_ = true;
  } else {
    throw EMediaError(name + ": not a metafile (neither an EMF header nor a WMF header)");
  }
  // Both paths end in Index, so translated WMF output passes the same checks as an EMF read from
  // disk.
  Index();
}

// Reads the header fields through a view bounded by the header's own size. It then walks the
// records by their size fields until EOF, a bad size or the end of the bytes. Both load paths
// guarantee at least 44 bytes, so reading the size at byte 4 stays inside the data.
void TMetafile::Index() {
  const uint8_t* d = bytes_.data();
  size_t n = bytes_.size();
  uint32_t hsize = LE32(d + 4);
  // 88 is the least size that holds the last field read, the 4-byte value at offset 84; the size
  // must also be word-aligned and lie within the file.
  if (hsize < 88 || hsize > n || hsize % 4)
    throw EMediaError(name_ + ": the EMF header's size " + std::to_string(hsize) + " is not 88 to the file's size");
  TEmfRecord h(d, hsize);
  header_.Bounds = h.Rect(8);
  header_.Frame = h.Rect(24);
  header_.Bytes = h.U32(48);
  header_.Records = h.U32(52);
  header_.Handles = h.U16(56);
  header_.DeviceCx = h.I32(72);
  header_.DeviceCy = h.I32(76);
  header_.MillimetersCx = h.I32(80);
  header_.MillimetersCy = h.I32(84);
  // Any zero or negative device size replaces all four values with 960 pixels over 254 mm, which
  // is 96 dpi: 960 / (254 / 25.4) = 96.
  if (header_.DeviceCx <= 0 || header_.DeviceCy <= 0 || header_.MillimetersCx <= 0 || header_.MillimetersCy <= 0) {
    Warnings.push_back(name_ + ": the EMF header names no recording device size; 96 dpi is assumed");
    header_.DeviceCx = header_.DeviceCy = 960;
    header_.MillimetersCx = header_.MillimetersCy = 254;
  }
  size_t off = 0;
  // the header's record count only bounds the reservation, never a read
  records_.reserve(std::min<size_t>(header_.Records, n / 8));
  // The walk starts at offset 0, so the header itself becomes records_[0].
  while (off + 8 <= n) {
    uint32_t type = LE32(d + off), size = LE32(d + off + 4);
    // The sizes are compared as size > n - off so the sum cannot overflow; the loop condition
    // keeps n - off at 8 or more. A size of 0 would never advance off, and a size below 8 would
    // end inside its own type and size fields.
    if (size < 8 || size % 4 || size > n - off) {
      Warnings.push_back(name_ + ": record " + std::to_string(records_.size()) + " at byte " + std::to_string(off) +
                         " (" + emr::RecordName(type) + ") has a size of " + std::to_string(size) +
                         " bytes, below 8, not a multiple of 4 or past the end; the records after it were dropped");
      // Records already indexed stay usable; only those from this one on are dropped.
      return;
    }
    records_.emplace_back(d + off, size);
    off += size;
    // Bytes after the EOF record are ignored with no warning.
    if (type == emr::EOF_) return;
  }
  // Reaching here means no EOF record was seen. off differs from n only when 1 to 7 bytes remain,
  // too few for a record's type and size.
  if (off != n) Warnings.push_back(name_ + ": the file ends inside a record; the part was dropped");
  else Warnings.push_back(name_ + ": no EOF record; the file may be cut short");
}

// ---------------------------------------------------------------- the writer

namespace {
// Header and palette size of a packed DIB, from its header; 0 when unusable.
size_t DibInfoSize(const uint8_t* p, size_t n) {
  if (n < 4) return 0;
  uint32_t hs = LE32(p);
  // A 12-byte core header has 3-byte palette entries, so 8 bits per pixel gives 12 + 256 * 3 = 780
  // bytes.
  if (hs == 12) {
    if (n < 12) return 0;
    uint16_t bits = LE16(p + 10);
    return 12 + (bits <= 8 ? (size_t(1) << bits) * 3 : 0);
  }
  // Longer headers must be at least 40 bytes and lie inside the data.
  if (hs < 40 || hs > n || n < 40) return 0;
  uint16_t bits = LE16(p + 14);
  uint32_t comp = LE32(p + 16), used = LE32(p + 32);
  // The used-colours field at byte 32 overrides the default of 2^bits entries, and counts above
  // 256 are capped. Example: 4 bits with used 0 gives 16 entries, so 40 + 16 * 4 = 104 bytes.
  size_t pal = used ? used : (bits <= 8 ? (size_t(1) << bits) : 0);
  if (pal > 256) pal = 256;
  size_t s = hs + pal * 4;
  // Compression 3 (bit fields) with a 40-byte header is followed by three 4-byte colour masks,
  // hence 12 more bytes.
  if (comp == 3 && hs == 40) s += 12;
  return s;
}
}  // namespace

TEmfWriter::TEmfWriter(TEmfRect frame, int32_t deviceCx, int32_t deviceCy, int32_t mmCx, int32_t mmCy) {
  Reset(frame, deviceCx, deviceCy, mmCx, mmCy);
}

// Clears the buffer and counters, then writes a fresh 88-byte header. The bounds, byte and record
// totals, handles, description and palette fields start at zero, and Finish patches the totals
// later. The frame goes at bytes 24 to 40, and the device and millimetre sizes at 72 to 84, the
// places Index reads them from.
void TEmfWriter::Reset(TEmfRect frame, int32_t deviceCx, int32_t deviceCy, int32_t mmCx, int32_t mmCy) {
  out_.clear();
  records_ = 0;
  maxHandle_ = 0;
  graphicsMode_ = 1;
  drawing_ = false;
  Begin(emr::HEADER);
  for (int i = 0; i < 4; ++i) Put32(0);  // bounds
  Put32(uint32_t(frame.Left));
  Put32(uint32_t(frame.Top));
  Put32(uint32_t(frame.Right));
  Put32(uint32_t(frame.Bottom));
  Put32(kEmfSignature);
  Put32(0x10000);
  Put32(0);  // bytes
  Put32(0);  // records
  Put16(0);  // handles
  Put16(0);
  Put32(0);  // description
  Put32(0);
  Put32(0);  // palette entries
  Put32(uint32_t(deviceCx));
  Put32(uint32_t(deviceCy));
  Put32(uint32_t(mmCx));
  Put32(uint32_t(mmCy));
  End();
}

// The value is written one byte at a time, low byte first, whatever the host's byte order.
void TEmfWriter::Put32(uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(v >> (8 * i)));
}
void TEmfWriter::Put16(uint16_t v) {
  out_.push_back(uint8_t(v));
  out_.push_back(uint8_t(v >> 8));
}
void TEmfWriter::PutBytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }

// start_ is a single field, so records cannot nest: every Begin must be closed by End before the
// next one. The zero size is a placeholder that End overwrites.
void TEmfWriter::Begin(uint32_t type) {
  start_ = out_.size();
  Put32(type);
  Put32(0);
}

void TEmfWriter::End() {
  while ((out_.size() - start_) % 4) out_.push_back(0);
  uint32_t size = uint32_t(out_.size() - start_);
  std::memcpy(&out_[start_ + 4], &size, 4);
  // records_ includes the header written by Reset; Finish adds one more for EOF.
  ++records_;
}

void TEmfWriter::Rec(uint32_t type, std::initializer_list<int32_t> v) {
  Begin(type);
  for (int32_t x : v) Put32(uint32_t(x));
  End();
  // For these two types the first value is the object index, and the highest index seen sets the
  // header's handle count.
  if (type == emr::CREATEPEN || type == emr::CREATEBRUSHINDIRECT) maxHandle_ = std::max(maxHandle_, uint32_t(*v.begin()));
}

// Writes the values like Rec, but tracks no handle index and leaves the drawing flag alone.
void TEmfWriter::Raw(uint32_t type, const std::vector<int32_t>& values) {
  Begin(type);
  for (int32_t x : values) Put32(uint32_t(x));
  End();
}

void TEmfWriter::RawBytes(uint32_t type, const std::vector<uint8_t>& body, bool drawing) {
  Begin(type);
  PutBytes(body.data(), body.size());
  End();
  // The drawing flag can only be raised here; Reset is the only place that clears it.
  drawing_ = drawing_ || drawing;
}

// Works on a copy and is const, so the writer can go on appending and Finish can be called again.
// The EOF record is five words: type, size 20, no palette entries, palette offset 16, and the
// trailing size 20.
std::vector<uint8_t> TEmfWriter::Finish() const {
  std::vector<uint8_t> f = out_;
  size_t s = f.size();
  for (uint32_t v : {uint32_t(emr::EOF_), 20u, 0u, 16u, 20u}) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  }
  uint32_t bytes = uint32_t(f.size()), recs = uint32_t(records_ + 1);
  // The handle count is one more than the highest index used, capped to fit 16 bits. Example:
  // indices up to 3 give 4.
  uint16_t handles = uint16_t(std::min<uint32_t>(maxHandle_ + 1, 0xFFFF));
  // Offsets 48, 52 and 56 are the placeholders Reset wrote for bytes, records and handles.
  std::memcpy(&f[48], &bytes, 4);
  std::memcpy(&f[52], &recs, 4);
  std::memcpy(&f[56], &handles, 2);
  (void)s;
  return f;
}

// Each float goes out as its raw 32-bit pattern, copied with memcpy.
void TEmfWriter::SetWorldTransform(const float m[6]) {
  Begin(emr::SETWORLDTRANSFORM);
  for (int i = 0; i < 6; ++i) {
    uint32_t v;
    std::memcpy(&v, &m[i], 4);
    Put32(v);
  }
  End();
}

void TEmfWriter::ModifyWorldTransform(const float m[6], uint32_t mode) {
  Begin(emr::MODIFYWORLDTRANSFORM);
  for (int i = 0; i < 6; ++i) {
    uint32_t v;
    std::memcpy(&v, &m[i], 4);
    Put32(v);
  }
  Put32(mode);
  End();
}

void TEmfWriter::ExtCreatePen(uint32_t index, uint32_t style, int32_t width, uint32_t color,
                              const std::vector<uint32_t>& entries) {
  Begin(emr::EXTCREATEPEN);
  // After the index come four zero words for the bitmap offsets and sizes, so the pen carries no
  // bitmap. Then come the style, width, a zero brush style, the colour, a zero hatch and the entry
  // count.
  for (uint32_t v : {index, 0u, 0u, 0u, 0u, style, uint32_t(width), 0u, color, 0u, uint32_t(entries.size())}) Put32(v);
  for (uint32_t v : entries) Put32(v);
  End();
  maxHandle_ = std::max(maxHandle_, index);
}

// The layout is the index, the usage, then the bitmap-info offset 32 and its size, then the bits
// offset 32 + info and the bits size. 32 is the fixed part: the 8-byte type and size plus six
// 4-byte fields. Example: a 1-bit DIB with 2 palette entries has info 48, so with 64 bytes of bits
// it writes 32, 48, 80, 64.
void TEmfWriter::DibRecord(uint32_t type, uint32_t index, const std::vector<uint8_t>& dib) {
  size_t info = DibInfoSize(dib.data(), dib.size());
  // When the header cannot be parsed, the whole DIB counts as bitmap info and the bits size is 0.
  if (info == 0 || info > dib.size()) info = dib.size();
  Begin(type);
  Put32(index);
  Put32(0);  // usage: RGB colours
  Put32(32);
  Put32(uint32_t(info));
  Put32(uint32_t(32 + info));
  Put32(uint32_t(dib.size() - info));
  PutBytes(dib.data(), dib.size());
  End();
  maxHandle_ = std::max(maxHandle_, index);
}

void TEmfWriter::CreateMonoBrush(uint32_t index, const std::vector<uint8_t>& dib) {
  DibRecord(emr::CREATEMONOBRUSH, index, dib);
}
void TEmfWriter::CreateDIBPatternBrushPt(uint32_t index, const std::vector<uint8_t>& dib) {
  DibRecord(emr::CREATEDIBPATTERNBRUSHPT, index, dib);
}

void TEmfWriter::ExtCreateFontIndirectW(uint32_t index, int32_t height, int32_t width, int32_t escapement,
                                        int32_t orientation, int32_t weight, bool italic, bool underline,
                                        bool strikeOut, const std::u16string& face) {
  Begin(emr::EXTCREATEFONTINDIRECTW);
  // The index and five 32-bit font metrics come first, then eight single bytes: italic, underline,
  // strike-out, charset, and four zeros.
  for (int32_t v : {int32_t(index), height, width, escapement, orientation, weight}) Put32(uint32_t(v));
  out_.push_back(italic);
  out_.push_back(underline);
  out_.push_back(strikeOut);
  out_.push_back(1);  // default charset
  out_.push_back(0);
  out_.push_back(0);
  out_.push_back(0);
  out_.push_back(0);
  // The face always takes 32 UTF-16 units, and at most 31 are copied, so the last unit is zero. A
  // 40-unit name keeps its first 31 units.
  for (size_t i = 0; i < 32; ++i) Put16(i < face.size() && i < 31 ? uint16_t(face[i]) : 0);
  End();
  maxHandle_ = std::max(maxHandle_, index);
}

// In small form each coordinate is cut to its low 16 bits.
void TEmfWriter::PutPoint(const TEmfPoint& p, bool small) {
  if (small) {
    Put16(uint16_t(p.X));
    Put16(uint16_t(p.Y));
  } else {
    Put32(uint32_t(p.X));
    Put32(uint32_t(p.Y));
  }
}

void TEmfWriter::Poly(uint32_t type, const std::vector<TEmfPoint>& points) {
  // The types from POLYBEZIER16 through POLYLINETO16 take 16-bit points. The four zero words that
  // follow are an empty bounds rectangle.
  bool small = type >= emr::POLYBEZIER16 && type <= emr::POLYLINETO16;
  Begin(type);
  for (int i = 0; i < 4; ++i) Put32(0);
  Put32(uint32_t(points.size()));
  for (auto& p : points) {
    PutPoint(p, small);
  }
  End();
  drawing_ = true;
}

void TEmfWriter::PolyPoly(uint32_t type, const std::vector<std::vector<TEmfPoint>>& polys) {
  // Only these two poly-poly types take 16-bit points.
  bool small = type == emr::POLYPOLYLINE16 || type == emr::POLYPOLYGON16;
  Begin(type);
  for (int i = 0; i < 4; ++i) Put32(0);
  size_t total = 0;
  // The count of polygons and the total point count come first, then each polygon's own count,
  // then all points in order.
  for (auto& p : polys) total += p.size();
  Put32(uint32_t(polys.size()));
  Put32(uint32_t(total));
  for (auto& p : polys) Put32(uint32_t(p.size()));
  for (auto& poly : polys)
    for (auto& p : poly) {
      PutPoint(p, small);
    }
  End();
  drawing_ = true;
}

// The centre and radius are integers; the two angles are written as raw float bits.
void TEmfWriter::AngleArc(int32_t x, int32_t y, uint32_t r, float start, float sweep) {
  Begin(emr::ANGLEARC);
  Put32(uint32_t(x));
  Put32(uint32_t(y));
  Put32(r);
  uint32_t v;
  std::memcpy(&v, &start, 4);
  Put32(v);
  std::memcpy(&v, &sweep, 4);
  Put32(v);
  End();
  drawing_ = true;
}

namespace {
// Builds region data. A 32-byte header holds the header size 32, type 1, the rectangle count, the
// byte size of the rectangles and the bounding box; each rectangle follows as four 32-bit values.
// Two rectangles give counts 2 and 32, so 32 + 32 = 64 bytes.
void PutRegion(std::vector<uint8_t>& o, const std::vector<TEmfRect>& rects) {
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
  };
  // The bounds start inverted so the first rectangle sets them. With no rectangles they would stay
  // inverted, which is why they are zeroed below.
  TEmfRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (auto& r : rects) {
    b.Left = std::min(b.Left, r.Left);
    b.Top = std::min(b.Top, r.Top);
    b.Right = std::max(b.Right, r.Right);
    b.Bottom = std::max(b.Bottom, r.Bottom);
  }
  if (rects.empty()) b = {};
  put(32);
  put(1);
  put(uint32_t(rects.size()));
  put(uint32_t(rects.size() * 16));
  for (int32_t v : {b.Left, b.Top, b.Right, b.Bottom}) put(uint32_t(v));
  for (auto& r : rects)
    for (int32_t v : {r.Left, r.Top, r.Right, r.Bottom}) put(uint32_t(v));
}
}  // namespace

// The bounds are zero, followed by the region's byte size, the brush index and the region data.
void TEmfWriter::FillRgn(uint32_t brush, const std::vector<TEmfRect>& rects) {
  std::vector<uint8_t> rgn;
  PutRegion(rgn, rects);
  Begin(emr::FILLRGN);
  for (int i = 0; i < 4; ++i) Put32(0);
  Put32(uint32_t(rgn.size()));
  Put32(brush);
  PutBytes(rgn.data(), rgn.size());
  End();
  drawing_ = true;
}

void TEmfWriter::PaintRgn(const std::vector<TEmfRect>& rects) {
  std::vector<uint8_t> rgn;
  PutRegion(rgn, rects);
  Begin(emr::PAINTRGN);
  for (int i = 0; i < 4; ++i) Put32(0);
  Put32(uint32_t(rgn.size()));
  PutBytes(rgn.data(), rgn.size());
  End();
  drawing_ = true;
}

void TEmfWriter::ExtSelectClipRgn(const std::vector<TEmfRect>& rects, uint32_t mode) {
  std::vector<uint8_t> rgn;
  // An empty list writes a size of 0 and no region bytes; the WMF translator sends this when a
  // clip slot holds no region.
  if (!rects.empty()) PutRegion(rgn, rects);
  Begin(emr::EXTSELECTCLIPRGN);
  Put32(uint32_t(rgn.size()));
  Put32(mode);
  PutBytes(rgn.data(), rgn.size());
  End();
}

// The record holds two vertices and one rectangle mesh joining vertex 0 and vertex 1. Each colour
// byte, low byte first, moves into the high byte of a 16-bit channel, so 0xFF becomes 0xFF00; the
// fourth channel is 0.
void TEmfWriter::GradientFillRect(TEmfRect r, uint32_t from, uint32_t to, uint32_t mode) {
  Begin(emr::GRADIENTFILL);
  for (int i = 0; i < 4; ++i) Put32(0);
  Put32(2);
  Put32(1);
  Put32(mode);
  auto vertex = [&](int32_t x, int32_t y, uint32_t c) {
    Put32(uint32_t(x));
    Put32(uint32_t(y));
    Put16(uint16_t((c & 0xFF) << 8));
    Put16(uint16_t(((c >> 8) & 0xFF) << 8));
    Put16(uint16_t(((c >> 16) & 0xFF) << 8));
    Put16(0);
  };
  vertex(r.Left, r.Top, from);
  vertex(r.Right, r.Bottom, to);
  Put32(0);
  Put32(1);
  End();
  drawing_ = true;
}

void TEmfWriter::StretchBlt(TEmfRect dest, uint32_t rop, const std::vector<uint8_t>& dib, TEmfRect src) {
  size_t info = DibInfoSize(dib.data(), dib.size());
  if (info > dib.size()) info = dib.size();
  // BITBLT is chosen when the source and destination sizes match. STRETCHBLT's fixed part is 8
  // bytes longer, 108 instead of 100, because the source width and height are appended at its end.
  bool stretch = src.Right - src.Left != dest.Right - dest.Left || src.Bottom - src.Top != dest.Bottom - dest.Top;
  uint32_t fixed = stretch ? 108 : 100;
  Begin(stretch ? emr::STRETCHBLT : emr::BITBLT);
  for (int i = 0; i < 4; ++i) Put32(0);
  Put32(uint32_t(dest.Left));
  Put32(uint32_t(dest.Top));
  Put32(uint32_t(dest.Right - dest.Left));
  Put32(uint32_t(dest.Bottom - dest.Top));
  Put32(rop);
  Put32(uint32_t(src.Left));
  Put32(uint32_t(src.Top));
  // An identity transform is written for the source.
  float id[6] = {1, 0, 0, 1, 0, 0};
  for (float f : id) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(v);
  }
  Put32(0);  // background colour
  Put32(0);  // usage
  // An empty DIB writes zero offsets and sizes instead of pointing past the fixed part.
  if (dib.empty()) {
    for (int i = 0; i < 4; ++i) Put32(0);
  } else {
    Put32(fixed);
    Put32(uint32_t(info));
    Put32(uint32_t(fixed + info));
    Put32(uint32_t(dib.size() - info));
  }
  if (stretch) {
    Put32(uint32_t(src.Right - src.Left));
    Put32(uint32_t(src.Bottom - src.Top));
  }
  PutBytes(dib.data(), dib.size());
  End();
  drawing_ = true;
}

void TEmfWriter::BitBlt(TEmfRect dest, uint32_t rop, const std::vector<uint8_t>& dib) {
  // The source rectangle starts at the origin with the destination's size, so StretchBlt always
  // writes a BITBLT here.
  StretchBlt(dest, rop, dib, {0, 0, dest.Right - dest.Left, dest.Bottom - dest.Top});
}

// The 80-byte fixed part is the 8-byte type and size, the bounds, six position words, four offset
// and size words, usage, raster operation, and the destination size. The bitmap info therefore
// starts at 80 and the bits at 80 + info.
void TEmfWriter::StretchDIBits(TEmfRect dest, TEmfRect src, const std::vector<uint8_t>& dib, uint32_t rop) {
  size_t info = DibInfoSize(dib.data(), dib.size());
  if (info > dib.size()) info = dib.size();
  Begin(emr::STRETCHDIBITS);
  for (int i = 0; i < 4; ++i) Put32(0);
  for (int32_t v : {dest.Left, dest.Top, src.Left, src.Top, src.Right - src.Left, src.Bottom - src.Top})
    Put32(uint32_t(v));
  Put32(80);
  Put32(uint32_t(info));
  Put32(uint32_t(80 + info));
  Put32(uint32_t(dib.size() - info));
  Put32(0);
  Put32(rop);
  Put32(uint32_t(dest.Right - dest.Left));
  Put32(uint32_t(dest.Bottom - dest.Top));
  PutBytes(dib.data(), dib.size());
  End();
  drawing_ = true;
}

void TEmfWriter::AlphaBlend(TEmfRect dest, const std::vector<uint8_t>& dib, uint8_t constantAlpha) {
  size_t info = DibInfoSize(dib.data(), dib.size());
  if (info > dib.size()) info = dib.size();
  // The source size comes from bytes 4 and 8 of the DIB header. A negative height marks top-down
  // rows and is written as its absolute value.
  int32_t w = dib.size() >= 12 ? int32_t(LE32(dib.data() + 4)) : 0;
  int32_t h = dib.size() >= 12 ? int32_t(LE32(dib.data() + 8)) : 0;
  Begin(emr::ALPHABLEND);
  for (int i = 0; i < 4; ++i) Put32(0);
  for (int32_t v : {dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top}) Put32(uint32_t(v));
  // constantAlpha goes in bits 16 to 23, so 128 gives 0x01800000.
  Put32(uint32_t(constantAlpha) << 16 | 0x01000000u);  // AC_SRC_OVER, alpha, AC_SRC_ALPHA
  Put32(0);
  Put32(0);
  float id[6] = {1, 0, 0, 1, 0, 0};
  for (float f : id) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(v);
  }
  Put32(0);
  Put32(0);
  // 108 is this record's fixed part, which ends with the source width and height written below.
  Put32(108);
  Put32(uint32_t(info));
  Put32(uint32_t(108 + info));
  Put32(uint32_t(dib.size() - info));
  Put32(uint32_t(w));
  Put32(uint32_t(h < 0 ? -h : h));
  PutBytes(dib.data(), dib.size());
  End();
  drawing_ = true;
}

void TEmfWriter::ExtTextOutW(int32_t x, int32_t y, uint32_t options, TEmfRect rect, const std::u16string& text,
                             const std::vector<int32_t>& dx) {
  // The fixed part is 76 bytes, so the string starts at 76, and the dx array follows the string
  // padded to a word. Example: 3 characters take 6 bytes, padded to 8, so dx sits at 84. An empty
  // dx writes 0 as its offset.
  Begin(emr::EXTTEXTOUTW);
  for (int i = 0; i < 4; ++i) Put32(0);
  // Reset sets graphicsMode_ to 1.
  Put32(graphicsMode_);
  float one = 1;
  uint32_t v;
  std::memcpy(&v, &one, 4);
  Put32(v);
  Put32(v);
  Put32(uint32_t(x));
  Put32(uint32_t(y));
  Put32(uint32_t(text.size()));
  uint32_t strOff = 76, strLen = uint32_t((text.size() * 2 + 3) / 4 * 4);
  Put32(strOff);
  Put32(options);
  for (int32_t r : {rect.Left, rect.Top, rect.Right, rect.Bottom}) Put32(uint32_t(r));
  Put32(dx.empty() ? 0 : strOff + strLen);
  for (char16_t c : text) Put16(uint16_t(c));
  while ((out_.size() - start_) % 4) out_.push_back(0);
  for (int32_t d : dx) Put32(uint32_t(d));
  End();
  drawing_ = true;
}

void TEmfWriter::GdiComment(const std::string& data) {
  Begin(emr::GDICOMMENT);
  // The byte count goes first, and End pads the data to a word boundary.
  Put32(uint32_t(data.size()));
  PutBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  End();
}

// ---------------------------------------------------------------- packed DIBs

static void PutLE(std::vector<uint8_t>& o, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) o.push_back(uint8_t(v >> (8 * i)));
}

// A 40-byte header with one plane and zero compression. Image size, resolution and important
// colours are zero, and the used-colours field takes colors.
static std::vector<uint8_t> DibHeader(int width, int height, int bits, uint32_t colors) {
  std::vector<uint8_t> o;
  PutLE(o, 40, 4);
  PutLE(o, uint32_t(width), 4);
  PutLE(o, uint32_t(height), 4);
  PutLE(o, 1, 2);
  PutLE(o, uint32_t(bits), 2);
  PutLE(o, 0, 4);
  PutLE(o, 0, 4);
  PutLE(o, 0, 4);
  PutLE(o, 0, 4);
  PutLE(o, colors, 4);
  PutLE(o, 0, 4);
  return o;
}

// pixels is row-major from the top and needs width * height entries; at throws when it is short.
// Rows are written bottom-up to match the positive height, each pixel as three bytes from the low
// byte up. Each row is padded to a multiple of 4, so width 5 gives 15 bytes padded to 16.
std::vector<uint8_t> MakePackedDIB24(int width, int height, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> o = DibHeader(width, height, 24, 0);
  size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  for (int y = height - 1; y >= 0; --y) {
    size_t start = o.size();
    for (int x = 0; x < width; ++x) {
      uint32_t c = pixels.at(size_t(y) * size_t(width) + size_t(x));
      o.push_back(uint8_t(c));
      o.push_back(uint8_t(c >> 8));
      o.push_back(uint8_t(c >> 16));
    }
    o.resize(start + stride, 0);
  }
  return o;
}

// The palette holds color0 and color1, and a nonzero entry in bits selects color1. Bit 7 of each
// byte is the leftmost pixel, and rows are padded to 32 bits, so width 10 gives a 4-byte stride.
std::vector<uint8_t> MakePackedDIB1(int width, int height, const std::vector<uint8_t>& bits, uint32_t color0,
                                    uint32_t color1) {
  std::vector<uint8_t> o = DibHeader(width, height, 1, 2);
  PutLE(o, color0, 4);
  PutLE(o, color1, 4);
  size_t stride = (size_t(width) + 31) / 32 * 4;
  for (int y = height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < width; ++x)
      if (bits.at(size_t(y) * size_t(width) + size_t(x))) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    o.insert(o.end(), row.begin(), row.end());
  }
  return o;
}

// ---------------------------------------------------------------- WMF

namespace {

// One WMF record's parameters: 16-bit words after the function, checked.
class TWmfParams {
public:
  // p points just past the record's 6-byte size and function fields, and words is the record size
  // minus those 3 words.
  TWmfParams(const uint8_t* p, size_t words, uint16_t fn) : p_(p), n_(words), fn_(fn) {}
  size_t Words() const { return n_; }
  uint16_t W(size_t i) const {
    if (i >= n_) throw EMetafileRecord(Name() + ": reads past its parameters");
    return LE16(p_ + 2 * i);
  }
  int16_t S(size_t i) const { return int16_t(W(i)); }
  // The low word comes first: words 0x5678 and 0x1234 give 0x12345678.
  uint32_t D(size_t i) const { return uint32_t(W(i)) | (uint32_t(W(i + 1)) << 16); }
  const uint8_t* Bytes(size_t wordOff, size_t len) const {
    // wordOff may equal the word count when len is 0. The check is done in subtraction form so it
    // cannot overflow.
    if (wordOff > n_ || len > (n_ - wordOff) * 2) throw EMetafileRecord(Name() + ": data past its record");
    return p_ + 2 * wordOff;
  }
  std::string Name() const;

private:
  const uint8_t* p_;
  size_t n_;
  uint16_t fn_;
};

const std::map<uint16_t, const char*>& WmfNames() {
  static const std::map<uint16_t, const char*> m = {
      {0x0000, "META_EOF"}, {0x0035, "META_REALIZEPALETTE"}, {0x0037, "META_SETPALENTRIES"},
      {0x0102, "META_SETBKMODE"}, {0x0103, "META_SETMAPMODE"}, {0x0104, "META_SETROP2"},
      {0x0105, "META_SETRELABS"}, {0x0106, "META_SETPOLYFILLMODE"}, {0x0107, "META_SETSTRETCHBLTMODE"},
      {0x0108, "META_SETTEXTCHAREXTRA"}, {0x0127, "META_RESTOREDC"}, {0x012A, "META_INVERTREGION"},
      {0x012B, "META_PAINTREGION"}, {0x012C, "META_SELECTCLIPREGION"}, {0x012D, "META_SELECTOBJECT"},
      {0x012E, "META_SETTEXTALIGN"}, {0x0139, "META_RESIZEPALETTE"}, {0x0142, "META_DIBCREATEPATTERNBRUSH"},
      {0x0149, "META_SETLAYOUT"}, {0x01F0, "META_DELETEOBJECT"}, {0x01F9, "META_CREATEPATTERNBRUSH"},
      {0x0201, "META_SETBKCOLOR"}, {0x0209, "META_SETTEXTCOLOR"}, {0x020A, "META_SETTEXTJUSTIFICATION"},
      {0x020B, "META_SETWINDOWORG"}, {0x020C, "META_SETWINDOWEXT"}, {0x020D, "META_SETVIEWPORTORG"},
      {0x020E, "META_SETVIEWPORTEXT"}, {0x020F, "META_OFFSETWINDOWORG"}, {0x0211, "META_OFFSETVIEWPORTORG"},
      {0x0213, "META_LINETO"}, {0x0214, "META_MOVETO"}, {0x0220, "META_OFFSETCLIPRGN"},
      {0x0228, "META_FILLREGION"}, {0x0231, "META_SETMAPPERFLAGS"}, {0x0234, "META_SELECTPALETTE"},
      {0x02FA, "META_CREATEPENINDIRECT"}, {0x02FB, "META_CREATEFONTINDIRECT"}, {0x02FC, "META_CREATEBRUSHINDIRECT"},
      {0x0324, "META_POLYGON"}, {0x0325, "META_POLYLINE"}, {0x0410, "META_SCALEWINDOWEXT"},
      {0x0412, "META_SCALEVIEWPORTEXT"}, {0x0415, "META_EXCLUDECLIPRECT"}, {0x0416, "META_INTERSECTCLIPRECT"},
      {0x0418, "META_ELLIPSE"}, {0x0419, "META_FLOODFILL"}, {0x041B, "META_RECTANGLE"}, {0x041F, "META_SETPIXEL"},
      {0x0429, "META_FRAMEREGION"}, {0x0436, "META_ANIMATEPALETTE"}, {0x0521, "META_TEXTOUT"},
      {0x0538, "META_POLYPOLYGON"}, {0x0548, "META_EXTFLOODFILL"}, {0x061C, "META_ROUNDRECT"},
      {0x061D, "META_PATBLT"}, {0x0626, "META_ESCAPE"}, {0x06FF, "META_CREATEREGION"}, {0x0817, "META_ARC"},
      {0x081A, "META_PIE"}, {0x0830, "META_CHORD"}, {0x0922, "META_BITBLT"}, {0x0940, "META_DIBBITBLT"},
      {0x0A32, "META_EXTTEXTOUT"}, {0x0B23, "META_STRETCHBLT"}, {0x0B41, "META_DIBSTRETCHBLT"},
      {0x0D33, "META_SETDIBTODEV"}, {0x0F43, "META_STRETCHDIB"}, {0x00F7, "META_CREATEPALETTE"},
      {0x001E, "META_SAVEDC"}};
  return m;
}

// Unnamed functions print as four hex digits, so 0x0999 gives "WMF function 0x0999".
std::string WmfName(uint16_t fn) {
  auto it = WmfNames().find(fn);
  if (it != WmfNames().end()) return it->second;
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", fn);
  return std::string("WMF function ") + b;
}

std::string TWmfParams::Name() const { return WmfName(fn_); }

// Walks the WMF records once and replays each as TEmfWriter calls. It mirrors the WMF object table
// in used_, where slot i becomes EMF index i + 1. It also keeps each region slot's rectangles, the
// window and viewport origins that the relative offset records add to, and counts of skipped and
// unreadable records, which become warnings at the end of Run.
class TWmfTranslator {
public:
  TWmfTranslator(const uint8_t* d, size_t n, const std::string& name, std::vector<std::string>& warnings)
      : d_(d), n_(n), name_(name), warnings_(warnings) {}
  std::vector<uint8_t> Run();

private:
  int NewSlot();
  void Record(uint16_t fn, const TWmfParams& p);
  void Dib(uint32_t type, const TWmfParams& p, size_t dibWord, int32_t xd, int32_t yd, int32_t wd, int32_t hd,
           int32_t xs, int32_t ys, int32_t ws, int32_t hs, uint32_t rop);
  void RegionPath(int slot);
  void Skip(const std::string& what) { ++skipped_[what]; }

  const uint8_t* d_;
  size_t n_;
  std::string name_;
  std::vector<std::string>& warnings_;
  TEmfWriter w_;
  // 1 marks an occupied slot; the size starts at the header's object count.
  std::vector<uint8_t> used_;                            // object slots
  std::map<int, std::vector<TEmfRect>> regions_;         // slot -> rectangles, logical units
  int32_t winOrgX_ = 0, winOrgY_ = 0, vpOrgX_ = 0, vpOrgY_ = 0;
  uint32_t brush_ = 0;                                   // EMF index of the selected brush, 0 none known
  // skipped_ maps each name to the number of records left unconverted; bad_ maps each name to the
  // number of records that threw while being read.
  std::map<std::string, int> skipped_;
  std::map<std::string, int> bad_;
};

// Reuses the lowest free slot and grows the table only when all are taken. The cap of 0xFFFE slots
// keeps slot + 1, and the writer's handle count, within 16 bits.
int TWmfTranslator::NewSlot() {
  for (size_t i = 0; i < used_.size(); ++i)
    if (!used_[i]) {
      used_[i] = 1;
      return int(i);
    }
  if (used_.size() >= 0xFFFE) throw EMetafileRecord("the object table is full");
  used_.push_back(1);
  return int(used_.size() - 1);
}

std::vector<uint8_t> TWmfTranslator::Run() {
  size_t off = 0;
  // The placeable header takes 22 bytes: the key, then the bounding box at bytes 6 to 12 and the
  // units per inch at byte 14.
  bool placeable = n_ >= 22 && LE32(d_) == kPlaceableKey;
  int16_t bl = 0, bt = 0, br = 0, bb = 0;
  uint16_t inch = 0;
  if (placeable) {
    bl = int16_t(LE16(d_ + 6));
    bt = int16_t(LE16(d_ + 8));
    br = int16_t(LE16(d_ + 10));
    bb = int16_t(LE16(d_ + 12));
    inch = LE16(d_ + 14);
    off = 22;
  }
  // off is 0 or 22 here and never above n_, so the subtraction cannot wrap.
  if (n_ - off < 18) throw EMediaError(name_ + ": the WMF header is cut short");
  const uint8_t* h = d_ + off;
  if (!(LE16(h) == 1 || LE16(h) == 2) || LE16(h + 2) != 9)
    throw EMediaError(name_ + ": the WMF header is not one (type " + std::to_string(LE16(h)) + ", size " +
                      std::to_string(LE16(h + 2)) + " words)");
  uint16_t objects = LE16(h + 10);
  // The object count at header offset 10 sizes the slot table.
  used_.assign(objects, 0);
  off += 18;

  // the size it draws at: the placeable box, else the window extent, at 96 dpi
  int32_t orgX = 0, orgY = 0, extX = 0, extY = 0;
  double pxW = 0, pxH = 0;
  // With a usable placeable box the box sets the size. Example: 0 to 1440 units at 1440 per inch
  // is one inch, which is 96 pixels.
  if (placeable && inch != 0 && br != bl && bb != bt) {
    orgX = std::min(bl, br);
    orgY = std::min(bt, bb);
    extX = std::abs(int32_t(br) - bl);
    extY = std::abs(int32_t(bb) - bt);
    pxW = extX * 96.0 / inch;
    pxH = extY * 96.0 / inch;
  } else {
    // the first window origin and extent the records set
    for (size_t o = off; o + 6 <= n_;) {
      uint32_t size = LE32(d_ + o);
      uint16_t fn = LE16(d_ + o + 4);
      if (size < 3 || size > (n_ - o) / 2) break;
      if (fn == 0x020C && size >= 5 && extX == 0) {
        // WMF stores y before x in these records.
        extY = int16_t(LE16(d_ + o + 6));
        extX = int16_t(LE16(d_ + o + 8));
      } else if (fn == 0x020B && size >= 5) {
        orgY = int16_t(LE16(d_ + o + 6));
        orgX = int16_t(LE16(d_ + o + 8));
      }
      if (fn == 0 || extX != 0) break;
      o += size_t(size) * 2;
    }
    // Without a placeable box, one logical unit counts as one pixel.
    pxW = std::abs(extX);
    pxH = std::abs(extY);
  }
  // The frame is in hundredths of a millimetre: 96 pixels give 2540, written as 0 to 2539.
  TEmfRect frame{0, 0, int32_t(std::lround(pxW * 2540 / 96)) - 1, int32_t(std::lround(pxH * 2540 / 96)) - 1};
  // With no known size the frame is empty and no mapping records are written.
  if (pxW <= 0 || pxH <= 0) frame = {0, 0, -1, -1};
  w_.Reset(frame);
  if (pxW > 0 && pxH > 0) {
    // The window in logical units maps onto a viewport in pixels, so drawing in WMF units comes
    // out pxW by pxH. The origins are remembered so the offset records can add to them.
    w_.SetMapMode(8);
    w_.SetWindowOrgEx(orgX, orgY);
    w_.SetWindowExtEx(extX, extY);
    w_.SetViewportOrgEx(0, 0);
    w_.SetViewportExtEx(int32_t(std::lround(pxW)), int32_t(std::lround(pxH)));
    winOrgX_ = orgX;
    winOrgY_ = orgY;
  }

  size_t index = 0;
  while (off + 6 <= n_) {
    uint32_t size = LE32(d_ + off);
    uint16_t fn = LE16(d_ + off + 4);
    // Sizes count 16-bit words; 3 covers the size and function fields, and the whole record must
    // fit in the bytes left.
    if (size < 3 || size > (n_ - off) / 2) {
      warnings_.push_back(name_ + ": WMF record " + std::to_string(index) + " at byte " + std::to_string(off) + " (" +
                          WmfName(fn) + ") has a size of " + std::to_string(size) +
                          " words, below 3 or past the end; the records after it were dropped");
      break;
    }
    // META_EOF ends translation, and any bytes after it are ignored.
    if (fn == 0) break;
    TWmfParams p(d_ + off + 6, size - 3, fn);
    try {
      Record(fn, p);
    } catch (const EMetafileRecord& e) {
      ++bad_[WmfName(fn)];
    }
    off += size_t(size) * 2;
    ++index;
  }
  // Each record name gives one warning line, for example "3 META_POLYGON records could not be read
  // and were skipped".
  for (auto& [k, v] : bad_)
    warnings_.push_back(name_ + ": " + std::to_string(v) + " " + k + " record" + (v > 1 ? "s" : "") +
                        " could not be read and were skipped");
  for (auto& [k, v] : skipped_) warnings_.push_back(name_ + ": " + std::to_string(v) + " x " + k + " not converted");
  return w_.Finish();
}

// Replays a region slot's rectangles as one path. A slot that holds no region throws, and Run
// counts that record as unreadable.
void TWmfTranslator::RegionPath(int slot) {
  auto it = regions_.find(slot);
  if (it == regions_.end()) throw EMetafileRecord("names no region");
  w_.BeginPath();
  for (auto& r : it->second) w_.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
  w_.EndPath();
}

void TWmfTranslator::Dib(uint32_t type, const TWmfParams& p, size_t dibWord, int32_t xd, int32_t yd, int32_t wd,
                         int32_t hd, int32_t xs, int32_t ys, int32_t ws, int32_t hs, uint32_t rop) {
  std::vector<uint8_t> dib;
  // A DIB word at or past the end gives an empty DIB, which the writer encodes with zero bitmap
  // offsets; otherwise every remaining word belongs to the DIB.
  if (dibWord < p.Words()) {
    size_t len = (p.Words() - dibWord) * 2;
    const uint8_t* b = p.Bytes(dibWord, len);
    dib.assign(b, b + len);
  }
  // WMF positions and sizes are turned into EMF rectangles, right = x + width and bottom = y +
  // height.
  if (type == emr::STRETCHDIBITS) w_.StretchDIBits({xd, yd, xd + wd, yd + hd}, {xs, ys, xs + ws, ys + hs}, dib, rop);
  else w_.StretchBlt({xd, yd, xd + wd, yd + hd}, rop, dib, {xs, ys, xs + ws, ys + hs});
}

void TWmfTranslator::Record(uint16_t fn, const TWmfParams& p) {
  // The four words are read in reverse: words 50, 40, 10, 20 from i give {20, 10, 40, 50}.
  auto rect = [&](size_t i) {  // bottom, right, top, left
    return TEmfRect{p.S(i + 3), p.S(i + 2), p.S(i + 1), p.S(i)};
  };
  switch (fn) {
    case 0x0201: w_.SetBkColor(p.D(0)); break;
    case 0x0209: w_.SetTextColor(p.D(0)); break;
    case 0x0102: w_.SetBkMode(p.W(0)); break;
    case 0x0103: w_.SetMapMode(p.W(0)); break;
    case 0x0104: w_.SetROP2(p.W(0)); break;
    case 0x0106: w_.SetPolyFillMode(p.W(0)); break;
    case 0x012E: w_.SetTextAlign(p.W(0)); break;
    // The origin record stores y first. The new origin is also kept so later offset records add to
    // it.
    case 0x020B:
      winOrgY_ = p.S(0);
      winOrgX_ = p.S(1);
      w_.SetWindowOrgEx(winOrgX_, winOrgY_);
      break;
    case 0x020C: w_.SetWindowExtEx(p.S(1), p.S(0)); break;
    case 0x020D:
      vpOrgY_ = p.S(0);
      vpOrgX_ = p.S(1);
      w_.SetViewportOrgEx(vpOrgX_, vpOrgY_);
      break;
    case 0x020E: w_.SetViewportExtEx(p.S(1), p.S(0)); break;
    // The offset is added to the last origin this translator saw, and the sum is sent as an
    // absolute origin.
    case 0x020F:
      winOrgY_ += p.S(0);
      winOrgX_ += p.S(1);
      w_.SetWindowOrgEx(winOrgX_, winOrgY_);
      break;
    case 0x0211:
      vpOrgY_ += p.S(0);
      vpOrgX_ += p.S(1);
      w_.SetViewportOrgEx(vpOrgX_, vpOrgY_);
      break;
    case 0x0410: w_.ScaleWindowExtEx(p.S(3), p.S(2), p.S(1), p.S(0)); break;
    case 0x0412: w_.ScaleViewportExtEx(p.S(3), p.S(2), p.S(1), p.S(0)); break;
    case 0x001E: w_.SaveDC(); break;
    case 0x0127: w_.RestoreDC(p.S(0)); break;
    case 0x0214: w_.MoveToEx(p.S(1), p.S(0)); break;
    case 0x0213: w_.LineTo(p.S(1), p.S(0)); break;
    case 0x041B: {
      TEmfRect r = rect(0);
      w_.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
      break;
    }
    case 0x0418: {
      TEmfRect r = rect(0);
      w_.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
      break;
    }
    // The rectangle starts at word 2; the corner sizes in words 1 and 0 are passed in that order.
    case 0x061C: {
      TEmfRect r = rect(2);
      w_.RoundRect(r.Left, r.Top, r.Right, r.Bottom, p.S(1), p.S(0));
      break;
    }
    case 0x0817:
    case 0x081A:
    case 0x0830: {
      // The rectangle is in words 4 to 7, the start point in words 3 and 2, and the end point in
      // words 1 and 0, each with x in the higher word.
      uint32_t type = fn == 0x0817 ? emr::ARC : fn == 0x081A ? emr::PIE : emr::CHORD;
      w_.ArcKind(type, rect(4), {p.S(3), p.S(2)}, {p.S(1), p.S(0)});
      break;
    }
    case 0x0324:
    case 0x0325: {
      uint16_t count = p.W(0);
      std::vector<TEmfPoint> pts;
      pts.reserve(count);
      // Checking every point's bytes first makes a short record throw before any point is added.
      // Example: count 3 needs 12 bytes after word 0. The output uses the 16-bit point types
      // because WMF points are 16-bit.
      p.Bytes(1, size_t(count) * 4);
      for (size_t i = 0; i < count; ++i) pts.push_back({p.S(1 + 2 * i), p.S(2 + 2 * i)});
      w_.Poly(fn == 0x0324 ? emr::POLYGON16 : emr::POLYLINE16, pts);
      break;
    }
    case 0x0538: {
      uint16_t polys = p.W(0);
      // Word 0 holds the polygon count, then one count per polygon, then all points. With polygons
      // of 3 and 4 points, the counts sit at words 1 and 2, the first points at word 3 and the
      // second polygon at word 9.
      p.Bytes(1, size_t(polys) * 2);
      std::vector<std::vector<TEmfPoint>> all(polys);
      size_t at = 1 + polys;
      for (size_t k = 0; k < polys; ++k) {
        uint16_t c = p.W(1 + k);
        p.Bytes(at, size_t(c) * 4);
        for (size_t i = 0; i < c; ++i) all[k].push_back({p.S(at + 2 * i), p.S(at + 2 * i + 1)});
        at += size_t(c) * 2;
      }
      w_.PolyPoly(emr::POLYPOLYGON16, all);
      break;
    }
    // The colour is in words 0 and 1, y in word 2 and x in word 3.
    case 0x041F: w_.SetPixelV(p.S(3), p.S(2), p.D(0)); break;
    case 0x0416: {
      TEmfRect r = rect(0);
      w_.IntersectClipRect(r.Left, r.Top, r.Right, r.Bottom);
      break;
    }
    case 0x02FA: {
      uint16_t style = p.W(0);
      int16_t width = p.S(1);
      // Word 2 is not read; the colour starts at word 3.
      uint32_t color = p.D(3);
      // Slot i becomes EMF index i + 1, which keeps index 0 out of use.
      w_.CreatePen(uint32_t(NewSlot() + 1), style, width, color);
      break;
    }
    case 0x02FC: {
      uint16_t style = p.W(0);
      uint32_t color = p.D(1);
      uint16_t hatch = p.W(3);
      w_.CreateBrushIndirect(uint32_t(NewSlot() + 1), style, color, hatch);
      break;
    }
    case 0x02FB: {
      // Words 5 and 6 pack two bytes each: italic in the low and underline in the high byte of
      // word 5, strike-out in the low byte of word 6.
      int16_t height = p.S(0), width = p.S(1), esc = p.S(2), orient = p.S(3), weight = p.S(4);
      uint16_t iu = p.W(5), sc = p.W(6);
      std::u16string face;
      if (p.Words() > 9) {
        size_t len = std::min<size_t>((p.Words() - 9) * 2, 32);
        const uint8_t* f = p.Bytes(9, len);
        // The face is read from word 9 as single bytes, at most 32, stopping at a zero byte; each
        // byte becomes one UTF-16 unit of the same value.
        for (size_t i = 0; i < len && f[i]; ++i) face.push_back(char16_t(f[i]));
      }
      w_.ExtCreateFontIndirectW(uint32_t(NewSlot() + 1), height, width, esc, orient, weight, (iu & 0xFF) != 0,
                                (iu >> 8) != 0, (sc & 0xFF) != 0, face);
      break;
    }
    case 0x0142: {
      uint16_t style = p.W(0);
      int slot = NewSlot();
      // Even when the brush is not converted, a solid brush of colour 0x808080 takes the slot.
      // Later slot numbers and SELECTOBJECT calls therefore still line up.
      if (style == 3 || p.Words() <= 2) {
        Skip("META_DIBCREATEPATTERNBRUSH with a device-dependent bitmap");
        w_.CreateBrushIndirect(uint32_t(slot + 1), 0, 0x808080, 0);
        break;
      }
      // The DIB starts after the style and usage words and runs to the end of the record.
      size_t len = (p.Words() - 2) * 2;
      const uint8_t* b = p.Bytes(2, len);
      w_.CreateDIBPatternBrushPt(uint32_t(slot + 1), std::vector<uint8_t>(b, b + len));
      break;
    }
    case 0x01F9:
      Skip(WmfName(fn));
      // As above, the unconverted brush still fills its slot so that later indices stay aligned.
      w_.CreateBrushIndirect(uint32_t(NewSlot() + 1), 0, 0x808080, 0);
      break;
    case 0x00F7: NewSlot(); break;  // palettes have no visible effect, but take a slot
    case 0x06FF: {
      int slot = NewSlot();
      // nextInChain, type, count(2), size, scans, maxScan, bounds(4), scans...
      uint16_t scans = p.W(5);
      size_t at = 11;
      std::vector<TEmfRect> rects;
      for (size_t s = 0; s < scans; ++s) {
        uint16_t count = p.W(at);
        int16_t top = p.S(at + 1), bottom = p.S(at + 2);
        // Each scan has its count, top and bottom, then count x-values paired left and right, then
        // a trailing word. A scan with count 2 yields one rectangle and spans 3 + 2 + 1 = 6 words.
        for (size_t k = 0; k + 1 < count; k += 2) rects.push_back({p.S(at + 3 + k), top, p.S(at + 4 + k), bottom});
        at += 3 + count + 1;
      }
      // The slot stays marked used but receives no EMF object; region slots are only ever replayed
      // as paths.
      regions_[slot] = std::move(rects);
      break;
    }
    case 0x0228:
    case 0x012B: {
      int slot = p.W(0);
      // Only FILLREGION names a brush. It is selected for the fill, and the remembered brush is
      // selected again afterwards; PAINTREGION fills with whatever is selected.
      uint32_t brush = fn == 0x0228 ? uint32_t(p.W(1)) + 1 : 0;
      RegionPath(slot);
      if (brush) w_.SelectObject(brush);
      w_.FillPath();
      if (brush && brush_) w_.SelectObject(brush_);
      break;
    }
    // A region slot clips through a path built from its rectangles; any other slot sends an empty
    // region. Both use mode 5.
    case 0x012C: {
      int slot = p.W(0);
      if (regions_.count(slot)) {
        RegionPath(slot);
        w_.SelectClipPath(5);
      } else {
        w_.ExtSelectClipRgn({}, 5);
      }
      break;
    }
    case 0x012D: {
      uint16_t slot = p.W(0);
      // Slots out of range or already freed are ignored. brush_ is updated for any selected slot
      // that does not hold a region.
      if (slot < used_.size() && used_[slot]) {
        w_.SelectObject(uint32_t(slot) + 1);
        if (!regions_.count(slot)) brush_ = uint32_t(slot) + 1;  // remembered for FILLREGION's restore
      }
      break;
    }
    case 0x01F0: {
      uint16_t slot = p.W(0);
      // The freed slot becomes the first candidate for NewSlot, and its region rectangles are
      // dropped with it.
      if (slot < used_.size() && used_[slot]) {
        used_[slot] = 0;
        regions_.erase(slot);
        w_.DeleteObject(uint32_t(slot) + 1);
      }
      break;
    }
    case 0x0521: {
      uint16_t count = p.W(0);
      // count bytes of text are padded to whole words, then y and x follow: count 5 takes 3 words,
      // so y is word 4 and x is word 5. Each byte becomes one UTF-16 unit.
      const uint8_t* s = p.Bytes(1, count);
      size_t at = 1 + (size_t(count) + 1) / 2;
      std::u16string text(s, s + count);
      w_.ExtTextOutW(p.S(at + 1), p.S(at), 0, {}, text);
      break;
    }
    case 0x0A32: {
      int16_t y = p.S(0), x = p.S(1);
      uint16_t count = p.W(2), opts = p.W(3);
      size_t at = 4;
      TEmfRect r{};
      // When options bit 1 or bit 2 is set, a rectangle (left, top, right, bottom) follows in
      // words 4 to 7 and the text starts at word 8.
      if (opts & 6) {
        r = {p.S(4), p.S(5), p.S(6), p.S(7)};
        at = 8;
      }
      const uint8_t* s = p.Bytes(at, count);
      std::u16string text(s, s + count);
      at += (size_t(count) + 1) / 2;
      std::vector<int32_t> dx;
      // Spacing values are used only when all count of them are present; otherwise dx stays empty
      // and no offset is written.
      if (p.Words() >= at + count)
        for (size_t i = 0; i < count; ++i) dx.push_back(p.S(at + i));
      w_.ExtTextOutW(x, y, opts, r, text, dx);
      break;
    }
    case 0x0940: {
      uint32_t rop = p.D(0);
      // 9 words means no bitmap. The destination is then in words 8 to 5, and word 4 is not read;
      // with a bitmap the destination is in words 7 to 4 and the DIB starts at word 8. Either way
      // the source size equals the destination size.
      bool noDib = p.Words() == 9;
      if (noDib) Dib(emr::BITBLT, p, p.Words(), p.S(8), p.S(7), p.S(6), p.S(5), p.S(3), p.S(2), p.S(6), p.S(5), rop);
      else Dib(emr::BITBLT, p, 8, p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), p.S(5), p.S(4), rop);
      break;
    }
    case 0x0B41: {
      uint32_t rop = p.D(0);
      // 11 words means no bitmap, with the destination in words 10 to 7. Otherwise the destination
      // is in words 9 to 6 and the DIB starts at word 10; the source size is in words 3 and 2.
      bool noDib = p.Words() == 11;
      if (noDib)
        Dib(emr::STRETCHBLT, p, p.Words(), p.S(10), p.S(9), p.S(8), p.S(7), p.S(5), p.S(4), p.S(3), p.S(2), rop);
      else Dib(emr::STRETCHBLT, p, 10, p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), p.S(2), rop);
      break;
    }
    case 0x0F43: {
      uint32_t rop = p.D(0);
      // Word 2 is not read. The source is in words 6 to 3 and the destination in words 10 to 7,
      // and the DIB starts at word 11.
      Dib(emr::STRETCHDIBITS, p, 11, p.S(10), p.S(9), p.S(8), p.S(7), p.S(6), p.S(5), p.S(4), p.S(3), rop);
      break;
    }
    case 0x061D: {  // PATBLT: the brush over a rectangle
      uint32_t rop = p.D(0);
      int16_t h = p.S(2), wd = p.S(3), y = p.S(4), x = p.S(5);
      // The raster operation is in words 0 and 1, then height, width, y and x in words 2 to 5.
      // Only PATCOPY is drawn, as a filled rectangular path with the selected brush.
      if (rop == 0x00F00021) {
        w_.BeginPath();
        w_.Rectangle(x, y, x + wd, y + h);
        w_.EndPath();
        w_.FillPath();
      } else {
        Skip("META_PATBLT with a raster operation other than PATCOPY");
      }
      break;
    }
    // no visible effect
    case 0x0035: case 0x0037: case 0x0105: case 0x0107: case 0x0108: case 0x0139: case 0x0149: case 0x020A:
    case 0x0231: case 0x0234: case 0x0436: case 0x0626:
      break;
    // Each unhandled function is counted by name and reported once, as "N x NAME not converted".
    default: Skip(WmfName(fn)); break;
  }
}

}  // namespace

std::vector<uint8_t> TranslateWMF(const uint8_t* data, size_t size, const std::string& name,
                                  std::vector<std::string>& warnings) {
  // The header is checked again here so that a direct caller gets the same error as Load; warnings
  // are appended to the caller's vector.
  if (!IsWMFStart(data, size)) throw EMediaError(name + ": not a WMF");
  TWmfTranslator t(data, size, name, warnings);
  return t.Run();
}

}  // namespace quorral

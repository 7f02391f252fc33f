// Windows metafiles: the enhanced format (EMF) read as a flat list of records,
// each seen through a view that refuses any read outside the record; the old
// 16-bit format (WMF) translated record by record into the same EMF records;
// and a small EMF writer for drawings made in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_file.h"

namespace quorral {

// Record types of the enhanced format.
namespace emr {
enum : uint32_t {
  HEADER = 1, POLYBEZIER = 2, POLYGON = 3, POLYLINE = 4, POLYBEZIERTO = 5, POLYLINETO = 6, POLYPOLYLINE = 7,
  POLYPOLYGON = 8, SETWINDOWEXTEX = 9, SETWINDOWORGEX = 10, SETVIEWPORTEXTEX = 11, SETVIEWPORTORGEX = 12,
  SETBRUSHORGEX = 13, EOF_ = 14, SETPIXELV = 15, SETMAPPERFLAGS = 16, SETMAPMODE = 17, SETBKMODE = 18,
  SETPOLYFILLMODE = 19, SETROP2 = 20, SETSTRETCHBLTMODE = 21, SETTEXTALIGN = 22, SETCOLORADJUSTMENT = 23,
  SETTEXTCOLOR = 24, SETBKCOLOR = 25, OFFSETCLIPRGN = 26, MOVETOEX = 27, SETMETARGN = 28, EXCLUDECLIPRECT = 29,
  INTERSECTCLIPRECT = 30, SCALEVIEWPORTEXTEX = 31, SCALEWINDOWEXTEX = 32, SAVEDC = 33, RESTOREDC = 34,
  SETWORLDTRANSFORM = 35, MODIFYWORLDTRANSFORM = 36, SELECTOBJECT = 37, CREATEPEN = 38, CREATEBRUSHINDIRECT = 39,
  DELETEOBJECT = 40, ANGLEARC = 41, ELLIPSE = 42, RECTANGLE = 43, ROUNDRECT = 44, ARC = 45, CHORD = 46, PIE = 47,
  SELECTPALETTE = 48, CREATEPALETTE = 49, SETPALETTEENTRIES = 50, RESIZEPALETTE = 51, REALIZEPALETTE = 52,
  EXTFLOODFILL = 53, LINETO = 54, ARCTO = 55, POLYDRAW = 56, SETARCDIRECTION = 57, SETMITERLIMIT = 58,
  BEGINPATH = 59, ENDPATH = 60, CLOSEFIGURE = 61, FILLPATH = 62, STROKEANDFILLPATH = 63, STROKEPATH = 64,
  FLATTENPATH = 65, WIDENPATH = 66, SELECTCLIPPATH = 67, ABORTPATH = 68, GDICOMMENT = 70, FILLRGN = 71,
  FRAMERGN = 72, INVERTRGN = 73, PAINTRGN = 74, EXTSELECTCLIPRGN = 75, BITBLT = 76, STRETCHBLT = 77, MASKBLT = 78,
  PLGBLT = 79, SETDIBITSTODEVICE = 80, STRETCHDIBITS = 81, EXTCREATEFONTINDIRECTW = 82, EXTTEXTOUTA = 83,
  EXTTEXTOUTW = 84, POLYBEZIER16 = 85, POLYGON16 = 86, POLYLINE16 = 87, POLYBEZIERTO16 = 88, POLYLINETO16 = 89,
  POLYPOLYLINE16 = 90, POLYPOLYGON16 = 91, POLYDRAW16 = 92, CREATEMONOBRUSH = 93, CREATEDIBPATTERNBRUSHPT = 94,
  EXTCREATEPEN = 95, POLYTEXTOUTA = 96, POLYTEXTOUTW = 97, SETICMMODE = 98, CREATECOLORSPACE = 99,
  SETCOLORSPACE = 100, DELETECOLORSPACE = 101, GLSRECORD = 102, GLSBOUNDEDRECORD = 103, PIXELFORMAT = 104,
  DRAWESCAPE = 105, EXTESCAPE = 106, SMALLTEXTOUT = 108, FORCEUFIMAPPING = 109, NAMEDESCAPE = 110,
  COLORCORRECTPALETTE = 111, SETICMPROFILEA = 112, SETICMPROFILEW = 113, ALPHABLEND = 114, SETLAYOUT = 115,
  TRANSPARENTBLT = 116, GRADIENTFILL = 118, SETLINKEDUFIS = 119, SETTEXTJUSTIFICATION = 120,
  COLORMATCHTOTARGETW = 121, CREATECOLORSPACEW = 122,
};
// The name of a record type ("POLYDRAW"), or its number for unknown ones.
std::string RecordName(uint32_t type);
}  // namespace emr

// A bad record: something it names lies outside it, or a value is absurd.
class EMetafileRecord : public EMediaError {
public:
  using EMediaError::EMediaError;
};

struct TEmfPoint {
  int32_t X = 0, Y = 0;
};
struct TEmfRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// One record: a view of its bytes. Every read is checked against the record's
// size and throws EMetafileRecord when it would leave it.
class TEmfRecord {
public:
  TEmfRecord() = default;
  TEmfRecord(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  uint32_t Type() const { return U32(0); }
  uint32_t Size() const { return size_; }
  const uint8_t* Data() const { return data_; }

  uint8_t U8(size_t off) const;
  uint16_t U16(size_t off) const;
  int16_t I16(size_t off) const { return int16_t(U16(off)); }
  uint32_t U32(size_t off) const;
  int32_t I32(size_t off) const { return int32_t(U32(off)); }
  float F32(size_t off) const;
  TEmfPoint Point(size_t off) const { return {I32(off), I32(off + 4)}; }
  TEmfPoint Point16(size_t off) const { return {I16(off), I16(off + 2)}; }
  TEmfRect Rect(size_t off) const { return {I32(off), I32(off + 4), I32(off + 8), I32(off + 12)}; }
  // `count` items of `itemSize` bytes from `off`, all inside the record.
  void Need(size_t off, uint64_t count, size_t itemSize) const;
  // The bytes [off, off + len) inside the record.
  const uint8_t* Bytes(size_t off, uint64_t len) const;

private:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

struct TEmfHeader {
  TEmfRect Bounds;  // device pixels
  TEmfRect Frame;   // 0.01 mm, inclusive
  uint32_t Bytes = 0, Records = 0;
  uint16_t Handles = 0;
  int32_t DeviceCx = 0, DeviceCy = 0;            // the recording device, pixels
  int32_t MillimetersCx = 0, MillimetersCy = 0;  // and millimetres
};

// A metafile loaded: the EMF bytes (a WMF translated) and its records.
class TMetafile {
public:
  // The bytes of an EMF or WMF file (placeable or not). A file of neither
  // kind, or one without a readable header, is an error naming `name`. Records
  // past a broken one are cut off with a warning.
  void Load(std::vector<uint8_t> bytes, const std::string& name);
  void LoadFromFile(const std::string& fileName);

  bool WasWMF() const { return wasWMF_; }
  const TEmfHeader& Header() const { return header_; }
  const std::vector<TEmfRecord>& Records() const { return records_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::string& Name() const { return name_; }
  // What loading noticed without failing.
  std::vector<std::string> Warnings;

private:
  void Index();
  std::vector<uint8_t> bytes_;
  std::vector<TEmfRecord> records_;
  TEmfHeader header_;
  std::string name_;
  bool wasWMF_ = false;
};

// True when the bytes start like an EMF or a WMF.
bool LooksLikeMetafile(const uint8_t* data, size_t size);
// A WMF translated into EMF bytes; throws std::runtime_error (naming `name`)
// when it is no WMF. Records it cannot translate are counted in `skipped`
// by WMF function name.
std::vector<uint8_t> TranslateWMF(const uint8_t* data, size_t size, const std::string& name,
                                  std::vector<std::string>& warnings);

// An EMF written record by record, the operations named after the GDI calls
// that write each record. Coordinates are logical units; colours 0x00BBGGRR.
class TEmfWriter {
public:
  // `frame` in 0.01 mm; the recording device defaults to 96 dpi.
  explicit TEmfWriter(TEmfRect frame = {0, 0, 0, 0}, int32_t deviceCx = 960, int32_t deviceCy = 960,
                      int32_t mmCx = 254, int32_t mmCy = 254);

  void Reset(TEmfRect frame, int32_t deviceCx = 960, int32_t deviceCy = 960, int32_t mmCx = 254, int32_t mmCy = 254);
  // The file: header counts filled in, EOF appended. Writing may go on after.
  std::vector<uint8_t> Finish() const;
  size_t RecordCount() const { return records_; }
  bool HasDrawing() const { return drawing_; }

  // --- state
  void MoveToEx(int32_t x, int32_t y) { Rec(emr::MOVETOEX, {x, y}); }
  void SetBkColor(uint32_t c) { Rec(emr::SETBKCOLOR, {int32_t(c)}); }
  void SetBkMode(uint32_t m) { Rec(emr::SETBKMODE, {int32_t(m)}); }
  void SetTextColor(uint32_t c) { Rec(emr::SETTEXTCOLOR, {int32_t(c)}); }
  void SetTextAlign(uint32_t a) { Rec(emr::SETTEXTALIGN, {int32_t(a)}); }
  void SetPolyFillMode(uint32_t m) { Rec(emr::SETPOLYFILLMODE, {int32_t(m)}); }
  void SetROP2(uint32_t m) { Rec(emr::SETROP2, {int32_t(m)}); }
  void SetArcDirection(uint32_t d) { Rec(emr::SETARCDIRECTION, {int32_t(d)}); }
  void SetMapMode(uint32_t m) { Rec(emr::SETMAPMODE, {int32_t(m)}); }
  void SetWindowOrgEx(int32_t x, int32_t y) { Rec(emr::SETWINDOWORGEX, {x, y}); }
  void SetWindowExtEx(int32_t x, int32_t y) { Rec(emr::SETWINDOWEXTEX, {x, y}); }
  void SetViewportOrgEx(int32_t x, int32_t y) { Rec(emr::SETVIEWPORTORGEX, {x, y}); }
  void SetViewportExtEx(int32_t x, int32_t y) { Rec(emr::SETVIEWPORTEXTEX, {x, y}); }
  void ScaleWindowExtEx(int32_t xn, int32_t xd, int32_t yn, int32_t yd) { Rec(emr::SCALEWINDOWEXTEX, {xn, xd, yn, yd}); }
  void ScaleViewportExtEx(int32_t xn, int32_t xd, int32_t yn, int32_t yd) {
    Rec(emr::SCALEVIEWPORTEXTEX, {xn, xd, yn, yd});
  }
  // eM11, eM12, eM21, eM22, eDx, eDy
  void SetWorldTransform(const float m[6]);
  void ModifyWorldTransform(const float m[6], uint32_t mode);
  // GM_COMPATIBLE 1 or GM_ADVANCED 2. No record of its own: every text
  // record written after it carries the mode.
  void SetGraphicsMode(uint32_t mode) { graphicsMode_ = mode; }
  void SaveDC() { Rec(emr::SAVEDC, {}); }
  void RestoreDC(int32_t level) { Rec(emr::RESTOREDC, {level}); }

  // --- objects (handle indexes are the caller's, from 1)
  void CreatePen(uint32_t index, uint32_t style, int32_t width, uint32_t color) {
    Rec(emr::CREATEPEN, {int32_t(index), int32_t(style), width, 0, int32_t(color)});
  }
  // `entries`: the dash and gap lengths of a PS_USERSTYLE pen
  void ExtCreatePen(uint32_t index, uint32_t style, int32_t width, uint32_t color,
                    const std::vector<uint32_t>& entries = {});
  void CreateBrushIndirect(uint32_t index, uint32_t style, uint32_t color, uint32_t hatch) {
    Rec(emr::CREATEBRUSHINDIRECT, {int32_t(index), int32_t(style), int32_t(color), int32_t(hatch)});
  }
  // `dib` is a packed DIB: BITMAPINFOHEADER, palette, bits.
  void CreateMonoBrush(uint32_t index, const std::vector<uint8_t>& dib);
  void CreateDIBPatternBrushPt(uint32_t index, const std::vector<uint8_t>& dib);
  // LOGFONTW fields; `face` as UTF-16 units (at most 31).
  void ExtCreateFontIndirectW(uint32_t index, int32_t height, int32_t width, int32_t escapement, int32_t orientation,
                              int32_t weight, bool italic, bool underline, bool strikeOut, const std::u16string& face);
  void SelectObject(uint32_t index) { Rec(emr::SELECTOBJECT, {int32_t(index)}); }
  void DeleteObject(uint32_t index) { Rec(emr::DELETEOBJECT, {int32_t(index)}); }

  // --- drawing
  void LineTo(int32_t x, int32_t y) { Draw(emr::LINETO, {x, y}); }
  void SetPixelV(int32_t x, int32_t y, uint32_t c) { Draw(emr::SETPIXELV, {x, y, int32_t(c)}); }
  // POLYGON, POLYLINE, POLYLINETO, POLYBEZIER, POLYBEZIERTO (or their 16-bit forms)
  void Poly(uint32_t type, const std::vector<TEmfPoint>& points);
  void PolyPoly(uint32_t type, const std::vector<std::vector<TEmfPoint>>& polys);
  void Polygon(const std::vector<TEmfPoint>& p) { Poly(emr::POLYGON, p); }
  void Polyline(const std::vector<TEmfPoint>& p) { Poly(emr::POLYLINE, p); }
  void PolyBezier(const std::vector<TEmfPoint>& p) { Poly(emr::POLYBEZIER, p); }
  void Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) { Draw(emr::RECTANGLE, {l, t, r, b}); }
  void Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) { Draw(emr::ELLIPSE, {l, t, r, b}); }
  void RoundRect(int32_t l, int32_t t, int32_t r, int32_t b, int32_t w, int32_t h) {
    Draw(emr::ROUNDRECT, {l, t, r, b, w, h});
  }
  // ARC, ARCTO, CHORD, PIE
  void ArcKind(uint32_t type, TEmfRect box, TEmfPoint start, TEmfPoint end) {
    Draw(type, {box.Left, box.Top, box.Right, box.Bottom, start.X, start.Y, end.X, end.Y});
  }
  void AngleArc(int32_t x, int32_t y, uint32_t r, float start, float sweep);
  // Rectangles of a region in device units, painted with the brush `brush`.
  void FillRgn(uint32_t brush, const std::vector<TEmfRect>& rects);
  void PaintRgn(const std::vector<TEmfRect>& rects);
  // Two-vertex rectangle gradient: colours 0x00BBGGRR; mode 0 horizontal, 1 vertical.
  void GradientFillRect(TEmfRect r, uint32_t from, uint32_t to, uint32_t mode);
  void BeginPath() { Rec(emr::BEGINPATH, {}); }
  void EndPath() { Rec(emr::ENDPATH, {}); }
  void AbortPath() { Rec(emr::ABORTPATH, {}); }
  void CloseFigure() { Rec(emr::CLOSEFIGURE, {}); }
  void FillPath() { Draw(emr::FILLPATH, {0, 0, 0, 0}); }
  void StrokePath() { Draw(emr::STROKEPATH, {0, 0, 0, 0}); }
  void StrokeAndFillPath() { Draw(emr::STROKEANDFILLPATH, {0, 0, 0, 0}); }
  void IntersectClipRect(int32_t l, int32_t t, int32_t r, int32_t b) { Rec(emr::INTERSECTCLIPRECT, {l, t, r, b}); }
  // Region rectangles in device units; none with mode 5 resets the clip.
  void ExtSelectClipRgn(const std::vector<TEmfRect>& rects, uint32_t mode);
  void SelectClipPath(uint32_t mode) { Rec(emr::SELECTCLIPPATH, {int32_t(mode)}); }
  // A blit of a packed DIB (empty for none): BITBLT or STRETCHBLT by the sizes.
  void StretchBlt(TEmfRect dest, uint32_t rop, const std::vector<uint8_t>& dib, TEmfRect src);
  void BitBlt(TEmfRect dest, uint32_t rop, const std::vector<uint8_t>& dib);
  void StretchDIBits(TEmfRect dest, TEmfRect src, const std::vector<uint8_t>& dib, uint32_t rop);
  void AlphaBlend(TEmfRect dest, const std::vector<uint8_t>& dib, uint8_t constantAlpha);
  // EXTTEXTOUTW with an optional spacing array.
  void ExtTextOutW(int32_t x, int32_t y, uint32_t options, TEmfRect rect, const std::u16string& text,
                   const std::vector<int32_t>& dx = {});
  void GdiComment(const std::string& data);
  // Any record as it is: type and the 32-bit values after its size.
  void Raw(uint32_t type, const std::vector<int32_t>& values);
  void RawBytes(uint32_t type, const std::vector<uint8_t>& body, bool drawing);

private:
  void Rec(uint32_t type, std::initializer_list<int32_t> v);
  void Draw(uint32_t type, std::initializer_list<int32_t> v) {
    Rec(type, v);
    drawing_ = true;
  }
  void Begin(uint32_t type);
  void End();
  void Put32(uint32_t v);
  void Put16(uint16_t v);
  void PutPoint(const TEmfPoint& p, bool small);
  void PutBytes(const uint8_t* p, size_t n);
  void DibRecord(uint32_t type, uint32_t index, const std::vector<uint8_t>& dib);

  std::vector<uint8_t> out_;
  size_t start_ = 0;
  size_t records_ = 0;
  uint32_t maxHandle_ = 0;
  uint32_t graphicsMode_ = 1;
  bool drawing_ = false;
};

// A packed DIB (BITMAPINFOHEADER, palette, bottom-up rows) from top-down
// 0x00RRGGBB pixels, 24 bits per pixel; or 1 bit per pixel from 0/1 values
// with a palette of two 0x00RRGGBB colours.
std::vector<uint8_t> MakePackedDIB24(int width, int height, const std::vector<uint32_t>& pixels);
std::vector<uint8_t> MakePackedDIB1(int width, int height, const std::vector<uint8_t>& bits, uint32_t color0,
                                    uint32_t color1);

}  // namespace quorral

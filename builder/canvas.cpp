/*
 * Plays an enhanced metafile's records into a tree of nodes holding shapes, images and texts, then
 * turns that tree into nested sprites of the movie. TCanvasPlayer keeps a GDI-like device-context
 * state, an object table and a cached logical-to-target mapping; each drawing record becomes a
 * shape or placement put into the current node, and clip records open mask containers that later
 * drawing goes into. Pre-scans mark records to skip, merge or treat as idioms before playback.
 * Shapes, images and texts join the movie as they are made, but only PlaceResult builds the
 * sprites and places the root one.
 */
#include "builder/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <sstream>

#include "builder/fonts.h"
#include "builder/media.h"
#include "builder/shapes.h"
#include "media/media_file.h"
#include "swf/text.h"

namespace quorral {

// ---------------------------------------------------------------- the result tree

// Sprites are made only when the result is placed, after every shape and
// image, so that definitions already come before the sprites that use them.
struct TFlashCanvas::TNode {
  // Holds either an object or a child node; Materialize applies the matrix, blend, clip depth and
  // alpha offset to the item's placement.
  struct TItem {
    TFlashVisualObject* Obj = nullptr;
    std::unique_ptr<TNode> Child;
    bool HasMatrix = false;
    double M[6] = {1, 0, 0, 1, 0, 0};  // a, b, c, d, tx, ty (pixels)
    uint8_t Blend = 0;
    uint16_t ClipDepth = 0;
    // Added to the placement's alpha; mask pairs make it negative to thin the brush's colour.
    int AlphaAdd = 0;
  };
  // 1 marks the root, 2 a clip container, 3 a clip mask and 0 a clip's content; Materialize passes
  // the kind to the sprite it makes.
  uint8_t Kind = 0;
  TNode* Parent = nullptr;
  std::vector<TItem> Items;
  // The last shape here, when later plain shapes can join it as new layers.
  TFlashShape* Batch = nullptr;
  // Layers merged into Batch so far; PutShape stops merging at its cap.
  size_t BatchLayers = 0;
};
using TNode = TFlashCanvas::TNode;

namespace {

// ---------------------------------------------------------------- geometry

struct TXf {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;  // x' = a x + c y + tx; y' = b x + d y + ty
  void Apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + tx;
    oy = b * x + d * y + ty;
  }
  // this after `first`
  TXf After(const TXf& f) const {
    // Composes the linear parts and maps f's translation through this. E.g. a scale of 2 after a
    // translation by (3,0) gives tx = 6.
    return {a * f.a + c * f.b, b * f.a + d * f.b, a * f.c + c * f.d, b * f.c + d * f.d, a * f.tx + c * f.ty + tx,
            b * f.tx + d * f.ty + ty};
  }
  // Negative when the transform mirrors; AddArc and AddRoundRect reverse their angles on it.
  double Det() const { return a * d - b * c; }
  // Rejects world transforms in SETWORLDTRANSFORM; in L2T a non-finite result falls back to
  // playback_ alone.
  bool Finite() const {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
           std::isfinite(ty);
  }
};

// Figures in target pixels.
struct TGeo {
  // A segment's kind; P holds one point for moves and lines, three for cubics and none for closes.
  enum : uint8_t { kMove, kLine, kCubic, kClose };
  struct Seg {
    uint8_t K;
    double P[6];
  };
  std::vector<Seg> S;
  double cx = 0, cy = 0;  // the last point
  // Whether a figure is in progress; LineTo and CubicTo first start one at the last point when
  // none is.
  bool open = false;
  void MoveTo(double x, double y) {
    S.push_back({kMove, {x, y}});
    cx = x;
    cy = y;
    open = true;
  }
  void LineTo(double x, double y) {
    if (!open) MoveTo(cx, cy);
    S.push_back({kLine, {x, y}});
    cx = x;
    cy = y;
  }
  void CubicTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    if (!open) MoveTo(cx, cy);
    S.push_back({kCubic, {x1, y1, x2, y2, x3, y3}});
    cx = x3;
    cy = y3;
  }
  void Close() {
    // Adds no close after an empty figure or a second close, but always ends the figure, so the
    // next segment starts a new one at the last point.
    if (!S.empty() && S.back().K != kClose && S.back().K != kMove) S.push_back({kClose, {}});
    open = false;
  }
  // Moves and closes alone draw nothing; Draw and Region skip such geometry, and OpenClip makes no
  // mask shape for it.
  bool Empty() const {
    for (auto& s : S)
      if (s.K == kLine || s.K == kCubic) return false;
    return true;
  }
  // Takes over g's last point and open state, so a path continues where the appended part ended.
  void Append(const TGeo& g) {
    S.insert(S.end(), g.S.begin(), g.S.end());
    cx = g.cx;
    cy = g.cy;
    open = g.open;
  }
};

// Flattened figures, for orientation and containment.
using TPoly = std::vector<std::pair<double, double>>;

// Each move starts a polygon and each cubic becomes 8 chords computed with the Bernstein form.
// Closes add no point, because Area2 and Winding treat every polygon as closed.
std::vector<TPoly> Flatten(const TGeo& g) {
  std::vector<TPoly> out;
  double px = 0, py = 0;
  for (auto& s : g.S) {
    switch (s.K) {
      case TGeo::kMove:
        out.emplace_back();
        out.back().push_back({s.P[0], s.P[1]});
        px = s.P[0];
        py = s.P[1];
        break;
      case TGeo::kLine:
        // A line or curve before any move starts a polygon at the last point, which is (0,0) at
        // first.
        if (out.empty()) out.emplace_back(TPoly{{px, py}});
        out.back().push_back({s.P[0], s.P[1]});
        px = s.P[0];
        py = s.P[1];
        break;
      case TGeo::kCubic:
        if (out.empty()) out.emplace_back(TPoly{{px, py}});
        for (int i = 1; i <= 8; ++i) {
          double t = i / 8.0, u = 1 - t;
          double x = u * u * u * px + 3 * u * u * t * s.P[0] + 3 * u * t * t * s.P[2] + t * t * t * s.P[4];
          double y = u * u * u * py + 3 * u * u * t * s.P[1] + 3 * u * t * t * s.P[3] + t * t * t * s.P[5];
          out.back().push_back({x, y});
        }
        px = s.P[4];
        py = s.P[5];
        break;
      default: break;
    }
  }
  return out;
}

// Twice the signed area by the shoelace sum. For (0,0),(1,0),(1,1),(0,1) the terms are 0, 1, 1 and
// 0, giving 2.
double Area2(const TPoly& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    auto& [x0, y0] = p[i];
    auto& [x1, y1] = p[(i + 1) % p.size()];
    a += x0 * y1 - x1 * y0;
  }
  return a;  // > 0: clockwise on a y-down screen
}

// Counts the signed crossings of the horizontal line through the point. An edge rising in y with a
// positive cross product adds one, and one falling with a negative product takes one; 0 means
// outside.
int Winding(const TPoly& p, double x, double y) {
  int w = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    auto [x0, y0] = p[i];
    auto [x1, y1] = p[(i + 1) % p.size()];
    if (y0 <= y) {
      if (y1 > y && (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) > 0) ++w;
    } else if (y1 <= y && (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) < 0) {
      --w;
    }
  }
  return w;
}

// Computes a*b/c rounded half away from zero in 128 bits, so the product cannot overflow; a zero
// divisor gives -1. E.g. MulDiv(5,1,2): q = 2, r = 1, and 2*1 >= 2 raises q to 3.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  __int128 n = __int128(a) * b;
  __int128 q = n / c, r = n % c;
  if (r != 0 && 2 * (r < 0 ? -r : r) >= (c < 0 ? -c : c)) q += ((n < 0) != (c < 0)) ? -1 : 1;
  return int64_t(q);
}

// A packed DIB (header, palette, bits) as a BMP file in memory. Uncompressed
// pixels must all be in the record: a few bytes claiming a huge bitmap would
// otherwise become megapixels of zeros.
std::vector<uint8_t> BmpFile(const uint8_t* info, size_t infoLen, const uint8_t* bits, size_t bitsLen) {
  // Fields are read little-endian. A 12-byte header is the old core form with 16-bit width, height
  // and bit count; 40 bytes and more is the info form with signed 32-bit sizes and a compression
  // field.
  if (infoLen >= 12) {
    auto u16 = [&](size_t o) { return uint32_t(info[o]) | uint32_t(info[o + 1]) << 8; };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    uint32_t headerSize = u32(0);
    int64_t w = 0, h = 0;
    uint32_t bitCount = 0, compression = 0;
    if (headerSize == 12) {
      w = u16(4), h = u16(6), bitCount = u16(10);
    } else if (headerSize >= 40 && infoLen >= 20) {
      w = int32_t(u32(4)), h = int32_t(u32(8)), bitCount = u16(14), compression = u32(16);
    }
    // Only compression 0 or 3, a nonzero bit count and a positive width are checked; other headers
    // pass unchecked to the reader.
    if ((compression == 0 || compression == 3) && bitCount && w > 0) {
      // a lying header may claim more than 64 bits can count
      uint64_t row = (uint64_t(w) * bitCount + 31) / 32 * 4, rows = uint64_t(h < 0 ? -h : h);
      // Rows are padded to 4 bytes, and a negative (top-down) height counts by its magnitude: 10
      // pixels at 24 bits give (240+31)/32*4 = 32 bytes a row. The test divides rather than
      // multiplies, so a huge claim can't wrap.
      if (rows && row > bitsLen / rows)
        throw EMetafileRecord("the bitmap's pixels run past the record (" + std::to_string(bitsLen) + " of " +
                              (row > UINT64_MAX / rows ? std::string("more than 2^64") : std::to_string(row * rows)) +
                              " bytes)");
    }
  }
  // The 14-byte file header holds the signature, the total size at offset 2 and the pixel offset
  // (14 plus header and palette) at offset 10; the reserved bytes stay zero.
  std::vector<uint8_t> f(14);
  uint32_t size = uint32_t(14 + infoLen + bitsLen), off = uint32_t(14 + infoLen);
  f[0] = 'B';
  f[1] = 'M';
  std::memcpy(&f[2], &size, 4);
  std::memcpy(&f[10], &off, 4);
  f.insert(f.end(), info, info + infoLen);
  f.insert(f.end(), bits, bits + bitsLen);
  return f;
}

// The DIB of a CREATEMONOBRUSH or CREATEDIBPATTERNBRUSHPT record as a BMP file.
std::vector<uint8_t> BrushBmp(const TEmfRecord& r) {
  // Both brush records keep the offsets and sizes of their bitmap info and bits at 16 to 28; each
  // range is read with its own length.
  uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
  return BmpFile(r.Bytes(offBmi, cbBmi), cbBmi, r.Bytes(offBits, cbBits), cbBits);
}

// A 32-bit top-down BMP file of 0xAARRGGBB pixels.
std::vector<uint8_t> Bmp32(int w, int h, const std::vector<uint32_t>& px) {
  // A 40-byte info header with a negative height, so rows run top-down and px[0] is the top left;
  // 1 plane, 32 bits, no compression.
  std::vector<uint8_t> info(40, 0);
  uint32_t v = 40;
  std::memcpy(&info[0], &v, 4);
  int32_t hh = -h;
  std::memcpy(&info[4], &w, 4);
  std::memcpy(&info[8], &hh, 4);
  info[12] = 1;
  info[14] = 32;
  std::vector<uint8_t> bits(size_t(w) * size_t(h) * 4);
  // Copies at most w*h pixels; when px is short, the remaining bytes stay zero.
  for (size_t i = 0; i < px.size() && i * 4 < bits.size(); ++i) std::memcpy(&bits[i * 4], &px[i], 4);
  return BmpFile(info.data(), info.size(), bits.data(), bits.size());
}

// Keeps the COLORREF byte order 0x00BBGGRR and puts alpha in the top byte, the form the shape
// colour setters are given here.
uint32_t Rgba(uint32_t colorref, uint8_t alpha = 255) { return (colorref & 0xFFFFFF) | (uint32_t(alpha) << 24); }
// 0x00BBGGRR to 0xAARRGGBB
uint32_t Argb(uint32_t colorref, uint8_t alpha = 255) {
  // Swaps red and blue: a COLORREF of 0x000000FF becomes 0xFFFF0000 at full alpha.
  return (uint32_t(alpha) << 24) | ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// A placement matrix a movie can hold: 16.16 scales and skews, twips positions
// as far out as shapes may reach.
void CheckPlacement(double a, double b, double c, double d, double tx, double ty, const std::string& record) {
  // The negated comparisons also throw on NaN: scales and skews must stay under 32767 in
  // magnitude, positions under 5e7 pixels.
  for (double v : {a, b, c, d})
    if (!(std::fabs(v) < 32767)) throw EMetafileRecord(record + ": stretched beyond what a placement can scale");
  if (!(std::fabs(tx) < 5e7 && std::fabs(ty) < 5e7)) throw EMetafileRecord(record + ": a point lies far outside the drawing");
}

// Blits repeated on one rectangle, as far as GDI's rounding goes.
bool SameRectWithinAPixel(const TEmfRect& a, const TEmfRect& b) {
  // The edges are compared as 64-bit differences so far-apart values cannot overflow, and each of
  // the four may differ by at most one unit.
  return std::abs(int64_t(a.Left) - b.Left) <= 1 && std::abs(int64_t(a.Top) - b.Top) <= 1 &&
         std::abs(int64_t(a.Right) - b.Right) <= 1 && std::abs(int64_t(a.Bottom) - b.Bottom) <= 1;
}

// Colours of stock brushes 0 to 4, indexed by stock id; callers handle other ids themselves.
const uint32_t kStockBrush[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};

// The set pixels of a pattern brush's 8 x 8 cell, out of 64: index 1 of a
// palette pattern, any colour but black otherwise.
int PatternSetPixels(const std::vector<uint8_t>& bmp, const std::string& name) {
  // Reads the cell through the reader and wraps smaller bitmaps, so a 2 x 2 pattern repeats four
  // times each way.
  TBMPReader b;
  b.LoadFromMemory(bmp.data(), bmp.size(), name);
  int w = b.Width(), h = b.AbsHeight();
  // A bitmap without pixels counts as having no set pixels.
  if (w <= 0 || h <= 0) return 0;
  int set = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int row = b.StoredRow(y % h);
      // Palette bitmaps of up to 8 bits count nonzero indices; deeper ones count any colour but
      // black.
      set += b.BitCount() <= 8 ? b.GetPixelIndex(row, x % w) != 0 : (b.GetPixel(row, x % w) & 0xFFFFFF) != 0;
    }
  return set;
}

// One row per byte with bit 7 leftmost, indexed by hatch style; ApplyBrush clamps the style to 5
// and paints set bits in the brush colour.
const uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // \ forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // / backward diagonal
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// ---------------------------------------------------------------- objects and state

struct TSel {
  // A stock object by id, a table entry by index, or nothing once the selected entry was deleted.
  enum : uint8_t { None, Stock, Handle } Kind = None;
  uint32_t Id = 0;
};

// One slot of the object table, filled by the create records; only the fields of its kind are set.
struct TGdiObject {
  enum : uint8_t { Pen, Brush, Font, MonoBrush, DibBrush, Other } Kind = Other;
  uint32_t Style = 0, Color = 0, Hatch = 0;
  double Width = 0;
  bool Cosmetic = true;
  uint32_t CapJoin = 0;                // geometric pens: the end cap and join bits
  std::vector<uint32_t> UserDashes;    // PS_USERSTYLE: dash and gap lengths
  std::vector<uint8_t> Bmp;  // pattern brushes: a BMP file
  // Made lazily by ApplyBrush and made again when the colours or mix mode it was built with
  // change.
  TFlashImage* Image = nullptr;
  uint32_t ImageBk = 0, ImageFg = 0;  // colours the image was made with
  // fonts
  int32_t Height = 0, FontWidth = 0, Escapement = 0, Orientation = 0, Weight = 0;
  bool Italic = false, Underline = false, StrikeOut = false;
  std::u16string Face;
};

// The playback state; SAVEDC copies it whole, and RESTOREDC brings it back, open-clip count
// included.
struct TDC {
  // Map modes 1 to 8 as SETMAPMODE accepts them; L2T turns them into the page scale.
  uint32_t MapMode = 1;
  double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1, VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
  TXf World;
  double PosX = 0, PosY = 0;  // logical
  uint32_t BkColor = 0xFFFFFF, TextColor = 0;
  // BkMode 1 leaves out text and hatch backgrounds, while 2 paints them. ArcDirection 2 sweeps
  // arcs clockwise, and PolyFillMode 2 fills by nonzero winding.
  uint32_t BkMode = 2, PolyFillMode = 1, TextAlign = 0, ROP2 = 13, ArcDirection = 1;
  uint32_t MiterLimit = 10;
  // Stock pen 7 strokes black in ApplyPen, and stock brush 0 fills white in ApplyBrush.
  TSel Pen{TSel::Stock, 7}, Brush{TSel::Stock, 0}, Font{TSel::Stock, 13};
  TSel PrevBrush;  // the brush a DIB pattern brush replaced: mask idioms paint in its colour
  // The number of clips open when this state was saved; RESTOREDC closes any opened since.
  size_t ClipLevels = 0;
};

}  // namespace

// ---------------------------------------------------------------- the player

bool IsDrawingRecord(uint32_t t) {
  // Record types that put something on the page. The idiom scans pick their blits and drawings
  // from them, and Run stops them once character ids run short.
  return (t >= 2 && t <= 8) || t == 15 || (t >= 41 && t <= 47) || (t >= 53 && t <= 56) || (t >= 62 && t <= 66) ||
         (t >= 71 && t <= 74) || (t >= 76 && t <= 79) || t == 81 || (t >= 83 && t <= 92) || t == 96 || t == 97 ||
         t == 105 || t == 108 || (t >= 114 && t <= 118);
}

// A new player is made for each Play, so its device state, object table and pre-scan marks start
// fresh each time.
class TCanvasPlayer {
public:
  TCanvasPlayer(TFlashCanvas& c, const TMetafile& mf) : c_(c), mf_(mf), m_(c.Movie) {}
  void Run(TNode& root, double left, double top, double scaleX, double scaleY, bool fitted, double fitW, double fitH);

private:
  // --- mapping
  TXf L2T();
  void P(double x, double y, double& ox, double& oy) { L2T().Apply(x, y, ox, oy); }
  // The square root of the mapping's area factor, used as one length scale for pen widths and dash
  // lengths; exact when x and y scale alike.
  double Scale() { return std::sqrt(std::fabs(L2T().Det())); }
  // Must follow every change to map mode, window, viewport, world transform or restored state;
  // otherwise later records would use the stale cached mapping.
  void Dirty() { xfValid_ = false; }

  // --- records
  void Record(size_t i, const TEmfRecord& r);
  // Counted by description; Play lists the counts in one warning.
  void Unconverted(const std::string& what) { ++c_.unconverted_[what]; }
  void Poly(const TEmfRecord& r, bool small);
  void PolyPoly(const TEmfRecord& r, bool small);
  void Box(const TEmfRecord& r);
  void ArcRecord(const TEmfRecord& r);
  void ObjectRecord(const TEmfRecord& r);
  void Blit(const TEmfRecord& r);
  // A blit record's fields, and its source rectangle's pixels (0xAARRGGBB, alpha 255 but in 32-bit DIBs).
  struct TBlitRec {
    int32_t xd = 0, yd = 0, wd = 0, hd = 0, xs = 0, ys = 0, ws = 0, hs = 0;
    uint32_t rop = 0x00CC0020, offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
  };
  static TBlitRec ReadBlit(const TEmfRecord& r);
  std::vector<uint32_t> SourcePixels(const TEmfRecord& r, const TBlitRec& b, int& sw, int& sh, int& bitCount);
  // An image drawn through a mask in two blits (OR then AND, or AND then OR) becomes one image
  // with alpha; each first blit names its second.
  std::map<size_t, size_t> maskBlits_;
  void FindMaskBlits(const std::vector<TEmfRecord>& recs);
  bool MergeMaskBlit(const TBlitRec& first, std::vector<uint32_t>& px, int sw, int sh);
  void Region(const TEmfRecord& r);
  void Gradient(const TEmfRecord& r);
  void ClipRecord(const TEmfRecord& r);
  void Text(const TEmfRecord& r);
  // The builder font of the selected logical font (copied into `logFont`).
  TFlashFont* CurrentFont(double& emLogical, TGdiObject& logFont);
  // The face's average character width in the 1024 em.
  int32_t AvgCharWidth(TFlashFont* font);

  // --- geometry in logical units
  void AddArc(TGeo& g, double l, double t, double rr, double b, double t0, double sweep, bool moveFirst);
  void AddEllipse(TGeo& g, double l, double t, double r, double b);
  void AddRect(TGeo& g, double l, double t, double r, double b);
  void AddRoundRect(TGeo& g, double l, double t, double r, double b, double w, double h);
  // The ellipse parameter of the ray to (x,y), with offsets divided by the radii and y negated to
  // match AddArc's points at cy - ry sin a.
  double RadialAngle(double cx, double cy, double rx, double ry, double x, double y) const {
    return std::atan2(-(y - cy) / ry, (x - cx) / rx);
  }

  // --- output
  void Draw(const TGeo& g, bool stroke, bool fill, const std::string& record);
  bool ApplyPen(TFlashShape& s, uint16_t& line);
  bool ApplyBrush(TFlashShape& s, uint16_t& fill, int brushOverride = -1);
  TFlashImage* MakeImage(const std::vector<uint8_t>& bmp, const std::string& what);
  // Shapes are made outside the movie: one that joins another as a layer
  // never takes an id or a place in the movie's lists.
  TFlashShape* NewShape();
  TFlashShape* Adopt(TFlashShape* s);
  // Takes an object made for nothing out of the movie again.
  void Drop(TFlashIDObject* obj);
  void Emit(TFlashShape* s, const TGeo& g, uint16_t fill, uint16_t line, bool evenOdd);
  TNode::TItem& Put(TFlashVisualObject* obj);
  // A shape drawn in order: joins the shape before it as a layer of new styles
  // when both are plain (no dashes, no bitmap fill, placed as they are).
  void PutShape(TFlashShape* s);
  void FlushLine();
  void OpenClip(const TGeo& mask);
  void CloseClips(size_t keep);
  TGdiObject* Obj(uint32_t index, bool create = false);
  TGdiObject* Selected(const TSel& s) {
    return s.Kind == TSel::Handle ? Obj(s.Id) : nullptr;
  }
  bool Drawable(const std::string& record);
  // Whether `need` more character ids leave enough for the result's sprites.
  bool IdsLeft(size_t need) const { return m_->NextCharacterId + need + 3 * nodes_ + 64 <= 0xFFFF; }

  TFlashCanvas& c_;
  const TMetafile& mf_;
  TFlashMovie* m_;
  TDC dc_;
  std::vector<TDC> saved_;
  // The object table by index; null slots were deleted or never created.
  std::vector<std::unique_ptr<TGdiObject>> objects_;
  // Maps the recording device's pixels to target pixels through the frame offset and either the
  // fitting scale or the 96-dpi scale; set once in Run.
  TXf playback_;
  TXf xf_;
  bool xfValid_ = false;
  // Device pixels per millimetre; Run replaces them from the header, and the default equals 96
  // dpi.
  double devPerMmX_ = 960.0 / 254, devPerMmY_ = 960.0 / 254;
  // The node new items go into: the root, or the content node of the innermost open clip.
  TNode* current_ = nullptr;
  TNode* root_ = nullptr;
  std::vector<TNode*> clips_;  // open clip containers
  // Nodes made so far, the root included; each clip adds three, and each node needs a sprite id
  // when the result is materialized.
  size_t nodes_ = 1;
  // The shape being built, owned here until Adopt hands it to the movie or Drop frees it.
  std::unique_ptr<TFlashShape> pending_;
  // path
  bool inPath_ = false;
  TGeo path_;
  // Set by ENDPATH: a finished path waits for a fill, stroke or clip record.
  bool havePath_ = false;
  // the run of MOVETOEX and LINETO records
  TGeo line_;
  bool lineOpen_ = false;
  // False for records the pre-scans chose to skip; Record returns at once for them.
  std::vector<bool> convert_;
  // mask idioms of EMF+ files: 1 a mask pair, 2 a masked group's start, 3 its end
  std::vector<uint8_t> maskRole_;
  std::map<size_t, int> maskPairPixels_;  // a mask pair's pattern: set pixels of 64
  bool hasEmfPlus_ = false;
  bool inMaskGroup_ = false;
  size_t index_ = 0;  // the record being played
  // Filled by AvgCharWidth, one entry per font.
  std::map<TFlashFont*, int32_t> avgCharWidth_;
  // The mask idioms apply only when the option is set and the file carries an EMF+ comment.
  bool MaskIdioms() const { return (c_.Options & coEmfPlusMasks) && hasEmfPlus_; }
  void FindMaskIdioms(const std::vector<TEmfRecord>& recs);
  // XOR clipping: drawing XORed, a black mask, the same drawing XORed again
  // leaves the drawing inside the mask. The first pass is skipped, the mask
  // becomes a clip and the second pass is drawn in it.
  enum : uint8_t { kXorNone, kXorFirst, kXorMask, kXorDraw, kXorLast };
  // One role per record, set by FindXorClips.
  std::vector<uint8_t> xorRole_;
  TGeo xorMask_;
  size_t xorClipDepth_ = 0;  // clips in force with the mask clip open; 0: not open
  void FindXorClips(const std::vector<TEmfRecord>& recs);
  // The role of the record being played, or none before FindXorClips has run.
  uint8_t XorRole() const { return xorRole_.empty() ? uint8_t(kXorNone) : xorRole_[index_]; }
  // Closes the mask clip and every clip opened inside it, if they are still open, and clears the
  // mask for the next idiom.
  void EndXorClip() {
    if (xorClipDepth_ && clips_.size() >= xorClipDepth_) CloseClips(xorClipDepth_ - 1);
    xorClipDepth_ = 0;
    xorMask_ = TGeo();
  }
  // The colour a masked group fills with.
  uint32_t PrevBrushColor();
};

// Applies the world transform first, then the page mapping, then playback_; the result is cached
// until Dirty.
TXf TCanvasPlayer::L2T() {
  if (xfValid_) return xf_;
  double sx = 1, sy = 1;
  switch (dc_.MapMode) {
    // Fixed modes give each logical unit a set length with y pointing up. In mode 2 a unit is 0.1
    // mm, so at 3.78 pixels per mm it spans 0.378 device pixels; mode 6 uses 1/1440 inch.
    case 2: sx = devPerMmX_ * 0.1, sy = -devPerMmY_ * 0.1; break;
    case 3: sx = devPerMmX_ * 0.01, sy = -devPerMmY_ * 0.01; break;
    case 4: sx = devPerMmX_ * 0.254, sy = -devPerMmY_ * 0.254; break;
    case 5: sx = devPerMmX_ * 0.0254, sy = -devPerMmY_ * 0.0254; break;
    case 6: sx = devPerMmX_ * 25.4 / 1440, sy = -devPerMmY_ * 25.4 / 1440; break;
    case 7:
    case 8: {
      // A zero window extent counts as 1, so the scale never divides by zero.
      double wx = dc_.WinExtX ? dc_.WinExtX : 1, wy = dc_.WinExtY ? dc_.WinExtY : 1;
      sx = dc_.VpExtX / wx;
      sy = dc_.VpExtY / wy;
      if (dc_.MapMode == 7) {
        // Mode 7 keeps units square: both axes take the smaller magnitude, and each keeps its own
        // sign, so scales of 2 and -3 become 2 and -2.
        double k = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(k, sx);
        sy = std::copysign(k, sy);
      }
      break;
    }
    default: break;
  }
  // Puts the window origin onto the viewport origin.
  TXf page{sx, 0, 0, sy, dc_.VpOrgX - dc_.WinOrgX * sx, dc_.VpOrgY - dc_.WinOrgY * sy};
  xf_ = playback_.After(page.After(dc_.World));
  // Rather than spreading NaN through the coordinates, a non-finite mapping falls back to the
  // playback transform alone.
  if (!xf_.Finite()) xf_ = playback_;
  xfValid_ = true;
  return xf_;
}

// Throws for a bad index; without create, an index past the table gives null, and with create a
// fresh object replaces anything in the slot.
TGdiObject* TCanvasPlayer::Obj(uint32_t index, bool create) {
  // the header's handle count bounds the table (index 0 is the metafile itself)
  uint32_t limit = mf_.Header().Handles ? mf_.Header().Handles : 0x10000;
  // Index 0 and indices at or past the limit throw; when the header gives no handle count, the
  // limit is 0x10000.
  if (index == 0 || index >= limit)
    throw EMetafileRecord("the object index " + std::to_string(index) + " is past the header's " +
                          std::to_string(limit) + " handles");
  if (index >= objects_.size()) {
    if (!create) return nullptr;
    objects_.resize(index + 1);
  }
  if (create) objects_[index] = std::make_unique<TGdiObject>();
  return objects_[index].get();
}

// Frees the pending shape directly; any other object is discarded from the movie.
void TCanvasPlayer::Drop(TFlashIDObject* obj) {
  if (obj == pending_.get()) {
    pending_.reset();
    return;
  }
  // E.g. if the object took id 41 and the next id is 42, the counter goes back to 41; an earlier
  // id stays as a gap.
  uint16_t id = obj->GetCharacterId();
  m_->Discard(obj);
  // the id taken last comes back: shapes that join others use none
  if (id && id + 1u == m_->NextCharacterId) --m_->NextCharacterId;
}

// Replaces pending_, which frees a shape never adopted or dropped. Both flags are set on every
// canvas shape, whose edges Emit gives in twips of target pixels.
TFlashShape* TCanvasPlayer::NewShape() {
  pending_ = std::make_unique<TFlashShape>(m_);
  pending_->IgnoreMovieUnit = true;
  pending_->Edges.NoScale = true;
  return pending_.get();
}

TFlashShape* TCanvasPlayer::Adopt(TFlashShape* s) {
  // Only the pending shape moves into the movie; any other shape is returned unchanged.
  if (s == pending_.get()) m_->AddShape(std::move(pending_));
  return s;
}

// The returned reference stays valid only until another item is added to the same node.
TNode::TItem& TCanvasPlayer::Put(TFlashVisualObject* obj) {
  current_->Items.emplace_back();
  current_->Items.back().Obj = obj;
  return current_->Items.back();
}

// Merging keeps the stacking order because a shape joins the batch only when the batch is still
// the node's last item.
void TCanvasPlayer::PutShape(TFlashShape* s) {
  constexpr size_t kMaxLayers = 1000;
  auto plain = [](const TFlashShape& x) {
    if (x.Dashed) return false;
    for (auto& f : x.FillStyles)
      if (f->FillStyleType >= 0x40) return false;
    return true;
  };
  TNode& n = *current_;
  bool mergeable = plain(*s) && (c_.Options & coMergeShapes);
  // Joins only when the node's last item is the batch itself, placed without matrix or blend, and
  // it has fewer than 1000 layers; anything put in between ends the run.
  if (mergeable && n.Batch && !n.Items.empty() && n.Items.back().Obj == n.Batch && !n.Items.back().HasMatrix &&
      !n.Items.back().Blend && n.BatchLayers < kMaxLayers) {
    TFlashShape* b = n.Batch;
    // Removes the batch's closing record so the new layer's style change and edges follow its
    // edges; a fresh end record then closes it again.
    if (!b->Records.empty() && b->Records.back()->RecordKind == 0) b->Records.pop_back();
    auto styles = std::make_unique<TSWFStyleChangeRecord>();
    styles->StateNewStyles = true;
    int64_t w = 0;
    // The layer's widest line, so the bounds can grow by half of it on each side.
    for (auto& l : s->LineStyles) w = std::max<int64_t>(w, l->Width);
    styles->NewFillStyles = std::move(s->FillStyles);
    styles->NewLineStyles = std::move(s->LineStyles);
    // an unused style in an empty list: the layer's "none" selections then take
    // a bit and are written, where players would keep the last layer's index
    if (styles->NewFillStyles.empty()) styles->NewFillStyles.push_back(std::make_unique<TSWFColorFill>());
    if (styles->NewLineStyles.empty()) styles->NewLineStyles.push_back(std::make_unique<TSWFLineStyle>());
    b->Records.push_back(std::move(styles));
    for (auto& r : s->Records)
      if (r->RecordKind != 0) b->Records.push_back(std::move(r));
    b->Records.push_back(std::make_unique<TSWFEndShapeRecord>());
    // the layer's outline half inside the written bounds
    int64_t l = std::min<int64_t>(b->Bounds.Xmin(), s->Bounds.Xmin() - w / 2);
    int64_t t = std::min<int64_t>(b->Bounds.Ymin(), s->Bounds.Ymin() - w / 2);
    int64_t r = std::max<int64_t>(b->Bounds.Xmax(), s->Bounds.Xmax() + w / 2);
    int64_t bt = std::max<int64_t>(b->Bounds.Ymax(), s->Bounds.Ymax() + w / 2);
    // Clamps the merged bounds to 32 bits.
    auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    b->Bounds.SetRect(c(l), c(t), c(r), c(bt));
    b->HasAlpha = b->HasAlpha || s->HasAlpha;
    ++n.BatchLayers;
    // The styles and records were moved into the batch; as the pending shape, s is then simply
    // freed.
    Drop(s);
    return;
  }
  // Otherwise the shape becomes an item of its own; when plain, it becomes the new batch, with one
  // layer.
  Put(Adopt(s));
  // nothing joins the last batch any more: it costs its bytes from now on
  if (n.Batch) n.Batch->Freeze();
  n.Batch = mergeable ? s : nullptr;
  n.BatchLayers = 1;
}

// Adds the image to the movie first and loads it from a copy of the BMP bytes. On a load error the
// image is discarded and the error rethrown, so the record is counted as unreadable.
TFlashImage* TCanvasPlayer::MakeImage(const std::vector<uint8_t>& bmp, const std::string& what) {
  TFlashImage* img = m_->AddImage();
  try {
    std::string s(bmp.begin(), bmp.end());
    std::istringstream in(s);
    img->LoadFromStream(in, mf_.Name() + " " + what);
  } catch (...) {
    Drop(img);
    throw;
  }
  return img;
}

// The stock or solid brush selected before the last DIB pattern brush; any other earlier selection
// gives white.
uint32_t TCanvasPlayer::PrevBrushColor() {
  const TSel& p = dc_.PrevBrush;
  if (p.Kind == TSel::Stock && p.Id <= 4) return kStockBrush[p.Id];
  if (p.Kind == TSel::Handle)
    if (TGdiObject* o = Obj(p.Id); o && o->Kind == TGdiObject::Brush) return o->Color;
  return 0xFFFFFF;
}

// Files with EMF+ comments draw translucency for plain GDI readers with
// pattern blits: PATINVERT, PATAND with a dithered brush and PATINVERT again
// on one rectangle (a mask pair), or two PATINVERTs around drawing done with
// a dithered brush (a masked group).
void TCanvasPlayer::FindMaskIdioms(const std::vector<TEmfRecord>& recs) {
  // Every record starts with no role; the roles are set only when MaskIdioms holds.
  maskRole_.assign(recs.size(), 0);
  for (auto& r : recs)
    if (r.Type() == emr::GDICOMMENT && r.Size() >= 16 && std::memcmp(r.Data() + 12, "EMF+", 4) == 0) {
      hasEmfPlus_ = true;
      break;
    }
  if (!MaskIdioms()) return;
  struct TDraw {
    size_t At;
    uint32_t Rop;  // 0 for any drawing but a BITBLT
    TEmfRect R;
    size_t Dib;  // the last DIB pattern brush created before it
  };
  std::vector<TDraw> seq;
  size_t dib = SIZE_MAX;
  for (size_t i = 0; i < recs.size(); ++i) {
    const TEmfRecord& r = recs[i];
    uint32_t t = r.Type();
    if (t == emr::CREATEDIBPATTERNBRUSHPT) dib = i;
    if (!IsDrawingRecord(t)) continue;
    TDraw d{i, 0, {}, dib};
    // Only BITBLTs long enough to hold their rectangle and raster op take part; other drawings
    // keep Rop 0 and so break any sequence.
    if (t == emr::BITBLT && r.Size() >= 44) d.Rop = r.U32(40), d.R = {r.I32(24), r.I32(28), r.I32(32), r.I32(36)};
    seq.push_back(d);
  }
  constexpr uint32_t kPatInvert = 0x005A0049, kPatAnd = 0x00A000C9;
  std::vector<size_t> open;  // PATINVERTs waiting for their repeat
  for (size_t k = 0; k < seq.size(); ++k) {
    if (seq[k].Rop != kPatInvert) continue;
    // Three drawings in a row: PATINVERT, PATAND and PATINVERT on one rectangle. The first becomes
    // the brush drawn with an alpha offset, and convert_ skips the other two.
    if (k + 2 < seq.size() && seq[k + 1].Rop == kPatAnd && seq[k + 2].Rop == kPatInvert && SameRectWithinAPixel(seq[k].R, seq[k + 1].R) &&
        SameRectWithinAPixel(seq[k].R, seq[k + 2].R)) {
      maskRole_[seq[k].At] = 1;
      convert_[seq[k + 1].At] = convert_[seq[k + 2].At] = false;
      // The density of the last DIB brush created before the PATAND. A brush that fails to load
      // counts 0 set pixels, so the first blit stays opaque.
      int set = 0;
      if (seq[k + 1].Dib != SIZE_MAX) {
        try {
          set = PatternSetPixels(BrushBmp(recs[seq[k + 1].Dib]), mf_.Name() + " pattern brush");
        } catch (const EMetafileRecord&) {
        } catch (const EMediaError&) {
        }
      }
      maskPairPixels_[seq[k].At] = set;
      // Skips the pair's other two blits.
      k += 2;
      continue;
    }
    // Otherwise a PATINVERT closes the latest unmatched one on the same rectangle, nesting like
    // brackets; without one it waits to be closed.
    auto it = std::find_if(open.rbegin(), open.rend(), [&](size_t j) { return SameRectWithinAPixel(seq[j].R, seq[k].R); });
    if (it == open.rend()) {
      open.push_back(k);
      continue;
    }
    // The opening blit starts a masked group and the closing one ends it; Blit draws neither of
    // them.
    maskRole_[seq[*it].At] = 2;
    maskRole_[seq[k].At] = 3;
    // next(it).base() is the forward iterator to the element it names, so that exact entry is
    // erased.
    open.erase(std::next(it).base());
  }
}

// Looks for an XOR run (mix mode 7), then up to 64 filled areas in mode 13 or 1, then a second XOR
// run matching the first record for record. The three runs get their roles for Record; unmatched
// runs are passed over.
void TCanvasPlayer::FindXorClips(const std::vector<TEmfRecord>& recs) {
  xorRole_.assign(recs.size(), kXorNone);
  // the mix mode of each drawing record, SAVEDC and RESTOREDC followed
  struct TDraw {
    size_t At;
    uint32_t Rop;
  };
  std::vector<TDraw> seq;
  uint32_t rop = 13;
  std::vector<uint32_t> saved;
  for (size_t i = 0; i < recs.size(); ++i) {
    const TEmfRecord& r = recs[i];
    uint32_t t = r.Type();
    // Tracks the mix mode in force as playback would, so each drawing is tagged with the mode it
    // will meet.
    if (t == emr::SETROP2 && r.Size() >= 12) rop = r.U32(8);
    else if (t == emr::SAVEDC && saved.size() < 100000) saved.push_back(rop);
    else if (t == emr::RESTOREDC && r.Size() >= 12) {
      int32_t level = r.I32(8);
      // Negative levels count back from the latest save, positive ones name a save counting from
      // 1, and an impossible level changes nothing. E.g. with 3 saves, -1 restores the third and
      // keeps 2, while 2 restores the second and keeps 1.
      size_t keep = level < 0 ? (size_t(-int64_t(level)) > saved.size() ? SIZE_MAX : saved.size() + level)
                              : level > 0 && size_t(level) <= saved.size() ? size_t(level) - 1 : SIZE_MAX;
      if (keep != SIZE_MAX) {
        rop = saved[keep];
        saved.resize(keep);
      }
    } else if (IsDrawingRecord(t)) {
      seq.push_back({i, rop});
    }
  }
  // object records may name other table slots in the second pass (WMF reuses the lowest free one)
  auto same = [&](size_t a, size_t b) {
    // Records match when type, size and all bytes agree, except the table index at offset 8 of
    // object records. Table selects, deletes and creates may thus name other slots, but stock
    // selections must match fully.
    const TEmfRecord &x = recs[a], &y = recs[b];
    if (x.Size() != y.Size()) return false;
    size_t from = 0;
    switch (x.Type()) {
      case emr::SELECTOBJECT:
      case emr::DELETEOBJECT:
        if (x.Size() < 12 || (x.U32(8) & 0x80000000u) != (y.U32(8) & 0x80000000u)) return false;
        if (x.U32(8) & 0x80000000u) break;
        [[fallthrough]];
      case emr::CREATEPEN: case emr::EXTCREATEPEN: case emr::CREATEBRUSHINDIRECT: case emr::CREATEMONOBRUSH:
      case emr::CREATEDIBPATTERNBRUSHPT: case emr::EXTCREATEFONTINDIRECTW:
        if (x.Size() >= 12 && x.Type() == y.Type()) from = 12;
        break;
      default: break;
    }
    return std::memcmp(x.Data(), y.Data(), 8) == 0 &&
           std::memcmp(x.Data() + from, y.Data() + from, x.Size() - from) == 0;
  };
  // Each drawing starts or continues at most one idiom; the search moves past each run it looks
  // at.
  for (size_t i = 0; i < seq.size();) {
    if (seq[i].Rop != 7) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < seq.size() && seq[j].Rop == 7) ++j;
    size_t k = j;
    // the mask: filled areas only, whose outlines can become the clip
    auto area = [&](size_t at) {
      switch (recs[at].Type()) {
        case emr::POLYGON: case emr::POLYGON16: case emr::POLYPOLYGON: case emr::POLYPOLYGON16:
        case emr::RECTANGLE: case emr::ROUNDRECT: case emr::ELLIPSE: case emr::CHORD: case emr::PIE:
        case emr::FILLPATH: case emr::STROKEANDFILLPATH: return true;
        default: return false;
      }
    };
    while (k < seq.size() && k - j < 64 && (seq[k].Rop == 13 || seq[k].Rop == 1) && area(seq[k].At)) ++k;
    // The mask run ends at 64 records, at any other mix mode, or at a drawing that is not a filled
    // area; n is the first pass's drawing count.
    size_t n = j - i;
    // The second XOR run needs as many drawings as the first, all XORed.
    bool match = k > j && k + n <= seq.size();
    for (size_t m = 0; match && m < n; ++m) match = seq[k + m].Rop == 7;
    // the two passes: the same records from their first drawing to their last, brushes included
    size_t a0 = seq[i].At, a1 = seq[j - 1].At, b0 = match ? seq[k].At : 0;
    // The two passes must span the same number of records, those between the drawings included,
    // and end on the second run's last drawing.
    if (match) match = b0 + (a1 - a0) < recs.size() && b0 + (a1 - a0) == seq[k + n - 1].At;
    for (size_t m = 0; match && m <= a1 - a0; ++m) match = same(a0 + m, b0 + m);
    if (!match) {
      // No match: the search resumes after this XOR run.
      i = j;
      continue;
    }
    for (size_t m = i; m < j; ++m) xorRole_[seq[m].At] = kXorFirst;
    for (size_t m = j; m < k; ++m) xorRole_[seq[m].At] = kXorMask;
    for (size_t m = k; m < k + n; ++m) xorRole_[seq[m].At] = kXorDraw;
    // The second pass's last drawing is marked apart, so Run closes the clip after it.
    xorRole_[seq[k + n - 1].At] = kXorLast;
    i = k + n;
  }
}

bool TCanvasPlayer::ApplyPen(TFlashShape& s, uint16_t& line) {
  line = 0;
  uint32_t style = 0, color = 0;
  double widthPx = 1;
  TGdiObject* o = nullptr;
  if (dc_.Pen.Kind == TSel::Stock) {
    if (dc_.Pen.Id == 6) color = 0xFFFFFF;
    else if (dc_.Pen.Id == 7 || dc_.Pen.Id == 19) color = 0;
    else return false;
  } else if (o = Selected(dc_.Pen); o && o->Kind == TGdiObject::Pen) {
    style = o->Style & 0xF;
    // Style 5 draws nothing; EXTCREATEPEN gives it to pens with brush style 1.
    if (style == 5) return false;
    color = o->Color;
    // Geometric widths are logical, scaled by the mapping and at least one pixel: a width of 3 at
    // a scale of 2 gives 6 pixels.
    widthPx = o->Cosmetic || o->Width <= 0 ? 1 : std::max(1.0, o->Width * Scale());
  } else {
    return false;
  }
  // Mix modes 1 and 16 draw black and white whatever the pen's colour.
  if (dc_.ROP2 == 1) color = 0;
  else if (dc_.ROP2 == 16) color = 0xFFFFFF;
  // Twips, capped at 65535.
  int32_t tw = int32_t(std::min(65535.0, std::round(widthPx * 20)));
  // Flat or square caps and bevel or miter joins need the newer line style;
  // a movie is not raised to version 8 for them alone, so older ones keep round ends.
  uint32_t capJoin = o ? o->CapJoin : 0;
  if (capJoin && m_->Version >= 8) {
    auto l2 = std::make_unique<TSWFLineStyle2>();
    l2->Width = uint16_t(tw);
    l2->Color.SetRGBA(Rgba(color));
    // The cap bits 0x0200 and 0x0100 map to cap styles 1 and 2, and the join bits 0x1000 and
    // 0x2000 to join styles 1 and 2; any other value gives 0.
    uint8_t cap = (capJoin & 0x0F00) == 0x0200 ? 1 : (capJoin & 0x0F00) == 0x0100 ? 2 : 0;
    l2->StartCapStyle = l2->EndCapStyle = cap;
    l2->JoinStyle = (capJoin & 0xF000) == 0x1000 ? 1 : (capJoin & 0xF000) == 0x2000 ? 2 : 0;
    // Miter joins take the miter limit in force, clamped to 1..255.
    if (l2->JoinStyle == 2) l2->MiterLimitFactor = float(std::clamp<uint32_t>(dc_.MiterLimit, 1, 255));
    s.AddLineStyle(std::move(l2));
  } else {
    s.SetLineStyle(tw, Rgba(color));
  }
  line = uint16_t(s.LineStyles.size());
  // Fixed dash and gap lengths in pixels for styles 1 to 4.
  static const std::vector<uint8_t> kDashes[5] = {{}, {18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
  std::vector<uint8_t> dashes;
  if (style >= 1 && style <= 4) {
    dashes = kDashes[style];
  } else if (style == 7 && o && !o->UserDashes.empty()) {
    // user lengths are logical units on a geometric pen, pixels on a cosmetic one
    double unit = o->Cosmetic ? 1 : Scale();
    // Each length is rounded and clamped to 1..255 pixels. An odd count is doubled, so [4,2,1]
    // becomes [4,2,1,4,2,1].
    for (uint32_t d : o->UserDashes) dashes.push_back(uint8_t(std::clamp(std::round(d * unit), 1.0, 255.0)));
    // an odd count runs twice, so dashes and gaps swap on the second pass
    if (dashes.size() % 2) dashes.insert(dashes.end(), dashes.begin(), dashes.end());
  } else if (style == 8) {
    dashes = {1, 1};  // PS_ALTERNATE: every other pixel
  }
  if (!dashes.empty()) {
    s.DashPattern().SetCount(dashes.size());
    for (size_t i = 0; i < dashes.size(); ++i) s.DashPattern().Set(i, dashes[i]);
    s.Dashed = true;
    // With an opaque background, the gaps are drawn in the background colour instead of being left
    // as moves.
    if (dc_.BkMode != 1) {
      s.GapColor().SetRGBA(Rgba(dc_.BkColor));
      s.GapsAsMoves = false;
    }
  }
  return true;
}

// Adds the fill style of the selected brush, or of table entry brushOverride when it isn't
// negative, and sets fill to its index. It returns false for no brush, an unknown stock id, style
// 1 or a non-brush object.
bool TCanvasPlayer::ApplyBrush(TFlashShape& s, uint16_t& fill, int brushOverride) {
  fill = 0;
  TSel sel = dc_.Brush;
  if (brushOverride >= 0) sel = {TSel::Handle, uint32_t(brushOverride)};
  auto solid = [&](uint32_t colorref, uint8_t alpha = 255) {
    if (dc_.ROP2 == 1) colorref = 0;
    else if (dc_.ROP2 == 16) colorref = 0xFFFFFF;
    s.SetSolidColor(Rgba(colorref, alpha));
    fill = uint16_t(s.FillStyles.size());
    return true;
  };
  auto image = [&](TFlashImage* img) {
    // patterns are pixel-exact: the fill is not smoothed. Shapes are drawn in
    // target pixels (the playback scale is part of the mapping and the result
    // is placed unscaled), so at scale 1 one pattern pixel is one target pixel.
    s.SetImageFill({img->GetCharacterId(), img->Width, img->Height, img}, EImageFill::Tile, 1, 1)->FillStyleType = 0x42;
    fill = uint16_t(s.FillStyles.size());
    return true;
  };
  if (sel.Kind == TSel::Stock) {
    if (sel.Id <= 4) return solid(kStockBrush[sel.Id]);
    if (sel.Id == 18) return solid(0xFFFFFF);
    return false;
  }
  TGdiObject* o = Selected(sel);
  if (!o) return false;
  switch (o->Kind) {
    case TGdiObject::Brush:
      // Style 1 fills nothing.
      if (o->Style == 1) return false;
      // Hatched brushes become an 8 x 8 image in the brush colour over the background, or over
      // transparent pixels in transparent mode.
      if (o->Style == 2) {
        bool transparent = dc_.BkMode == 1;
        uint32_t bk = transparent ? 0 : Argb(dc_.BkColor);
        // A new image is made when none exists or the cached one used another background.
        if (!o->Image || o->ImageBk != bk) {
          std::vector<uint32_t> px(64);
          const uint8_t* h = kHatch[std::min<uint32_t>(o->Hatch, 5)];
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) px[size_t(y * 8 + x)] = (h[y] & (0x80 >> x)) ? Argb(o->Color) : bk;
          o->Image = MakeImage(Bmp32(8, 8, px), "hatch brush");
          o->ImageBk = bk;
        }
        return image(o->Image);
      }
      return solid(o->Color);
    case TGdiObject::MonoBrush:
    case TGdiObject::DibBrush: {
      bool dib = o->Kind == TGdiObject::DibBrush;
      if (dib && MaskIdioms() && inMaskGroup_) {
        // a dithered mask stands for transparency: its density becomes alpha
        int set = PatternSetPixels(o->Bmp, mf_.Name() + " pattern brush");
        // E.g. 16 set pixels of 64 give alpha 255 - 64 = 191.
        return solid(PrevBrushColor(), uint8_t(255 - std::lround(set * 255.0 / 64)));
      }
      // what the image is made with: colours of a mono brush, the mix mode of a DIB brush
      uint32_t bk = Argb(dc_.BkColor), fg = Argb(dc_.TextColor);
      // A DIB brush's image depends on the mix mode instead, kept in bk, since the mask-pattern
      // case below applies only under mode 13.
      if (dib) bk = dc_.ROP2, fg = 0;
      if (!o->Image || o->ImageBk != bk || o->ImageFg != fg) {
        TBMPReader b;
        b.LoadFromMemory(o->Bmp.data(), o->Bmp.size(), mf_.Name() + " pattern brush");
        int w = b.Width(), h = b.AbsHeight();
        // Sized from the reader, with one entry per pixel of every row.
        std::vector<uint32_t> px(size_t(w) * size_t(h));
        // Fills each pixel through the given colour function, rows taken in display order through
        // StoredRow, then makes the 32-bit image.
        auto each = [&](auto colour) {
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = colour(b.StoredRow(y), x);
          o->Image = MakeImage(Bmp32(w, h, px), "pattern brush");
        };
        if (!dib && b.BitCount() == 1) {
          // set bits take the background colour, clear ones the text colour
          each([&](int row, int x) { return b.GetPixelIndex(row, x) ? bk : fg; });
        } else if (dib && b.BitCount() == 1 && dc_.ROP2 == 13) {
          // a mask pattern: white lets the drawing below through
          each([&](int row, int x) -> uint32_t {
            uint32_t rgb = b.GetPixel(row, x) & 0xFFFFFF;
            return rgb == 0xFFFFFF ? 0 : 0xFF000000u | rgb;
          });
        } else if (dib && b.BitCount() == 32) {
          // 32-bit DIB brushes are made fully opaque, their alpha bytes ignored.
          each([&](int row, int x) { return 0xFF000000u | (b.GetPixel(row, x) & 0xFFFFFF); });
        } else {
          // Other bitmaps go to the image loader as they are.
          o->Image = MakeImage(o->Bmp, "pattern brush");
        }
        o->ImageBk = bk;
        o->ImageFg = fg;
      }
      return image(o->Image);
    }
    default: return false;
  }
}

// Each figure gets the fill on the side the fill rule fills: the inside, the
// outside (a hole's surroundings), both or none, from its orientation and
// the winding of the other figures around it.
void TCanvasPlayer::Emit(TFlashShape* s, const TGeo& g, uint16_t fill, uint16_t line, bool evenOdd) {
  std::vector<TPoly> polys;
  // Polygons are only needed to choose fill sides; stroke-only shapes skip flattening.
  if (fill) polys = Flatten(g);
  // the containment of each figure in every other one: bounded work, else
  // each figure fills its own inside
  size_t points = 0;
  for (auto& p : polys) points += p.size();
  // Past 2e7 point-figure pairs, the containment test is skipped. E.g. 5000 figures of 5 points
  // give 1.25e8, so each figure fills its own inside under either rule.
  bool simple = double(points) * double(polys.size()) > 2e7;
  size_t fig = 0;
  bool started = false;
  // Converts pixels to rounded twips; NaN or values past 1e9 twips reject the record.
  auto twips = [](double v) {
    double t = std::round(v * 20);
    if (!(t > -1e9 && t < 1e9)) throw EMetafileRecord("a point lies far outside the drawing");
    return int32_t(t);
  };
  auto figureStyles = [&](size_t f, uint16_t& f0, uint16_t& f1) {
    f0 = f1 = 0;
    // Stroke-only shapes and figures of fewer than 2 points get no fill.
    if (!fill || f >= polys.size() || polys[f].size() < 2) return;
    double a = Area2(polys[f]);
    auto [x, y] = polys[f][0];
    // a point just inside the figure near its first vertex
    auto [x1, y1] = polys[f][1];
    // The probe point is the first edge's midpoint, moved 0.01 pixel toward the side the
    // orientation makes the inside.
    double ex = x1 - x, ey = y1 - y, len = std::hypot(ex, ey);
    if (len > 0) {
      double nx = -ey / len, ny = ex / len;  // left of the edge
      double k = a > 0 ? -0.01 : 0.01;       // clockwise: inside is on the right
      x += ex * 0.5 + nx * k;
      y += ey * 0.5 + ny * k;
    }
    int w = 0, depth = 0;
    // Sums the other figures' winding around the probe; depth counts those that wind around it at
    // all.
    for (size_t j = 0; j < polys.size() && !simple; ++j) {
      if (j == f || polys[j].size() < 3) continue;
      int wj = Winding(polys[j], x, y);
      w += wj;
      if (wj) ++depth;
    }
    int own = a > 0 ? 1 : -1;  // the figure's own winding around its inside
    bool inside, outside;
    // Even-odd: an odd number of enclosing figures fills the outside side, an even number the
    // inside.
    if (evenOdd) {
      outside = depth % 2 == 1;
      inside = !outside;
    } else {
      outside = w != 0;
      inside = (w + own) != 0;
    }
    uint16_t in = inside ? fill : 0, out = outside ? fill : 0;
    // A clockwise figure (positive area) has its inside to the right of its edges, which takes
    // fill style 1; counter-clockwise figures swap the two.
    if (a > 0) {
      f1 = in;
      f0 = out;
    } else {
      f0 = in;
      f1 = out;
    }
  };
  for (auto& seg : g.S) {
    switch (seg.K) {
      case TGeo::kMove: {
        s->Edges.MoveTo(twips(seg.P[0]), twips(seg.P[1]));
        auto& r = s->Edges.CurrentStyleRecord();
        // Makes sure the style record that carries this figure's fills and line also carries its
        // start point.
        if (!r.StateMoveTo) {
          r.MoveX = s->Edges.Pen.X;
          r.MoveY = s->Edges.Pen.Y;
          r.StateMoveTo = true;
        }
        uint16_t f0, f1;
        // Figures are counted in the order of their moves, as Flatten starts a polygon at each
        // move.
        figureStyles(fig++, f0, f1);
        r.SetFillStyle0(f0);
        r.SetFillStyle1(f1);
        r.SetLineStyle(line);
        started = true;
        break;
      }
      case TGeo::kLine: s->Edges.LineTo(twips(seg.P[0]), twips(seg.P[1])); break;
      case TGeo::kCubic:
        s->Edges.CubicBezierTo({twips(seg.P[0]), twips(seg.P[1])}, {twips(seg.P[2]), twips(seg.P[3])},
                               {twips(seg.P[4]), twips(seg.P[5])}, 4);
        break;
      case TGeo::kClose:
        if (fill || true) s->Edges.CloseShape();
        break;
    }
  }
  (void)started;
  // Bounds come from the edges once all figures are in.
  s->Edges.EndEdges();
  s->CalcBounds();
}

// Turns one geometry into one shape with the current pen and brush and puts it in order, unless
// the mix mode can't be drawn.
void TCanvasPlayer::Draw(const TGeo& gIn, bool stroke, bool fill, const std::string& record) {
  if (gIn.Empty()) return;
  if (!Drawable(record)) return;
  TGeo g = gIn;
  // For fills every figure is closed: a close goes before each further move and after the last
  // figure, and existing closes stay.
  if (fill) {
    // fills close their open figures
    TGeo closed;
    for (auto& s : g.S) {
      if (s.K == TGeo::kMove && !closed.S.empty()) closed.Close();
      if (s.K == TGeo::kMove) closed.MoveTo(s.P[0], s.P[1]);
      else if (s.K == TGeo::kClose) closed.Close();
      else closed.S.push_back(s);
    }
    closed.Close();
    g = closed;
  }
  // Nothing is drawn during an XOR mask run: filled outlines gather into the mask that later
  // becomes the clip, and stroked ones are dropped.
  if (XorRole() == kXorMask) {
    if (fill) xorMask_.Append(g);
    return;
  }
  TFlashShape* s = NewShape();
  uint16_t line = 0, f = 0;
  bool hasLine = stroke && ApplyPen(*s, line);
  if (s->Dashed) {
    // a dash pattern over a huge outline would make millions of records: solid instead
    double length = 0, period = 0;
    for (auto& poly : Flatten(g))
      for (size_t i = 1; i < poly.size(); ++i)
        length += std::hypot(poly[i].first - poly[i - 1].first, poly[i].second - poly[i - 1].second);
    for (size_t i = 0; i < s->DashPattern().Count(); ++i) period += s->DashPattern().Get(i);
    // E.g. a 1,000,000-pixel outline with the 24-pixel pattern {18, 6} gives about 41,667 periods
    // and stays dashed.
    if (period <= 0 || length / period > 100000) s->Dashed = false;
  }
  bool hasFill = fill && ApplyBrush(*s, f);
  // With neither a pen nor a brush, the shape is freed and the record draws nothing.
  if (!hasLine && !hasFill) {
    Drop(s);
    return;
  }
  // Fill mode 2 fills by nonzero winding; any other value fills even-odd.
  Emit(s, g, f, line, dc_.PolyFillMode != 2);
  PutShape(s);
  ++c_.converted_;
}

// Modes 13, 1 and 16 are always drawn, any mode in an XOR clip's second pass, and mode 9 inside a
// masked group. Other modes are counted as unconverted, except 11, which is dropped silently.
bool TCanvasPlayer::Drawable(const std::string& record) {
  uint32_t rop = dc_.ROP2;
  if (rop == 13 || rop == 1 || rop == 16) return true;
  if (XorRole() >= kXorDraw) return true;
  // a masked group's drawing is its translucent colour, whatever it mixes with
  if (rop == 9 && inMaskGroup_ && MaskIdioms()) return true;
  if (rop != 11) Unconverted(record + " with mix mode " + std::to_string(rop));
  return false;
}

// A run of MOVETOEX and LINETO records becomes one stroked shape; every other record flushes it
// first, so stacking order holds.
void TCanvasPlayer::FlushLine() {
  if (!lineOpen_) return;
  lineOpen_ = false;
  TGeo g = std::move(line_);
  // Cleared after the move, so the next run starts from an empty geometry.
  line_ = TGeo();
  Draw(g, true, false, "LINETO");
}

// --- geometry: GDI's outlines of boxes, in logical units, mapped point by point

void TCanvasPlayer::AddRect(TGeo& g, double l, double t, double r, double b) {
  // The four corners are mapped one by one, so a rotated or skewed mapping gives a parallelogram.
  double x, y;
  P(l, t, x, y);
  g.MoveTo(x, y);
  P(r, t, x, y);
  g.LineTo(x, y);
  P(r, b, x, y);
  g.LineTo(x, y);
  P(l, b, x, y);
  g.LineTo(x, y);
  g.Close();
}

// An elliptic arc of the box from parameter t0 over `sweep` radians
// (positive: counter-clockwise on the device).
void TCanvasPlayer::AddArc(TGeo& g, double l, double t, double r, double b, double t0, double sweep, bool moveFirst) {
  // Centre and radii are in logical units; points are mapped only as they are made.
  double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  if (L2T().Det() < 0) {
    // the logical y runs up: counter-clockwise on the device is clockwise here
    sweep = -sweep;
    t0 = -t0;
  }
  auto at = [&](double a, double& x, double& y) { P(cx + rx * std::cos(a), cy - ry * std::sin(a), x, y); };
  double x, y;
  at(t0, x, y);
  if (moveFirst) g.MoveTo(x, y);
  else g.LineTo(x, y);
  // One cubic per quarter turn or less: a sweep of 3π/2 gives 3 pieces, and the 1e-9 keeps exactly
  // π/2 at one piece.
  int n = std::max(1, int(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  // The control distance 4/3 tan(step/4) approximates a circular arc by a cubic, here scaled by
  // the radii; for a quarter turn it is about 0.5523.
  double step = sweep / n, k = 4.0 / 3 * std::tan(step / 4);
  for (int i = 0; i < n; ++i) {
    double a0 = t0 + i * step, a1 = a0 + step;
    // Control points lie along the tangents at both ends and are mapped before use, so a skewing
    // mapping bends them with the arc.
    double p1x = cx + rx * (std::cos(a0) - k * std::sin(a0)), p1y = cy - ry * (std::sin(a0) + k * std::cos(a0));
    double p2x = cx + rx * (std::cos(a1) + k * std::sin(a1)), p2y = cy - ry * (std::sin(a1) - k * std::cos(a1));
    double x1, y1, x2, y2, x3, y3;
    P(p1x, p1y, x1, y1);
    P(p2x, p2y, x2, y2);
    at(a1, x3, y3);
    g.CubicTo(x1, y1, x2, y2, x3, y3);
  }
}

void TCanvasPlayer::AddEllipse(TGeo& g, double l, double t, double r, double b) {
  // A full turn from angle 0 with a negative sweep.
  AddArc(g, l, t, r, b, 0, -2 * std::numbers::pi, true);
  g.Close();
}

void TCanvasPlayer::AddRoundRect(TGeo& g, double l, double t, double r, double b, double w, double h) {
  // Corner radii are half the given corner size, at most half the box: a 100 x 40 box with 60 x 60
  // corners gets radii 30 and 20.
  double rx = std::min(std::fabs(w) / 2, std::fabs(r - l) / 2), ry = std::min(std::fabs(h) / 2, std::fabs(b - t) / 2);
  // With no rounding left, the shape is a plain rectangle.
  if (rx <= 0 || ry <= 0) return AddRect(g, l, t, r, b);
  double L = std::min(l, r), R = std::max(l, r), T = std::min(t, b), B = std::max(t, b);
  const double pi = std::numbers::pi;
  bool flip = L2T().Det() < 0;
  // corners clockwise on the device from the top right
  auto corner = [&](double cx, double cy, double from, bool first) {
    double s = -pi / 2, a0 = from;
    // For a mirrored mapping, the negations here and in the AddArc call cancel, so AddArc always
    // receives the corner's start angle and a sweep of -π/2 and does the flipping itself.
    if (flip) {
      s = -s;
      a0 = -a0;
    }
    AddArc(g, cx - rx, cy - ry, cx + rx, cy + ry, flip ? -a0 : a0, flip ? -s : s, first);
  };
  // Every corner after the first starts with AddArc's LineTo from the previous corner's end, which
  // draws the straight sides.
  corner(R - rx, T + ry, pi / 2, true);
  corner(R - rx, B - ry, 0, false);
  corner(L + rx, B - ry, -pi / 2, false);
  corner(L + rx, T + ry, pi, false);
  g.Close();
}

// ---------------------------------------------------------------- records

void TCanvasPlayer::Poly(const TEmfRecord& r, bool small) {
  // Reads n points from offset 28, 8 bytes each, or 4 in the 16-bit forms; Need is given the count
  // and size before any point is read.
  uint32_t type = r.Type();
  uint32_t n = r.U32(24);
  r.Need(28, n, small ? 4 : 8);
  auto pt = [&](uint32_t i, double& x, double& y) {
    TEmfPoint p = small ? r.Point16(28 + size_t(i) * 4) : r.Point(28 + size_t(i) * 8);
    P(p.X, p.Y, x, y);
  };
  std::string name = emr::RecordName(type);
  bool to = type == emr::POLYLINETO || type == emr::POLYLINETO16 || type == emr::POLYBEZIERTO ||
            type == emr::POLYBEZIERTO16;
  bool bezier = type == emr::POLYBEZIER || type == emr::POLYBEZIERTO || type == emr::POLYBEZIER16 ||
                type == emr::POLYBEZIERTO16;
  bool polygon = type == emr::POLYGON || type == emr::POLYGON16;
  // No points: nothing drawn and the position unchanged.
  if (n == 0) return;
  TGeo g;
  double x, y;
  uint32_t first = 0;
  // The -TO forms start at the current position and draw to all n points; the others start at
  // their first point.
  if (to) {
    P(dc_.PosX, dc_.PosY, x, y);
    g.MoveTo(x, y);
  } else {
    // A single point of the other forms only moves the position.
    if (n == 1) {
      TEmfPoint p = small ? r.Point16(28) : r.Point(28);
      dc_.PosX = p.X;
      dc_.PosY = p.Y;
      return;
    }
    pt(0, x, y);
    g.MoveTo(x, y);
    first = 1;
  }
  if (bezier) {
    // Three points make each cubic; leftover points short of a triple are ignored.
    for (uint32_t i = first; i + 2 < n; i += 3) {
      double x1, y1, x2, y2, x3, y3;
      pt(i, x1, y1);
      pt(i + 1, x2, y2);
      pt(i + 2, x3, y3);
      g.CubicTo(x1, y1, x2, y2, x3, y3);
    }
  } else {
    for (uint32_t i = first; i < n; ++i) {
      pt(i, x, y);
      g.LineTo(x, y);
    }
  }
  if (polygon) g.Close();
  // The -TO forms leave the current position at their last point.
  if (to) {
    TEmfPoint p = small ? r.Point16(28 + size_t(n - 1) * 4) : r.Point(28 + size_t(n - 1) * 8);
    dc_.PosX = p.X;
    dc_.PosY = p.Y;
  }
  if (inPath_) {
    // Inside a path, a -TO record continues the open figure by dropping its own leading move; with
    // no figure open, the move stays and starts one.
    if (to) {
      // continues the path's figure from the current position
      TGeo cont;
      bool skipMove = true;
      for (auto& s : g.S) {
        if (skipMove && s.K == TGeo::kMove) {
          skipMove = false;
          if (path_.open) continue;
        }
        cont.S.push_back(s);
      }
      path_.Append(cont);
      path_.cx = g.cx;
      path_.cy = g.cy;
      path_.open = true;
    } else {
      path_.Append(g);
    }
    return;
  }
  // Only polygons are filled; polylines and Beziers are stroked.
  Draw(g, true, polygon, name);
}

// The per-polygon counts follow the header, then one shared point array; each polygon starts its
// own figure.
void TCanvasPlayer::PolyPoly(const TEmfRecord& r, bool small) {
  uint32_t type = r.Type();
  uint32_t polys = r.U32(24), total = r.U32(28);
  r.Need(32, polys, 4);
  size_t ptOff = 32 + size_t(polys) * 4;
  r.Need(ptOff, total, small ? 4 : 8);
  bool polygon = type == emr::POLYPOLYGON || type == emr::POLYPOLYGON16;
  TGeo g;
  uint64_t at = 0;
  for (uint32_t k = 0; k < polys; ++k) {
    uint32_t c = r.U32(32 + size_t(k) * 4);
    // Each count is compared with the points left, written as c > total - at so the sum can't pass
    // the total even with huge counts.
    if (c > total - at) throw EMetafileRecord(emr::RecordName(type) + ": the polygon counts exceed the point count");
    for (uint32_t i = 0; i < c; ++i) {
      size_t o = ptOff + size_t(at + i) * (small ? 4 : 8);
      TEmfPoint p = small ? r.Point16(o) : r.Point(o);
      double x, y;
      P(p.X, p.Y, x, y);
      if (i == 0) g.MoveTo(x, y);
      else g.LineTo(x, y);
    }
    // Empty polygons add no close.
    if (polygon && c) g.Close();
    at += c;
  }
  if (inPath_) return path_.Append(g);
  Draw(g, true, polygon, emr::RecordName(type));
}

void TCanvasPlayer::Box(const TEmfRecord& r) {
  // The box sits at offset 8; ROUNDRECT's corner size follows at 24.
  TEmfRect b = r.Rect(8);
  TGeo g;
  uint32_t type = r.Type();
  if (type == emr::RECTANGLE) AddRect(g, b.Left, b.Top, b.Right, b.Bottom);
  else if (type == emr::ELLIPSE) {
    // a zero width or height becomes 1
    double r = b.Right == b.Left ? double(b.Left) + 1 : b.Right, bt = b.Bottom == b.Top ? double(b.Top) + 1 : b.Bottom;
    AddEllipse(g, b.Left, b.Top, r, bt);
  } else {
    TEmfPoint corner = r.Point(24);
    AddRoundRect(g, b.Left, b.Top, b.Right, b.Bottom, corner.X, corner.Y);
  }
  if (inPath_) return path_.Append(g);
  Draw(g, true, true, emr::RecordName(type));
}

// ANGLEARC draws a line from the current position to a circle's start and then the arc; the other
// forms take an ellipse's box and two radial points.
void TCanvasPlayer::ArcRecord(const TEmfRecord& r) {
  uint32_t type = r.Type();
  TGeo g;
  const double pi = std::numbers::pi;
  double endX, endY;
  if (type == emr::ANGLEARC) {
    TEmfPoint c = r.Point(8);
    double rad = r.U32(16);
    double a0 = r.F32(20) * pi / 180, sw = r.F32(24) * pi / 180;
    if (!std::isfinite(a0) || !std::isfinite(sw) || rad > 1e9) throw EMetafileRecord("ANGLEARC: an angle or radius is not a number");
    // Sweeps are clamped to ten full turns either way.
    sw = std::clamp(sw, -20 * pi, 20 * pi);
    double x, y;
    // In an open path figure, the line goes straight into the path; otherwise the arc's geometry
    // starts at the current position.
    if (inPath_ && path_.open) {
      P(c.X + rad * std::cos(a0), c.Y - rad * std::sin(a0), x, y);
      path_.LineTo(x, y);
    } else {
      P(dc_.PosX, dc_.PosY, x, y);
      g.MoveTo(x, y);
    }
    AddArc(g, c.X - rad, c.Y - rad, c.X + rad, c.Y + rad, a0, sw, false);
    // The position ends at the arc's end point, in logical units.
    endX = c.X + rad * std::cos(a0 + sw);
    endY = c.Y - rad * std::sin(a0 + sw);
    dc_.PosX = endX;
    dc_.PosY = endY;
    if (inPath_) return path_.Append(g);
    return Draw(g, true, false, "ANGLEARC");
  }
  TEmfRect b = r.Rect(8);
  TEmfPoint ps = r.Point(24), pe = r.Point(32);
  double cx = (double(b.Left) + b.Right) / 2, cy = (double(b.Top) + b.Bottom) / 2;
  double rx = std::fabs(double(b.Right) - b.Left) / 2, ry = std::fabs(double(b.Bottom) - b.Top) / 2;
  // A degenerate box draws nothing and leaves the position as it was.
  if (rx == 0 || ry == 0) return;
  double t0 = RadialAngle(cx, cy, rx, ry, ps.X, ps.Y), t1 = RadialAngle(cx, cy, rx, ry, pe.X, pe.Y);
  double sweep;
  // The sweep runs in the arc direction and is never zero, so equal angles make a full turn. E.g.
  // from 0 to π/2 gives π/2 by default and -3π/2 clockwise.
  if (dc_.ArcDirection == 2) {  // clockwise
    sweep = t1 - t0;
    while (sweep >= 0) sweep -= 2 * pi;
  } else {
    sweep = t1 - t0;
    while (sweep <= 0) sweep += 2 * pi;
  }
  bool moveFirst = type != emr::ARCTO;
  // ARCTO draws a line from the current position to the arc's start, through AddArc's LineTo,
  // unless it continues an open path figure.
  if (type == emr::ARCTO) {
    double x, y;
    if (!(inPath_ && path_.open)) {
      P(dc_.PosX, dc_.PosY, x, y);
      g.MoveTo(x, y);
    }
  } else if (type == emr::PIE) {
    // PIE starts at the centre, so the line to the arc's start and the close back to the centre
    // form the wedge.
    double x, y;
    P(cx, cy, x, y);
    g.MoveTo(x, y);
    moveFirst = false;
  }
  AddArc(g, b.Left, b.Top, b.Right, b.Bottom, t0, sweep, moveFirst);
  // CHORD joins the arc's ends with the close.
  if (type == emr::CHORD || type == emr::PIE) g.Close();
  if (type == emr::ARCTO) {
    // ARCTO leaves the position at the arc's end.
    dc_.PosX = cx + rx * std::cos(t0 + sweep);
    dc_.PosY = cy - ry * std::sin(t0 + sweep);
  }
  if (inPath_) return path_.Append(g);
  Draw(g, true, type == emr::CHORD || type == emr::PIE, emr::RecordName(type));
}

// Create records fill table slots, SELECTOBJECT points the state's selections at them, and
// DELETEOBJECT empties them.
void TCanvasPlayer::ObjectRecord(const TEmfRecord& r) {
  switch (r.Type()) {
    case emr::SELECTOBJECT: {
      uint32_t i = r.U32(8);
      if (i & 0x80000000u) {
        // stock objects are kept apart from the table
        uint32_t id = i & 0x7FFFFFFF;
        // Stock ids 0 to 5 and 18 are brushes, 6 to 8 and 19 pens, and 10 to 14, 16 and 17 fonts;
        // the rest are ignored.
        if (id <= 5 || id == 18) dc_.Brush = {TSel::Stock, id};
        else if (id <= 8 || id == 19) dc_.Pen = {TSel::Stock, id};
        else if ((id >= 10 && id <= 14) || id == 16 || id == 17) dc_.Font = {TSel::Stock, id};
        return;
      }
      TGdiObject* o = Obj(i);
      // An empty slot inside the table throws here; Obj itself throws past it.
      if (!o) throw EMetafileRecord("SELECTOBJECT: no object at index " + std::to_string(i));
      TSel s{TSel::Handle, i};
      switch (o->Kind) {
        case TGdiObject::Pen: dc_.Pen = s; break;
        case TGdiObject::Brush:
        case TGdiObject::MonoBrush: dc_.Brush = s; break;
        // Selecting a DIB brush remembers the brush it replaced, for PrevBrushColor.
        case TGdiObject::DibBrush:
          dc_.PrevBrush = dc_.Brush;
          dc_.Brush = s;
          break;
        case TGdiObject::Font: dc_.Font = s; break;
        default: break;
      }
      return;
    }
    case emr::DELETEOBJECT: {
      uint32_t i = r.U32(8);
      if (i & 0x80000000u) return;
      // Checks the index, throwing when it is out of range, before the slot is cleared.
      Obj(i);
      if (i < objects_.size()) objects_[i].reset();
      // Selections of the deleted index drop back to none, so later drawing finds no pen or brush
      // instead of an object later created in that slot.
      auto clear = [&](TSel& s) {
        if (s.Kind == TSel::Handle && s.Id == i) s = {};
      };
      clear(dc_.Pen);
      clear(dc_.Brush);
      clear(dc_.PrevBrush);
      clear(dc_.Font);
      return;
    }
    case emr::CREATEPEN: {
      uint32_t i = r.U32(8);
      uint32_t style = r.U32(12);
      int32_t w = r.I32(16);
      uint32_t color = r.U32(24);
      TGdiObject* o = Obj(i, true);
      o->Kind = TGdiObject::Pen;
      o->Style = style;
      // Negative widths take their magnitude but, like 0 and 1, are cosmetic: one pixel wide.
      o->Width = std::abs(double(w));
      o->Cosmetic = w <= 1;
      o->Color = color;
      return;
    }
    case emr::EXTCREATEPEN: {
      uint32_t i = r.U32(8);
      uint32_t style = r.U32(28), width = r.U32(32), brushStyle = r.U32(36), color = r.U32(40);
      TGdiObject* o = Obj(i, true);
      o->Kind = TGdiObject::Pen;
      // Brush style 1 makes the pen draw nothing through style 5; otherwise the low four style
      // bits are kept.
      o->Style = brushStyle == 1 ? 5 : (style & 0xF);
      o->Width = width;
      // A pen is geometric only when the type bit 0x00010000 is set and its width is over 1.
      o->Cosmetic = !(style & 0x00010000) || width <= 1;
      o->Color = color;
      // Cap and join bits are kept for ApplyPen.
      if (!o->Cosmetic) o->CapJoin = style & 0xFF00;
      if (o->Style == 7) {
        // GDI takes at most 16 entries
        uint32_t n = r.U32(48);
        if (n > 16) throw EMetafileRecord("EXTCREATEPEN: " + std::to_string(n) + " style entries");
        r.Need(52, n, 4);
        for (uint32_t k = 0; k < n; ++k) o->UserDashes.push_back(r.U32(52 + size_t(k) * 4));
      }
      return;
    }
    case emr::CREATEBRUSHINDIRECT: {
      uint32_t i = r.U32(8);
      TGdiObject* o = Obj(i, true);
      o->Kind = TGdiObject::Brush;
      o->Style = r.U32(12);
      o->Color = r.U32(16);
      o->Hatch = r.U32(20);
      return;
    }
    case emr::CREATEMONOBRUSH:
    case emr::CREATEDIBPATTERNBRUSHPT: {
      uint32_t i = r.U32(8);
      // The BMP is built, and its pixel count checked, before the slot is created, so a bad record
      // leaves the table unchanged.
      std::vector<uint8_t> bmp = BrushBmp(r);
      TGdiObject* o = Obj(i, true);
      o->Kind = r.Type() == emr::CREATEMONOBRUSH ? TGdiObject::MonoBrush : TGdiObject::DibBrush;
      o->Bmp = std::move(bmp);
      return;
    }
    case emr::EXTCREATEFONTINDIRECTW: {
      uint32_t i = r.U32(8);
      TGdiObject* o = Obj(i, true);
      o->Kind = TGdiObject::Font;
      o->Height = r.I32(12);
      o->FontWidth = r.I32(16);
      o->Escapement = r.I32(20);
      o->Orientation = r.I32(24);
      o->Weight = r.I32(28);
      o->Italic = r.U8(32);
      o->Underline = r.U8(33);
      o->StrikeOut = r.U8(34);
      // Reads up to 32 UTF-16 units of the face name, stopping at a NUL or the end of the record.
      for (size_t k = 0; k < 32 && 40 + k * 2 + 2 <= r.Size(); ++k) {
        char16_t ch = char16_t(r.U16(40 + k * 2));
        if (!ch) break;
        o->Face.push_back(ch);
      }
      return;
    }
    default: return;
  }
}

// OpenClip and CloseClips keep clips_ and current_ in step.
void TCanvasPlayer::OpenClip(const TGeo& mask) {
  // nesting stays shallow: past 32 clips in force the innermost is replaced
  if (clips_.size() >= 32) CloseClips(clips_.size() - 1);
  if (!IdsLeft(4)) throw EMetafileRecord("a clip: the movie's character ids ran out");
  // A container with two children: the mask node, placed with clip depth 2, clips the content node
  // placed above it.
  auto container = std::make_unique<TNode>();
  container->Kind = 2;
  container->Parent = current_;
  TNode* c = container.get();
  auto maskNode = std::make_unique<TNode>();
  maskNode->Kind = 3;
  maskNode->Parent = c;
  TNode* mk = maskNode.get();
  auto content = std::make_unique<TNode>();
  content->Parent = c;
  TNode* ct = content.get();
  c->Items.emplace_back();
  c->Items.back().Child = std::move(maskNode);
  c->Items.back().ClipDepth = 2;
  c->Items.emplace_back();
  c->Items.back().Child = std::move(content);
  current_->Items.emplace_back();
  current_->Items.back().Child = std::move(container);
  // the mask: the outline filled black
  if (!mask.Empty()) {
    TFlashShape* s = NewShape();
    // An opaque black fill; only the outline matters for a clip.
    s->SetSolidColor(0xFF000000u);
    TGeo g = mask;
    g.Close();
    // The fill rule in force decides which parts of the outline clip.
    Emit(s, g, 1, 0, dc_.PolyFillMode != 2);
    mk->Items.emplace_back();
    // The mask shape is adopted directly, never merged into a batch.
    mk->Items.back().Obj = Adopt(s);
  }
  clips_.push_back(c);
  // Later drawing goes into the content node until the clip closes.
  current_ = ct;
  nodes_ += 3;
}

// Pops clips until keep remain and moves current_ to each container's parent; closed containers
// stay in the tree.
void TCanvasPlayer::CloseClips(size_t keep) {
  while (clips_.size() > keep) {
    current_ = clips_.back()->Parent;
    clips_.pop_back();
  }
}

void TCanvasPlayer::ClipRecord(const TEmfRecord& r) {
  switch (r.Type()) {
    case emr::INTERSECTCLIPRECT: {
      TEmfRect b = r.Rect(8);
      TGeo g;
      AddRect(g, b.Left, b.Top, b.Right, b.Bottom);
      OpenClip(g);  // nested in any clip in force: the intersection
      return;
    }
    case emr::EXTSELECTCLIPRGN: {
      uint32_t cb = r.U32(8), mode = r.U32(12);
      // Mode 5 first closes every clip, so a region replaces them; mode 1 nests the region inside
      // the clips in force.
      if (mode == 5) CloseClips(0);
      // With mode 5 and no region, the clip is simply removed.
      if (cb == 0) {
        if (mode != 5) Unconverted("EXTSELECTCLIPRGN without a region, mode " + std::to_string(mode));
        return;
      }
      if (mode != 5 && mode != 1) {
        Unconverted("EXTSELECTCLIPRGN mode " + std::to_string(mode));
        return;
      }
      // The 32-byte region header is followed by count rectangles of 16 bytes, all within cb.
      r.Need(16, cb, 1);
      if (cb < 32) throw EMetafileRecord("EXTSELECTCLIPRGN: the region header is cut short");
      uint32_t count = r.U32(24);
      r.Need(48, count, 16);
      if (size_t(count) * 16 + 32 > cb) throw EMetafileRecord("EXTSELECTCLIPRGN: the rectangles lie past the region");
      TGeo g;
      for (uint32_t k = 0; k < count; ++k) {
        TEmfRect b = r.Rect(48 + size_t(k) * 16);
        double x0, y0, x1, y1;
        // Region rectangles are in device units, so only the playback transform applies, not the
        // logical mapping.
        playback_.Apply(b.Left, b.Top, x0, y0);
        playback_.Apply(b.Right, b.Bottom, x1, y1);
        g.MoveTo(x0, y0);
        g.LineTo(x1, y0);
        g.LineTo(x1, y1);
        g.LineTo(x0, y1);
        g.Close();
      }
      uint32_t keepFill = dc_.PolyFillMode;
      dc_.PolyFillMode = 2;  // touching rectangles of a region make one area
      OpenClip(g);
      dc_.PolyFillMode = keepFill;
      return;
    }
    case emr::SELECTCLIPPATH: {
      uint32_t mode = r.U32(8);
      // Without a finished path the record does nothing.
      if (!havePath_) return;
      if (mode == 5) CloseClips(0);
      else if (mode != 1) {
        Unconverted("SELECTCLIPPATH mode " + std::to_string(mode));
        havePath_ = false;
        return;
      }
      OpenClip(path_);
      // The clip uses the path up.
      havePath_ = false;
      path_ = TGeo();
      return;
    }
    default: return;
  }
}

// Fills a region's rectangles as one shape with FILLRGN's own brush or, for PAINTRGN, the selected
// one.
void TCanvasPlayer::Region(const TEmfRecord& r) {
  uint32_t type = r.Type();
  // FILLRGN holds a brush index at 28, so its region data starts 4 bytes later.
  size_t dataOff = type == emr::PAINTRGN ? 28 : 32;
  uint32_t cb = r.U32(24);
  r.Need(dataOff, cb, 1);
  if (cb < 32) throw EMetafileRecord(emr::RecordName(type) + ": the region header is cut short");
  uint32_t count = r.U32(dataOff + 8);
  if (uint64_t(count) * 16 + 32 > cb) throw EMetafileRecord(emr::RecordName(type) + ": the rectangles lie past the region");
  TGeo g;
  for (uint32_t k = 0; k < count; ++k) {
    TEmfRect b = r.Rect(dataOff + 32 + size_t(k) * 16);
    double x0, y0, x1, y1;
    playback_.Apply(b.Left, b.Top, x0, y0);
    playback_.Apply(b.Right, b.Bottom, x1, y1);
    g.MoveTo(x0, y0);
    g.LineTo(x1, y0);
    g.LineTo(x1, y1);
    g.LineTo(x0, y1);
    g.Close();
  }
  if (g.Empty() || !Drawable(emr::RecordName(type))) return;
  TFlashShape* s = NewShape();
  uint16_t f = 0;
  int brush = -1;
  if (type == emr::FILLRGN) {
    uint32_t bi = r.U32(28);
    // A stock brush is selected just for this call, and the selection is then restored.
    if (bi & 0x80000000u) {
      TSel keep = dc_.Brush;
      dc_.Brush = {TSel::Stock, bi & 0x7FFFFFFF};
      ApplyBrush(*s, f);
      dc_.Brush = keep;
    } else {
      // A table brush is used through its index without being selected.
      if (!Obj(bi)) throw EMetafileRecord("FILLRGN: no brush at index " + std::to_string(bi));
      brush = int(bi);
      ApplyBrush(*s, f, brush);
    }
  } else {
    ApplyBrush(*s, f);
  }
  // Without a fill style nothing is drawn.
  if (!f) {
    Drop(s);
    return;
  }
  // Nonzero filling, so touching rectangles make one area.
  Emit(s, g, f, 0, false);
  PutShape(s);
  ++c_.converted_;
}

// Only rectangle gradients are drawn: mode 0 runs horizontally, 1 vertically, and triangle modes
// are counted as unconverted.
void TCanvasPlayer::Gradient(const TEmfRecord& r) {
  uint32_t nv = r.U32(24), nt = r.U32(28), mode = r.U32(32);
  if (mode > 1) return Unconverted("GRADIENTFILL with triangles");
  r.Need(36, nv, 16);
  size_t gOff = 36 + size_t(nv) * 16;
  r.Need(gOff, nt, 8);
  for (uint32_t k = 0; k < nt; ++k) {
    // Each rectangle names two vertices by index; an index past the vertex list rejects the
    // record.
    uint32_t a = r.U32(gOff + k * 8), b = r.U32(gOff + k * 8 + 4);
    if (a >= nv || b >= nv) throw EMetafileRecord("GRADIENTFILL: a vertex index is past the vertices");
    auto vx = [&](uint32_t i, TEmfPoint& p, uint32_t& rgba) {
      size_t o = 36 + size_t(i) * 16;
      // Vertex colours have 16 bits per channel; the high byte of each is kept, with red in the
      // low byte as in a COLORREF.
      p = r.Point(o);
      rgba = uint32_t(r.U16(o + 8) >> 8) | (uint32_t(r.U16(o + 10) >> 8) << 8) | (uint32_t(r.U16(o + 12) >> 8) << 16) |
             0xFF000000u;
    };
    TEmfPoint p0, p1;
    uint32_t c0, c1;
    vx(a, p0, c0);
    vx(b, p1, c1);
    TGeo g;
    AddRect(g, p0.X, p0.Y, p1.X, p1.Y);
    TFlashShape* s = NewShape();
    // bounds first: the gradient spans them
    std::vector<TPoly> polys = Flatten(g);
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    for (auto& [x, y] : polys[0]) {
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    s->Bounds.SetRect(int32_t(minX * 20), int32_t(minY * 20), int32_t(maxX * 20), int32_t(maxY * 20));
    // The left or upper vertex's colour comes first, so the gradient runs the same way whichever
    // corner the record names first.
    bool leftToRight = p1.X >= p0.X, topToBottom = p1.Y >= p0.Y;
    if (mode == 0) s->SetLinearGradient(leftToRight ? c0 : c1, leftToRight ? c1 : c0, 0);
    else s->SetLinearGradient(topToBottom ? c0 : c1, topToBottom ? c1 : c0, 90);
    // The gradient is the shape's only fill style, hence index 1.
    Emit(s, g, 1, 0, false);
    PutShape(s);
    ++c_.converted_;
  }
}

// STRETCHDIBITS keeps its fields at other offsets than the rest. BITBLT and MASKBLT take their
// source size from the destination, while STRETCHBLT and ALPHABLEND carry their own.
TCanvasPlayer::TBlitRec TCanvasPlayer::ReadBlit(const TEmfRecord& r) {
  TBlitRec b;
  if (r.Type() == emr::STRETCHDIBITS) {
    b.xd = r.I32(24), b.yd = r.I32(28), b.xs = r.I32(32), b.ys = r.I32(36), b.ws = r.I32(40), b.hs = r.I32(44);
    b.offBmi = r.U32(48), b.cbBmi = r.U32(52), b.offBits = r.U32(56), b.cbBits = r.U32(60);
    b.rop = r.U32(68);
    b.wd = r.I32(72), b.hd = r.I32(76);
  } else {
    b.xd = r.I32(24), b.yd = r.I32(28), b.wd = r.I32(32), b.hd = r.I32(36);
    b.rop = r.U32(40);
    b.xs = r.I32(44), b.ys = r.I32(48);
    b.offBmi = r.U32(84), b.cbBmi = r.U32(88), b.offBits = r.U32(92), b.cbBits = r.U32(96);
    b.ws = b.wd, b.hs = b.hd;
    if (r.Type() == emr::STRETCHBLT || r.Type() == emr::ALPHABLEND) b.ws = r.I32(100), b.hs = r.I32(104);
  }
  // Zero destination sizes become 1, so the later scaling never divides by zero.
  if (b.hd == 0) b.hd = 1;
  if (b.wd == 0) b.wd = 1;
  return b;
}

// Builds a BMP from the record's bitmap info and bits, then copies the source rectangle, clamped
// to the bitmap, as 0xAARRGGBB pixels.
std::vector<uint32_t> TCanvasPlayer::SourcePixels(const TEmfRecord& r, const TBlitRec& b, int& sw, int& sh,
                                                  int& bitCount) {
  uint32_t type = r.Type();
  const uint8_t* info = r.Bytes(b.offBmi, b.cbBmi);
  const uint8_t* bits = r.Bytes(b.offBits, b.cbBits);
  TBMPReader src;
  std::vector<uint8_t> bmp = BmpFile(info, b.cbBmi, bits, b.cbBits);
  src.LoadFromMemory(bmp.data(), bmp.size(), mf_.Name() + " " + emr::RecordName(type));
  int W = src.Width(), H = src.AbsHeight();
  int32_t ws = b.ws, hs = b.hs;
  // A zero source size takes the whole bitmap.
  if (ws == 0 || hs == 0) {
    ws = W;
    hs = H;
  }
  // the source rectangle, inside the bitmap (DIB rows from the top)
  int64_t aws = std::llabs(int64_t(ws)), ahs = std::llabs(int64_t(hs));
  // A rectangle reaching past the bitmap is cut at its edge: xs = 90 with width 20 in a 100-pixel
  // bitmap gives 10 columns.
  int sx = std::clamp(b.xs, 0, W), sy = std::clamp(b.ys, 0, H);
  sw = int(std::clamp<int64_t>(aws, 0, W - sx)), sh = int(std::clamp<int64_t>(ahs, 0, H - sy));
  // E.g. with H = 100, ys = 0 and a height of 30, rows 70 to 99 are taken.
  if (type == emr::STRETCHDIBITS && src.Height() > 0) {
    // STRETCHDIBITS counts its source rows from the bottom of a bottom-up DIB
    sy = int(std::clamp<int64_t>(int64_t(H) - b.ys - ahs, 0, H));
    sh = int(std::clamp<int64_t>(ahs, 0, H - sy));
  }
  if (sw <= 0 || sh <= 0) {
    throw EMetafileRecord(emr::RecordName(type) + ": the source rectangle lies outside the bitmap");
  }
  bitCount = src.BitCount();
  std::vector<uint32_t> px(size_t(sw) * size_t(sh));
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      int row = src.StoredRow(sy + y);
      uint32_t rgb = src.GetPixel(row, sx + x);
      // Only 32-bit bitmaps carry alpha; other depths get 255.
      uint8_t a = src.BitCount() == 32 ? src.GetAlpha(row, sx + x) : 255;
      px[size_t(y) * size_t(sw) + size_t(x)] = (uint32_t(a) << 24) | rgb;
    }
  return px;
}

// Pairs each blit with the next drawing when that is a blit with the other one of the two raster
// ops on the same destination, both have bitmaps and neither is skipped.
void TCanvasPlayer::FindMaskBlits(const std::vector<TEmfRecord>& recs) {
  maskBlits_.clear();
  constexpr uint32_t kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6;
  auto blit = [](uint32_t t) { return t == emr::BITBLT || t == emr::STRETCHBLT || t == emr::STRETCHDIBITS; };
  size_t prev = SIZE_MAX;
  for (size_t i = 0; i < recs.size(); ++i) {
    uint32_t t = recs[i].Type();
    if (!IsDrawingRecord(t)) continue;
    try {
      if (prev != SIZE_MAX && blit(t) && blit(recs[prev].Type()) && convert_[prev] && convert_[i]) {
        TBlitRec a = ReadBlit(recs[prev]), b = ReadBlit(recs[i]);
        bool pair = (a.rop == kSrcPaint && b.rop == kSrcAnd) || (a.rop == kSrcAnd && b.rop == kSrcPaint);
        if (pair && a.xd == b.xd && a.yd == b.yd && a.wd == b.wd && a.hd == b.hd && a.cbBmi && b.cbBmi &&
            a.cbBits && b.cbBits) {
          maskBlits_[prev] = i;
          // A blit that ends a pair can't start another.
          prev = SIZE_MAX;
          continue;
        }
      }
    } catch (const EMetafileRecord&) {
    }
    // A record too short to read breaks no more than the pairing; it still becomes the previous
    // drawing.
    prev = i;
  }
}

// OR a mask white where the image goes, then AND an image white elsewhere; or AND a mask
// black where the image goes, then OR an image black elsewhere. Other pixels mix with what
// lies below and keep the two blits.
bool TCanvasPlayer::MergeMaskBlit(const TBlitRec& first, std::vector<uint32_t>& px, int sw, int sh) {
  // Applies only to a blit that FindMaskBlits marked as a pair's first.
  auto it = maskBlits_.find(index_);
  if (it == maskBlits_.end()) return false;
  const TEmfRecord& r2 = mf_.Records()[it->second];
  int sw2 = 0, sh2 = 0, bits2 = 0;
  std::vector<uint32_t> img = SourcePixels(r2, ReadBlit(r2), sw2, sh2, bits2);
  // When the source sizes differ, the two blits are drawn separately.
  if (sw2 != sw || sh2 != sh) return false;
  // With OR first, white mask pixels show the image, and black ones over white image pixels leave
  // the background; with AND first the colours swap.
  bool orFirst = first.rop == 0x00EE0086;
  // where the image shows, the mask lets the second blit's colour through alone; elsewhere
  // both leave what lies below
  uint32_t show = orFirst ? 0xFFFFFF : 0, keepMask = show ^ 0xFFFFFF, keepImage = show;
  std::vector<uint32_t> out(px.size());
  for (size_t k = 0; k < px.size(); ++k) {
    uint32_t m = px[k] & 0xFFFFFF, c = img[k] & 0xFFFFFF;
    // Any other pixel pair would mix with the background: the merge is abandoned, and px is left
    // as it was.
    if (m == show) out[k] = 0xFF000000u | c;
    else if (m == keepMask && c == keepImage) out[k] = 0;
    else return false;
  }
  px = std::move(out);
  // The second blit is skipped, since its image is now part of the first.
  convert_[it->second] = false;
  return true;
}

// Draws a blit as a shape placed over its destination. Sourceless raster ops fill with a colour or
// the brush, and bitmap blits become an image fill scaled by the placement matrix.
void TCanvasPlayer::Blit(const TEmfRecord& r) {
  uint32_t type = r.Type();
  TBlitRec br = ReadBlit(r);
  int32_t xd = br.xd, yd = br.yd, wd = br.wd, hd = br.hd;
  uint32_t rop = br.rop, cbBmi = br.cbBmi, cbBits = br.cbBits;
  uint8_t constAlpha = 255;
  bool srcAlpha = false;
  const uint8_t* maskInfo = nullptr;
  const uint8_t* maskBits = nullptr;
  uint32_t cbMaskBmi = 0, cbMaskBits = 0;
  if (type != emr::STRETCHDIBITS) {
    if (type == emr::ALPHABLEND) {
      // ALPHABLEND keeps its blend function in the rop field: constant alpha in bits 16 to 23 and
      // the source-alpha flag in bit 24.
      constAlpha = uint8_t(rop >> 16);
      srcAlpha = (rop >> 24) & 1;
      rop = 0x00CC0020;
    }
    if (type == emr::MASKBLT) {
      uint32_t offM = r.U32(112), cbM = r.U32(116), offMB = r.U32(120), cbMB = r.U32(124);
      if (cbM && cbMB) {
        maskInfo = r.Bytes(offM, cbM);
        maskBits = r.Bytes(offMB, cbMB);
        cbMaskBmi = cbM;
        cbMaskBits = cbMB;
      }
      // Only the low 24 bits of MASKBLT's raster op are used.
      rop &= 0x00FFFFFF;
    }
  }
  uint8_t role = maskRole_.empty() ? 0 : maskRole_[index_];
  if (role >= 2) {
    // a masked group's ends only mark it
    inMaskGroup_ = role == 2;
    ++c_.converted_;
    return;
  }
  if (!Drawable(emr::RecordName(type))) return;
  uint8_t blend = 0;
  // Raster ops that mix with what lies below get a blend mode on their placement.
  switch (rop) {
    case 0x00550009: blend = 10; break;
    case 0x005A0049:
    case 0x00660046: blend = 7; break;
    case 0x008800C6:
    case 0x00A000C9: blend = 6; break;
    case 0x00EE0086:
    case 0x00FB0A09: blend = 5; break;
    default: break;
  }
  // the destination, as a rectangle of source pixels placed with the mapping
  TFlashShape* s = NewShape();
  // the shape and its image go again when the record turns out bad
  TFlashImage* made = nullptr;
  auto build = [&]() {
    // Pattern ops draw with the brush, and solid ops draw plain black or white.
    bool pattern = rop == 0x005A0049 || rop == 0x00A000C9 || rop == 0x00F00021 || rop == 0x00FB0A09;
    bool solid = rop == 0x00000042 || rop == 0x00FF0062 || rop == 0x00550009;
    uint16_t f = 0;
    double unitW = 1, unitH = 1;  // the shape's size in its own pixels
    // Ops without a source bitmap, or records without one, fill the destination instead.
    if (solid || pattern || cbBmi == 0 || cbBits == 0) {
      if (solid) {
        s->SetSolidColor(rop == 0x00000042 ? 0xFF000000u : 0xFFFFFFFFu);
        f = 1;
      } else if (pattern || rop == 0x00CC0020) {
        // A plain copy without a bitmap is drawn with the brush as well.
        uint32_t keepMode = dc_.BkMode;
        dc_.BkMode = 2;  // as if the background were opaque
        ApplyBrush(*s, f);
        dc_.BkMode = keepMode;
      } else {
        Drop(s);
        Unconverted(emr::RecordName(type) + " with raster operation " + std::to_string(rop));
        return;
      }
      if (!f) {
        Drop(s);
        return;
      }
      // The unit square below is scaled to the destination by the placement matrix.
      unitW = 1;
      unitH = 1;
      TGeo g;
      g.MoveTo(0, 0);
      g.LineTo(1, 0);
      g.LineTo(1, 1);
      g.LineTo(0, 1);
      g.Close();
      // a unit square placed over the destination: as it would stretch the
      // fill, non-solid fills are drawn in the mapped outline instead
      if (!solid) {
        TGeo d;
        AddRect(d, xd, yd, double(xd) + wd, double(yd) + hd);
        Emit(s, d, f, 0, false);
        auto& it = Put(Adopt(s));
        it.Blend = blend;
        if (role == 1) {
          // the brush's colour showing through the mask's clear pixels
          it.Blend = 0;
          // The first blit of a mask pair loses alpha by its pattern's density: 48 set pixels of
          // 64 take 191 off.
          it.AlphaAdd = -int(std::lround(maskPairPixels_[index_] * 255.0 / 64));
        }
        ++c_.converted_;
        return;
      }
      Emit(s, g, f, 0, false);
    } else {
      int sw = 0, sh = 0, bitCount = 0;
      std::vector<uint32_t> px = SourcePixels(r, br, sw, sh, bitCount);
      // 32-bit pixels whose alpha bytes are all zero are treated as opaque.
      bool anyAlpha = bitCount == 32 && std::any_of(px.begin(), px.end(), [](uint32_t p) { return p >> 24; });
      bool useAlpha = bitCount == 32 && anyAlpha && (srcAlpha || type == emr::ALPHABLEND);
      for (auto& p : px) {
        uint32_t a = useAlpha ? p >> 24 : 255;
        uint32_t rgb = p & 0xFFFFFF;
        // E.g. a channel of 64 at alpha 128 becomes 64 * 255 / 128 = 127.
        if (useAlpha && a && a < 255) {
          // GDI's alpha is premultiplied
          uint32_t R = std::min(255u, ((rgb >> 16) & 0xFF) * 255 / a), G = std::min(255u, ((rgb >> 8) & 0xFF) * 255 / a),
                   B = std::min(255u, (rgb & 0xFF) * 255 / a);
          rgb = (R << 16) | (G << 8) | B;
        }
        // This raster op inverts the source colours.
        if (rop == 0x00330008) rgb ^= 0xFFFFFF;
        // Constant alpha scales every pixel's alpha: 255 with a constant of 128 gives 128.
        a = a * constAlpha / 255;
        p = (a << 24) | rgb;
      }
      // A merged pair's alpha now does the mask's work, so no blend mode is set.
      if (MergeMaskBlit(br, px, sw, sh)) {
        blend = 0;
      } else if (maskInfo) {
        TBMPReader mk;
        std::vector<uint8_t> mb = BmpFile(maskInfo, cbMaskBmi, maskBits, cbMaskBits);
        mk.LoadFromMemory(mb.data(), mb.size(), mf_.Name() + " MASKBLT mask");
        // MASKBLT gives alpha 0 to source pixels whose mask bit is set, for one-bit masks only and
        // within both bitmaps.
        for (int y = 0; y < sh && y < mk.AbsHeight(); ++y)
          for (int x = 0; x < sw && x < mk.Width(); ++x)
            if (mk.BitCount() == 1 && mk.GetPixelIndex(mk.StoredRow(y), x) != 0)
              px[size_t(y) * size_t(sw) + size_t(x)] &= 0x00FFFFFF;
      }
      TFlashImage* img = made = MakeImage(Bmp32(sw, sh, px), emr::RecordName(type));
      TGeo g;
      g.MoveTo(0, 0);
      g.LineTo(sw, 0);
      g.LineTo(sw, sh);
      g.LineTo(0, sh);
      g.Close();
      // Bounds are in twips of the image's own pixels; the placement scales them.
      s->Bounds.SetRect(0, 0, sw * 20, sh * 20);
      // GDI stretches without smoothing
    s->SetImageFill({img->GetCharacterId(), img->Width, img->Height, img}, EImageFill::Clip, 1, 1)->FillStyleType =
        0x43;
      f = uint16_t(s->FillStyles.size());
      Emit(s, g, f, 0, false);
      unitW = sw;
      unitH = sh;
    }
    // image pixels -> logical destination -> target
    TXf dest{double(wd) / unitW, 0, 0, double(hd) / unitH, double(xd), double(yd)};
    // E.g. a 10 x 10 image into a 40 x 20 destination at (5,5) scales by 4 and 2 and moves by
    // (5,5) before the mapping.
    TXf m = L2T().After(dest);
    // Checked before the shape is put, so a rejected placement adds no item.
    CheckPlacement(m.a, m.b, m.c, m.d, m.tx, m.ty, emr::RecordName(type));
    auto& it = Put(Adopt(s));
    it.HasMatrix = true;
    it.M[0] = m.a, it.M[1] = m.b, it.M[2] = m.c, it.M[3] = m.d, it.M[4] = m.tx, it.M[5] = m.ty;
    it.Blend = blend;
    ++c_.converted_;
  };
  // On any failure the shape and its image leave the movie, and the error goes on to Run.
  try {
    build();
  } catch (...) {
    Drop(s);
    if (made) Drop(made);
    throw;
  }
}

// The stock fonts fall back to a plain sans face.
TFlashFont* TCanvasPlayer::CurrentFont(double& emLogical, TGdiObject& logFont) {
  TGdiObject stock;
  TGdiObject* o = Selected(dc_.Font);
  if (!o || o->Kind != TGdiObject::Font) {
    // the stock fonts: a plain sans face at the system size
    stock.Kind = TGdiObject::Font;
    stock.Height = -16;
    stock.Face = u"Arial";
    o = &stock;
  }
  // the face name as UTF-8 (surrogate pairs joined)
  std::string face;
  // Lone surrogates become U+FFFD.
  for (size_t i = 0; i < o->Face.size(); ++i) {
    uint32_t c = o->Face[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < o->Face.size() && o->Face[i + 1] >= 0xDC00 && o->Face[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (o->Face[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    PutUTF8(face, c);
  }
  if (face.empty()) face = "Arial";
  // a positive height is the cell's: taken as points at 96 dpi
  int32_t h = o->Height;
  // E.g. a height of 24 gives 18, -16 gives 16, and 0 gives 16.
  emLogical = h < 0 ? -double(h) : h > 0 ? double(MulDiv(h, 72, 96)) : 16.0;
  logFont = *o;
  // Fonts match by face, bold from weight 600 up, and italic; an existing font with the same
  // LogFont is reused, otherwise a new one is added with its metrics.
  TLogFont want = BuildLogFont(face, o->Weight >= 600, o->Italic, 1, true);
  for (size_t i = 0; i < m_->FontList().Count(); ++i) {
    TFlashFont* f = m_->FontList().Items(i);
    if (f->HasLogFont() && f->LogFont() == want) return f;
  }
  TFlashFont* f = m_->AddFont(want, false);
  f->ReadMetrics();
  return f;
}

// Takes the face's average width, else the advance of 'x'; a face that fails to load or reports no
// width gets half the em.
int32_t TCanvasPlayer::AvgCharWidth(TFlashFont* font) {
  auto [it, fresh] = avgCharWidth_.try_emplace(font, 0);
  if (fresh) {
    int32_t w = 0;
    try {
      TFontFace& face = font->Face();
      w = face.Metrics().AvgCharWidth;
      if (w <= 0) w = face.Glyph('x').Advance;  // no OS/2 table
    } catch (const EMediaError&) {
    }
    it->second = w > 0 ? w : kFontEm / 2;
  }
  return it->second;
}

// Draws one text record as a background, text objects placed with matrices, and underline or
// strikeout boxes, all within the record's own clip.
void TCanvasPlayer::Text(const TEmfRecord& r) {
  uint32_t type = r.Type();
  int32_t x, y;
  uint32_t n, options;
  uint32_t graphicsMode = r.U32(24);  // every text record carries the mode in force
  TEmfRect rect{};
  bool hasRect = false;
  std::u16string text;
  std::vector<double> dx;
  // For SMALLTEXTOUT, option 0x100 leaves out the rectangle, and 0x200 stores one byte per
  // character.
  if (type == emr::SMALLTEXTOUT) {
    x = r.I32(8), y = r.I32(12);
    n = r.U32(16);
    options = r.U32(20);
    size_t at = 36;
    if (!(options & 0x100)) {
      rect = r.Rect(36);
      hasRect = true;
      at = 52;
    }
    bool small = options & 0x200;
    r.Need(at, n, small ? 1 : 2);
    for (uint32_t i = 0; i < n; ++i) text += small ? char16_t(r.U8(at + i)) : char16_t(r.U16(at + size_t(i) * 2));
  } else {
    TEmfPoint p = r.Point(36);
    x = p.X, y = p.Y;
    n = r.U32(44);
    uint32_t offString = r.U32(48);
    options = r.U32(52);
    rect = r.Rect(56);
    // The rectangle counts only when option bits 2 or 4 are set.
    hasRect = options & 6;
    uint32_t offDx = r.U32(72);
    bool wide = type == emr::EXTTEXTOUTW;
    r.Need(offString, n, wide ? 2 : 1);
    for (uint32_t i = 0; i < n; ++i)
      text += wide ? char16_t(r.U16(offString + size_t(i) * 2)) : char16_t(r.U8(offString + i));
    // Given advances are read per character; with option 0x2000 each is followed by a y advance,
    // which is skipped.
    if (offDx && n) {
      bool pdy = options & 0x2000;
      r.Need(offDx, uint64_t(n) * (pdy ? 2 : 1), 4);
      for (uint32_t i = 0; i < n; ++i) dx.push_back(r.I32(offDx + size_t(i) * (pdy ? 8 : 4)));
    }
  }
  if (options & 0x10)  // glyph indices: the font's first glyphs follow the printable ASCII range
    for (auto& ch : text) ch = char16_t(ch + 29);
  bool opaque = options & 2;
  // Blank text is drawn only when it paints an opaque rectangle or moves the current position.
  bool blank = std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || c == 0; });
  if (text.empty() || (blank && !opaque && !(dc_.TextAlign & 1))) return;
  if (!Drawable(emr::RecordName(type))) return;

  // the text's frame on the target: origin, the run direction, the downward axis
  double emL;
  TGdiObject lf;
  TFlashFont* font = CurrentFont(emL, lf);
  bool underline = lf.Underline, strike = lf.StrikeOut;
  TXf xf = L2T();
  bool cp = dc_.TextAlign & 1;
  // Text align bit 1 uses, and afterwards moves, the current position instead of the record's
  // point.
  double rx = cp ? dc_.PosX : x, ry = cp ? dc_.PosY : y;
  double ox, oy;
  P(rx, ry, ox, oy);
  // The lengths of the mapped x and y unit vectors: the pixel scale along the run and across it.
  double xlen = std::hypot(xf.a, xf.b), ylen = std::hypot(xf.c, xf.d);
  if (!(xlen > 0) || !(ylen > 0)) return;
  // The run's angle is the mapping's x direction turned by the escapement, given in tenths of a
  // degree.
  double ang = std::atan2(xf.b, xf.a) - lf.Escapement * std::numbers::pi / 1800;
  double ux = std::cos(ang), uy = std::sin(ang), vx = -uy, vy = ux;  // v: down the page
  // The em in target pixels; under half a pixel or over 3000 the record is rejected.
  double em = emL * ylen;
  if (!(em >= 0.5) || em > 3000) throw EMetafileRecord(emr::RecordName(type) + ": a font height of " + std::to_string(em) + " pixels");
  // Glyphs are stretched along the run, not moved: by a transform that scales
  // x and y apart, and by a font width against the face's average width. In
  // the compatible mode GDI sizes glyphs by their height alone, so there only
  // the world transform and our own fitting stretch them.
  double stretch = xlen / ylen;
  // E.g. a font width of 10, an average width of 512 per 1024 em and an em of 20 give 10 / 10 = 1:
  // no stretch.
  if (lf.FontWidth) {
    // the width is logical, mapped along x as the height is along y
    stretch *= std::fabs(double(lf.FontWidth)) / (double(AvgCharWidth(font)) * emL / kFontEm);
  } else if (graphicsMode != 2) {
    const TXf& w = dc_.World;
    double wx = std::hypot(w.a, w.b), wy = std::hypot(w.c, w.d);
    stretch = std::fabs(playback_.a / playback_.d) * (wx > 0 && wy > 0 ? wx / wy : 1);
  }
  if (!(stretch > 0 && stretch < 32767))  // before any text is made for it
    throw EMetafileRecord(emr::RecordName(type) + ": a font width that stretches beyond what a placement can scale");
  // In the advanced mode each character is turned by its orientation, about
  // its own origin on the baseline; the run keeps the escapement.
  int64_t turnTenths = graphicsMode == 2 ? (int64_t(lf.Orientation) - lf.Escapement) % 3600 : 0;
  // E.g. an orientation of 900 with escapement 0 turns each character by 90 degrees.
  double turn = double(turnTenths) * std::numbers::pi / 1800;
  // natural advances in pixels
  font->AddWideChars(text);
  font->LoadGlyphs();
  std::vector<double> adv(text.size());
  double natural = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    TFlashChar* ch = font->GetChar(text[i]);
    adv[i] = ch ? ch->Advance * em / kFontEm * stretch : 0;
    natural += adv[i];
  }
  double spaced = natural;
  // Given advances are logical, so they are scaled along the run by xlen.
  if (!dx.empty()) {
    spaced = 0;
    for (auto& d : dx) {
      d *= xlen;
      spaced += d;
    }
  }
  double width = dx.empty() ? natural : spaced;
  double ascent = font->Ascent * em / kFontEm, descent = font->Descent * em / kFontEm;
  double offX = 0, offY = 0;
  // Alignment value 2 ends the run at the point, 6 centres it on the point, and other values start
  // it there.
  switch (dc_.TextAlign & 6) {
    case 2: offX = -width; break;
    case 6: offX = -width / 2; break;
    default: break;
  }
  // Value 8 puts the point at the cell's bottom, 24 on the baseline, and other values at its top.
  switch (dc_.TextAlign & 24) {
    case 8: offY = -(ascent + descent); break;
    case 24: offY = -ascent; break;
    default: break;
  }
  // Turns run coordinates (along the run, down from the cell's top) into target pixels.
  auto at = [&](double along, double down, double& px, double& py) {
    px = ox + ux * (offX + along) + vx * (offY + down);
    py = oy + uy * (offX + along) + vy * (offY + down);
  };
  // A filled, unstroked quadrilateral on the run's axes, used for the background, underline and
  // strikeout.
  auto box = [&](double a0, double d0, double a1, double d1, uint32_t colorref) {
    TGeo g;
    double px, py;
    at(a0, d0, px, py);
    g.MoveTo(px, py);
    at(a1, d0, px, py);
    g.LineTo(px, py);
    at(a1, d1, px, py);
    g.LineTo(px, py);
    at(a0, d1, px, py);
    g.LineTo(px, py);
    g.Close();
    TFlashShape* s = NewShape();
    s->SetSolidColor(Rgba(colorref));
    Emit(s, g, 1, 0, false);
    PutShape(s);
  };
  // Clips opened for this record close at its end.
  size_t clipKeep = clips_.size();
  // Option 4 clips the text to its rectangle.
  if (hasRect && (options & 4)) {
    TGeo g;
    AddRect(g, rect.Left, rect.Top, rect.Right, rect.Bottom);
    OpenClip(g);
  }
  // Option 2 fills the rectangle with the background colour; otherwise an opaque background mode
  // fills only the text's cell.
  if (opaque && hasRect) {
    TGeo g;
    AddRect(g, rect.Left, rect.Top, rect.Right, rect.Bottom);
    TFlashShape* s = NewShape();
    s->SetSolidColor(Rgba(dc_.BkColor));
    Emit(s, g, 1, 0, false);
    PutShape(s);
  } else if (dc_.BkMode == 2) {
    box(0, 0, width, ascent + descent, dc_.BkColor);
  }
  // Mix modes 1 and 16 force black and white text.
  uint32_t color = dc_.ROP2 == 1 ? 0 : dc_.ROP2 == 16 ? 0xFFFFFF : dc_.TextColor;
  std::map<std::u16string, TFlashText*> made;  // one text per character within a record
  auto place = [&](const std::u16string& run, double along) {
    // the character's axes, turned by its orientation; its baseline origin stays on the run
    double cux = std::cos(ang - turn), cuy = std::sin(ang - turn), cvx = -cuy, cvy = cux;
    double bx, by;
    at(along, ascent, bx, by);
    // The text object's origin is the cell's top: one ascent up from the baseline along the
    // character's own down axis.
    double px = bx - cvx * ascent, py = by - cvy * ascent;
    double a = cux * stretch, b = cuy * stretch;
    CheckPlacement(a, b, cvx, cvy, px, py, emr::RecordName(type));  // before the text is made
    // Repeated characters in one record share one text object, which is placed several times.
    TFlashText*& t = made[run];
    if (!t) {
      if (!IdsLeft(1)) throw EMetafileRecord(emr::RecordName(type) + ": the movie's character ids ran out");
      t = m_->AddText(run, font, Rgba(color), 0, 0, 0);
      t->IgnoreMovieUnit = true;
      t->SetPosition(0, 0);
      t->SetHeight(int32_t(std::lround(em * 20)));
    }
    auto& it = Put(t);
    it.HasMatrix = true;
    it.M[0] = a, it.M[1] = b, it.M[2] = cvx, it.M[3] = cvy, it.M[4] = px, it.M[5] = py;
  };
  // one text turned as a whole would turn the run too: turned characters go one by one
  bool perChar = text.size() > 1 && ((!dx.empty() && (std::fabs(natural - spaced) > 2 || lf.Orientation != 0)) ||
                                     turnTenths != 0);
  // Characters go one by one when given advances differ from the natural ones by over 2 pixels,
  // when given advances meet an orientation, or when characters turn.
  if (perChar) {
    double along = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      // Spaces advance without being placed.
      if (text[i] != u' ') place(text.substr(i, 1), along);
      along += dx.empty() ? adv[i] : dx[i];
    }
  } else if (!blank) {
    place(text, 0);
  }
  // Lines are em/14 thick, at least one pixel; the underline sits one thickness below the baseline
  // and the strikeout at 65% of the ascent.
  double thick = std::max(1.0, em / 14);
  if (underline) box(0, ascent + thick, width, ascent + 2 * thick, color);
  if (strike) box(0, ascent * 0.65, width, ascent * 0.65 + thick, color);
  CloseClips(clipKeep);
  if (cp) {
    // The position moves by the run's width in logical units, backwards when the mapping mirrors
    // x.
    dc_.PosX += width / xlen * (xf.a >= 0 ? 1 : -1);
  }
  ++c_.converted_;
}

// Skipped records return at once. An XOR first pass is only counted, mask records play so Draw can
// gather them, and the second pass opens the mask clip before it draws.
void TCanvasPlayer::Record(size_t index, const TEmfRecord& r) {
  uint32_t type = r.Type();
  if (!convert_[index]) return;
  switch (XorRole()) {
    case kXorFirst: ++c_.converted_; return;
    case kXorMask: ++c_.converted_; break;
    case kXorDraw:
    case kXorLast:
      // a RESTOREDC inside the second pass may have closed the mask clip
      if (xorClipDepth_ == 0 || clips_.size() < xorClipDepth_) {
        // Any pending line is drawn before the clip opens, so it stays outside the clip.
        FlushLine();
        OpenClip(xorMask_);
        xorClipDepth_ = clips_.size();
      }
      break;
    default: break;
  }

  // Any other record ends a run of lines.
  if (type != emr::MOVETOEX && type != emr::LINETO) FlushLine();
  switch (type) {
    case emr::HEADER: return;
    case emr::POLYBEZIER:
    case emr::POLYGON:
    case emr::POLYLINE:
    case emr::POLYBEZIERTO:
    case emr::POLYLINETO: return Poly(r, false);
    case emr::POLYBEZIER16:
    case emr::POLYGON16:
    case emr::POLYLINE16:
    case emr::POLYBEZIERTO16:
    case emr::POLYLINETO16: return Poly(r, true);
    case emr::POLYPOLYLINE:
    case emr::POLYPOLYGON: return PolyPoly(r, false);
    case emr::POLYPOLYLINE16:
    case emr::POLYPOLYGON16: return PolyPoly(r, true);
    case emr::SETWINDOWEXTEX: {
      TEmfPoint p = r.Point(8);
      if (p.X == 0 || p.Y == 0) throw EMetafileRecord("SETWINDOWEXTEX: a zero extent");
      // Extents take effect only in map modes 7 and 8, but a zero extent is rejected in any mode.
      if (dc_.MapMode >= 7) dc_.WinExtX = p.X, dc_.WinExtY = p.Y;
      return Dirty();
    }
    case emr::SETWINDOWORGEX: {
      TEmfPoint p = r.Point(8);
      dc_.WinOrgX = p.X, dc_.WinOrgY = p.Y;
      return Dirty();
    }
    case emr::SETVIEWPORTEXTEX: {
      TEmfPoint p = r.Point(8);
      if (p.X == 0 || p.Y == 0) throw EMetafileRecord("SETVIEWPORTEXTEX: a zero extent");
      if (dc_.MapMode >= 7) dc_.VpExtX = p.X, dc_.VpExtY = p.Y;
      return Dirty();
    }
    case emr::SETVIEWPORTORGEX: {
      TEmfPoint p = r.Point(8);
      dc_.VpOrgX = p.X, dc_.VpOrgY = p.Y;
      return Dirty();
    }
    case emr::SCALEWINDOWEXTEX:
    case emr::SCALEVIEWPORTEXTEX: {
      int32_t xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
      if (!xn || !xd || !yn || !yd) throw EMetafileRecord(emr::RecordName(type) + ": a zero factor");
      if (dc_.MapMode < 7) return;
      double& ex = type == emr::SCALEWINDOWEXTEX ? dc_.WinExtX : dc_.VpExtX;
      double& ey = type == emr::SCALEWINDOWEXTEX ? dc_.WinExtY : dc_.VpExtY;
      // Truncated like integer extents, and a result of 0 becomes 1: 100 * 1 / 3 gives 33.
      ex = std::trunc(ex * xn / xd);
      ey = std::trunc(ey * yn / yd);
      if (!ex) ex = 1;
      if (!ey) ey = 1;
      return Dirty();
    }
    case emr::SETPIXELV: {
      TEmfPoint p = r.Point(8);
      uint32_t color = r.U32(16);
      if (inPath_ || !Drawable("SETPIXELV")) return;
      double x, y;
      P(p.X, p.Y, x, y);
      TFlashShape* s = NewShape();
      s->SetSolidColor(Rgba(color));
      TGeo g;
      g.MoveTo(x, y);
      // A one-pixel square in target pixels, whatever the mapping's scale.
      g.LineTo(x + 1, y);
      g.LineTo(x + 1, y + 1);
      g.LineTo(x, y + 1);
      g.Close();
      Emit(s, g, 1, 0, false);
      PutShape(s);
      ++c_.converted_;
      return;
    }
    case emr::SETMAPMODE: {
      uint32_t mode = r.U32(8);
      if (mode < 1 || mode > 8) throw EMetafileRecord("SETMAPMODE: no map mode " + std::to_string(mode));
      dc_.MapMode = mode;
      // Fixed modes reset all extents to 1.
      if (mode < 7) dc_.WinExtX = dc_.WinExtY = dc_.VpExtX = dc_.VpExtY = 1;
      return Dirty();
    }
    case emr::SETBKMODE: dc_.BkMode = r.U32(8); return;
    case emr::SETPOLYFILLMODE: dc_.PolyFillMode = r.U32(8); return;
    case emr::SETROP2: dc_.ROP2 = r.U32(8); return;
    case emr::SETTEXTALIGN: dc_.TextAlign = r.U32(8); return;
    case emr::SETTEXTCOLOR: dc_.TextColor = r.U32(8); return;
    case emr::SETBKCOLOR: dc_.BkColor = r.U32(8); return;
    case emr::SETARCDIRECTION: dc_.ArcDirection = r.U32(8); return;
    case emr::MOVETOEX: {
      TEmfPoint p = r.Point(8);
      dc_.PosX = p.X, dc_.PosY = p.Y;
      double x, y;
      P(p.X, p.Y, x, y);
      // Outside a path, a MOVETOEX starts a new figure only in an open line run; otherwise only
      // the position changes.
      if (inPath_) path_.MoveTo(x, y);
      else if (lineOpen_) line_.MoveTo(x, y);
      return;
    }
    case emr::LINETO: {
      TEmfPoint p = r.Point(8);
      double x, y;
      TGeo& g = inPath_ ? path_ : line_;
      if (!inPath_ && !lineOpen_) {
        line_ = TGeo();
        lineOpen_ = true;
      }
      // A figure starts at the current position when none is open.
      if (!g.open) {
        P(dc_.PosX, dc_.PosY, x, y);
        g.MoveTo(x, y);
      }
      P(p.X, p.Y, x, y);
      g.LineTo(x, y);
      dc_.PosX = p.X, dc_.PosY = p.Y;
      return;
    }
    case emr::INTERSECTCLIPRECT:
    case emr::EXTSELECTCLIPRGN:
    case emr::SELECTCLIPPATH: return ClipRecord(r);
    case emr::EXCLUDECLIPRECT: return Unconverted("EXCLUDECLIPRECT");
    case emr::SAVEDC:
      // The clip count is saved with the state.
      if (saved_.size() > 100000) throw EMetafileRecord("SAVEDC: too deep");
      dc_.ClipLevels = clips_.size();
      saved_.push_back(dc_);
      return;
    case emr::RESTOREDC: {
      int32_t level = r.I32(8);
      size_t n = saved_.size();
      size_t target;  // how many saved states stay
      // Negative levels count back from the latest save and positive ones name a save from 1;
      // anything else throws.
      if (level < 0) {
        if (uint64_t(-int64_t(level)) > n) throw EMetafileRecord("RESTOREDC: no saved state " + std::to_string(level));
        target = n - size_t(-int64_t(level));
      } else {
        if (level == 0 || size_t(level) > n) throw EMetafileRecord("RESTOREDC: no saved state " + std::to_string(level));
        target = size_t(level) - 1;
      }
      dc_ = saved_[target];
      saved_.resize(target);
      // Clips opened since that save are closed.
      CloseClips(std::min(clips_.size(), dc_.ClipLevels));
      return Dirty();
    }
    case emr::SETWORLDTRANSFORM:
    case emr::MODIFYWORLDTRANSFORM: {
      TXf x{r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
      // SETWORLDTRANSFORM acts as mode 4 and replaces the transform.
      uint32_t mode = type == emr::SETWORLDTRANSFORM ? 4 : r.U32(32);
      // Mode 1 resets to identity, so its matrix isn't checked.
      if (mode != 1 && (!x.Finite() || x.Det() == 0))
        throw EMetafileRecord(emr::RecordName(type) + ": a singular or non-finite transform");
      switch (mode) {
        case 1: dc_.World = TXf(); break;
        case 2: dc_.World = dc_.World.After(x); break;  // the record's matrix applies first
        // In mode 3 the current transform applies first.
        case 3: dc_.World = x.After(dc_.World); break;
        case 4: dc_.World = x; break;
        default: throw EMetafileRecord("MODIFYWORLDTRANSFORM: no mode " + std::to_string(mode));
      }
      return Dirty();
    }
    case emr::SELECTOBJECT:
    case emr::CREATEPEN:
    case emr::CREATEBRUSHINDIRECT:
    case emr::DELETEOBJECT:
    case emr::EXTCREATEFONTINDIRECTW:
    case emr::CREATEMONOBRUSH:
    case emr::CREATEDIBPATTERNBRUSHPT:
    case emr::EXTCREATEPEN: return ObjectRecord(r);
    case emr::CREATEPALETTE: {
      uint32_t i = r.U32(8);
      // Palettes take a slot of kind Other, so selecting or deleting that index finds an object.
      Obj(i, true)->Kind = TGdiObject::Other;
      return;
    }
    case emr::ANGLEARC:
    case emr::ARC:
    case emr::ARCTO:
    case emr::CHORD:
    case emr::PIE: return ArcRecord(r);
    case emr::ELLIPSE:
    case emr::RECTANGLE:
    case emr::ROUNDRECT: return Box(r);
    case emr::BEGINPATH:
      inPath_ = true;
      path_ = TGeo();
      havePath_ = false;
      return;
    case emr::ENDPATH:
      if (!inPath_) throw EMetafileRecord("ENDPATH without BEGINPATH");
      inPath_ = false;
      havePath_ = true;
      return;
    case emr::ABORTPATH:
      inPath_ = false;
      havePath_ = false;
      path_ = TGeo();
      return;
    case emr::CLOSEFIGURE:
      if (inPath_) path_.Close();
      return;
    case emr::FILLPATH:
    case emr::STROKEPATH:
    case emr::STROKEANDFILLPATH: {
      if (inPath_) throw EMetafileRecord(emr::RecordName(type) + " inside an open path");
      if (!havePath_) return;
      // FILLPATH fills, STROKEPATH strokes and STROKEANDFILLPATH does both; the path is used up
      // either way.
      Draw(path_, type != emr::FILLPATH, type != emr::STROKEPATH, emr::RecordName(type));
      havePath_ = false;
      path_ = TGeo();
      return;
    }
    case emr::FLATTENPATH: return;  // our paths keep their curves; the outline is the same
    case emr::FILLRGN:
    case emr::PAINTRGN: return Region(r);
    case emr::BITBLT:
    case emr::STRETCHBLT:
    case emr::STRETCHDIBITS:
    case emr::MASKBLT:
    case emr::ALPHABLEND: return Blit(r);
    case emr::GRADIENTFILL: return Gradient(r);
    case emr::EXTTEXTOUTA:
    case emr::EXTTEXTOUTW:
    case emr::SMALLTEXTOUT: return Text(r);
    case emr::POLYDRAW:
    // Point types: (t & 6) of 6 moves, 2 draws a line and 4 starts a cubic over three points; bit
    // 1 closes the figure after the point.
    case emr::POLYDRAW16: {
      bool small = type == emr::POLYDRAW16;
      uint32_t n = r.U32(24);
      r.Need(28, n, small ? 5 : 9);
      size_t typesOff = 28 + size_t(n) * (small ? 4 : 8);
      TGeo g;
      double x, y;
      P(dc_.PosX, dc_.PosY, x, y);
      g.MoveTo(x, y);
      for (uint32_t i = 0; i < n; ++i) {
        TEmfPoint p = small ? r.Point16(28 + size_t(i) * 4) : r.Point(28 + size_t(i) * 8);
        uint8_t t = r.U8(typesOff + i);
        P(p.X, p.Y, x, y);
        if ((t & 6) == 6) g.MoveTo(x, y);
        else if ((t & 6) == 2) g.LineTo(x, y);
        else if ((t & 6) == 4 && i + 2 < n) {
          // A cubic without two more points draws nothing but still moves the position.
          TEmfPoint p2 = small ? r.Point16(28 + size_t(i + 1) * 4) : r.Point(28 + size_t(i + 1) * 8);
          TEmfPoint p3 = small ? r.Point16(28 + size_t(i + 2) * 4) : r.Point(28 + size_t(i + 2) * 8);
          double x2, y2, x3, y3;
          P(p2.X, p2.Y, x2, y2);
          P(p3.X, p3.Y, x3, y3);
          g.CubicTo(x, y, x2, y2, x3, y3);
          i += 2;
          // The close flag is read from the cubic's last point.
          t = r.U8(typesOff + i);
          p = p3;
        }
        if (t & 1) g.Close();
        dc_.PosX = p.X, dc_.PosY = p.Y;
      }
      if (inPath_) return path_.Append(g);
      return Draw(g, true, false, emr::RecordName(type));
    }
    case emr::SETMITERLIMIT: dc_.MiterLimit = r.U32(8); return;
    // no visible effect
    case emr::SETBRUSHORGEX: case emr::EOF_: case emr::SETMAPPERFLAGS: case emr::SETSTRETCHBLTMODE:
    case emr::SETCOLORADJUSTMENT: case emr::SETMETARGN: case emr::SELECTPALETTE: case emr::SETPALETTEENTRIES:
    case emr::RESIZEPALETTE: case emr::REALIZEPALETTE: case emr::GDICOMMENT:
    case emr::SETICMMODE: case emr::CREATECOLORSPACE: case emr::SETCOLORSPACE: case emr::DELETECOLORSPACE:
    case emr::PIXELFORMAT: case emr::FORCEUFIMAPPING: case emr::COLORCORRECTPALETTE: case emr::SETICMPROFILEA:
    case emr::SETICMPROFILEW: case emr::SETLAYOUT: case emr::SETLINKEDUFIS: case emr::SETTEXTJUSTIFICATION:
    case emr::COLORMATCHTOTARGETW: case emr::CREATECOLORSPACEW: case emr::OFFSETCLIPRGN: case emr::EXTESCAPE:
    case emr::NAMEDESCAPE: case emr::DRAWESCAPE:
      return;
    default: return Unconverted(emr::RecordName(type));
  }
}

// Derives the playback transform from the header's frame, runs the pre-scans and then plays the
// records; a record that throws is counted as unreadable, and playback goes on.
void TCanvasPlayer::Run(TNode& root, double left, double top, double scaleX, double scaleY, bool fitted, double fitW,
                        double fitH) {
  const TEmfHeader& h = mf_.Header();
  // Device pixels per millimetre, from the header's device and millimetre sizes.
  devPerMmX_ = double(h.DeviceCx) / h.MillimetersCx;
  devPerMmY_ = double(h.DeviceCy) / h.MillimetersCy;
  // the frame in the recording device's pixels
  double fl = double(MulDiv(h.Frame.Left, h.DeviceCx, int64_t(h.MillimetersCx) * 100));
  double ft = double(MulDiv(h.Frame.Top, h.DeviceCy, int64_t(h.MillimetersCy) * 100));
  double fr = double(MulDiv(h.Frame.Right, h.DeviceCx, int64_t(h.MillimetersCx) * 100));
  double fb = double(MulDiv(h.Frame.Bottom, h.DeviceCy, int64_t(h.MillimetersCy) * 100));
  // An empty frame falls back to the bounds, and empty bounds to a 1-pixel square.
  if (fr <= fl || fb <= ft) {
    fl = h.Bounds.Left, ft = h.Bounds.Top, fr = h.Bounds.Right, fb = h.Bounds.Bottom;
    if (fr <= fl || fb <= ft) fl = ft = 0, fr = fb = 1;
  }
  double sx, sy;
  // Fitting stretches the frame to the given size on each axis separately.
  if (fitted) {
    sx = fitW / (fr - fl);
    sy = fitH / (fb - ft);
  } else {
    // the recording device's pixels at the movie's 96 dpi
    sx = 96.0 / 25.4 / devPerMmX_;
    // E.g. a device of 3.78 pixels per mm plays at scale 1.
    sy = 96.0 / 25.4 / devPerMmY_;
  }
  sx *= scaleX;
  sy *= scaleY;
  // Puts the frame's top left at (left, top).
  playback_ = {sx, 0, 0, sy, left - fl * sx, top - ft * sy};
  root_ = current_ = &root;
  auto& recs = mf_.Records();
  // pre-scan: BITBLT 0x00AA0029 leaves the destination as it is; an opaque
  // blit over the same rectangle as an earlier blit hides that one
  convert_.assign(recs.size(), true);
  std::vector<std::pair<size_t, TEmfRect>> blits;
  for (size_t i = 0; i < recs.size(); ++i) {
    const TEmfRecord& r = recs[i];
    uint32_t t = r.Type();
    try {
      if (t != emr::BITBLT && t != emr::STRETCHBLT && t != emr::STRETCHDIBITS) {
        // Mapping changes between blits forget the earlier rectangles, as the same numbers may
        // then cover other pixels.
        if (t >= emr::SETWINDOWEXTEX && t <= emr::SETVIEWPORTORGEX) blits.clear();
        if (t == emr::SETWORLDTRANSFORM || t == emr::MODIFYWORLDTRANSFORM || t == emr::SETMAPMODE ||
            t == emr::RESTOREDC)
          blits.clear();
        continue;
      }
      uint32_t rop = t == emr::STRETCHDIBITS ? r.U32(68) : r.U32(40);
      if (rop == 0x00AA0029) {
        convert_[i] = false;
        continue;
      }
      TEmfRect d = t == emr::STRETCHDIBITS ? TEmfRect{r.I32(24), r.I32(28), r.I32(72), r.I32(76)}
                                           : TEmfRect{r.I32(24), r.I32(28), r.I32(32), r.I32(36)};
      bool opaque = rop == 0x00CC0020 || rop == 0x00000042 || rop == 0x00FF0062 || rop == 0x00F00021 ||
                    rop == 0x00330008;
      // An opaque op on a rectangle within a pixel of an earlier blit's turns that one off.
      if (opaque)
        for (auto& [j, e] : blits)
          if (SameRectWithinAPixel(e, d)) convert_[j] = false;
      blits.push_back({i, d});
      // Only the last 64 blits are compared.
      if (blits.size() > 64) blits.erase(blits.begin());
    } catch (const EMetafileRecord&) {
    }
  }
  // Order matters: FindMaskIdioms turns records off in convert_, and FindMaskBlits pairs only
  // records still on.
  FindMaskIdioms(recs);
  FindXorClips(recs);
  FindMaskBlits(recs);
  for (size_t i = 0; i < recs.size(); ++i) {
    index_ = i;
    // the sprites of the result need ids too: drawing stops short of the last ones
    if (!IdsLeft(0) && IsDrawingRecord(recs[i].Type())) {
      ++c_.unconverted_["drawing records past the movie's 65535 character ids"];
      continue;
    }
    try {
      Record(i, recs[i]);
      if (XorRole() == kXorLast) FlushLine();  // the pass's last line, still inside the clip
    } catch (const EMetafileRecord& e) {
      ++c_.unreadable_[emr::RecordName(recs[i].Type())];
    } catch (const EMediaError& e) {
      ++c_.unreadable_[emr::RecordName(recs[i].Type())];
    } catch (const EConvertError& e) {
      ++c_.unreadable_[emr::RecordName(recs[i].Type())];
    }
    // The mask clip closes after the second pass's last record, even when that record failed.
    if (XorRole() == kXorLast) EndXorClip();
  }
  // At the end, pending lines are drawn, an unfinished path is reported, and all clips close so
  // current_ is the root again.
  FlushLine();
  if (inPath_) ++c_.unreadable_["BEGINPATH without ENDPATH"];
  CloseClips(0);
}

// ---------------------------------------------------------------- the canvas

TFlashCanvas::TFlashCanvas(TFlashMovie* movie) : Movie(movie) { Reset(); }
// Defined here, where TNode is complete, as the canvas owns the tree through a unique_ptr.
TFlashCanvas::~TFlashCanvas() = default;

void TFlashCanvas::Reset() {
  // the frame: the movie's size in 0.01 mm at 96 dpi
  double w = 0, h = 0;
  if (Movie) {
    // FrameRect is in twips, so dividing by 20 gives pixels.
    w = double(int64_t(Movie->FrameRect.Right) - Movie->FrameRect.Left) / 20;
    h = double(int64_t(Movie->FrameRect.Bottom) - Movie->FrameRect.Top) / 20;
  }
  // Without a movie or a usable frame, 1024 x 768 pixels.
  if (w <= 0 || h <= 0) w = 1024, h = 768;
  // E.g. 550 pixels give 550 * 2540 / 96 = 14552 hundredths of a millimetre, so the frame runs
  // from 0 to 14551.
  TEmfWriter::Reset({0, 0, int32_t(std::lround(w * 2540 / 96)) - 1, int32_t(std::lround(h * 2540 / 96)) - 1});
}

// Without a drawing record a metafile counts as empty.
bool TFlashCanvas::IsEmpty(const TMetafile& metafile) {
  for (auto& r : metafile.Records())
    if (IsDrawingRecord(r.Type())) return false;
  return true;
}

// Plays what was drawn on the canvas itself: the recording is finished, loaded as a metafile and
// played into the tree, and the writer starts a new recording.
void TFlashCanvas::ConvertRecording() {
  if (!HasDrawing()) return;
  TMetafile mf;
  mf.Load(Finish(), "the canvas's drawing");
  // The writer is reset before Reset gives it the movie's frame again.
  TEmfWriter::Reset({0, 0, 0, 0});
  Reset();
  // An existing root is kept, so new drawing adds to what was already converted.
  if (!root_) {
    root_ = std::make_unique<TNode>();
    root_->Kind = 1;
  }
  // the recording is in the movie's own pixels
  const TEmfHeader& h = mf.Header();
  double fl = double(MulDiv(h.Frame.Left, h.DeviceCx, int64_t(h.MillimetersCx) * 100));
  double ft = double(MulDiv(h.Frame.Top, h.DeviceCy, int64_t(h.MillimetersCy) * 100));
  // Passing the frame's own origin as left and top maps the recording onto itself when its device
  // has 96 dpi.
  Play(mf, fl, ft, 1, 1, false, 0, 0);
}

// Clears the counters, plays, then passes the metafile's warnings on and writes one summary, such
// as "records not converted: EXCLUDECLIPRECT x 2; bad records skipped: BITBLT x 1".
void TFlashCanvas::Play(const TMetafile& metafile, double left, double top, double scaleX, double scaleY, bool fitted,
                        double fitW, double fitH) {
  converted_ = 0;
  unconverted_.clear();
  unreadable_.clear();
  TCanvasPlayer player(*this, metafile);
  player.Run(*root_, left, top, scaleX, scaleY, fitted, fitW, fitH);
  std::string text;
  for (auto& w : metafile.Warnings) Movie->Warn(w);
  auto list = [](const std::map<std::string, int>& m) {
    std::string s;
    for (auto& [k, v] : m) s += (s.empty() ? "" : ", ") + k + " x " + std::to_string(v);
    return s;
  };
  if (!unconverted_.empty()) text = "records not converted: " + list(unconverted_);
  if (!unreadable_.empty()) text += (text.empty() ? "" : "; ") + std::string("bad records skipped: ") + list(unreadable_);
  if (!text.empty()) Movie->Warn(metafile.Name() + ": " + text);
}

// Converts any canvas drawing first, so it lies below the metafile; an empty metafile only passes
// its warnings on.
void TFlashCanvas::DrawMetafile(double left, double top, double right, double bottom, const TMetafile& metafile,
                                bool fit) {
  ConvertRecording();
  if (IsEmpty(metafile)) {
    for (auto& w : metafile.Warnings) Movie->Warn(w);
    return;
  }
  if (!root_) {
    root_ = std::make_unique<TNode>();
    root_->Kind = 1;
  }
  // Fitting needs a non-empty target rectangle; otherwise the 96-dpi size is used.
  bool fitted = fit && right > left && bottom > top;
  Play(metafile, left, top, 1, 1, fitted, right - left, bottom - top);
}

void TFlashCanvas::DrawMetafileFile(double left, double top, double right, double bottom, const std::string& fileName,
                                    bool fit) {
  TMetafile mf;
  mf.LoadFromFile(fileName);
  DrawMetafile(left, top, right, bottom, mf, fit);
}

namespace {
// Nothing drawn in it: a clip container whose content is empty, or a sprite of such.
bool EmptyNode(const TNode& n) {
  // A clip container counts only by its content, the second item, so a mask alone leaves it empty.
  if (n.Kind == 2) return n.Items.size() < 2 || !n.Items[1].Child || EmptyNode(*n.Items[1].Child);
  for (auto& it : n.Items)
    if (it.Obj || (it.Child && !EmptyNode(*it.Child))) return false;
  return true;
}
}  // namespace

TFSpriteCanvas* TFlashCanvas::Materialize(TNode& node, uint8_t kind) {
  // children first: a sprite's definition comes before the sprite that places it
  std::vector<TFSpriteCanvas*> kids(node.Items.size(), nullptr);
  for (size_t i = 0; i < node.Items.size(); ++i)
    if (node.Items[i].Child && (node.Kind == 2 || !EmptyNode(*node.Items[i].Child)))
      kids[i] = Materialize(*node.Items[i].Child, node.Items[i].Child->Kind);
  auto owned = std::make_unique<TFSpriteCanvas>(Movie, kind);
  TFSpriteCanvas* s = Movie->AddIdentified(std::move(owned), Movie->SpriteList());
  for (size_t i = 0; i < node.Items.size(); ++i) {
    auto& it = node.Items[i];
    TFlashVisualObject* obj = kids[i] ? static_cast<TFlashVisualObject*>(kids[i]) : it.Obj;
    if (!obj) continue;
    if (kids[i]) kids[i]->Parent = s;
    // Each item takes the next depth, so items stack in the order they were put.
    TFlashPlaceObject* p = s->Place(obj, uint16_t(s->MaxDepth + 1));
    if (kids[i]) kids[i]->Placement = p;
    if (it.ClipDepth) p->SetClipDepth(it.ClipDepth);
    if (it.HasMatrix) {
      auto& m = p->Tag().Matrix();
      // The scale is given a and d, the skew c and b, and the translation twips.
      m.SetScale(float(it.M[0]), float(it.M[3]));
      if (it.M[1] != 0 || it.M[2] != 0) m.SetSkew(float(it.M[2]), float(it.M[1]));
      m.SetTranslate(int32_t(std::lround(it.M[4] * 20)), int32_t(std::lround(it.M[5] * 20)));
    }
    if (it.Blend) p->SetBlendMode(it.Blend);
    if (it.AlphaAdd) p->ColorTransform().SetAddA(it.AlphaAdd);
  }
  // Each sprite has one frame.
  s->ShowFrame(1);
  return s;
}

// Drops the converted tree, and Reset restarts the writer with the movie's frame.
void TFlashCanvas::Discard() {
  root_.reset();
  Reset();
}

// Converts pending drawing, then builds the sprites and places the root one in the given sprite or
// the movie at depth; when nothing was drawn, nothing is placed and null is returned. The tree is
// cleared either way, and drop forgets the result sprite.
TFlashPlaceObject* TFlashCanvas::PlaceResult(uint16_t depth, bool drop, TFlashSprite* sprite) {
  ConvertRecording();
  TFlashPlaceObject* placed = nullptr;
  if (root_ && !EmptyNode(*root_)) {
    resultSprite_ = Materialize(*root_, 1);
    placed = sprite ? sprite->Place(resultSprite_, depth) : Movie->PlaceObject(resultSprite_, depth);
  }
  root_.reset();
  Reset();
  if (drop) resultSprite_ = nullptr;
  return placed;
}

}  // namespace quorral

// Drawing shapes: the pen that turns moves, lines, curves and figures into
// shape records, the dash pattern of outlines, and the shape object that owns
// records and styles and writes itself as a DefineShape tag.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/movie.h"
#include "swf/shapes.h"

namespace quorral {

struct TPoint32 {
  int32_t X = 0, Y = 0;
  bool operator==(const TPoint32&) const = default;
};

// What a bitmap fill needs of an image: its id, its size in pixels, and the
// object whose place in the movie must come before the shape.
struct TImageFillSource {
  uint16_t CharacterId = 0;
  uint32_t Width = 0, Height = 0;
  const TBasedSWFObject* Object = nullptr;
};

enum class EImageFill : uint8_t { Clip = 0, Fit = 1, Tile = 2 };

// The pen. Coordinates given to it are in the movie's unit (pixels in a pixel
// movie) unless NoScale is set; the records receive twips. Every value is
// checked to stay within 32-bit twips.
class TFlashEdges {
public:
  TFlashEdges(TShapeRecordList& records, TFlashMovie* movie);

  TPoint32 Pen, PathStart;
  bool NoScale = false;
  bool MergeLines = false;
  // Edges drawn in long runs are packed into bits as they come (shapes: a
  // glyph's or a morph's outline is read edge by edge).
  bool PackRuns = false;
  TFlashMovie* Movie;

  // Morph outlines must pair edge for edge: zero-length edges are kept, and
  // the end pen splits its edges as its partner (the start pen) did.
  void KeepPairs(TFlashEdges* partner);

  int UnitFactor() const;
  TShapeRecordList& Records() { return *records_; }
  TSWFStyleChangeRecord& CurrentStyleRecord();
  void MoveTo(int32_t x, int32_t y);
  void MoveDelta(int32_t dx, int32_t dy);
  void LineTo(int32_t x, int32_t y);
  void LineDelta(int32_t dx, int32_t dy);
  void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay);
  void CurveDelta(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady);
  void CubicBezierTo(TPoint32 p1, TPoint32 p2, TPoint32 p3, int parts = 4);
  void CloseShape();
  void EndEdges();
  void MakeRectangle(int32_t w, int32_t h);
  void MakeRoundRect(int32_t w, int32_t h, int32_t rx, int32_t ry);
  void MakeEllipse(int32_t w, int32_t h);
  void MakeDiamond(int32_t w, int32_t h);
  void MakePie(int32_t rx, int32_t ry, double start, double end, bool clockwise = true);
  void MakeArc(int32_t cx, int32_t cy, int32_t rx, int32_t ry, double start, double end, bool closed = true,
               bool clockwise = true);
  void MakeStar(int32_t cx, int32_t cy, int32_t r1, int32_t r2, int points, bool curved = false);
  void MakeMirror(bool horz, bool vert);
  void OffsetEdges(int32_t dx, int32_t dy, bool scaled);
  TRectLTRB GetBounds() const;
  // The command language of an "Edges" element (or a morph's outline).
  void ReadEdgesXML(XmlNode node);

  // Pieces the last cubic was approximated with.
  size_t LastCubicPieces() const { return lastCubicPieces_; }

private:
  // Each drawing operation, as the pairing of morph outlines needs it: what
  // it drew and how it was split.
  struct TOp {
    enum EKind : uint8_t { Line, Curve, Cubic } Kind = Line;
    size_t First = 0, Count = 0;  // records
    int64_t A[6] = {};            // line: dx, dy; curve: control, anchor; cubic: the points from P0
    size_t Pieces = 0;            // lines: pieces; curves: halving level
    std::vector<double> Breaks;   // cubics
  };
  int64_t Scale(int64_t v) const;
  int32_t Twips(int64_t v, const char* what) const;
  void MoveTwips(int64_t x, int64_t y);
  void MoveDeltaTwips(int64_t dx, int64_t dy);
  void LineToTwips(int64_t x, int64_t y);
  void LineDeltaTwips(int64_t dx, int64_t dy);
  void CurveDeltaTwips(int64_t cx, int64_t cy, int64_t ax, int64_t ay);
  void CubicTwips(TPoint32 p1, TPoint32 p2, TPoint32 p3, int parts);
  void EllipseSegments(int64_t w, int64_t h, int first, int last, bool lines, int64_t rw, int64_t rh);
  void ArcTwips(int64_t cx, int64_t cy, int64_t rx, int64_t ry, double start, double end, bool clockwise, bool pie,
                bool closed);
  // Record emitters below the operations.
  void PushEdge(std::unique_ptr<TSWFShapeRecord> r);
  void PackLoose(bool keepLast);
  // Edges before a style change or the end can no longer merge: packed now
  // when there are enough of them.
  void PackBeforeStyles();
  // Edges in the outline, packed ones included.
  size_t EdgeTotal() const;
  void AppendLine(int32_t dx, int32_t dy);
  void AppendCurve(int64_t cx, int64_t cy, int64_t ax, int64_t ay);
  size_t LinePieces(int64_t dx, int64_t dy) const;
  void EmitLinePieces(int64_t dx, int64_t dy, size_t n);
  int CurveLevel(int64_t cx, int64_t cy, int64_t ax, int64_t ay) const;
  void EmitCurveLevel(int64_t cx, int64_t cy, int64_t ax, int64_t ay, int level);
  // `fits`: how each piece is drawn (kind, control point), when the breaks were found for this cubic.
  void EmitCubic(const double* px, const double* py, const std::vector<double>& breaks,
                 const std::vector<std::array<double, 3>>* fits = nullptr);
  void CubicBreaks(const double* px, const double* py, int parts, std::vector<double>& breaks,
                   std::vector<std::array<double, 3>>* fits = nullptr) const;
  // The partner's op `index` drawn again with `pieces` (lines, curve levels) or `breaks`.
  void Redraw(size_t index, const TOp& op);
  TOp* PartnerOp();
  void Log(TOp op);
  void Advance(int64_t dx, int64_t dy);

  TShapeRecordList* records_;
  static constexpr size_t kRunEdges = 4096, kMinRunEdges = 64;
  size_t packFrom_ = 0;  // where edges not yet packed may start
  size_t packed_ = 0;    // records folded into runs, less one a run
  size_t drawn_ = 0;     // edge records made
  size_t lastCubicPieces_ = 0;
  bool pairs_ = false;
  TFlashEdges* partner_ = nullptr;
  std::vector<TOp>* ops_ = nullptr;
  std::unique_ptr<std::vector<TOp>> ownOps_;
  size_t partnerNext_ = 0;

  friend class TFlashMorphShape;
};

// Dash lengths in pixels, dash and gap in turn.
class TFlashLineStyle {
public:
  size_t Count() const { return items_.size(); }
  uint8_t Get(size_t i) const { return items_.at(i); }
  void SetCount(size_t n) { items_.resize(n, 0); }
  void Set(size_t i, uint8_t v) { items_.at(i) = v; }

private:
  std::vector<uint8_t> items_;
};

class TFlashShape : public TFlashVisualObject {
public:
  explicit TFlashShape(TFlashMovie* movie);
  ~TFlashShape() override;

  TShapeRecordList Records;
  TFlashEdges Edges;
  TFillStyleList FillStyles;
  TLineStyleList LineStyles;
  TSWFRect Bounds;
  uint16_t Fill0Index = 0, Fill1Index = 0, LineStyleIndex = 0;
  bool StylesOnLastRecord = false;
  bool HasAlpha = false;
  bool UseShape4 = false;
  bool Dashed = false;
  bool GapsAsMoves = true;

  TFlashLineStyle& DashPattern();
  TSWFRGBA& GapColor();

  void AddFillStyle(std::unique_ptr<TSWFFillStyle> fill);
  TSWFLineStyle* AddLineStyle(std::unique_ptr<TSWFLineStyle> style = nullptr);
  void SetFill0(uint16_t i);
  void SetFill1(uint16_t i);
  void SetLineStyleIndex(uint16_t i);
  void SetSolidColor(const TRGBRec& rgb);
  void SetSolidColor(uint32_t rgba);  // 0xAABBGGRR
  TSWFLineStyle* SetLineStyle(int32_t width, uint32_t rgba);
  TSWFLineStyle* SetLineStyle(int32_t width, const TRGBRec& rgb);
  // Colours as 0xAABBGGRR.
  TSWFGradientFill* SetLinearGradient(const std::vector<uint32_t>& colors, double angle);
  TSWFGradientFill* SetLinearGradient(uint32_t from, uint32_t to, double angle);
  TSWFGradientFill* SetRadialGradient(const std::vector<uint32_t>& colors, double xPercent, double yPercent);
  TSWFGradientFill* SetRadialGradient(uint32_t from, uint32_t to, double xPercent, double yPercent);
  TSWFImageFill* SetImageFill(const TImageFillSource& image, EImageFill type, double scaleX = 1, double scaleY = 1);
  void CalcBounds();
  void SetBounds(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Size of the bounds in the shape's unit, and in twips.
  double Width() const;
  double Height() const;
  int64_t TwipsWidth() const { return Bounds.Width(); }
  int64_t TwipsHeight() const { return Bounds.Height(); }

  // What writing will give: alpha from every colour given, the fourth kind of
  // tag when asked for or when a style needs it.
  bool NeedsAlpha() const;
  bool NeedsShape4() const;

  // Encodes the records as the tag will hold them and frees them, so that a
  // finished shape costs its bytes. Nothing may draw in it or read its
  // records after. Dashed shapes, which are cut when written, stay as they are.
  void Freeze();
  bool Frozen() const { return frozen_ != nullptr; }

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void MovieChanged() override { Edges.Movie = movie_; }

private:
  struct TFrozen {
    std::shared_ptr<const TShapeRecordStore::TEncoded> Records;
    bool Alpha = false, Four = false;  // what the records' new styles asked for
  };
  std::unique_ptr<TSWFDefineShape> NewTag(bool alpha, bool four) const;
  std::unique_ptr<TFrozen> frozen_;
  TSWFStyleChangeRecord* StyleTarget();
  void DashedRecords(TShapeRecordList& out, uint16_t gapStyle, bool filled);
  void ReadGradientXML(XmlNode node, TSWFGradientFill& fill);

  std::unique_ptr<TFlashLineStyle> dashPattern_;
  std::unique_ptr<TSWFRGBA> gapColor_;
};

// --- shared by shapes and morph shapes

// Whether a colour has alpha below 255.
inline bool Translucent(uint32_t rgba) { return (rgba >> 24) != 0xFF; }
// A finite number attribute (NaN and infinities are refused).
double GetFiniteAttr(XmlNode node, const char* name, std::optional<double> def = std::nullopt);
// The "Type" of an "ImageFill": Clip, Fit or Tile.
EImageFill ImageFillType(XmlNode node);
// What a bitmap fill needs of a builder image.
TImageFillSource ImageFillSourceOf(const TFlashImage& image);
// The image an "ImageFill" names: "File" (the movie's image of that file,
// loaded on first use), "IDStr" or "ID" (a builder image or a bitmap tag of
// the document). Unknown images are an error.
TImageFillSource ImageFillSourceXML(TFlashMovie* movie, XmlNode node);
// The ratio of gradient child j of n when none is given.
uint8_t DefaultRatio(size_t j, size_t n);
// A dash list "4,2,1": values 0..255; zero entries dropped.
std::vector<uint8_t> ParseDashList(XmlNode node, const char* name);
// Style changes that do not move get the pen's position as their move point:
// the writer moves there when none of their other flags is left.
void AnchorStyleChanges(TShapeRecordList& records);
// Moves `image` before `obj` in the movie's list when it comes after it.
void MoveImageBefore(TFlashMovie* movie, const TBasedSWFObject* image, const TBasedSWFObject* obj);

}  // namespace quorral

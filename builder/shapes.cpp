/*
 * Builds the edge records of shapes and the shapes that hold them. TFlashEdges is a pen over a
 * record list it is given: moves, lines, quadratic and cubic curves and ready-made figures become
 * style-change, straight and curved edge records, scaled by the movie's coordinate unit, cut where
 * a delta would not fit the edge fields, and packed into edge runs once enough loose edges gather.
 * When paired through KeepPairs, two pens log each drawing operation, and whichever side drew a
 * piece with fewer records is redrawn so both sides match record for record. EdgeCommand feeds the
 * XML edge commands to a pen. TFlashShape owns the records and the fill and line styles, reuses
 * equal solid styles, picks the DefineShape tag from its alpha and shape-4 needs, and can freeze
 * its records into encoded bytes. At write time TDasher can cut the outline into dashes, and the
 * movie helpers at the end create, bound and draw common shapes.
 */
#include "builder/shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "builder/display.h"
#include "builder/media.h"
#include "media/jpeg.h"
#include "swf/bitmaps.h"

namespace quorral {

namespace {

// The range of one delta of an edge record. CurveLevel tests every delta of every quadratic piece
// against it through FitsEdge before anything is emitted.
constexpr int64_t kEdgeMax = 65535, kEdgeMin = -65536;  // a 17-bit signed edge field
// FitPiece compares this value squared against squared distances, so the test is 100 square twips.
constexpr double kCubicTolerance = 10;                  // twips between a cubic piece and its quadratic
// Counted with the edges hidden inside runs (EdgeTotal), so packing never lets an outline grow
// past 2^24 records.
constexpr size_t kMaxRecords = size_t(1) << 24;         // records of one outline: huge values stay bounded

// Called ahead of each batch of records, so a refused batch adds none of its records.
void CheckRoom(size_t have, size_t more) {
  if (have + more > kMaxRecords)
    throw EConvertError("the outline would have more than " + std::to_string(kMaxRecords) + " edges");
}

bool FitsEdge(int64_t v) { return v >= kEdgeMin && v <= kEdgeMax; }
// std::llround without the library call (halves away from zero): a cubic
// rounds a few hundred values. Beyond 2^62, and for NaN, the library's.
inline int64_t Round(double v) {
  // Both NaN, because the comparison fails for it, and values of about 2^62 or more go to the
  // library. Below that bound the conversion to int64 cannot overflow.
  if (!(std::fabs(v) < 4.6e18)) return std::llround(v);
  // Worked: v = -2.5 gives t = -2 and f = -0.5, so the result is -2 + 0 - 1 = -3. v = 2.49 gives t
  // = 2 and f = 0.49, so the result is 2.
  int64_t t = int64_t(v);  // toward zero; v - t is exact
  double f = v - double(t);
  return t + int64_t(f >= 0.5) - int64_t(f <= -0.5);  // no branch: halves come at random
}
// std::round, likewise.
inline double RoundHalfAway(double v) { return std::fabs(v) < 4.6e18 ? double(Round(v)) : std::round(v); }

// A point or direction in twips, kept in doubles so that curve arithmetic rounds only where
// Rounded is called.
struct TVec {
  double x = 0, y = 0;
};
TVec operator-(TVec a, TVec b) { return {a.x - b.x, a.y - b.y}; }
TVec operator+(TVec a, TVec b) { return {a.x + b.x, a.y + b.y}; }
TVec operator*(TVec a, double k) { return {a.x * k, a.y * k}; }
// Twip values stay far from where squares would overflow: no need for hypot's care.
double Len2(TVec a) { return a.x * a.x + a.y * a.y; }
double Len(TVec a) { return std::sqrt(Len2(a)); }
// The z part of the 2-D cross product: zero for parallel vectors, and its sign tells which way b
// turns from a.
double Cross(TVec a, TVec b) { return a.x * b.y - a.y * b.x; }
// Puts a curve point on whole twips, halves away from zero, so the deltas between rounded points
// are exact integers.
TVec Rounded(TVec a) { return {double(Round(a.x)), double(Round(a.y))}; }

// A cubic from P0 = (0, 0), and its derivative.
struct TCubic {
  TVec p[4];
  // The Bernstein form of the cubic at t. At t = 0 it gives p[0] and at t = 1 it gives p[3].
  TVec At(double t) const {
    double u = 1 - t;
    return p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) + p[3] * (t * t * t);
  }
  TVec Tangent(double t) const {
    double u = 1 - t;
    // The derivative 3u²(p1-p0) + 6ut(p2-p1) + 3t²(p3-p2). Only its direction is used, never its
    // length.
    TVec d = (p[1] - p[0]) * (3 * u * u) + (p[2] - p[1]) * (6 * u * t) + (p[3] - p[2]) * (3 * t * t);
    // a zero-length end tangent: along the next control point instead
    if (d.x == 0 && d.y == 0) {
      // Worked: with p0 = p1 = (0, 0) and p2 = (10, 0), the derivative at t = 0 is zero and the
      // tangent becomes (10, 0). A zero derivative inside the curve stays zero.
      if (t <= 0) d = p[2] - p[0];
      else if (t >= 1) d = p[3] - p[1];
    }
    return d;
  }
};

// Squared distance from `p` to the segment a-b.
double SegmentDistance2(TVec p, TVec a, TVec b) {
  TVec ab = b - a;
  double l2 = ab.x * ab.x + ab.y * ab.y;
  // A zero-length segment is a single point, so the distance is measured to that point.
  if (l2 == 0) return Len2(p - a);
  // The projection parameter is clamped, so points past an end measure to that end. Worked: a =
  // (0, 0), b = (10, 0), p = (15, 3) gives t = 1.5, clamped to 1, so the squared distance is 25 +
  // 9 = 34.
  double t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / l2, 0.0, 1.0);
  return Len2(p - (a + ab * t));
}

// SplitCubic stores these values as doubles and EmitCubic casts them back through int, so the
// order None, Line, Quad is part of that encoding.
enum class EFit { None, Line, Quad };

// How the piece [u, v] of the cubic is drawn: a quadratic whose control is
// where the end tangents meet, when that lies within a chord of both ends and
// the middle of the piece is near the quadratic; a line when the tangents are
// parallel and the middle is near the chord; else it must be split.
// Squared distances from the points `p` to the quadratic s-q-e, each by a
// few Newton steps from its parameter `t`: a step that lands on another part
// of the curve only makes the distance larger, and the piece is split rather
// than kept. The points take their steps side by side, so that the divisions
// of one need not wait for those of another.
template <size_t N>
void QuadDistances2(const TVec (&p)[N], TVec s, TVec q, TVec e, const double (&t0)[N], double (&out)[N]) {
  // The power-basis coefficients, so Q and its derivatives cost a few multiplies. Worked: s = (0,
  // 0), q = (10, 10), e = (20, 0) give a = (0, -20) and b = (20, 20), so Q(0.5) = (10, 5), which
  // equals (s + 2q + e) / 4.
  TVec a = s - q * 2 + e, b = (q - s) * 2;  // Q(t) = a t^2 + b t + s
  double t[N];
  bool live[N];
  for (size_t k = 0; k < N; ++k) {
    t[k] = t0[k];
    live[k] = true;
  }
  // Four Newton steps on |Q(t) - p|². g1 is half its first derivative and g2 half its second, so t
  // - g1/g2 is the usual Newton step.
  for (int i = 0; i < 4; ++i) {
    for (size_t k = 0; k < N; ++k) {
      if (!live[k]) continue;
      TVec d = a * (t[k] * t[k]) + b * t[k] + s - p[k], d1 = a * (2 * t[k]) + b, d2 = a * 2;
      double g1 = d.x * d1.x + d.y * d1.y, g2 = d1.x * d1.x + d1.y * d1.y + d.x * d2.x + d.y * d2.y;
      // A second derivative that is not positive (a maximum, a flat spot or NaN) would send the
      // step the wrong way. The point stops and keeps the t it has.
      if (!(g2 > 0)) {
        live[k] = false;
        continue;
      }
      // Clamping keeps the foot on the piece. A point nearest beyond an end is then measured to
      // that end.
      t[k] = std::clamp(t[k] - g1 / g2, 0.0, 1.0);
    }
  }
  // Each distance is taken at a point of the quadratic, so it is never below the true distance. A
  // poor step can only make a piece look worse and cause a split.
  for (size_t k = 0; k < N; ++k) out[k] = Len2(a * (t[k] * t[k]) + b * t[k] + s - p[k]);
}

// A piece's end: the curve's point there, rounded, and its tangent. Pieces
// that meet share it, so it is found once.
struct TEnd {
  // p is the rounded curve point, which becomes an edge end. d is the unrounded tangent, used only
  // for its direction.
  TVec p, d;
};
TEnd EndAt(const TCubic& c, double t) { return {Rounded(c.At(t)), c.Tangent(t)}; }

// Both ends come in precomputed, so neighbouring pieces share the same rounded point. q is written
// only on the way to a Quad result. On a Line or None result it may hold a stale or untouched
// value.
EFit FitPiece(const TCubic& c, double u, double v, const TEnd& from, const TEnd& to, TVec& q) {
  const TVec s = from.p, e = to.p;
  const TVec ds = from.d, de = to.d;
  // The middle comes first, so most failing line fits leave after one distance.
  static constexpr double kChecks[] = {0.5, 0.25, 0.75, 0.125, 0.875};
  // The chord is rounded to whole twips, like the two control-arm lengths it is compared with
  // below.
  double chord = RoundHalfAway(Len(e - s));
  double cr = Cross(ds, de);
  // The tangents count as parallel when the cross product is below 1e-9 of the product of their
  // lengths. That keeps the test independent of their sizes.
  double scale = Len(ds) * Len(de);
  // the cubic at five points of the piece must lie near what replaces it
  // (distances to the shape: the two are parametrised differently)
  if (scale == 0 || std::fabs(cr) <= 1e-9 * scale) {
    // Parallel or zero tangents have no meeting point, so the only candidate is the chord itself.
    // It is kept when all five sample points lie within tolerance of it.
    for (double f : kChecks)
      if (SegmentDistance2(c.At(u + (v - u) * f), s, e) > kCubicTolerance * kCubicTolerance) return EFit::None;
    return EFit::Line;
  }
  // Solves s + ds·a = e + de·b by crossing both sides with de. Worked: s = (0, 0), ds = (1, 0), e
  // = (10, 10), de = (0, 1) give a = 10 / 1 = 10 and qq = (10, 0).
  double a = Cross(e - s, de) / cr;
  TVec qq = s + ds * a;
  // A meeting point at infinity or far off is refused before Rounded converts it to int64.
  if (!std::isfinite(qq.x) || !std::isfinite(qq.y) || std::fabs(qq.x) > 4e9 || std::fabs(qq.y) > 4e9) return EFit::None;
  q = Rounded(qq);
  // The control may lie no farther from either end than the chord is long, which refuses tangents
  // that meet far behind or beyond the piece. In the worked case the chord rounds to 14 and both
  // arms are 10, so the control is kept.
  if (RoundHalfAway(Len(s - q)) > chord || RoundHalfAway(Len(e - q)) > chord) return EFit::None;
  // the middle first: most pieces that must be split are told by it alone
  static constexpr double kMiddle[] = {0.5}, kOthers[] = {0.25, 0.75, 0.125, 0.875};
  TVec mid[1] = {c.At(u + (v - u) * 0.5)};
  double midFar[1];
  QuadDistances2(mid, s, q, e, kMiddle, midFar);
  if (midFar[0] > kCubicTolerance * kCubicTolerance) return EFit::None;
  TVec at[std::size(kOthers)];
  double far[std::size(kOthers)];
  // The sample parameters also serve as the Newton starting points, since the quadratic spans the
  // same piece.
  for (size_t k = 0; k < std::size(kOthers); ++k) at[k] = c.At(u + (v - u) * kOthers[k]);
  QuadDistances2(at, s, q, e, kOthers, far);
  for (double d : far)
    if (d > kCubicTolerance * kCubicTolerance) return EFit::None;
  return EFit::Quad;
}

// For callers with no cached ends: both ends are evaluated here, so they match what SplitCubic
// would have shared.
EFit FitPiece(const TCubic& c, double u, double v, TVec& q) { return FitPiece(c, u, v, EndAt(c, u), EndAt(c, v), q); }

// Breaks where the cubic is cut, and for each piece how it is drawn (what
// drawing it would find again).
void SplitCubic(const TCubic& c, double u, double v, const TEnd& from, const TEnd& to, int depth,
                std::vector<double>& breaks, std::vector<std::array<double, 3>>* fits) {
  TVec q;
  EFit fit = FitPiece(c, u, v, from, to, q);
  // After ten halvings the piece is accepted whatever the fit, None included. EmitCubic draws a
  // None piece as a straight line.
  if (depth > 10 || fit != EFit::None) {
    // Only the right end of each accepted piece is recorded. Halves are visited left to right, so
    // the breaks ascend and the last one is the range's end.
    breaks.push_back(v);
    // Each entry is {kind, qx, qy}, kept beside its break so that EmitCubic can skip refitting.
    if (fits) fits->push_back({double(fit), q.x, q.y});
    return;
  }
  double m = (u + v) / 2;
  // The shared midpoint is computed once, so both halves end and start on the same rounded point
  // and the edges chain without a gap.
  TEnd mid = EndAt(c, m);
  SplitCubic(c, u, m, from, mid, depth + 1, breaks, fits);
  SplitCubic(c, m, v, mid, to, depth + 1, breaks, fits);
}

std::unique_ptr<TSWFStyleChangeRecord> NewStyleChange() { return std::make_unique<TSWFStyleChangeRecord>(); }

// Kinds 2 and 3 are the straight and curved edges. Style changes, runs and other records are not
// loose edges and end a stretch that PackLoose may pack.
bool IsEdge(const TSWFShapeRecord* r) { return r && (r->RecordKind == 2 || r->RecordKind == 3); }

}  // namespace

// ---------------------------------------------------------------- the pen

TFlashEdges::TFlashEdges(TShapeRecordList& records, TFlashMovie* movie) : Movie(movie), records_(&records) {
  // Every outline starts with this style change. MoveTwips treats a list holding only this record
  // as "nothing drawn yet".
  auto first = NewStyleChange();
  first->StateFillStyle1 = true;
  records_->push_back(std::move(first));
}

// Turns on logging of every line, curve and cubic into ops_ and names the pen whose log is matched
// op by op. Run packing is also off from here on, since Redraw finds records by their index.
void TFlashEdges::KeepPairs(TFlashEdges* partner) {
  pairs_ = true;
  partner_ = partner;
  // A log made by an earlier call is kept, not replaced.
  if (!ownOps_) ownOps_ = std::make_unique<std::vector<TOp>>();
  ops_ = ownOps_.get();
}

// 1 when NoScale is set or there is no movie; otherwise the movie's unit. Every method without
// "Twips" in its name multiplies its coordinates by this.
int TFlashEdges::UnitFactor() const { return NoScale || !Movie ? 1 : Movie->CoordUnit(); }

int64_t TFlashEdges::Scale(int64_t v) const { return v * UnitFactor(); }

// Range-checks a 64-bit position. `what` names the value in the error message.
int32_t TFlashEdges::Twips(int64_t v, const char* what) const {
  if (v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(std::string(what) + " lies outside what 32-bit twips can hold (" + std::to_string(v) +
                        " twips)");
  return int32_t(v);
}

TSWFStyleChangeRecord& TFlashEdges::CurrentStyleRecord() {
  // A trailing style change is reused. Otherwise loose edges are packed first, so the new style
  // change is never caught inside a run.
  if (records_->empty() || records_->back()->RecordKind != 1) {
    PackBeforeStyles();
    records_->push_back(NewStyleChange());
  }
  return static_cast<TSWFStyleChangeRecord&>(*records_->back());
}

void TFlashEdges::MoveTwips(int64_t x, int64_t y) {
  TPoint32 p{Twips(x, "a move"), Twips(y, "a move")};
  // a move to where the pen already is, before anything was drawn, changes nothing
  if (p == Pen && records_->size() <= 1) return;
  // Any later move writes into the trailing style change when there is one, so two moves in a row
  // leave one record holding the last position.
  auto& r = CurrentStyleRecord();
  r.MoveX = p.X;
  r.MoveY = p.Y;
  r.StateMoveTo = true;
  // PathStart is where CloseShape draws back to.
  Pen = PathStart = p;
}

void TFlashEdges::MoveTo(int32_t x, int32_t y) { MoveTwips(Scale(x), Scale(y)); }

void TFlashEdges::MoveDeltaTwips(int64_t dx, int64_t dy) {
  // The trailing style change is made even for a zero move, so MoveDelta(0, 0) still starts a new
  // style record without a move flag.
  CurrentStyleRecord();
  if (dx == 0 && dy == 0) return;
  MoveTwips(Pen.X + dx, Pen.Y + dy);
}

void TFlashEdges::MoveDelta(int32_t dx, int32_t dy) { MoveDeltaTwips(Scale(dx), Scale(dy)); }

// Callers check the edge ends before emitting; these checks only store the new position.
void TFlashEdges::Advance(int64_t dx, int64_t dy) {
  Pen.X = Twips(Pen.X + dx, "the pen");
  Pen.Y = Twips(Pen.Y + dy, "the pen");
}

void TFlashEdges::AppendLine(int32_t dx, int32_t dy) {
  // With MergeLines set, a line that continues the last straight edge is folded into it rather
  // than appended.
  if (MergeLines && !records_->empty() && records_->back()->RecordKind == 2) {
    auto& last = static_cast<TSWFStraightEdgeRecord&>(*records_->back());
    int64_t sx = int64_t(last.DeltaX) + dx, sy = int64_t(last.DeltaY) + dy;
    // These flags are read only where both deltas are nonzero, so there they mean "same sign".
    bool sameX = (last.DeltaX > 0) == (dx > 0);
    bool sameY = (last.DeltaY > 0) == (dy > 0);
    bool merge = false;
    // Three cases. Horizontal lines merge while the sum stays below 65535: 40000 + 20000 merges,
    // 40000 + 30000 does not. Vertical lines merge up to 65534. Two equal deltas merge when twice
    // their length rounds to at most 65534: (3, 4) twice becomes (6, 8).
    if (dy == 0 && last.DeltaY == 0 && dx != 0 && last.DeltaX != 0 && sameX) merge = std::llabs(sx) < 65535;
    else if (dx == 0 && last.DeltaX == 0 && dy != 0 && last.DeltaY != 0 && sameY) merge = std::llabs(sy) <= 65534;
    else if (dx == last.DeltaX && dy == last.DeltaY) merge = std::llround(std::hypot(2.0 * dx, 2.0 * dy)) <= 65534;
    if (merge) {
      last.DeltaX = int32_t(sx);
      last.DeltaY = int32_t(sy);
      return;
    }
  }
  auto r = std::make_unique<TSWFStraightEdgeRecord>();
  r->DeltaX = dx;
  r->DeltaY = dy;
  PushEdge(std::move(r));
}

// Records in the list plus the edges folded into runs, so CheckRoom counts the outline as if it
// were unpacked.
size_t TFlashEdges::EdgeTotal() const { return records_->size() + packed_; }

void TFlashEdges::PushEdge(std::unique_ptr<TSWFShapeRecord> r) {
  records_->push_back(std::move(r));
  ++drawn_;
  // Packs when the loose stretch passes kRunEdges, or when packFrom_ lies past the end of a list
  // that shrank. keepLast leaves the newest edge loose so AppendLine can still merge into it.
  // Paired pens never pack.
  if (PackRuns && !pairs_ && (packFrom_ > records_->size() || records_->size() - packFrom_ > kRunEdges))
    PackLoose(true);
}

// The edges drawn since the last run go into a run of their own; with
// `keepLast`, all but the last (lines merge into it).
void TFlashEdges::PackLoose(bool keepLast) {
  auto& list = *records_;
  // With keepLast, the last record stays out of the run.
  size_t end = list.size() - (keepLast ? 1 : 0);
  // A mark past the end, left by a list that shrank, restarts the search from the front.
  if (packFrom_ > end) packFrom_ = 0;
  // Scans back from the end. The first non-edge found moves the mark past it and packing waits for
  // the next call, so a run holds only edges drawn after the last style change.
  for (size_t i = end; i-- > packFrom_;)
    if (!IsEdge(list[i].get())) {
      packFrom_ = i + 1;  // only edges after it
      return;
    }
  // Fewer than two edges are not worth a run.
  if (end - packFrom_ < 2) return;
  std::unique_ptr<TSWFEdgeRunRecord> run;
  try {
    run = TSWFEdgeRunRecord::Pack(list.data() + packFrom_, list.data() + end);
  } catch (const std::exception&) {
    // A failed pack leaves the edges loose and moves the mark past them, so they are not retried.
    packFrom_ = end;  // kept as they are: writing them will say what is wrong
    return;
  }
  // Worked: packFrom_ = 1 and end = 10 fold nine edges into one run. packed_ grows by 8 and the
  // list shrinks by 8.
  packed_ += end - packFrom_ - 1;
  list[packFrom_] = std::move(run);
  list.erase(list.begin() + ptrdiff_t(packFrom_ + 1), list.begin() + ptrdiff_t(end));
  // The next run starts after this one.
  packFrom_ += 1;
}

void TFlashEdges::PackBeforeStyles() {
  // Packs only when at least kMinRunEdges records follow the mark.
  if (PackRuns && !pairs_ && records_->size() >= packFrom_ + kMinRunEdges) PackLoose(false);
}

size_t TFlashEdges::LinePieces(int64_t dx, int64_t dy) const {
  // The larger coordinate decides: ceil(|d| / 65535), at least 1. Worked: dx = 200000 and dy = 10
  // give (200000 + 65534) / 65535 = 4 pieces.
  int64_t n = std::max((std::llabs(dx) + 65534) / 65535, (std::llabs(dy) + 65534) / 65535);
  return size_t(std::max<int64_t>(n, 1));
}

void TFlashEdges::EmitLinePieces(int64_t dx, int64_t dy, size_t n) {
  // Checked before anything is appended, so a refused line adds none of its pieces.
  CheckRoom(EdgeTotal(), n);
  if (n <= 1) {
    AppendLine(int32_t(dx), int32_t(dy));
    return;
  }
  int64_t px = 0, py = 0;
  for (size_t i = 1; i <= n; ++i) {
    // Each piece's end is rounded from the whole line's fraction and the delta is taken from the
    // previous end, so the pieces sum exactly to (dx, dy). Worked: dx = 7 with n = 2 gives ends 4
    // and 7, so pieces 4 and 3.
    int64_t x = Round(double(dx) * double(i) / double(n)), y = Round(double(dy) * double(i) / double(n));
    AppendLine(int32_t(x - px), int32_t(y - py));
    px = x;
    py = y;
  }
}

// The partner's op at this pen's position in the sequence. partnerNext_ advances even when there
// is none, so both logs stay aligned.
TFlashEdges::TOp* TFlashEdges::PartnerOp() {
  if (!partner_ || !partner_->ops_ || partnerNext_ >= partner_->ops_->size()) {
    ++partnerNext_;
    return nullptr;
  }
  return &(*partner_->ops_)[partnerNext_++];
}

void TFlashEdges::Log(TOp op) {
  if (ops_) ops_->push_back(std::move(op));
}

// Re-emits the op at `index` with the piece count or breaks in `want`, drawing into a fresh list,
// then splices the result over the op's old records.
void TFlashEdges::Redraw(size_t index, const TOp& want) {
  TOp& op = (*ops_)[index];
  TShapeRecordList fresh;
  TShapeRecordList* saved = records_;
  // While records_ points at `fresh`, every emit and push lands there, and its size starts at 0.
  records_ = &fresh;
  try {
    if (op.Kind == TOp::Line) {
      // For a Line op, Pieces is a count of equal pieces.
      EmitLinePieces(op.A[0], op.A[1], want.Pieces);
    } else if (op.Kind == TOp::Curve) {
      // For a Curve op, Pieces holds the level, and the curve is cut into 2^level pieces.
      EmitCurveLevel(op.A[0], op.A[1], op.A[2], op.A[3], int(want.Pieces));
    } else {
      // For a Cubic op, A holds the three control points relative to the start, so P0 is the
      // origin.
      double px[4] = {0, double(op.A[0]), double(op.A[2]), double(op.A[4])};
      double py[4] = {0, double(op.A[1]), double(op.A[3]), double(op.A[5])};
      EmitCubic(px, py, want.Breaks);
    }
  } catch (...) {
    // The pen's own list is restored before the error leaves, so later drawing goes to the right
    // place.
    records_ = saved;
    throw;
  }
  records_ = saved;
  auto at = records_->begin() + ptrdiff_t(op.First);
  records_->erase(at, at + ptrdiff_t(op.Count));
  records_->insert(records_->begin() + ptrdiff_t(op.First), std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
  ptrdiff_t delta = ptrdiff_t(fresh.size()) - ptrdiff_t(op.Count);
  op.Count = fresh.size();
  op.Pieces = want.Pieces;
  op.Breaks = want.Breaks;
  // Later ops shift by the change in length. Worked: an op redrawn from 2 records to 4 gives delta
  // +2, and every later First grows by 2.
  for (size_t i = index + 1; i < ops_->size(); ++i) (*ops_)[i].First = size_t(ptrdiff_t((*ops_)[i].First) + delta);
}

void TFlashEdges::LineDeltaTwips(int64_t dx, int64_t dy) {
  // A zero line is dropped only when unpaired. A paired pen logs it anyway, so its op count
  // matches the partner's.
  if (dx == 0 && dy == 0 && !pairs_) return;
  // The end is checked before anything is emitted, so an out-of-range line leaves the records
  // untouched.
  Twips(Pen.X + dx, "a line's end");
  Twips(Pen.Y + dy, "a line's end");
  size_t n = LinePieces(dx, dy);
  if (pairs_) {
    size_t index = partnerNext_;
    TOp* other = PartnerOp();
    // When the partner drew this op with a different count, both end up with the larger one. If
    // the partner's is larger it is used here; otherwise the partner is redrawn. Worked: partner 1
    // piece and this 3, so the partner is redrawn into 3.
    if (other && other->Kind == TOp::Line && other->Pieces != n) {
      if (other->Pieces > n) {
        n = other->Pieces;
      } else {
        TOp want;
        want.Pieces = n;
        partner_->Redraw(index, want);
      }
    }
    TOp op;
    op.Kind = TOp::Line;
    // First and Count let Redraw find and replace exactly this op's records later.
    op.First = records_->size();
    op.A[0] = dx;
    op.A[1] = dy;
    op.Pieces = n;
    EmitLinePieces(dx, dy, n);
    op.Count = records_->size() - op.First;
    Log(std::move(op));
  } else {
    EmitLinePieces(dx, dy, n);
  }
  Advance(dx, dy);
}

void TFlashEdges::LineTo(int32_t x, int32_t y) { LineToTwips(Scale(x), Scale(y)); }

void TFlashEdges::LineToTwips(int64_t x, int64_t y) {
  Twips(x, "a line's end");
  Twips(y, "a line's end");
  if (x == Pen.X && y == Pen.Y && !pairs_) return;
  // Deltas are taken in 64 bits, so positions near both int32 limits do not overflow.
  LineDeltaTwips(x - Pen.X, y - Pen.Y);
}

void TFlashEdges::LineDelta(int32_t dx, int32_t dy) { LineDeltaTwips(Scale(dx), Scale(dy)); }

// One quadratic piece whose deltas fit the edge fields, or the line it
// degenerates to.
void TFlashEdges::AppendCurve(int64_t cx, int64_t cy, int64_t ax, int64_t ay) {
  int64_t lx = 0, ly = 0;
  bool line = true;
  // A curve whose control sits on one of its ends, or whose arms both lie along one axis,
  // degenerates to a line of the summed deltas. Worked: (10, 0) then (-4, 0) becomes the line (6,
  // 0).
  if (cx == 0 && cy == 0) {
    lx = ax;
    ly = ay;
  } else if (ax == 0 && ay == 0) {
    lx = cx;
    ly = cy;
  } else if (cy == 0 && ay == 0) {
    lx = cx + ax;
  } else if (cx == 0 && ax == 0) {
    ly = cy + ay;
  } else {
    line = false;
  }
  if (line) {
    size_t n = LinePieces(lx, ly);
    // a morph outline keeps one record per piece: the curve stays a curve
    if (!pairs_ || n == 1) {
      // Unpaired, an empty degenerate curve is dropped. Paired, it still goes through
      // EmitLinePieces, so the op keeps its record.
      if (lx == 0 && ly == 0 && !pairs_) return;
      EmitLinePieces(lx, ly, n);
      return;
    }
  }
  auto r = std::make_unique<TSWFCurvedEdgeRecord>();
  r->ControlDeltaX = int32_t(cx);
  r->ControlDeltaY = int32_t(cy);
  r->AnchorDeltaX = int32_t(ax);
  r->AnchorDeltaY = int32_t(ay);
  PushEdge(std::move(r));
}

namespace {

// The pieces of a quadratic from (0, 0) cut at 2^level equal steps of its parameter.
template <class F>
void QuadPieces(int64_t cx, int64_t cy, int64_t ax, int64_t ay, int level, F&& piece) {
  // c is the control and a the end, both relative to the curve's start at the origin.
  TVec c{double(cx), double(cy)}, a{double(cx + ax), double(cy + ay)};
  if (level == 0) {
    piece(cx, cy, ax, ay);
    return;
  }
  // The quadratic 2(1-t)t·c + t²·a, with slope as its derivative.
  auto at = [&](double t) { return c * (2 * (1 - t) * t) + a * (t * t); };
  auto slope = [&](double t) { return c * (2 * (1 - t)) + (a - c) * (2 * t); };
  size_t n = size_t(1) << level;
  TVec prev{0, 0};
  for (size_t i = 0; i < n; ++i) {
    double u = double(i) / double(n), v = double(i + 1) / double(n);
    // Each piece's control is its start plus half the parameter step along the start tangent,
    // which is exactly the control of that stretch of a quadratic before rounding.
    TVec k = Rounded(at(u) + slope(u) * ((v - u) / 2));
    // The last end is the exact end, so the pieces always sum to (cx + ax, cy + ay). Worked at
    // level 1 with c = (100, 0) and a = (100, 100): the pieces are (50, 0, 25, 25) and (25, 25, 0,
    // 50).
    TVec e = i + 1 == n ? a : Rounded(at(v));
    piece(int64_t(k.x - prev.x), int64_t(k.y - prev.y), int64_t(e.x - k.x), int64_t(e.y - k.y));
    prev = e;
  }
}

}  // namespace

// Tries levels 0 to 23 and returns the first whose every delta fits the 17-bit range. For example,
// a control delta of 100000 already fails at level 0. Each trial runs all 2^level pieces.
int TFlashEdges::CurveLevel(int64_t cx, int64_t cy, int64_t ax, int64_t ay) const {
  for (int level = 0; level < 24; ++level) {
    bool fits = true;
    QuadPieces(cx, cy, ax, ay, level, [&](int64_t a, int64_t b, int64_t c, int64_t d) {
      fits = fits && FitsEdge(a) && FitsEdge(b) && FitsEdge(c) && FitsEdge(d);
    });
    if (fits) return level;
  }
  throw EConvertError("a curve is too wide to be cut into edges");
}

void TFlashEdges::EmitCurveLevel(int64_t cx, int64_t cy, int64_t ax, int64_t ay, int level) {
  // All 2^level pieces are counted against the room before any is appended.
  CheckRoom(EdgeTotal(), size_t(1) << level);
  QuadPieces(cx, cy, ax, ay, level, [&](int64_t a, int64_t b, int64_t c, int64_t d) { AppendCurve(a, b, c, d); });
}

void TFlashEdges::CurveDeltaTwips(int64_t cx, int64_t cy, int64_t ax, int64_t ay) {
  // The control and end positions are both checked before any edge is written.
  Twips(Pen.X + cx, "a curve's control point");
  Twips(Pen.Y + cy, "a curve's control point");
  Twips(Pen.X + cx + ax, "a curve's end");
  Twips(Pen.Y + cy + ay, "a curve's end");
  int level = CurveLevel(cx, cy, ax, ay);
  if (pairs_) {
    size_t index = partnerNext_;
    TOp* other = PartnerOp();
    // As for lines, both sides end with the larger value, but here that value is a level.
    if (other && other->Kind == TOp::Curve && int(other->Pieces) != level) {
      if (int(other->Pieces) > level) {
        level = int(other->Pieces);
      } else {
        TOp want;
        want.Pieces = size_t(level);
        partner_->Redraw(index, want);
      }
    }
    TOp op;
    op.Kind = TOp::Curve;
    op.First = records_->size();
    op.A[0] = cx;
    op.A[1] = cy;
    op.A[2] = ax;
    op.A[3] = ay;
    op.Pieces = size_t(level);
    EmitCurveLevel(cx, cy, ax, ay, level);
    op.Count = records_->size() - op.First;
    Log(std::move(op));
  } else {
    EmitCurveLevel(cx, cy, ax, ay, level);
  }
  // The pen moves by the sum of both deltas, which is exactly where the pieces end.
  Advance(cx + ax, cy + ay);
}

void TFlashEdges::CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) {
  // Absolute control and anchor become deltas: control minus pen, anchor minus control.
  int64_t X = Scale(ax), Y = Scale(ay), CX = Scale(cx), CY = Scale(cy);
  // When unpaired, a curve that ends where the pen is gets skipped whatever its control, so a loop
  // drawn by one CurveTo leaves nothing.
  if (X == Pen.X && Y == Pen.Y && !pairs_) return;
  CurveDeltaTwips(CX - Pen.X, CY - Pen.Y, X - CX, Y - CY);
}

void TFlashEdges::CurveDelta(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady) {
  CurveDeltaTwips(Scale(cdx), Scale(cdy), Scale(adx), Scale(ady));
}

void TFlashEdges::CubicBreaks(const double* px, const double* py, int parts, std::vector<double>& breaks,
                              std::vector<std::array<double, 3>>* fits) const {
  TCubic c;
  for (int i = 0; i < 4; ++i) c.p[i] = {px[i], py[i]};
  breaks.clear();
  if (fits) fits->clear();
  TEnd from = EndAt(c, 0.0);
  // The cubic is first cut into `parts` equal parameter ranges, which SplitCubic may halve
  // further. `to` is reused as the next `from`, so ranges share their end points.
  for (int k = 1; k <= parts; ++k) {
    TEnd to = EndAt(c, double(k) / parts);
    SplitCubic(c, double(k - 1) / parts, double(k) / parts, from, to, 0, breaks, fits);
    from = to;
  }
}

void TFlashEdges::EmitCubic(const double* px, const double* py, const std::vector<double>& breaks,
                            const std::vector<std::array<double, 3>>* fits) {
  TCubic c;
  for (int i = 0; i < 4; ++i) c.p[i] = {px[i], py[i]};
  TVec cur{0, 0};
  double u = 0;
  // Stored fits are used only when there is one per break. Once the breaks have been merged with a
  // partner's, each piece is fitted again.
  const bool known = fits && fits->size() == breaks.size();
  for (size_t i = 0; i < breaks.size(); ++i) {
    const double v = breaks[i];
    TVec q;
    EFit fit;
    if (known) {
      fit = EFit(int((*fits)[i][0]));
      q = {(*fits)[i][1], (*fits)[i][2]};
    } else {
      fit = FitPiece(c, u, v, q);
    }
    // Only the last piece ends on the exact p[3]; the others end on rounded points. The edges
    // therefore sum to the cubic's end.
    TVec e = v >= 1 ? c.p[3] : Rounded(c.At(v));
    if (fit == EFit::Quad) {
      // Deltas between rounded points: q was rounded in FitPiece, so these conversions are exact.
      int64_t cx = int64_t(q.x - cur.x), cy = int64_t(q.y - cur.y), ax = int64_t(e.x - q.x), ay = int64_t(e.y - q.y);
      // A piece that rounds to nothing is skipped, unless the pen is paired.
      if (cx || cy || ax || ay || pairs_) EmitCurveLevel(cx, cy, ax, ay, CurveLevel(cx, cy, ax, ay));
    } else {
      int64_t dx = int64_t(e.x - cur.x), dy = int64_t(e.y - cur.y);
      if (dx || dy || pairs_) EmitLinePieces(dx, dy, LinePieces(dx, dy));
    }
    cur = e;
    u = v;
  }
}

void TFlashEdges::CubicTwips(TPoint32 p1, TPoint32 p2, TPoint32 p3, int parts) {
  // parts must lie between 1 and 4096.
  parts = std::clamp(parts, 1, 4096);
  // Points relative to the pen, so the cubic starts at the origin as TCubic expects. These
  // differences of int32 values are whole numbers.
  double px[4] = {0, double(p1.X) - Pen.X, double(p2.X) - Pen.X, double(p3.X) - Pen.X};
  double py[4] = {0, double(p1.Y) - Pen.Y, double(p2.Y) - Pen.Y, double(p3.Y) - Pen.Y};
  std::vector<double> breaks;
  std::vector<std::array<double, 3>> fits;
  CubicBreaks(px, py, parts, breaks, &fits);
  // drawn_ counts every PushEdge. Its change is the number of records this cubic adds, apart from
  // lines merged into earlier ones.
  size_t before = records_->size(), drawn = drawn_;
  if (pairs_) {
    size_t index = partnerNext_;
    TOp* other = PartnerOp();
    if (other && other->Kind == TOp::Cubic && other->Breaks != breaks) {
      // both sides cut where either had to
      std::vector<double> all;
      // Both lists ascend, since SplitCubic emits left to right, so their union is sorted as well.
      // Worked: {0.25, 0.5, 1} and {0.5, 0.75, 1} give {0.25, 0.5, 0.75, 1}.
      std::set_union(breaks.begin(), breaks.end(), other->Breaks.begin(), other->Breaks.end(),
                     std::back_inserter(all));
      breaks = all;
      // The partner is redrawn only when the union added breaks it lacked.
      if (other->Breaks != all) {
        TOp want;
        want.Breaks = all;
        partner_->Redraw(index, want);
      }
    }
    TOp op;
    op.Kind = TOp::Cubic;
    op.First = before;
    op.A[0] = int64_t(px[1]);
    op.A[1] = int64_t(py[1]);
    op.A[2] = int64_t(px[2]);
    op.A[3] = int64_t(py[2]);
    op.A[4] = int64_t(px[3]);
    op.A[5] = int64_t(py[3]);
    op.Breaks = breaks;
    // cut more for the partner: the pieces are found again (the fits no longer match the breaks)
    EmitCubic(px, py, breaks, &fits);
    op.Count = records_->size() - before;
    Log(std::move(op));
  } else {
    EmitCubic(px, py, breaks, &fits);
  }
  lastCubicPieces_ = drawn_ - drawn;
  // The pen is set to p3 directly. The last piece ended there exactly, so no Advance is needed.
  Pen = p3;
}

void TFlashEdges::CubicBezierTo(TPoint32 p1, TPoint32 p2, TPoint32 p3, int parts) {
  // Each point is scaled and then checked to fit 32 bits before the cubic is built.
  auto scaled = [&](TPoint32 p) {
    return TPoint32{Twips(Scale(p.X), "a cubic's point"), Twips(Scale(p.Y), "a cubic's point")};
  };
  CubicTwips(scaled(p1), scaled(p2), scaled(p3), parts);
}

void TFlashEdges::CloseShape() {
  // A paired pen always draws the closing line, even an empty one, so its ops stay aligned with
  // the partner's.
  if (Pen == PathStart && !pairs_) return;
  LineDeltaTwips(int64_t(PathStart.X) - Pen.X, int64_t(PathStart.Y) - Pen.Y);
}

void TFlashEdges::EndEdges() {
  // Loose edges are packed before the closing record is appended, so it never lands inside a run.
  PackBeforeStyles();
  records_->push_back(std::make_unique<TSWFEndShapeRecord>());
}

// Four lines from the pen, along +x, +y, -x and -y. The pen ends where it started.
void TFlashEdges::MakeRectangle(int32_t w, int32_t h) {
  int64_t W = Scale(w), H = Scale(h);
  LineDeltaTwips(W, 0);
  LineDeltaTwips(0, H);
  LineDeltaTwips(-W, 0);
  LineDeltaTwips(0, -H);
}

namespace {
// One row per segment of MakeEllipse: the signs of its control x, control y, anchor x and anchor y
// deltas.
const int kEllipseSigns[8][4] = {{0, 1, -1, 1},   {-1, 1, -1, 0}, {-1, 0, -1, -1}, {-1, -1, 0, -1},
                                 {0, -1, 1, -1},  {1, -1, 1, 0},  {1, 0, 1, 1},    {1, 1, 0, 1}};
}

// Ellipse segments first..last of a w x h ellipse; with `lines`, the round
// rectangle's straight sides of an rw x rh rectangle come before the even ones.
void TFlashEdges::EllipseSegments(int64_t w, int64_t h, int first, int last, bool lines, int64_t rw, int64_t rh) {
  for (int i = first; i <= last; ++i) {
    if (lines) {
      // Before each even segment, a straight side of the rounded rectangle. MakeRoundRect passes w
      // = 2·RX and h = 2·RY, so with W = 100, H = 60 and RX = RY = 10 the sides are 40 and 80
      // long.
      if (i == 0) LineDeltaTwips(0, rh - h);
      else if (i == 2) LineDeltaTwips(w - rw, 0);
      else if (i == 4) LineDeltaTwips(0, h - rh);
      else if (i == 6) LineDeltaTwips(rw - w, 0);
    }
    const int* s = kEllipseSigns[i];
    // Even and odd segments swap the two factors between control and anchor.
    double c1 = i % 2 == 0 ? 0.207 : 0.1465, c2 = i % 2 == 0 ? 0.1465 : 0.207;
    CurveDeltaTwips(int64_t(std::trunc(double(w) * s[0] * c1)), int64_t(std::trunc(double(h) * s[1] * c1)),
                    int64_t(std::trunc(double(w) * s[2] * c2)), int64_t(std::trunc(double(h) * s[3] * c2)));
  }
}

void TFlashEdges::MakeEllipse(int32_t w, int32_t h) {
  int64_t W = Scale(w), H = Scale(h);
  // Moves from the pen, which is the box's corner, by (W, H/2) to the point where the first
  // segment starts.
  MoveDeltaTwips(W, H / 2);
  EllipseSegments(W, H, 0, 7, false, 0, 0);
}

void TFlashEdges::MakeRoundRect(int32_t w, int32_t h, int32_t rx, int32_t ry) {
  int64_t W = Scale(w), H = Scale(h), RX = Scale(rx), RY = Scale(ry);
  // The pen is the box's corner. The outline starts RY down its right side, where the first
  // straight side begins.
  MoveDeltaTwips(W, RY);
  EllipseSegments(2 * RX, 2 * RY, 0, 7, true, W, H);
}

void TFlashEdges::MakeDiamond(int32_t w, int32_t h) {
  // Half sizes. The pen is the first vertex, and the four lines return to it.
  int64_t W = Scale(w) / 2, H = Scale(h) / 2;
  LineDeltaTwips(W, H);
  LineDeltaTwips(-W, H);
  LineDeltaTwips(-W, -H);
  LineDeltaTwips(W, -H);
}

void TFlashEdges::ArcTwips(int64_t cx, int64_t cy, int64_t rx, int64_t ry, double start, double end, bool clockwise,
                           bool pie, bool closed) {
  if (!std::isfinite(start) || !std::isfinite(end)) throw EConvertError("an angle is not a number");
  double span = end - start;
  // A negative span wraps into a turn. Worked: start 300 and end 30 give -270, then 90. A span of
  // -360 gives 360.
  if (span < 0) span = std::fmod(span, 360.0) + 360.0;  // the end comes after the start
  span = std::min(span, 360.0);
  // At most 45 degrees per quadratic. Worked: a span of 100 gives n = 3 steps of 33.3 degrees.
  int n = std::max(1, int(std::ceil(span / 45.0)));
  double step = span / n;
  double h = step / 2 * std::numbers::pi / 180;
  double dir = clockwise ? 1 : -1;
  // A circle's end tangents meet on the bisecting ray at r / cos(h) from the centre, which is
  // where each control point is placed.
  double kx = double(rx) / std::cos(h), ky = double(ry) / std::cos(h);
  auto point = [&](int i) {
    double a = (start + i * step) * std::numbers::pi / 180 * dir;
    // Points are relative to the centre, truncated toward zero, so every edge is a difference of
    // these integers.
    return std::pair<int64_t, int64_t>{int64_t(std::trunc(double(rx) * std::cos(a))),
                                       int64_t(std::trunc(double(ry) * std::sin(a)))};
  };
  auto [x0, y0] = point(0);
  // A pie starts with a line from the centre, which is the pen, out to the first point; an arc
  // moves there instead.
  if (pie) LineDeltaTwips(x0, y0);
  else MoveTwips(cx + x0, cy + y0);
  int64_t px = x0, py = y0;
  for (int i = 1; i <= n; ++i) {
    auto [x, y] = point(i);
    // The control's angle lies half a step back from point i.
    double a = (start + i * step) * std::numbers::pi / 180 * dir - h * dir;
    int64_t kx1 = int64_t(std::trunc(kx * std::cos(a))), ky1 = int64_t(std::trunc(ky * std::sin(a)));
    // Deltas are taken from the previous truncated point, so the edges chain exactly.
    CurveDeltaTwips(kx1 - px, ky1 - py, x - kx1, y - ky1);
    px = x;
    py = y;
  }
  // A pie lines back to the centre. A closed arc draws a chord back to its first point.
  if (pie) LineDeltaTwips(-px, -py);
  else if (closed) LineDeltaTwips(x0 - px, y0 - py);
}

void TFlashEdges::MakePie(int32_t rx, int32_t ry, double start, double end, bool clockwise) {
  ArcTwips(Pen.X, Pen.Y, Scale(rx), Scale(ry), start, end, clockwise, true, false);
}

void TFlashEdges::MakeArc(int32_t cx, int32_t cy, int32_t rx, int32_t ry, double start, double end, bool closed,
                          bool clockwise) {
  ArcTwips(Scale(cx), Scale(cy), Scale(rx), Scale(ry), start, end, clockwise, false, closed);
}

void TFlashEdges::MakeStar(int32_t cx, int32_t cy, int32_t r1, int32_t r2, int points, bool curved) {
  // The count of points is clamped to 2..360.
  points = std::clamp(points, 2, 360);
  double CX = double(Scale(cx)), CY = double(Scale(cy)), R1 = double(Scale(r1)), R2 = double(Scale(r2));
  // The first outer point lies at angle -π/2 from the centre.
  double step = 2 * std::numbers::pi / points, top = -std::numbers::pi / 2;
  auto at = [&](double r, double a) { return std::pair<int64_t, int64_t>{Round(CX + r * std::cos(a)), Round(CY + r * std::sin(a))}; };
  auto [sx, sy] = at(R1, top);
  MoveTwips(sx, sy);
  for (int i = 0; i < points; ++i) {
    // Inner points lie halfway between outer ones. In the curved form the inner point becomes the
    // control.
    auto [ix, iy] = at(R2, top + (i + 0.5) * step);
    auto [ox, oy] = at(R1, top + (i + 1) * step);
    if (curved) {
      CurveDeltaTwips(ix - Pen.X, iy - Pen.Y, ox - ix, oy - iy);
    } else {
      LineToTwips(ix, iy);
      LineToTwips(ox, oy);
    }
  }
}

void TFlashEdges::MakeMirror(bool horz, bool vert) {
  auto flip = [](bool on, int32_t& v) {
    // -INT32_MIN does not fit in int32, so it becomes INT32_MAX.
    if (on) v = v == INT32_MIN ? INT32_MAX : -v;
  };
  for (auto& r : *records_) {
    switch (r->RecordKind) {
      case 1: {
        auto& s = static_cast<TSWFStyleChangeRecord&>(*r);
        flip(horz, s.MoveX);
        flip(vert, s.MoveY);
        break;
      }
      case 2: {
        auto& s = static_cast<TSWFStraightEdgeRecord&>(*r);
        flip(horz, s.DeltaX);
        flip(vert, s.DeltaY);
        s.Form = TSWFStraightEdgeRecord::kFormAuto;
        break;
      }
      case 3: {
        auto& c = static_cast<TSWFCurvedEdgeRecord&>(*r);
        flip(horz, c.ControlDeltaX);
        flip(vert, c.ControlDeltaY);
        flip(horz, c.AnchorDeltaX);
        flip(vert, c.AnchorDeltaY);
        break;
      }
      // Runs mirror their own packed edges.
      case 4: static_cast<TSWFEdgeRunRecord&>(*r).Mirror(horz, vert); break;
      default: break;
    }
  }
  // what is drawn next continues the mirrored drawing
  flip(horz, Pen.X);
  flip(vert, Pen.Y);
  flip(horz, PathStart.X);
  flip(vert, PathStart.Y);
  // Even indexes are x and odd ones y for every op kind, so one loop covers lines, curves and
  // cubics alike.
  if (ops_)
    for (auto& op : *ops_)
      for (int i = 0; i < 6; ++i)
        if (i % 2 == 0 ? horz : vert) op.A[i] = -op.A[i];
}

void TFlashEdges::OffsetEdges(int32_t dx, int32_t dy, bool scaled) {
  // With `scaled`, the offset is in the caller's unit; otherwise it is in twips.
  int64_t DX = scaled ? Scale(dx) : dx, DY = scaled ? Scale(dy) : dy;
  bool first = true;
  // Edges are relative, so shifting the moves shifts every edge drawn after them.
  for (auto& r : *records_) {
    if (r->RecordKind == 1) {
      auto& s = static_cast<TSWFStyleChangeRecord&>(*r);
      // the first path starts at (0, 0) when it was never moved: it moves now
      if (s.StateMoveTo || first) {
        s.MoveX = Twips(s.MoveX + DX, "an offset move");
        s.MoveY = Twips(s.MoveY + DY, "an offset move");
        s.StateMoveTo = true;
      }
    }
    // Set false after the first record of any kind, so only the opening record can gain a move it
    // never had.
    first = false;
  }
  Pen.X = Twips(Pen.X + DX, "the pen");
  Pen.Y = Twips(Pen.Y + DY, "the pen");
  PathStart.X = Twips(PathStart.X + DX, "the pen");
  PathStart.Y = Twips(PathStart.Y + DY, "the pen");
}

// Walks the records while tracking the pen and widens the box at every end and every control
// point, so curves may widen it beyond the curve itself. Runs contribute their stored extents
// relative to the pen where they start. An empty list gives the default rectangle.
TRectLTRB TFlashEdges::GetBounds() const {
  TRectLTRB r;
  if (records_->empty()) return r;
  int64_t x = 0, y = 0;
  // The walk starts at the first record's move, if it has one, and at the origin otherwise.
  if (records_->front()->RecordKind == 1) {
    auto& s = static_cast<const TSWFStyleChangeRecord&>(*records_->front());
    if (s.StateMoveTo) {
      x = s.MoveX;
      y = s.MoveY;
    }
  }
  int64_t x0 = x, y0 = y, x1 = x, y1 = y;
  auto reach = [&] {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  };
  for (auto& rec : *records_) {
    switch (rec->RecordKind) {
      case 1: {
        auto& s = static_cast<const TSWFStyleChangeRecord&>(*rec);
        if (s.StateMoveTo) {
          x = s.MoveX;
          y = s.MoveY;
          reach();
        }
        break;
      }
      case 2: {
        auto& s = static_cast<const TSWFStraightEdgeRecord&>(*rec);
        x += s.DeltaX;
        y += s.DeltaY;
        reach();
        break;
      }
      case 3: {
        auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*rec);
        x += c.ControlDeltaX;
        y += c.ControlDeltaY;
        reach();
        x += c.AnchorDeltaX;
        y += c.AnchorDeltaY;
        reach();
        break;
      }
      case 4: {
        auto& run = static_cast<const TSWFEdgeRunRecord&>(*rec);
        x0 = std::min(x0, x + run.MinX);
        x1 = std::max(x1, x + run.MaxX);
        y0 = std::min(y0, y + run.MinY);
        y1 = std::max(y1, y + run.MaxY);
        x += run.DeltaX;
        y += run.DeltaY;
        break;
      }
      default: break;
    }
  }
  // The 64-bit extents are clamped into int32.
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {clamp(x0), clamp(y0), clamp(x1), clamp(y1)};
}

// ---------------------------------------------------------------- the edge commands

namespace {

// Each command reads its element through one of the attribute views of
// the XML layer: a node of the tree, or an element of a run kept out of it.
template <class E>
int32_t Coord(const E& c, std::string_view name) {
  return CoordAttr(c, name);
}
template <class E>
int32_t Coord(const E& c, std::string_view name, int32_t def) {
  // The default applies only when the attribute is absent.
  return HasAttr(c, name) ? CoordAttr(c, name) : def;
}
// A point of two attributes: "X1" and "Y1", "XCenter" and "YCenter", "ControlX" and "ControlY".
template <class E>
TPoint32 Point(const E& c, std::string_view x, std::string_view y) {
  return {Coord(c, x), Coord(c, y)};
}
// "Radius" for both radii, else the pair "RadiusX", "RadiusY".
template <class E>
std::pair<int32_t, int32_t> Radii(const E& c) {
  if (HasAttr(c, "Radius")) {
    int32_t r = Coord(c, "Radius");
    return {r, r};
  }
  return {Coord(c, "RadiusX"), Coord(c, "RadiusY")};
}
template <class E>
TRectLTRB Rect(const E& c) {
  // XMin and YMin default to 0. XMax and YMax have none.
  return {Coord(c, "XMin", 0), Coord(c, "YMin", 0), Coord(c, "XMax"), Coord(c, "YMax")};
}
// a - b, which must fit 32 bits
int32_t Diff(int64_t a, int64_t b) {
  // Computed in 64 bits and refused outside int32, so a box spanning nearly the full coordinate
  // range does not wrap.
  int64_t v = a - b;
  if (v < INT32_MIN || v > INT32_MAX) throw EConvertError("a size lies outside what 32-bit numbers can hold");
  return int32_t(v);
}

template <class E>
void EdgeCommand(TFlashEdges& pen, const E& c) {
  std::string_view name = c.Name();
  auto is = [&](const char* n) { return SameText(name, n); };
  // the commands a big outline is made of come first
  if (is("LineDelta")) {
    pen.LineDelta(Coord(c, "X"), Coord(c, "Y"));
  } else if (is("Line")) {
    // With X, Line is relative to the pen. Otherwise it is an absolute segment: a move to (X1,
    // Y1), then a line.
    if (HasAttr(c, "X")) {
      pen.LineDelta(Coord(c, "X"), Coord(c, "Y"));
    } else {
      TPoint32 a = Point(c, "X1", "Y1"), b = Point(c, "X2", "Y2");
      pen.MoveTo(a.X, a.Y);
      pen.LineTo(b.X, b.Y);
    }
  } else if (is("LineTo")) {
    pen.LineTo(Coord(c, "X"), Coord(c, "Y"));
  } else if (is("Curve")) {
    // With X0, a Curve is three absolute points drawn after a move. Otherwise it is control and
    // anchor deltas from the pen.
    if (HasAttr(c, "X0")) {
      TPoint32 p0 = Point(c, "X0", "Y0"), p1 = Point(c, "X1", "Y1"), p2 = Point(c, "X2", "Y2");
      pen.MoveTo(p0.X, p0.Y);
      pen.CurveTo(p1.X, p1.Y, p2.X, p2.Y);
    } else {
      TPoint32 k = Point(c, "ControlX", "ControlY"), a = Point(c, "AnchorX", "AnchorY");
      pen.CurveDelta(k.X, k.Y, a.X, a.Y);
    }
  } else if (is("CurveTo")) {
    TPoint32 k = Point(c, "ControlX", "ControlY"), a = Point(c, "AnchorX", "AnchorY");
    pen.CurveTo(k.X, k.Y, a.X, a.Y);
  } else if (is("CubicBezier")) {
    if (HasAttr(c, "X0")) {
      TPoint32 p0 = Point(c, "X0", "Y0");
      pen.MoveTo(p0.X, p0.Y);
    }
    // Cubics always start from four parameter ranges.
    pen.CubicBezierTo(Point(c, "X1", "Y1"), Point(c, "X2", "Y2"), Point(c, "X3", "Y3"), 4);
  } else if (is("MoveTo")) {
    // MoveTo edits the trailing style change directly. Its X and Y go into the record unscaled,
    // and the pen and PathStart do not move.
    auto& r = pen.CurrentStyleRecord();
    if (HasAttr(c, "Line")) r.SetLineStyle(uint16_t(IntAttr(c, "Line", 0, 0xFFFF)));
    if (HasAttr(c, "Fill0")) r.SetFillStyle0(uint16_t(IntAttr(c, "Fill0", 0, 0xFFFF)));
    if (HasAttr(c, "Fill1")) r.SetFillStyle1(uint16_t(IntAttr(c, "Fill1", 0, 0xFFFF)));
    if (HasAttr(c, "X")) {
      r.MoveX = Coord(c, "X");
      r.MoveY = Coord(c, "Y");
      r.StateMoveTo = true;
    }
    // Child elements add new style lists to that same record.
    for (XmlNode s = c.Node().first_child(); s; s = s.next_sibling()) {
      if (SameText(s.name(), "NewLineStyles")) {
        ReadLineStylesXML(s, r.NewLineStyles, true);
        r.StateNewStyles = true;
      } else if (SameText(s.name(), "NewFillStyles")) {
        ReadFillStylesXML(s, r.NewFillStyles, true);
        r.StateNewStyles = true;
      }
    }
  } else if (is("MoveDelta")) {
    pen.MoveDelta(Coord(c, "X"), Coord(c, "Y"));
  } else if (is("CloseShape")) {
    pen.CloseShape();
  } else if (is("End")) {
    pen.EndEdges();
  } else if (is("Rectangle") || is("Ellipse") || is("Diamond") || is("RoundRect")) {
    int32_t w, h;
    // The size comes from Width and Height. Otherwise a box is read, and the pen moves to its
    // top-left first.
    if (HasAttr(c, "Width")) {
      w = Coord(c, "Width");
      h = Coord(c, "Height");
    } else {
      TRectLTRB r = Rect(c);
      pen.MoveTo(r.Left, r.Top);
      w = Diff(r.Right, r.Left);
      h = Diff(r.Bottom, r.Top);
    }
    if (is("Rectangle")) pen.MakeRectangle(w, h);
    else if (is("Ellipse")) pen.MakeEllipse(w, h);
    else if (is("Diamond")) pen.MakeDiamond(w, h);
    else {
      auto [rx, ry] = Radii(c);
      pen.MakeRoundRect(w, h, rx, ry);
    }
  } else if (is("Square")) {
    TPoint32 a = Point(c, "X1", "Y1");
    pen.MoveTo(a.X, a.Y);
    // Without Side, the smaller of X2 and Y2 is taken as a length, not a corner.
    int32_t side = HasAttr(c, "Side") ? Coord(c, "Side") : std::min(Coord(c, "X2"), Coord(c, "Y2"));
    pen.MakeRectangle(side, side);
  } else if (is("Circle")) {
    int32_t r = Coord(c, "Radius");
    TPoint32 m = Point(c, "XCenter", "YCenter");
    // The pen moves to the circle's box corner, and MakeEllipse moves on from there.
    pen.MoveTo(Diff(m.X, r), Diff(m.Y, r));
    pen.MakeEllipse(Diff(2 * int64_t(r), 0), Diff(2 * int64_t(r), 0));
  } else if (is("Ring")) {
    TPoint32 m = Point(c, "XCenter", "YCenter");
    int32_t a = Coord(c, "R1"), b = Coord(c, "R2");
    // The larger ellipse is drawn first, then the smaller, both in one outline.
    for (int32_t r : {std::max(a, b), std::min(a, b)}) {
      pen.MoveTo(Diff(m.X, r), Diff(m.Y, r));
      pen.MakeEllipse(Diff(2 * int64_t(r), 0), Diff(2 * int64_t(r), 0));
    }
  } else if (is("Pie")) {
    // Without a centre, the pie centres on the pen.
    if (HasAttr(c, "XCenter")) {
      TPoint32 m = Point(c, "XCenter", "YCenter");
      pen.MoveTo(m.X, m.Y);
    }
    auto [rx, ry] = Radii(c);
    double s = FloatAttr(c, "StartAngle"), e = FloatAttr(c, "EndAngle");
    pen.MakePie(rx, ry, s, e, BoolAttr(c, "ClockWise", true));
  } else if (is("Arc")) {
    TPoint32 m;
    if (HasAttr(c, "XCenter")) {
      m = Point(c, "XCenter", "YCenter");
    } else {
      // the pen, in the caller's unit
      int u = pen.UnitFactor();
      // Integer division. Worked: a unit of 20 with the pen at 1010 twips gives 50, which MakeArc
      // scales back to 1000.
      m = {pen.Pen.X / u, pen.Pen.Y / u};
    }
    auto [rx, ry] = Radii(c);
    double s = FloatAttr(c, "StartAngle"), e = FloatAttr(c, "EndAngle");
    pen.MakeArc(m.X, m.Y, rx, ry, s, e, BoolAttr(c, "Closed", true), BoolAttr(c, "ClockWise", true));
  } else if (is("Star")) {
    TPoint32 m = Point(c, "XCenter", "YCenter");
    pen.MakeStar(m.X, m.Y, Coord(c, "R1"), Coord(c, "R2"), int(IntAttr(c, "Points", INT32_MIN, INT32_MAX)),
                 BoolAttr(c, "Curve", false));
  } else if (is("Polyline") || is("Polygon")) {
    std::vector<TPoint32> pts;
    for (XmlNode p = c.Node().first_child(); p; p = p.next_sibling())
      if (p.type() == pugi::node_element) pts.push_back(Point(TNodeAttrs{p}, "X", "Y"));
    // Fewer than two points draw nothing.
    if (pts.size() < 2) return;
    pen.MoveTo(pts[0].X, pts[0].Y);
    for (size_t i = 1; i < pts.size(); ++i) pen.LineTo(pts[i].X, pts[i].Y);
    if (is("Polygon")) pen.CloseShape();
  } else if (is("PolyBezier")) {
    TPoint32 p0 = Point(c, "X", "Y");
    pen.MoveTo(p0.X, p0.Y);
    for (XmlNode p = c.Node().first_child(); p; p = p.next_sibling()) {
      if (p.type() != pugi::node_element) continue;
      TNodeAttrs e{p};
      pen.CubicBezierTo(Point(e, "X1", "Y1"), Point(e, "X2", "Y2"), Point(e, "X3", "Y3"), 4);
    }
  } else if (is("Mirror")) {
    pen.MakeMirror(BoolAttr(c, "Horz", false), BoolAttr(c, "Vert", false));
  } else if (is("OffsetEdges")) {
    pen.OffsetEdges(Coord(c, "Horz", 0), Coord(c, "Vert", 0), true);
  } else if (pen.Movie) {
    // Unknown commands are warned about when there is a movie; otherwise they are skipped
    // silently.
    pen.Movie->WarnElement("unknown edge command <" + std::string(name) + "> ignored");
  }
}

}  // namespace

void TFlashEdges::ReadEdgesXML(XmlNode node) {
  // a big outline's commands are read from the text the loader kept out of the tree
  pugi::xml_document other;
  std::string_view run = Context().Runs ? Context().Runs->Find(node, TTextRuns::Kind::Plain, other) : std::string_view();
  // Without a run, the element children of the tree are read one by one.
  if (!run.data()) {
    for (XmlNode c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) EdgeCommand(*this, TNodeAttrs{c});
    return;
  }
  TTextElement e;
  for (std::string_view rest = run; TTextRuns::Next(rest, e);) EdgeCommand(*this, TTextAttrs{e});
  // The run is released after its last command has been read.
  Context().Runs->Done(run);
}

// ---------------------------------------------------------------- shared helpers

double GetFiniteAttr(XmlNode node, const char* name, std::optional<double> def) {
  if (def && !HasAttr(node, name)) return *def;
  return GetAttrFloat(node, name);  // the number reader refuses NaN and infinities
}

EImageFill ImageFillType(XmlNode node) {
  // Without Type, the fill is Fit.
  if (!HasAttr(node, "Type")) return EImageFill::Fit;
  std::string t = GetAttrText(node, "Type");
  if (SameText(t, "Clip")) return EImageFill::Clip;
  if (SameText(t, "Fit")) return EImageFill::Fit;
  if (SameText(t, "Tile")) return EImageFill::Tile;
  ThrowAttrError(node, "Type", "is none of Clip, Fit and Tile");
}

TImageFillSource ImageFillSourceOf(const TFlashImage& image) {
  return {image.GetCharacterId(), image.Width, image.Height, &image};
}

// The size of a plain bitmap tag of the document, 0 x 0 when it has none.
static TImageFillSource PlainImageSource(const TSWFObject& tag) {
  // Lossless tags carry their size. JPEG tags have it read from the image's header. Other tags
  // return the default source, which the caller skips by its Object.
  TImageFillSource src;
  if (auto* ll = dynamic_cast<const TSWFDefineBitsLossless*>(&tag)) {
    src = {ll->CharacterId, ll->BitmapWidth, ll->BitmapHeight, &tag};
  } else if (auto* jp = dynamic_cast<const TSWFDefineBits*>(&tag)) {
    src = {jp->CharacterId, 0, 0, &tag};
    const uint8_t* d = jp->DataPtr();
    size_t n = jp->DataSize();
    // the FF D9 FF D8 before the image proper
    if (n >= 6 && d[0] == 0xFF && d[1] == 0xD9 && d[2] == 0xFF && d[3] == 0xD8) d += 4, n -= 4;
    try {
      TJPEGInfo info = ReadJPEGInfo(d, n, "bitmap " + std::to_string(jp->CharacterId));
      // A header that cannot be read leaves the size at 0.
      src.Width = uint32_t(info.Width);
      src.Height = uint32_t(info.Height);
    } catch (const std::exception&) {
      // no size: refused below
    }
  }
  return src;
}

TImageFillSource ImageFillSourceXML(TFlashMovie* movie, XmlNode node) {
  const std::string what = "<" + std::string(node.name()) + ">";
  if (!HasAttr(node, "File") && !HasAttr(node, "IDStr") && !HasAttr(node, "ID"))
    throw EConvertError(what + " names no image (File, IDStr or ID)");
  if (!movie) throw EConvertError(what + " needs the shape's movie for its image");
  // File wins over IDStr, and IDStr wins over ID.
  if (HasAttr(node, "File")) {
    std::string path = movie->Settings().GetFullFileName(GetAttrText(node, "File"));
    return ImageFillSourceOf(*movie->ImageForFile(path));
  }
  // The name's value keeps the character id in its low 16 bits, as ReadFromXML stores it.
  uint16_t id = HasAttr(node, "IDStr") ? uint16_t(movie->NameValue(GetAttrText(node, "IDStr")) & 0xFFFF)
                                       : uint16_t(GetAttrInt(node, "ID", 1, 0xFFFF));
  // Images the movie manages are searched first, then plain bitmap tags.
  if (TFlashImage* image = movie->ImageList().GetByID(id)) return ImageFillSourceOf(*image);
  // a bitmap tag of the document itself
  for (auto& obj : movie->ObjectList()) {
    if (obj->IsFlashObject()) continue;
    auto& tag = static_cast<const TSWFObject&>(*obj);
    TImageFillSource src = PlainImageSource(tag);
    if (src.Object && src.CharacterId == id) {
      // The id was found but has no size: this is an error, so no fill is built with a zero-size
      // scale.
      if (src.Width == 0 || src.Height == 0)
        throw EConvertError(what + ": the size of bitmap " + std::to_string(id) + " cannot be read");
      return src;
    }
  }
  throw EConvertError(what + ": character " + std::to_string(id) + " is no image of the movie");
}

// Spreads n stops evenly over 0..255. Worked: n = 3 gives 0, 128 and 255. One stop gets 0.
uint8_t DefaultRatio(size_t j, size_t n) { return n <= 1 ? 0 : uint8_t(std::lround(double(j) / double(n - 1) * 255)); }

std::vector<uint8_t> ParseDashList(XmlNode node, const char* name) {
  std::string text = GetAttrText(node, name);
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string::npos) j = text.size();
    std::string item = text.substr(i, j - i);
    int64_t v = AttrIntValue(node.name(), name, item, 0, 255);
    // Zeros are dropped, so "10,0,5" gives {10, 5}.
    if (v) out.push_back(uint8_t(v));
    i = j + 1;
  }
  return out;
}

// ---------------------------------------------------------------- the shape

TFlashShape::TFlashShape(TFlashMovie* movie) : TFlashVisualObject(movie), Edges(Records, movie) {
  // A shape's pen packs runs. A pen built without this leaves its edges loose.
  Edges.PackRuns = true;
}

TFlashShape::~TFlashShape() = default;

TFlashLineStyle& TFlashShape::DashPattern() {
  // Created on first use, which also marks the shape dashed.
  if (!dashPattern_) {
    dashPattern_ = std::make_unique<TFlashLineStyle>();
    Dashed = true;
  }
  return *dashPattern_;
}

TSWFRGBA& TFlashShape::GapColor() {
  // Created opaque on first use, which also makes gaps drawn in this colour rather than left as
  // moves.
  if (!gapColor_) {
    gapColor_ = std::make_unique<TSWFRGBA>(true);
    gapColor_->SetA(255);
    GapsAsMoves = false;
  }
  return *gapColor_;
}

namespace {

// Only solid colours with equal RGBA match. Any other type never matches, so each gradient or
// bitmap fill gets its own index.
bool SameFill(const TSWFFillStyle& a, const TSWFFillStyle& b) {
  if (a.FillStyleType != b.FillStyleType) return false;
  if (auto* x = dynamic_cast<const TSWFColorFill*>(&a)) {
    auto* y = dynamic_cast<const TSWFColorFill*>(&b);
    return y && x->Color.RGBA() == y->Color.RGBA();
  }
  return false;  // gradients and bitmaps are kept each
}

bool SameLine(const TSWFLineStyle& a, const TSWFLineStyle& b) {
  // A LineStyle2 never matches. Plain line styles match by width and colour.
  if (dynamic_cast<const TSWFLineStyle2*>(&a) || dynamic_cast<const TSWFLineStyle2*>(&b)) return false;
  return a.Width == b.Width && a.Color.RGBA() == b.Color.RGBA();
}

}  // namespace

void TFlashShape::AddFillStyle(std::unique_ptr<TSWFFillStyle> fill) {
  // Style indexes are 1-based: a fill equal to the first one selects 1, and the second distinct
  // fill becomes 2.
  for (size_t i = 0; i < FillStyles.size(); ++i)
    if (SameFill(*FillStyles[i], *fill)) {
      SetFill1(uint16_t(i + 1));
      return;
    }
  // Indexes are 16 bits, so 65535 styles is the most a shape can hold.
  if (FillStyles.size() >= 0xFFFF) throw EConvertError("a shape holds at most 65535 fill styles");
  FillStyles.push_back(std::move(fill));
  SetFill1(uint16_t(FillStyles.size()));
}

TSWFLineStyle* TFlashShape::AddLineStyle(std::unique_ptr<TSWFLineStyle> style) {
  if (!style) style = std::make_unique<TSWFLineStyle>();
  for (size_t i = 0; i < LineStyles.size(); ++i)
    if (SameLine(*LineStyles[i], *style)) {
      SetLineStyleIndex(uint16_t(i + 1));
      return LineStyles[i].get();
    }
  if (LineStyles.size() >= 0xFFFF) throw EConvertError("a shape holds at most 65535 line styles");
  LineStyles.push_back(std::move(style));
  SetLineStyleIndex(uint16_t(LineStyles.size()));
  return LineStyles.back().get();
}

TSWFStyleChangeRecord* TFlashShape::StyleTarget() {
  // The selection goes on the first record, or with StylesOnLastRecord on the last style change.
  // It is null when there is none.
  if (Records.empty()) return nullptr;
  if (!StylesOnLastRecord)
    return Records.front()->RecordKind == 1 ? static_cast<TSWFStyleChangeRecord*>(Records.front().get()) : nullptr;
  for (size_t i = Records.size(); i-- > 0;)
    if (Records[i]->RecordKind == 1) return static_cast<TSWFStyleChangeRecord*>(Records[i].get());
  return nullptr;
}

void TFlashShape::SetFill0(uint16_t i) {
  auto* r = StyleTarget();
  if (r) r->SetFillStyle0(i);
  // The index is remembered only when a record took it.
  Fill0Index = r ? i : 0;
}

void TFlashShape::SetFill1(uint16_t i) {
  auto* r = StyleTarget();
  if (r) r->SetFillStyle1(i);
  Fill1Index = r ? i : 0;
}

void TFlashShape::SetLineStyleIndex(uint16_t i) {
  auto* r = StyleTarget();
  if (r) r->SetLineStyle(i);
  LineStyleIndex = r ? i : 0;
}

void TFlashShape::SetSolidColor(const TRGBRec& rgb) { SetSolidColor(PackRGBA(rgb.R, rgb.G, rgb.B, 255)); }

void TFlashShape::SetSolidColor(uint32_t rgba) {
  auto fill = std::make_unique<TSWFColorFill>();
  fill->Color.SetHasAlpha(true);
  fill->Color.SetRGBA(rgba);
  if (Translucent(rgba)) HasAlpha = true;
  AddFillStyle(std::move(fill));
}

TSWFLineStyle* TFlashShape::SetLineStyle(int32_t width, uint32_t rgba) {
  // Caller units become twips and must fit 16 bits. Worked: 3 with a unit of 20 gives 60.
  int64_t w = int64_t(width) * UnitFactor();
  if (w < 0 || w > 0xFFFF) throw EConvertError("a line width of " + std::to_string(w) + " twips is not 0 to 65535");
  auto style = std::make_unique<TSWFLineStyle>();
  style->Width = uint16_t(w);
  style->Color.SetHasAlpha(true);
  style->Color.SetRGBA(rgba);
  if (Translucent(rgba)) HasAlpha = true;
  return AddLineStyle(std::move(style));
}

TSWFLineStyle* TFlashShape::SetLineStyle(int32_t width, const TRGBRec& rgb) {
  return SetLineStyle(width, PackRGBA(rgb.R, rgb.G, rgb.B, 255));
}

namespace {

// Stops get evenly spread ratios. Any translucent colour sets `alpha`.
void FillRecords(TSWFBaseGradientFill& g, const std::vector<uint32_t>& colors, bool& alpha) {
  g.Records.clear();
  for (size_t i = 0; i < colors.size(); ++i) {
    TSWFGradientRecord r;
    r.Ratio = DefaultRatio(i, colors.size());
    r.Color.SetHasAlpha(true);
    r.Color.SetRGBA(colors[i]);
    if (Translucent(colors[i])) alpha = true;
    g.Records.push_back(r);
  }
}

}  // namespace

TSWFGradientFill* TFlashShape::SetLinearGradient(const std::vector<uint32_t>& colors, double angle) {
  if (!std::isfinite(angle)) throw EConvertError("a gradient angle is not a number");
  if (colors.empty()) throw EConvertError("a gradient needs a colour");
  // At most the first 15 colours are kept.
  std::vector<uint32_t> use(colors.begin(), colors.begin() + ptrdiff_t(std::min<size_t>(colors.size(), 15)));
  auto g = std::make_unique<TSWFGradientFill>();
  g->FillStyleType = 0x10;
  FillRecords(*g, use, HasAlpha);
  // Uses Bounds as they stand, so a gradient set before the outline's bounds are known spans the
  // old ones. Dividing by 32768 sizes the gradient to the bounds, and cos and sin turn it by the
  // angle in degrees.
  double t = angle * std::numbers::pi / 180, W = double(Bounds.Width()), H = double(Bounds.Height());
  g->Matrix.SetScale(float(std::cos(t) * W / 32768), float(std::cos(t) * H / 32768));
  // Skew is set only when the angle has a sine, so 0 degrees gives scale alone.
  if (std::sin(t) != 0) g->Matrix.SetSkew(float(-std::sin(t) * H / 32768), float(std::sin(t) * W / 32768));
  // The gradient is centred on the bounds.
  g->Matrix.SetTranslate(int32_t(Bounds.Xmin() + Bounds.Width() / 2), int32_t(Bounds.Ymin() + Bounds.Height() / 2));
  TSWFGradientFill* p = g.get();
  AddFillStyle(std::move(g));
  return p;
}

TSWFGradientFill* TFlashShape::SetLinearGradient(uint32_t from, uint32_t to, double angle) {
  return SetLinearGradient(std::vector<uint32_t>{from, to}, angle);
}

TSWFGradientFill* TFlashShape::SetRadialGradient(const std::vector<uint32_t>& colors, double xPercent, double yPercent) {
  if (!std::isfinite(xPercent) || !std::isfinite(yPercent)) throw EConvertError("a gradient centre is not a number");
  if (colors.empty()) throw EConvertError("a gradient needs a colour");
  // At most the first 8 colours are kept.
  std::vector<uint32_t> use(colors.begin(), colors.begin() + ptrdiff_t(std::min<size_t>(colors.size(), 8)));
  auto g = std::make_unique<TSWFGradientFill>();
  g->FillStyleType = 0x12;
  FillRecords(*g, use, HasAlpha);
  double W = double(Bounds.Width()), H = double(Bounds.Height());
  g->Matrix.SetScale(float(W / 32768), float(H / 32768));
  // The centre is given as percentages of the bounds from their top-left. 50, 50 is the middle.
  double tx = Bounds.Xmin() + std::round(W / 100 * xPercent), ty = Bounds.Ymin() + std::round(H / 100 * yPercent);
  if (!(std::fabs(tx) <= INT32_MAX && std::fabs(ty) <= INT32_MAX))
    throw EConvertError("a gradient centre lies outside what 32-bit twips can hold");
  g->Matrix.SetTranslate(int32_t(tx), int32_t(ty));
  TSWFGradientFill* p = g.get();
  AddFillStyle(std::move(g));
  return p;
}

TSWFGradientFill* TFlashShape::SetRadialGradient(uint32_t from, uint32_t to, double xPercent, double yPercent) {
  return SetRadialGradient(std::vector<uint32_t>{from, to}, xPercent, yPercent);
}

// Moves `image` before `obj` in the movie's list when it comes after it: a
// bitmap must be defined before the shape that fills with it.
void MoveImageBefore(TFlashMovie* movie, const TBasedSWFObject* image, const TBasedSWFObject* obj) {
  if (!movie || !image) return;
  auto& list = movie->ObjectList();
  auto find = [&](const TBasedSWFObject* o) {
    return std::find_if(list.begin(), list.end(), [&](const TFlashObjectPtr& p) { return p.get() == o; });
  };
  auto i = find(image), s = find(obj);
  // Nothing moves when either object is missing from the list, or when the image already comes
  // first.
  if (i == list.end() || s == list.end() || i < s) return;
  TFlashObjectPtr moved = std::move(*i);
  list.erase(i);
  // The shape is looked up again, since erasing the image shifted the positions.
  list.insert(find(obj), std::move(moved));
}

TSWFImageFill* TFlashShape::SetImageFill(const TImageFillSource& image, EImageFill type, double scaleX, double scaleY) {
  if (image.Width == 0 || image.Height == 0)
    throw EConvertError("the image " + std::to_string(image.CharacterId) + " of a bitmap fill has no size");
  if (!std::isfinite(scaleX) || !std::isfinite(scaleY)) throw EConvertError("a bitmap fill's scale is not a number");
  bool correct = movie_ && movie_->CorrectImageFill;
  double o = correct ? 5 : 0, k = correct ? 15.0 / 4096 : 0;
  auto fill = std::make_unique<TSWFImageFill>();
  fill->BitmapId = image.CharacterId;
  fill->FillStyleType = type == EImageFill::Tile ? 0x40 : 0x41;
  // Values of 32767 or more in magnitude, and NaN, are refused.
  auto fixed = [](double v) {
    if (!(std::fabs(v) < 32767)) throw EConvertError("a bitmap fill's scale is out of range");
    return float(v);
  };
  if (type == EImageFill::Fit) {
    // Fit stretches the image over the bounds, capped at 16383. Worked: bounds 2000 twips wide
    // over a 100-pixel image give a scale of 20.
    fill->Matrix.SetScale(float(std::min(double(Bounds.Width()) / image.Width + k, 16383.0)),
                          float(std::min(double(Bounds.Height()) / image.Height + k, 16383.0)));
  } else {
    // Tile and Clip take the given scale at 20 twips a pixel, the ratio AddShapeImage also uses.
    fill->Matrix.SetScale(fixed(scaleX * 20), fixed(scaleY * 20));
  }
  fill->Matrix.SetTranslate(int32_t(Bounds.Xmin() - o), int32_t(Bounds.Ymin() - o));
  TSWFImageFill* p = fill.get();
  AddFillStyle(std::move(fill));
  // The bitmap must precede this shape in the movie's list.
  MoveImageBefore(movie_, image.Object, this);
  return p;
}

void TFlashShape::CalcBounds() {
  if (!frozen_) Bounds.SetRect(Edges.GetBounds());  // a frozen shape keeps the bounds of its records
}

void TFlashShape::SetBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Caller units times the unit factor, each checked to fit int32.
  int64_t u = UnitFactor();
  auto t = [&](int64_t v) {
    v *= u;
    if (v < INT32_MIN || v > INT32_MAX) throw EConvertError("the shape's bounds lie outside what 32-bit twips can hold");
    return int32_t(v);
  };
  Bounds.SetRect(t(left), t(top), t(right), t(bottom));
}

// In the caller's unit, so the result may be fractional.
double TFlashShape::Width() const { return double(Bounds.Width()) / UnitFactor(); }
double TFlashShape::Height() const { return double(Bounds.Height()) / UnitFactor(); }

namespace {

// Only solid and gradient fills are checked.
bool FillNeedsAlpha(const TSWFFillStyle& f) {
  if (auto* c = dynamic_cast<const TSWFColorFill*>(&f)) return c->Color.A() != 255;
  if (auto* g = dynamic_cast<const TSWFBaseGradientFill*>(&f))
    for (auto& r : g->Records)
      if (r.Color.A() != 255) return true;
  return false;
}

bool LineNeedsAlpha(const TSWFLineStyle& l) {
  // A LineStyle2 with a fill goes by that fill; otherwise by its colour.
  if (auto* l2 = dynamic_cast<const TSWFLineStyle2*>(&l); l2 && l2->HasFillFlag && l2->Fill)
    return FillNeedsAlpha(*l2->Fill);
  return l.Color.A() != 255;
}

// Type 0x13, and gradients with a spread or interpolation mode or more than 8 stops, need the
// fourth shape tag.
bool FillNeedsShape4(const TSWFFillStyle& f) {
  if (f.FillStyleType == 0x13) return true;
  if (auto* g = dynamic_cast<const TSWFBaseGradientFill*>(&f))
    return g->SpreadMode || g->InterpolationMode || g->Records.size() > 8;
  return false;
}

template <class F>
bool AnyNewStyle(const TShapeRecordList& records, F&& f) {
  // Styles introduced inside style-change records count too.
  for (auto& r : records)
    if (r->RecordKind == 1) {
      auto& s = static_cast<const TSWFStyleChangeRecord&>(*r);
      for (auto& x : s.NewFillStyles)
        if (f(x.get(), nullptr)) return true;
      for (auto& x : s.NewLineStyles)
        if (f(nullptr, x.get())) return true;
    }
  return false;
}

}  // namespace

bool TFlashShape::NeedsAlpha() const {
  // A frozen shape's records are gone, so the answer stored when it froze is used.
  if (frozen_) return frozen_->Alpha;
  if (HasAlpha) return true;
  for (auto& f : FillStyles)
    if (FillNeedsAlpha(*f)) return true;
  for (auto& l : LineStyles)
    if (LineNeedsAlpha(*l)) return true;
  // A drawn translucent gap colour becomes a line style at write time.
  if (Dashed && !GapsAsMoves && gapColor_ && gapColor_->A() != 255) return true;
  return AnyNewStyle(Records, [](const TSWFFillStyle* f, const TSWFLineStyle* l) {
    return f ? FillNeedsAlpha(*f) : LineNeedsAlpha(*l);
  });
}

bool TFlashShape::NeedsShape4() const {
  if (frozen_) return frozen_->Four;
  if (UseShape4) return true;
  for (auto& f : FillStyles)
    if (FillNeedsShape4(*f)) return true;
  for (auto& l : LineStyles)
    if (dynamic_cast<const TSWFLineStyle2*>(l.get())) return true;
  return AnyNewStyle(Records, [](const TSWFFillStyle* f, const TSWFLineStyle* l) {
    return f ? FillNeedsShape4(*f) : dynamic_cast<const TSWFLineStyle2*>(l) != nullptr;
  });
}

void TFlashShape::Assign(const TBasedSWFObject& source) {
  TFlashVisualObject::Assign(source);
  auto& s = AssignSource<TFlashShape>(source);
  Records.clear();
  CopyShapeRecords(s.Records, Records);
  frozen_ = s.frozen_ ? std::make_unique<TFrozen>(*s.frozen_) : nullptr;
  FillStyles.clear();
  CopyFillStyles(s.FillStyles, FillStyles);
  LineStyles.clear();
  CopyLineStyles(s.LineStyles, LineStyles);
  Bounds = s.Bounds;
  // Only the pen's position is copied. Its log, its packing state and its link to a partner are
  // not.
  Edges.Pen = s.Edges.Pen;
  Edges.PathStart = s.Edges.PathStart;
  StylesOnLastRecord = s.StylesOnLastRecord;
  UseShape4 = s.UseShape4;
  // DashPattern() and GapColor() set Dashed and GapsAsMoves as a side effect, so the source's
  // flags are copied after them.
  if (s.dashPattern_) DashPattern() = *s.dashPattern_;
  Dashed = s.Dashed;
  if (s.gapColor_) GapColor().Assign(*s.gapColor_);
  GapsAsMoves = s.GapsAsMoves;
  // the records copied carry the selections: setting them again would
  // overwrite what was selected on the records themselves
  Fill0Index = s.Fill0Index;
  Fill1Index = s.Fill1Index;
  LineStyleIndex = s.LineStyleIndex;
  HasAlpha = s.HasAlpha;
}

// Version 8 for the fourth shape tag, 3 for alpha, else 2.
uint8_t TFlashShape::MinVersion() const { return NeedsShape4() ? 8 : NeedsAlpha() ? 3 : 2; }

// ---------------------------------------------------------------- dashes

namespace {

// Cuts edges into dashes and gaps of the pattern, in twips.
class TDasher {
public:
  // Walks the source edges while tracking the source pen (X, Y) and the output pen (px_, py_).
  // left_ is what remains of the current pattern entry and on_ says whether it is a dash. The
  // pattern must hold at least one length: WriteToStream dashes only when a nonzero entry exists,
  // and DashedRecords drops zeros.
  TDasher(TShapeRecordList& out, const std::vector<double>& pattern, uint16_t gapStyle)
      : out_(out), pattern_(pattern), gapStyle_(gapStyle) {
    left_ = pattern_[0];
  }
  uint16_t Line = 0;  // the line style of the source in force
  int64_t X = 0, Y = 0;  // where the source's pen is

  void Straight(int64_t dx, int64_t dy) {
    double len = std::hypot(double(dx), double(dy));
    double x0 = double(X), y0 = double(Y);
    double done = 0;
    // Stops once less than half a twip remains. Worked: 1000 twips with pattern {300, 200} give
    // pieces ending at 300, 500, 800 and 1000, alternately dash and gap.
    while (len - done > 0.5) {
      double seg = std::min(left_, len - done);
      done += seg;
      // Each end is rounded from the whole edge's fraction and start, so rounding does not
      // accumulate along the edge.
      int64_t ex = int64_t(x0) + Round(double(dx) * done / len), ey = int64_t(y0) + Round(double(dy) * done / len);
      Piece(ex, ey, nullptr, seg);
      Consume(seg);
    }
    // The source pen moves to the exact end, with a last short piece if rounding left the output
    // elsewhere.
    SyncTo(int64_t(x0) + dx, int64_t(y0) + dy);
  }

  void Curve(int64_t cx, int64_t cy, int64_t ax, int64_t ay) {
    TVec p0{double(X), double(Y)}, c = p0 + TVec{double(cx), double(cy)}, a = c + TVec{double(ax), double(ay)};
    auto at = [&](double t) { return p0 * ((1 - t) * (1 - t)) + c * (2 * (1 - t) * t) + a * (t * t); };
    auto slope = [&](double t) { return (c - p0) * (2 * (1 - t)) + (a - c) * (2 * t); };
    double t0 = 0;
    int guard = 0;
    while (t0 < 1 && ++guard < 100000) {
      TVec s = at(t0);
      double t1 = 1, dist = Len(at(1) - s);
      // When the chord to the curve's end is longer than the dash left, bisection finds the t
      // where the chord is one dash long within 7 twips. Dashes on curves are measured as chords,
      // not arcs.
      if (dist > left_) {
        // the parameter where the chord is one dash long, within 7 twips
        double lo = t0, hi = 1;
        for (int k = 0; k < 100; ++k) {
          double m = (lo + hi) / 2;
          double d = Len(at(m) - s);
          if (std::fabs(d - left_) <= 7) {
            lo = hi = m;
            break;
          }
          (d < left_ ? lo : hi) = m;
        }
        t1 = (lo + hi) / 2;
        dist = Len(at(t1) - s);
      }
      // A tail shorter than half a twip ends the walk.
      if (dist < 0.5 && t1 >= 1) break;
      // The control is the start plus half the step along the start tangent, as in QuadPieces.
      TVec e = at(t1), k = s + slope(t0) * ((t1 - t0) / 2);
      TVec kr = Rounded(k), er = Rounded(e);
      Piece(int64_t(er.x), int64_t(er.y), &kr, dist);
      Consume(dist);
      t0 = t1;
    }
    SyncTo(Round(a.x), Round(a.y));
  }

private:
  void SyncTo(int64_t x, int64_t y) {
    // rounding left the pen beside the source's: a last short piece
    if (x != px_ || y != py_) Piece(x, y, nullptr, 0);
    X = x;
    Y = y;
  }
  void Consume(double seg) {
    left_ -= seg;
    // With less than half a twip left, the next entry begins and dash and gap swap. With an
    // odd-length pattern an entry alternates roles: {100} draws 100, skips 100, and so on.
    if (left_ <= 0.5) {
      index_ = (index_ + 1) % pattern_.size();
      left_ = pattern_[index_];
      on_ = !on_;
    }
  }
  void Edge(int64_t ex, int64_t ey, const TVec* control, double dash) {
    int64_t dx = ex - px_, dy = ey - py_;
    if (control) {
      int64_t kx = int64_t(control->x) - px_, ky = int64_t(control->y) - py_;
      int64_t ax = ex - int64_t(control->x), ay = ey - int64_t(control->y);
      bool small = std::hypot(double(kx), double(ky)) < 20 || std::hypot(double(ax), double(ay)) < 20;
      bool opposite = kx * ax + ky * ay < 0;
      // A curve is kept only when both arms are at least 20 twips, the dash at least 100 long and
      // the arms not turning back. Otherwise a straight edge goes to its end.
      if (!small && dash >= 100 && !opposite) {
        auto r = std::make_unique<TSWFCurvedEdgeRecord>();
        r->ControlDeltaX = int32_t(kx);
        r->ControlDeltaY = int32_t(ky);
        r->AnchorDeltaX = int32_t(ax);
        r->AnchorDeltaY = int32_t(ay);
        out_.push_back(std::move(r));
        return;
      }
    }
    // A zero-length straight edge is dropped.
    if (dx == 0 && dy == 0) return;
    auto r = std::make_unique<TSWFStraightEdgeRecord>();
    r->DeltaX = int32_t(dx);
    r->DeltaY = int32_t(dy);
    out_.push_back(std::move(r));
  }
  void Style(uint16_t line, bool move, int64_t x, int64_t y) {
    if (move && !out_.empty() && out_.back()->RecordKind == 1) {
      // a gap right after a move: one move
      auto& last = static_cast<TSWFStyleChangeRecord&>(*out_.back());
      // A move straight after a style change with the same line style and no new styles only
      // rewrites that move.
      if (last.StateMoveTo && last.StateLineStyle && last.LineStyle == line && !last.StateNewStyles) {
        last.MoveX = int32_t(x);
        last.MoveY = int32_t(y);
        return;
      }
    }
    auto r = std::make_unique<TSWFStyleChangeRecord>();
    r->SetLineStyle(line);
    if (move) {
      r->StateMoveTo = true;
      r->MoveX = int32_t(x);
      r->MoveY = int32_t(y);
    }
    out_.push_back(std::move(r));
  }
  void Piece(int64_t ex, int64_t ey, const TVec* control, double dash) {
    // One piece may add up to three records.
    CheckRoom(out_.size(), 3);
    // Dashes are drawn, and so is every piece while no line style is in force, so fill-only edges
    // stay whole.
    if (on_ || Line == 0) {
      Edge(ex, ey, control, dash);
    } else if (gapStyle_ == 0) {
      // With no gap style, a gap is a move to its end, skipped when the output pen is already
      // there.
      if (ex != px_ || ey != py_) Style(Line, true, ex, ey);
    } else {
      // A drawn gap switches to the gap style, draws the piece, then switches back.
      Style(gapStyle_, false, 0, 0);
      Edge(ex, ey, control, dash);
      Style(Line, false, 0, 0);
    }
    px_ = ex;
    py_ = ey;
  }

  TShapeRecordList& out_;
  const std::vector<double>& pattern_;
  uint16_t gapStyle_;
  size_t index_ = 0;
  double left_ = 0;
  bool on_ = true;

public:
  // Public, so DashedRecords can reset the output pen at each style change.
  int64_t px_ = 0, py_ = 0;  // where the output's pen is
};

}  // namespace

void TFlashShape::DashedRecords(TShapeRecordList& out, uint16_t gapStyle, bool filled) {
  std::vector<double> pattern;
  for (size_t i = 0; i < dashPattern_->Count(); ++i)
    if (dashPattern_->Get(i)) pattern.push_back(dashPattern_->Get(i) * 20.0);
  // This unpacks the shape's own records, and they stay unpacked afterwards.
  UnpackEdgeRuns(Records);  // cut edge by edge
  bool closed = Edges.PathStart == Edges.Pen;
  // A closed, filled outline is first copied whole, except kind 0, with every line style switched
  // off. That copy draws the fill, and the dashed copy below draws the outline.
  if (closed && filled) {
    // the fill first, without outline
    for (auto& r : Records) {
      if (r->RecordKind == 0) continue;
      auto c = r->Clone();
      if (c->RecordKind == 1) {
        auto& s = static_cast<TSWFStyleChangeRecord&>(*c);
        if (s.StateLineStyle && s.LineStyle) s.LineStyle = 0;
      }
      out.push_back(std::move(c));
    }
  }
  TDasher d(out, pattern, gapStyle);
  for (auto& r : Records) {
    switch (r->RecordKind) {
      case 0: out.push_back(r->Clone()); break;
      case 1: {
        auto& s = static_cast<const TSWFStyleChangeRecord&>(*r);
        auto n = std::make_unique<TSWFStyleChangeRecord>();
        // Every style change becomes an explicit move to the dasher's position. A source move
        // shifts the dasher first.
        if (s.StateMoveTo) {
          d.X = s.MoveX;
          d.Y = s.MoveY;
        }
        n->StateMoveTo = true;
        n->MoveX = int32_t(d.X);
        n->MoveY = int32_t(d.Y);
        if (s.StateLineStyle) {
          d.Line = s.LineStyle;
          n->SetLineStyle(s.LineStyle);
          if (s.LineStyle) {
            n->SetFillStyle0(s.FillStyle0);
            n->SetFillStyle1(s.FillStyle0);
          }
        }
        // The output pen restarts at that move.
        d.px_ = d.X;
        d.py_ = d.Y;
        out.push_back(std::move(n));
        break;
      }
      case 2: {
        auto& s = static_cast<const TSWFStraightEdgeRecord&>(*r);
        d.Straight(s.DeltaX, s.DeltaY);
        break;
      }
      case 3: {
        auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*r);
        d.Curve(c.ControlDeltaX, c.ControlDeltaY, c.AnchorDeltaX, c.AnchorDeltaY);
        break;
      }
      default: break;
    }
  }
}

// ---------------------------------------------------------------- writing

void AnchorStyleChanges(TShapeRecordList& records) {
  // Every style change without a move flag gets the pen's current position written into MoveX and
  // MoveY. The flag is left as it was.
  int64_t x = 0, y = 0;
  for (auto& r : records) {
    switch (r->RecordKind) {
      case 1: {
        auto& s = static_cast<TSWFStyleChangeRecord&>(*r);
        if (s.StateMoveTo) {
          x = s.MoveX;
          y = s.MoveY;
        } else {
          s.MoveX = int32_t(x);
          s.MoveY = int32_t(y);
        }
        break;
      }
      case 2: {
        auto& l = static_cast<const TSWFStraightEdgeRecord&>(*r);
        x += l.DeltaX;
        y += l.DeltaY;
        break;
      }
      case 3: {
        auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*r);
        x += int64_t(c.ControlDeltaX) + c.AnchorDeltaX;
        y += int64_t(c.ControlDeltaY) + c.AnchorDeltaY;
        break;
      }
      // A run moves the pen by its total delta.
      case 4: {
        auto& run = static_cast<const TSWFEdgeRunRecord&>(*r);
        x += run.DeltaX;
        y += run.DeltaY;
        break;
      }
      default: break;
    }
  }
}

std::unique_ptr<TSWFDefineShape> TFlashShape::NewTag(bool alpha, bool four) const {
  std::unique_ptr<TSWFDefineShape> tag;
  // DefineShape4 for `four`, DefineShape3 for `alpha`, else DefineShape2.
  if (four) tag = std::make_unique<TSWFDefineShape4>();
  else if (alpha) tag = std::make_unique<TSWFDefineShape3>();
  else tag = std::make_unique<TSWFDefineShape2>();
  return tag;
}

void TFlashShape::Freeze() {
  // Nothing happens when the shape is already frozen, or when it is dashed with line styles, since
  // those records are cut at write time.
  if (frozen_ || (Dashed && dashPattern_ && !LineStyles.empty())) return;
  auto f = std::make_unique<TFrozen>();
  f->Alpha = NeedsAlpha();
  f->Four = NeedsShape4();
  auto tag = NewTag(f->Alpha, f->Four);
  // Anchored before encoding, as WriteToStream does before writing.
  AnchorStyleChanges(Records);
  std::vector<uint8_t> bytes;
  TBitsEngine be(bytes);
  int fillBits, lineBits;
  try {
    WriteStyleBitsAndRecords(be, Records, {-1, -1}, {FillStyles.size(), LineStyles.size()}, tag->HasAlpha,
                             tag->LineStyle2(), fillBits, lineBits);
  } catch (const std::exception&) {
    return;  // kept: writing the shape reports what is wrong, as for any other
  }
  // the records start a byte after the two bit counts
  TShapeRecordStore::TEncoded e;
  e.FillBits = uint8_t(fillBits);
  e.LineBits = uint8_t(lineBits);
  e.Bytes.assign(bytes.begin() + 1, bytes.end());
  e.HasAlpha = tag->HasAlpha;
  e.LineStyle2 = tag->LineStyle2();
  f->Records = std::make_shared<const TShapeRecordStore::TEncoded>(std::move(e));
  // Swapping with an empty list frees the storage, which clear() would keep.
  TShapeRecordList().swap(Records);
  frozen_ = std::move(f);
}

void TFlashShape::WriteToStream(TBitsEngine& be) {
  bool alpha = NeedsAlpha(), four = NeedsShape4();
  std::unique_ptr<TSWFDefineShape> tag = NewTag(alpha, four);
  tag->ShapeId = CharacterId;
  int64_t w = 0;
  // Bounds are widened by half the widest line so the stroke fits. Worked: width 40 and Xmin 100
  // give 80.
  for (auto& l : LineStyles) w = std::max<int64_t>(w, l->Width);
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  tag->ShapeBounds.SetRect(clamp(int64_t(Bounds.Xmin()) - w / 2), clamp(int64_t(Bounds.Ymin()) - w / 2),
                           clamp(int64_t(Bounds.Xmax()) + w / 2), clamp(int64_t(Bounds.Ymax()) + w / 2));
  // The fourth tag also carries the bounds without the strokes.
  if (four) static_cast<TSWFDefineShape4&>(*tag).EdgeBounds = Bounds;
  bool frozen = frozen_ != nullptr;
  bool dashed = !frozen && Dashed && dashPattern_ && !LineStyles.empty();
  bool filled = !FillStyles.empty();
  if (dashed) {
    bool any = false;
    for (size_t i = 0; i < dashPattern_->Count(); ++i) any = any || dashPattern_->Get(i);
    dashed = any;  // an all-zero pattern draws a solid line
  }
  // the tag borrows the shape's lists while it is written
  std::swap(tag->FillStyles, FillStyles);
  std::swap(tag->LineStyles, LineStyles);
  TShapeRecordList dashedRecords;
  bool gapAdded = false;
  // Runs on leaving, even by an error: it drops the added gap style, returns both style lists, and
  // takes back the records when they were lent.
  struct Back {
    TFlashShape& s;
    TSWFDefineShape& t;
    bool& gap;
    bool ownRecords;
    ~Back() {
      if (gap) t.LineStyles.pop_back();
      std::swap(t.FillStyles, s.FillStyles);
      std::swap(t.LineStyles, s.LineStyles);
      if (ownRecords) std::swap(t.ShapeRecords.List(), s.Records);
    }
  } back{*this, *tag, gapAdded, !dashed && !frozen};
  if (frozen) {
    tag->ShapeRecords.SetEncoded(frozen_->Records);
  } else if (dashed) {
    uint16_t gapStyle = 0;
    if (!GapsAsMoves) {
      auto gap = std::make_unique<TSWFLineStyle>();
      // The gap style takes the first line style's width. Since it is appended last, its 1-based
      // index is the list's size.
      gap->Width = tag->LineStyles.front()->Width;
      gap->Color.SetHasAlpha(true);
      gap->Color.SetRGBA(GapColor().RGBA());
      tag->LineStyles.push_back(std::move(gap));
      gapAdded = true;
      gapStyle = uint16_t(tag->LineStyles.size());
    }
    DashedRecords(dashedRecords, gapStyle, filled);
    AnchorStyleChanges(dashedRecords);
    std::swap(tag->ShapeRecords.List(), dashedRecords);
  } else {
    AnchorStyleChanges(Records);
    std::swap(tag->ShapeRecords.List(), Records);
  }
  tag->WriteToStream(be);
}

// ---------------------------------------------------------------- the element

void TFlashShape::ReadGradientXML(XmlNode node, TSWFGradientFill& fill) {
  std::vector<XmlNode> children;
  for (XmlNode c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) children.push_back(c);
  if (children.empty()) return;
  // A gradient holds at most 15 stops when the shape needs the fourth tag at this point, else 8.
  size_t limit = NeedsShape4() ? 15 : 8;
  if (children.size() > limit)
    throw EConvertError("<" + std::string(node.name()) + "> has " + std::to_string(children.size()) +
                        " colours; a gradient holds at most " + std::to_string(limit));
  fill.Records.resize(children.size());
  for (size_t j = 0; j < children.size(); ++j) {
    auto& r = fill.Records[j];
    // Without Ratio, stops are spread evenly.
    r.Ratio = uint8_t(GetAttrInt(children[j], "Ratio", DefaultRatio(j, children.size()), 0, 255));
    if (!HasAttr(children[j], "Color")) ThrowAttrError(children[j], "Color", "is missing");
    uint32_t c = GetRGBAAttr(children[j], "Color");
    r.Color.SetHasAlpha(true);
    r.Color.SetRGBA(c);
    if (Translucent(c)) HasAlpha = true;
  }
}

void TFlashShape::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashIDObject::ReadFromXML(node, settings);
  std::optional<uint16_t> depth;
  if (HasAttr(node, "Depth")) depth = uint16_t(GetAttrInt(node, "Depth", 1, 0xFFFF));
  // Bounds from XMax when present. Otherwise they are computed after the edges are read.
  bool explicitBounds = HasAttr(node, "XMax");
  if (explicitBounds) {
    TRectLTRB r = GetRectAttrs(node);
    SetBounds(r.Left, r.Top, r.Right, r.Bottom);
  }
  const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu;
  for (XmlNode c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = c.name();
    auto is = [&](const char* n) { return SameText(name, n); };
    if (is("Edges")) {
      Edges.ReadEdgesXML(c);
      // Fills that come after Edges see the new bounds. Fills that come before it used the old
      // ones.
      if (!explicitBounds) CalcBounds();
    } else if (is("FillStyles")) {
      ReadFillStylesXML(c, FillStyles, true);
    } else if (is("LineStyles")) {
      ReadLineStylesXML(c, LineStyles, true);
    } else if (is("RadialGradient")) {
      double x = 50, y = 50;
      if (HasAttr(c, "XCenter")) {
        x = GetFiniteAttr(c, "XCenter");
        y = GetFiniteAttr(c, "YCenter");
      }
      // Black to white unless child stops replace them.
      ReadGradientXML(c, *SetRadialGradient(black, white, x, y));
    } else if (is("LinearGradient")) {
      ReadGradientXML(c, *SetLinearGradient(black, white, GetFiniteAttr(c, "Angle", 0.0)));
    } else if (is("SolidColor")) {
      if (!HasAttr(c, "Color")) ThrowAttrError(c, "Color", "is missing");
      SetSolidColor(GetRGBAAttr(c, "Color"));
    } else if (is("ImageFill")) {
      EImageFill type = ImageFillType(c);
      double sx = GetFiniteAttr(c, "ScaleX", 1.0);
      // With ScaleX given, ScaleY has no default. Without ScaleX, both default to 1.
      double sy = HasAttr(c, "ScaleX") ? GetFiniteAttr(c, "ScaleY") : GetFiniteAttr(c, "ScaleY", 1.0);
      SetImageFill(ImageFillSourceXML(movie_, c), type, sx, sy);
    } else if (is("LineStyle")) {
      int32_t width = GetCoordAttr(c, "Width");
      if (!HasAttr(c, "Color")) ThrowAttrError(c, "Color", "is missing");
      uint32_t color = GetRGBAAttr(c, "Color");
      std::vector<uint8_t> dashes;
      if (HasAttr(c, "Ext")) dashes = ParseDashList(c, "Ext");
      // The line style is set before BgColor, since GapColor() also makes gaps drawn.
      SetLineStyle(width, color);
      if (HasAttr(c, "BgColor")) GapColor().SetRGBA(GetRGBAAttr(c, "BgColor"));
      if (!dashes.empty()) {
        DashPattern().SetCount(dashes.size());
        for (size_t i = 0; i < dashes.size(); ++i) DashPattern().Set(i, dashes[i]);
      }
    } else if (movie_) {
      movie_->WarnElement("unknown child <" + std::string(name) + "> ignored");
    }
  }
  // The node's own Color adds a solid fill after the children are read.
  if (HasAttr(node, "Color")) SetSolidColor(GetRGBAAttr(node, "Color"));
  if (Dashed && dashPattern_ && !LineStyles.empty()) {
    // what the dashes will cut the outline into, known now rather than when the movie is written
    double length = 0, shortest = 255;
    UnpackEdgeRuns(Records);  // the dashes cut them one by one
    for (auto& r : Records) {
      if (r->RecordKind == 2) {
        auto& l = static_cast<const TSWFStraightEdgeRecord&>(*r);
        length += std::hypot(double(l.DeltaX), double(l.DeltaY));
      } else if (r->RecordKind == 3) {
        auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*r);
        length += std::hypot(double(c.ControlDeltaX), double(c.ControlDeltaY)) +
                  std::hypot(double(c.AnchorDeltaX), double(c.AnchorDeltaY));
      }
    }
    for (size_t i = 0; i < dashPattern_->Count(); ++i)
      if (dashPattern_->Get(i)) shortest = std::min(shortest, double(dashPattern_->Get(i)));
    // The outline's length over the shortest dash in twips bounds the number of pieces. Each piece
    // may add three records, hence the quarter. Curves are measured by their control arms, which
    // are never shorter than the curve.
    if (length / (shortest * 20) > double(kMaxRecords) / 4)
      throw EConvertError("the dash pattern would cut the outline into too many pieces");
  }
  if (depth && movie_) {
    movie_->PlaceObject(this, *depth);
    if (auto* names = movie_->NameTable(); names && HasAttr(node, "IDStr"))
      (*names)[GetAttrText(node, "IDStr")] = (uint32_t(*depth) << 16) | GetCharacterId();
  }
}

// ---------------------------------------------------------------- the movie's shapes

TFlashShape* TFlashMovie::AddShape() { return AddShape(std::make_unique<TFlashShape>(this)); }

TFlashShape* TFlashMovie::AddShape(std::unique_ptr<TFlashShape> shape) {
  return AddIdentified(std::move(shape), ShapeList());
}

TFlashShape* TFlashMovie::AddRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  TFlashShape* s = AddShape();
  s->SetBounds(left, top, right, bottom);
  // These coordinates are in the caller's unit and scaled by the pen.
  s->Edges.MoveTo(left, top);
  s->Edges.MakeRectangle(int32_t(int64_t(right) - left), int32_t(int64_t(bottom) - top));
  s->Edges.EndEdges();
  return s;
}

TFlashShape* TFlashMovie::AddShapeImage(TFlashImage* image) {
  if (!image) throw EConvertError("a shape of an image needs the image");
  TImageFillSource src = ImageFillSourceOf(*image);
  if (src.Width == 0 || src.Height == 0)
    throw EConvertError("the image " + image->FileName + " has no size to show");
  TFlashShape* s = AddShape();
  // one image pixel a pixel, in twip movies as in pixel ones
  const int32_t w = int32_t(src.Width) * 20, h = int32_t(src.Height) * 20;
  s->Edges.NoScale = true;
  s->Edges.MoveTo(0, 0);
  s->Edges.MakeRectangle(w, h);
  s->Edges.EndEdges();
  s->Edges.NoScale = false;
  // Set in twips directly, since SetBounds would scale them.
  s->Bounds.SetRect(0, 0, w, h);
  s->SetImageFill(src, EImageFill::Fit);
  return s;
}

TFlashShape* TFlashMovie::AddRectangle(const TRectLTRB& r) { return AddRectangle(r.Left, r.Top, r.Right, r.Bottom); }

TFlashShape* TFlashMovie::AddEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  TFlashShape* s = AddShape();
  s->SetBounds(left, top, right, bottom);
  s->Edges.MoveTo(left, top);
  s->Edges.MakeEllipse(int32_t(int64_t(right) - left), int32_t(int64_t(bottom) - top));
  s->Edges.EndEdges();
  return s;
}

TFlashShape* TFlashMovie::AddEllipse(const TRectLTRB& r) { return AddEllipse(r.Left, r.Top, r.Right, r.Bottom); }

TFlashShape* TFlashMovie::AddLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TFlashShape* s = AddShape();
  s->SetBounds(x1, y1, x2, y2);
  s->Edges.MoveTo(x1, y1);
  s->Edges.LineTo(x2, y2);
  return s;
}

TFlashShape* TFlashMovie::AddCubicBezier(TPoint32 p0, TPoint32 p1, TPoint32 p2, TPoint32 p3) {
  TFlashShape* s = AddShape();
  // The box of the four control points, which always contains the curve.
  s->SetBounds(std::min({p0.X, p1.X, p2.X, p3.X}), std::min({p0.Y, p1.Y, p2.Y, p3.Y}),
               std::max({p0.X, p1.X, p2.X, p3.X}), std::max({p0.Y, p1.Y, p2.Y, p3.Y}));
  s->Edges.MoveTo(p0.X, p0.Y);
  s->Edges.CubicBezierTo(p1, p2, p3, 4);
  s->Edges.EndEdges();
  return s;
}

}  // namespace quorral

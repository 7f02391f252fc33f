/*
 * Builds a morph shape: two TFlashEdges pens draw the start and end outlines straight into the
 * record lists of one TSWFDefineMorphShape. The style setters add morph fill and line styles to
 * that tag and point a style-change record of the start outline at each new style. Gradient and
 * image fills read StartBounds and EndBounds at the moment they are added, so bounds set later do
 * not move them. ReadFromXML drives the same setters from an element, then checks that both
 * outlines have equal edge counts and strips styles from the end outline. Writing switches to the
 * second kind of tag whenever NeedsMorphShape2 finds a feature that needs it.
 */
#include "builder/morph.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "builder/display.h"

namespace quorral {

// The pens are built on the tag's StartShape and EndShape lists, so MorphTag must be initialised
// before them. The header declares MorphTag first, which gives that order; declaring the pens
// above it would hand them a null tag.
TFlashMorphShape::TFlashMorphShape(TFlashMovie* movie)
    : TFlashVisualObject(movie),
      MorphTag(std::make_unique<TSWFDefineMorphShape>()),
      StartDrawing(MorphTag->StartShape, movie),
      EndDrawing(MorphTag->EndShape, movie) {
  // whichever outline is drawn second splits its edges as the first did
  StartDrawing.KeepPairs(&EndDrawing);
  EndDrawing.KeepPairs(&StartDrawing);
}

TFlashMorphShape::~TFlashMorphShape() = default;

// Each pen keeps its own movie pointer, so a change of movie has to reach both pens or they would
// go on using the old one.
void TFlashMorphShape::MovieChanged() {
  StartDrawing.Movie = movie_;
  EndDrawing.Movie = movie_;
}

// Keeps the tag's ShapeId equal to the character id; Assign and WriteToStream set it again as
// well.
void TFlashMorphShape::SetCharacterId(uint16_t id) {
  TFlashVisualObject::SetCharacterId(id);
  MorphTag->ShapeId = id;
}

// Picks the style-change record that a new style index is written to, or null when the start
// outline has no such record. With exactly one fill style, only the first record is used, and only
// if it is a style change. With more styles, the last style change in the list is taken, so a
// style added after some drawing applies from that point on. The end outline is never chosen.
TSWFStyleChangeRecord* TFlashMorphShape::StyleTarget() {
  auto& list = MorphTag->StartShape;
  if (list.empty()) return nullptr;
  if (MorphTag->FillStyles.size() == 1)
    return list.front()->RecordKind == 1 ? static_cast<TSWFStyleChangeRecord*>(list.front().get()) : nullptr;
  for (size_t i = list.size(); i-- > 0;)
    if (list[i]->RecordKind == 1) return static_cast<TSWFStyleChangeRecord*>(list[i].get());
  return nullptr;
}

// The remembered index falls back to 0 when no record took it, so Fill0Index only names a style
// that some record selects; Assign replays it through here.
void TFlashMorphShape::SetFill0(uint16_t i) {
  auto* r = StyleTarget();
  if (r) r->SetFillStyle0(i);
  Fill0Index = r ? i : 0;
}

// Same rule as SetFill0: LineStyleIndex is kept only when a style-change record received it.
void TFlashMorphShape::SetLineStyleIndex(uint16_t i) {
  auto* r = StyleTarget();
  if (r) r->SetLineStyle(i);
  LineStyleIndex = r ? i : 0;
}

// The index handed to SetFill0 is the new list size, so the first style added is index 1 and 0
// stays free to mean no style. Checking the count before pushing keeps that index within uint16_t.
void TFlashMorphShape::AddFillStyle(std::unique_ptr<TSWFMorphFillStyle> fill) {
  if (MorphTag->FillStyles.size() >= 0xFFFF) throw EConvertError("a morph shape holds at most 65535 fill styles");
  MorphTag->FillStyles.push_back(std::move(fill));
  SetFill0(uint16_t(MorphTag->FillStyles.size()));
}

// A null argument becomes a default TSWFMorphLineStyle. The returned pointer stays owned by the
// tag's LineStyles list.
TSWFMorphLineStyle* TFlashMorphShape::AddLineStyle(std::unique_ptr<TSWFMorphLineStyle> style) {
  if (!style) style = std::make_unique<TSWFMorphLineStyle>();
  if (MorphTag->LineStyles.size() >= 0xFFFF) throw EConvertError("a morph shape holds at most 65535 line styles");
  MorphTag->LineStyles.push_back(std::move(style));
  SetLineStyleIndex(uint16_t(MorphTag->LineStyles.size()));
  return MorphTag->LineStyles.back().get();
}

void TFlashMorphShape::SetSolidColor(uint32_t start, uint32_t end) {
  auto fill = std::make_unique<TSWFMorphColorFill>();
  fill->StartColor.SetRGBA(start);
  fill->EndColor.SetRGBA(end);
  AddFillStyle(std::move(fill));
}

TSWFMorphLineStyle* TFlashMorphShape::SetLineStyle(int32_t startWidth, int32_t endWidth, uint32_t startColor,
                                                   uint32_t endColor) {
  // Widths arrive in movie units and are scaled to twips by UnitFactor. With a factor of 20, a
  // width of 3 becomes 60 twips. A negative result, or one above 65535, throws. The 64-bit product
  // keeps a large width from wrapping before the check.
  auto width = [&](int32_t w) {
    int64_t t = int64_t(w) * UnitFactor();
    if (t < 0 || t > 0xFFFF) throw EConvertError("a line width of " + std::to_string(t) + " twips is not 0 to 65535");
    return uint16_t(t);
  };
  auto style = std::make_unique<TSWFMorphLineStyle>();
  style->StartWidth = width(startWidth);
  style->EndWidth = width(endWidth);
  style->StartColor.SetRGBA(startColor);
  style->EndColor.SetRGBA(endColor);
  return AddLineStyle(std::move(style));
}

namespace {

// Turns the first n colour pairs into gradient records, giving each record the same ratio at both
// ends. Callers make sure both vectors hold at least n entries.
void SetRecords(TSWFMorphGradientFill& g, const std::vector<uint32_t>& start, const std::vector<uint32_t>& end,
                size_t n) {
  g.Records.clear();
  for (size_t i = 0; i < n; ++i) {
    TSWFMorphGradientRecord r;
    r.StartRatio = r.EndRatio = DefaultRatio(i, n);
    r.StartColor.SetRGBA(start[i]);
    r.EndColor.SetRGBA(end[i]);
    g.Records.push_back(r);
  }
}

// The angle is in degrees. Scaling by W/32768 stretches a 32768-unit span to the bounds' width.
// For example, angle 0 on bounds 2000 by 1000 gives scales of about 0.061 and 0.031 and no skew,
// because sin 0 is exactly 0. At 90 degrees the cosine scales become tiny and the skews become
// -H/32768 and W/32768. The matrix is always translated to the centre of the bounds.
void LinearMatrix(TSWFMatrix& m, const TSWFRect& b, double angle) {
  if (!std::isfinite(angle)) throw EConvertError("a gradient angle is not a number");
  double t = angle * std::numbers::pi / 180, W = double(b.Width()), H = double(b.Height());
  m.SetScale(float(std::cos(t) * W / 32768), float(std::cos(t) * H / 32768));
  if (std::sin(t) != 0) m.SetSkew(float(-std::sin(t) * H / 32768), float(std::sin(t) * W / 32768));
  m.SetTranslate(int32_t(b.Xmin() + b.Width() / 2), int32_t(b.Ymin() + b.Height() / 2));
}

// The centre is given as percentages of the bounds. With Xmin 100, width 2000 and x 50, tx is 100
// + round(1000) = 1100. The result must fit 32-bit twips or the call throws.
void RadialMatrix(TSWFMatrix& m, const TSWFRect& b, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) throw EConvertError("a gradient centre is not a number");
  double W = double(b.Width()), H = double(b.Height());
  m.SetScale(float(W / 32768), float(H / 32768));
  double tx = b.Xmin() + std::round(W / 100 * x), ty = b.Ymin() + std::round(H / 100 * y);
  if (!(std::fabs(tx) <= INT32_MAX && std::fabs(ty) <= INT32_MAX))
    throw EConvertError("a gradient centre lies outside what 32-bit twips can hold");
  m.SetTranslate(int32_t(tx), int32_t(ty));
}

}  // namespace

TSWFMorphGradientFill* TFlashMorphShape::SetLinearGradient(const std::vector<uint32_t>& start,
                                                           const std::vector<uint32_t>& end, double startAngle,
                                                           double endAngle) {
  // Both lists must be non-empty and of equal length, but only the first 8 pairs become records.
  if (start.empty() || start.size() != end.size())
    throw EConvertError("a morph gradient needs as many end colours as start colours");
  auto g = std::make_unique<TSWFMorphGradientFill>();
  g->FillStyleType = 0x10;
  SetRecords(*g, start, end, std::min<size_t>(start.size(), 8));
  // The matrices are taken from the bounds as they stand now; setting bounds afterwards leaves
  // this fill unchanged.
  LinearMatrix(g->StartMatrix, MorphTag->StartBounds, startAngle);
  LinearMatrix(g->EndMatrix, MorphTag->EndBounds, endAngle);
  auto* p = g.get();
  AddFillStyle(std::move(g));
  return p;
}

// Two-colour form: each side runs from its first colour to its second.
TSWFMorphGradientFill* TFlashMorphShape::SetLinearGradient(uint32_t startFrom, uint32_t startTo, uint32_t endFrom,
                                                           uint32_t endTo, double startAngle, double endAngle) {
  return SetLinearGradient({startFrom, startTo}, {endFrom, endTo}, startAngle, endAngle);
}

TSWFMorphGradientFill* TFlashMorphShape::SetRadialGradient(const std::vector<uint32_t>& start,
                                                           const std::vector<uint32_t>& end, double startX,
                                                           double startY, double endX, double endY) {
  // Unlike the linear form, the end list may be longer than the start list. Only its first n
  // entries are read, where n is the start count capped at 8.
  size_t n = std::min<size_t>(start.size(), 8);
  if (n == 0 || end.size() < n) throw EConvertError("a morph gradient needs as many end colours as start colours");
  auto g = std::make_unique<TSWFMorphGradientFill>();
  g->FillStyleType = 0x12;
  SetRecords(*g, start, end, n);
  RadialMatrix(g->StartMatrix, MorphTag->StartBounds, startX, startY);
  RadialMatrix(g->EndMatrix, MorphTag->EndBounds, endX, endY);
  auto* p = g.get();
  AddFillStyle(std::move(g));
  return p;
}

TSWFMorphGradientFill* TFlashMorphShape::SetRadialGradient(uint32_t startFrom, uint32_t startTo, uint32_t endFrom,
                                                           uint32_t endTo, double startX, double startY, double endX,
                                                           double endY) {
  return SetRadialGradient({startFrom, startTo}, {endFrom, endTo}, startX, startY, endX, endY);
}

TSWFMorphImageFill* TFlashMorphShape::SetImageFill(const TImageFillSource& image, EImageFill type, double startScaleX,
                                                   double startScaleY, double endScaleX, double endScaleY) {
  // A fill on an image of zero width or height throws before anything is added.
  if (image.Width == 0 || image.Height == 0)
    throw EConvertError("the image " + std::to_string(image.CharacterId) + " of a bitmap fill has no size");
  // Each scale times 20 must lie strictly inside ±32767. NaN and infinity fail the same test.
  for (double v : {startScaleX, startScaleY, endScaleX, endScaleY})
    if (!std::isfinite(v) || !(std::fabs(v * 20) < 32767)) throw EConvertError("a bitmap fill's scale is out of range");
  const double k = 15.0 / 4096;
  auto fill = std::make_unique<TSWFMorphImageFill>();
  fill->BitmapId = image.CharacterId;
  // Tile selects type 0x40; every other mode, Fit included, selects 0x41.
  fill->FillStyleType = type == EImageFill::Tile ? 0x40 : 0x41;
  // Fit stretches the image over the bounds: a 2000-twip-wide bound over a 100-pixel-wide image
  // gives 20 plus k, capped at 16383. Other modes scale by 20 per unit given. The origin is placed
  // 5 twips before Xmin and Ymin, clamped so it cannot go below INT32_MIN.
  auto set = [&](TSWFMatrix& m, const TSWFRect& b, double sx, double sy) {
    if (type == EImageFill::Fit)
      m.SetScale(float(std::min(double(b.Width()) / image.Width + k, 16383.0)),
                 float(std::min(double(b.Height()) / image.Height + k, 16383.0)));
    else
      m.SetScale(float(sx * 20), float(sy * 20));
    m.SetTranslate(int32_t(std::max<int64_t>(int64_t(b.Xmin()) - 5, INT32_MIN)),
                   int32_t(std::max<int64_t>(int64_t(b.Ymin()) - 5, INT32_MIN)));
  };
  set(fill->StartMatrix, MorphTag->StartBounds, startScaleX, startScaleY);
  set(fill->EndMatrix, MorphTag->EndBounds, endScaleX, endScaleY);
  auto* p = fill.get();
  AddFillStyle(std::move(fill));
  MoveImageBefore(movie_, image.Object, this);
  return p;
}

namespace {

// Puts the corners in order and grows the rectangle by 10 twips on every side. For example, l 100
// and rt 50 give xmin 40 and xmax 110. Any coordinate outside int32 throws.
void OutsetBounds(TSWFRect& r, int64_t l, int64_t t, int64_t rt, int64_t b) {
  auto c = [](int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) throw EConvertError("the morph's bounds lie outside what 32-bit twips can hold");
    return int32_t(v);
  };
  r.SetRect(c(std::min(l, rt) - 10), c(std::min(t, b) - 10), c(std::max(l, rt) + 10), c(std::max(t, b) + 10));
}

}  // namespace

// Coordinates are multiplied by UnitFactor in 64-bit arithmetic, so products beyond 32 bits reach
// the range check in OutsetBounds instead of wrapping.
void TFlashMorphShape::SetStartBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  int64_t u = UnitFactor();
  OutsetBounds(MorphTag->StartBounds, left * u, top * u, right * u, bottom * u);
}

void TFlashMorphShape::SetEndBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  int64_t u = UnitFactor();
  OutsetBounds(MorphTag->EndBounds, left * u, top * u, right * u, bottom * u);
}

// A gradient fill needs the second kind when it sets a spread or interpolation mode or holds more
// than 8 records. Fill type 0x13, any line style of the second kind, or the UseMorphShape2 flag
// also needs it.
bool TFlashMorphShape::NeedsMorphShape2() const {
  if (UseMorphShape2) return true;
  for (auto& l : MorphTag->LineStyles)
    if (dynamic_cast<const TSWFMorphLineStyle2*>(l.get())) return true;
  for (auto& f : MorphTag->FillStyles) {
    if (f->FillStyleType == 0x13) return true;
    if (auto* g = dynamic_cast<const TSWFMorphGradientFill*>(f.get()))
      if (g->SpreadMode || g->InterpolationMode || g->Records.size() > 8) return true;
  }
  return false;
}

void TFlashMorphShape::CheckPairs() const {
  // edges counted between moves, side by side
  auto runs = [](const TShapeRecordList& list) {
    // A style change with a move starts a new path only when the current path already has edges,
    // so leading moves and moves in a row add no empty paths.
    std::vector<size_t> r{0};
    for (auto& rec : list) {
      if (rec->RecordKind == 2 || rec->RecordKind == 3) ++r.back();
      else if (rec->RecordKind == 1 && static_cast<const TSWFStyleChangeRecord&>(*rec).StateMoveTo && r.back())
        r.push_back(0);
    }
    return r;
  };
  auto s = runs(MorphTag->StartShape), e = runs(MorphTag->EndShape);
  size_t total_s = 0, total_e = 0;
  for (size_t v : s) total_s += v;
  for (size_t v : e) total_e += v;
  // Only the totals decide. Outlines that split their edges over paths differently but add up to
  // the same count pass.
  if (total_s == total_e) return;
  size_t before = 0;
  // For example, with start paths {3,2} and end paths {3,1}: path 1 matches and before becomes 3.
  // Path 2 differs, so the message names edge 3+1+1 = 5, path 2. Because the totals differ, some
  // path always differs, so the loop throws.
  for (size_t i = 0; i < std::max(s.size(), e.size()); ++i) {
    size_t a = i < s.size() ? s[i] : 0, b = i < e.size() ? e[i] : 0;
    if (a != b)
      throw EConvertError("the start and end outlines do not pair: they part at edge " +
                          std::to_string(before + std::min(a, b) + 1) + " (path " + std::to_string(i + 1) + " has " +
                          std::to_string(a) + " edges at the start, " + std::to_string(b) + " at the end; " +
                          std::to_string(total_s) + " against " + std::to_string(total_e) + " in all)");
    before += a;
  }
}

// Returns true only when some record really selected a style or carried new style lists. The style
// flags and lists are cleared on every end record either way, leaving only the moves.
bool TFlashMorphShape::DropEndStyles() {
  bool dropped = false;
  for (auto& r : MorphTag->EndShape) {
    if (r->RecordKind != 1) continue;
    auto& s = static_cast<TSWFStyleChangeRecord&>(*r);
    if ((s.StateFillStyle0 && s.FillStyle0) || (s.StateFillStyle1 && s.FillStyle1) ||
        (s.StateLineStyle && s.LineStyle) || s.StateNewStyles)
      dropped = true;
    s.StateFillStyle0 = s.StateFillStyle1 = s.StateLineStyle = s.StateNewStyles = false;
    s.FillStyle0 = s.FillStyle1 = s.LineStyle = 0;
    s.NewFillStyles.clear();
    s.NewLineStyles.clear();
  }
  return dropped;
}

// The copy uses its own character id for ShapeId, not the source's. The source's style indexes are
// replayed through SetFill0 and SetLineStyleIndex, so they are kept only if the copied start
// outline has a style-change record to take them.
void TFlashMorphShape::Assign(const TBasedSWFObject& source) {
  TFlashVisualObject::Assign(source);
  auto& s = AssignSource<TFlashMorphShape>(source);
  MorphTag->StartShape.clear();
  MorphTag->EndShape.clear();
  MorphTag->Assign(*s.MorphTag);
  MorphTag->ShapeId = CharacterId;
  UseMorphShape2 = s.UseMorphShape2;
  SetFill0(s.Fill0Index);
  SetLineStyleIndex(s.LineStyleIndex);
}

uint8_t TFlashMorphShape::MinVersion() const { return NeedsMorphShape2() ? 8 : 3; }

// Writing changes the shape itself: end-outline styles are dropped and style changes in both lists
// are anchored before the kind of tag is chosen. The second kind is written from a copy, so
// MorphTag stays the first kind.
void TFlashMorphShape::WriteToStream(TBitsEngine& be) {
  DropEndStyles();
  AnchorStyleChanges(MorphTag->StartShape);
  AnchorStyleChanges(MorphTag->EndShape);
  MorphTag->ShapeId = CharacterId;
  if (NeedsMorphShape2()) {
    TSWFDefineMorphShape2 tag;
    tag.Assign(*MorphTag);
    tag.WriteToStream(be);
  } else {
    MorphTag->WriteToStream(be);
  }
}

// ---------------------------------------------------------------- the element

void TFlashMorphShape::ReadGradientSideXML(XmlNode side, TSWFMorphGradientFill& fill, bool start) {
  // Reads one side of a gradient: each element child is one colour stop, applied to the start or
  // end half of the records in order.
  std::vector<XmlNode> children;
  for (XmlNode c = side.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) children.push_back(c);
  if (children.empty()) return;
  // A side may list up to 15 colours when the shape already needs the second kind of tag, and 8
  // otherwise.
  size_t limit = NeedsMorphShape2() ? 15 : 8;
  if (children.size() > limit)
    throw EConvertError("<" + std::string(side.name()) + "> of a gradient has " + std::to_string(children.size()) +
                        " colours; a morph gradient holds at most " + std::to_string(limit));
  // records the other side has not given yet copy the last one
  while (fill.Records.size() < children.size()) fill.Records.push_back(fill.Records.back());
  // When this side lists fewer colours than the records hold, the extra records are cut. Since the
  // start side is read first, an end side of 2 colours after a start side of 3 leaves only 2
  // records.
  fill.Records.resize(children.size());
  for (size_t j = 0; j < children.size(); ++j) {
    auto& r = fill.Records[j];
    // The ratio defaults to the evenly spread DefaultRatio for this position and must lie between
    // 0 and 255. A Color attribute is required on every stop.
    uint8_t ratio = uint8_t(GetAttrInt(children[j], "Ratio", DefaultRatio(j, children.size()), 0, 255));
    if (!HasAttr(children[j], "Color")) ThrowAttrError(children[j], "Color", "is missing");
    uint32_t color = GetRGBAAttr(children[j], "Color");
    (start ? r.StartRatio : r.EndRatio) = ratio;
    (start ? r.StartColor : r.EndColor).SetRGBA(color);
  }
}

namespace {

// Returns the first element child whose name matches case-insensitively, or an empty node, which
// tests false.
XmlNode ChildCI(XmlNode node, const char* name) {
  for (XmlNode c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && SameText(c.name(), name)) return c;
  return {};
}

uint32_t RequiredColor(XmlNode n, const char* name) {
  if (!HasAttr(n, name)) ThrowAttrError(n, name, "is missing");
  return GetRGBAAttr(n, name);
}

}  // namespace

// Children are handled in document order, and each fill reads the bounds set so far. A fill's
// matrices therefore use only the bounds from shape elements placed before it.
void TFlashMorphShape::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashIDObject::ReadFromXML(node, settings);
  std::optional<uint16_t> depth;
  // The depth is only remembered here. The shape is placed after every child has been read and the
  // outlines checked.
  if (HasAttr(node, "Depth")) depth = uint16_t(GetAttrInt(node, "Depth", 1, 0xFFFF));
  const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu;
  for (XmlNode c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = c.name();
    auto is = [&](const char* n) { return SameText(name, n); };
    if (is("StartShape") || is("EndShape")) {
      bool start = is("StartShape");
      TFlashEdges& pen = start ? StartDrawing : EndDrawing;
      pen.ReadEdgesXML(c);
      // With an XMax attribute, the bounds come from the element in movie units. Otherwise they
      // come from the pen's drawn extent, which goes to OutsetBounds without the unit factor.
      if (HasAttr(c, "XMax")) {
        TRectLTRB r = GetRectAttrs(c);
        if (start) SetStartBounds(r.Left, r.Top, r.Right, r.Bottom);
        else SetEndBounds(r.Left, r.Top, r.Right, r.Bottom);
      } else {
        TRectLTRB r = pen.GetBounds();
        OutsetBounds(start ? MorphTag->StartBounds : MorphTag->EndBounds, r.Left, r.Top, r.Right, r.Bottom);
      }
    } else if (is("FillStyles")) {
      ReadMorphFillStylesXML(c, MorphTag->FillStyles);
    } else if (is("LineStyles")) {
      ReadMorphLineStylesXML(c, MorphTag->LineStyles);
    } else if (is("RadialGradient") || is("LinearGradient")) {
      XmlNode s = ChildCI(c, "StartShape"), e = ChildCI(c, "EndShape");
      TSWFMorphGradientFill* g;
      if (is("RadialGradient")) {
        // Both kinds start black to white on each side, the radial one centred at 50% by 50%. A
        // side or attribute that is left out keeps those values.
        g = SetRadialGradient(black, white, black, white, 50, 50, 50, 50);
        // Once XCenter is present, YCenter is read without a default.
        if (s && HasAttr(s, "XCenter"))
          RadialMatrix(g->StartMatrix, MorphTag->StartBounds, GetFiniteAttr(s, "XCenter"), GetFiniteAttr(s, "YCenter"));
        if (e && HasAttr(e, "XCenter"))
          RadialMatrix(g->EndMatrix, MorphTag->EndBounds, GetFiniteAttr(e, "XCenter"), GetFiniteAttr(e, "YCenter"));
      } else {
        g = SetLinearGradient(black, white, black, white, s ? GetFiniteAttr(s, "Angle", 0.0) : 0,
                              e ? GetFiniteAttr(e, "Angle", 0.0) : 0);
      }
      // a side left out keeps black to white
      if (s) ReadGradientSideXML(s, *g, true);
      if (e) ReadGradientSideXML(e, *g, false);
    } else if (is("SolidColor")) {
      SetSolidColor(RequiredColor(c, "StartColor"), RequiredColor(c, "EndColor"));
    } else if (is("ImageFill")) {
      EImageFill type = ImageFillType(c);
      double ssx = GetFiniteAttr(c, "StartScaleX", 1.0);
      // If StartScaleX is given, StartScaleY is read without a default; if neither is given, both
      // default to 1. The end scales follow the same rule.
      double ssy = HasAttr(c, "StartScaleX") ? GetFiniteAttr(c, "StartScaleY") : GetFiniteAttr(c, "StartScaleY", 1.0);
      double esx = GetFiniteAttr(c, "EndScaleX", 1.0);
      double esy = HasAttr(c, "EndScaleX") ? GetFiniteAttr(c, "EndScaleY") : GetFiniteAttr(c, "EndScaleY", 1.0);
      SetImageFill(ImageFillSourceXML(movie_, c), type, ssx, ssy, esx, esy);
    } else if (is("LineStyle")) {
      SetLineStyle(GetCoordAttr(c, "StartWidth"), GetCoordAttr(c, "EndWidth"), RequiredColor(c, "StartColor"),
                   RequiredColor(c, "EndColor"));
    } else if (movie_) {
      movie_->WarnElement("unknown child <" + std::string(name) + "> ignored");
    }
  }
  // Pairing is checked only after both outlines are complete, so the order of StartShape and
  // EndShape does not matter here.
  CheckPairs();
  if (DropEndStyles() && movie_)
    movie_->WarnElement("styles in the end outline were dropped: only the start outline selects styles");
  // Names map to depth in the high 16 bits and character id in the low 16. For example, depth 3
  // and id 7 give 0x30007.
  if (depth && movie_) {
    movie_->PlaceObject(this, *depth);
    if (auto* names = movie_->NameTable(); names && HasAttr(node, "IDStr"))
      (*names)[GetAttrText(node, "IDStr")] = (uint32_t(*depth) << 16) | GetCharacterId();
  }
}

// ---------------------------------------------------------------- the movie's morph shapes

TFlashMorphShape* TFlashMovie::AddMorphShape() { return AddMorphShape(std::make_unique<TFlashMorphShape>(this)); }

TFlashMorphShape* TFlashMovie::AddMorphShape(std::unique_ptr<TFlashMorphShape> shape) {
  return AddIdentified(std::move(shape), MorphShapeList());
}

}  // namespace quorral

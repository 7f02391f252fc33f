// The drawing canvas: metafiles recorded with our writer, made by other
// writers (libEMF, libUEMF) and broken on purpose, converted into shapes,
// images and clip sprites; what it cannot convert is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "builder/canvas.h"
#include "builder/convert.h"
#include "builder/fonts.h"
#include "builder/media.h"
#include "builder/shapes.h"
#include "tests/pinned_fonts.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

// Stock objects are named by setting this high bit on a stock index. For example, kStock | 4
// selects the stock black brush, which the cases expect back as the solid fill 0xFF000000.
constexpr uint32_t kStock = 0x80000000u;
// These are the stock indices 7, 8 and 5. With NULL_PEN a shape gets no line style and with
// NULL_BRUSH no fill style, and the first case table checks both through empty style lists.
constexpr uint32_t BLACK_PEN = kStock | 7, NULL_PEN = kStock | 8, NULL_BRUSH = kStock | 5;

// A pixel movie of 400 x 400 whose canvas plays what `draw` writes.
struct TRun {
  TFlashMovie movie{0, 0, 400, 400, 12, 1};
  // Every OnWarning message is kept here in order. Most tests require it to stay empty, while the
  // bad-record tests require exactly one entry.
  std::vector<std::string> warnings;
  // This stays null until Play calls PlaceResult. Tests that walk the result's sprites assert it
  // non-null before casting what it placed.
  TFlashPlaceObject* placed = nullptr;

  TRun() {
    // The lambda captures this. A TRun therefore cannot be copied or moved usefully after
    // construction, because the movie would keep pushing into the first object's warnings.
    movie.OnWarning = [this](const std::string& m) { warnings.push_back(m); };
  }
  // Records the drawing into a fresh writer and plays it as "test.emf". That is the file name the
  // warning tests look for in each message.
  explicit TRun(const std::function<void(TEmfWriter&)>& draw) : TRun() {
    TEmfWriter w;
    draw(w);
    Play(w.Finish(), "test.emf");
  }
  // l, t, r and b are the target in stage pixels. With fit false only l and t count, as the corner
  // where the natural size starts (FramesMapOntoTheTarget puts the 300 dpi frame at 10, 20). With
  // fit true the frame is stretched into the whole rectangle.
  void Play(std::vector<uint8_t> bytes, const std::string& name, double l = 0, double t = 0, double r = 0,
            double b = 0, bool fit = false) {
    TMetafile mf;
    mf.Load(std::move(bytes), name);
    // Conversion fills the movie's shape, image, text and sprite lists before anything is placed.
    // The result is then placed at depth 1; BlitsBecomeImagesOrNothing shows the canvas's
    // ResultSprite is null after that placing.
    movie.Canvas().DrawMetafile(l, t, r, b, mf, fit);
    placed = movie.Canvas().PlaceResult(1);
  }
  // These counts are over the movie-wide lists, so mask shapes inside clip sprites count too.
  // ClipsNestInSpritesAndEndWithTheirState expects 3: the mask, the ellipse and the rectangle.
  size_t Shapes() { return movie.ShapeList().Count(); }
  // Items(i) is dereferenced with no range check, so every caller asserts Shapes() before asking
  // for a shape.
  TFlashShape& Shape(size_t i) { return *movie.ShapeList().Items(i); }
  size_t Images() { return movie.ImageList().Count(); }
  // Joins the warnings one per line, so a failed expectation can print them all after its name.
  std::string AllWarnings() {
    std::string s;
    for (auto& w : warnings) s += w + "\n";
    return s;
  }
};

// Bounds of a shape in pixels.
struct TBox {
  double l, t, r, b;
};
// Shape bounds are kept in twips, 20 to the pixel. For example, an Xmin of 200 twips becomes 10
// pixels.
TBox Bounds(const TFlashShape& s) {
  return {s.Bounds.Xmin() / 20.0, s.Bounds.Ymin() / 20.0, s.Bounds.Xmax() / 20.0, s.Bounds.Ymax() / 20.0};
}
// Each of the four sides is compared on its own within tol pixels, and `what` labels any side that
// misses.
void ExpectBox(const TFlashShape& s, TBox want, double tol, const std::string& what) {
  TBox b = Bounds(s);
  EXPECT_NEAR(b.l, want.l, tol) << what;
  EXPECT_NEAR(b.t, want.t, tol) << what;
  EXPECT_NEAR(b.r, want.r, tol) << what;
  EXPECT_NEAR(b.b, want.b, tol) << what;
}

// What one drawing record left: a shape, or a layer of new styles in a shape
// that later records joined. Bounds are those of the edges' anchors.
struct TLayer {
  int fillType = -1;  // -1 none
  uint32_t fill = 0;  // solid fills
  int lineWidth = -1;
  uint32_t line = 0;
  bool dashed = false;
  // The box starts inverted (1e9 low, -1e9 high) so the first point reached sets both ends of each
  // axis. A layer that never gets an edge keeps this inverted box.
  TBox box{1e9, 1e9, -1e9, -1e9};
};

// The records of a shape; a finished shape keeps only its bytes, and gives
// those its tag reads back.
TShapeRecordList RecordsOf(TFlashShape& s) {
  TShapeRecordList out;
  // A shape not yet frozen still holds its record list, which is copied as it stands.
  if (!s.Frozen()) {
    CopyShapeRecords(s.Records, out);
    return out;
  }
  // A frozen shape is written to bytes with its own WriteToStream and parsed back by ReadTag. The
  // reference dynamic_cast throws std::bad_cast if the tag read back is not a TSWFDefineShape.
  std::vector<uint8_t> bytes;
  TBitsEngine be(bytes);
  s.WriteToStream(be);
  auto tag = quorral::testing::ReadTag(bytes);
  CopyShapeRecords(dynamic_cast<TSWFDefineShape&>(*tag).ShapeRecords.List(), out);
  return out;
}

// Makes one TLayer for a shape's own styles, then one more for each style-change record that
// brings new styles. Shapes go in list order and records in their own order, and each edge widens
// only the box of the layer made last.
std::vector<TLayer> Layers(TRun& run) {
  std::vector<TLayer> out;
  // Only the first fill style and the first line style of each list are looked at. Later entries
  // in a list never reach a TLayer.
  auto styles = [&](const TFillStyleList& fills, const TLineStyleList& lines, bool dashed) {
    TLayer l;
    if (!fills.empty()) {
      l.fillType = fills[0]->FillStyleType;
      // For a fill that is not solid, fillType is set but fill stays 0. The libEMF hatch layer is
      // checked by its type 0x42 alone for this reason.
      if (auto* c = dynamic_cast<const TSWFColorFill*>(fills[0].get())) l.fill = c->Color.RGBA();
    }
    // a layer without a pen carries an unused style of width 0
    if (!lines.empty() && lines[0]->Width) {
      l.lineWidth = lines[0]->Width;
      l.line = lines[0]->Color.RGBA();
    }
    // Only the shape's first layer can be dashed, since the shape carries the Dashed flag. Layers
    // opened by style changes are always given false.
    l.dashed = dashed;
    out.push_back(l);
  };
  for (size_t i = 0; i < run.Shapes(); ++i) {
    TFlashShape& s = run.Shape(i);
    styles(s.FillStyles, s.LineStyles, s.Dashed);
    // x and y are the pen position in twips, restarted at 0 for each shape. Edge records hold
    // deltas from this position, while a move sets it outright.
    double x = 0, y = 0;
    // Widens the newest layer's box by the current point, converted to pixels.
    auto reach = [&] {
      TBox& b = out.back().box;
      b = {std::min(b.l, x / 20), std::min(b.t, y / 20), std::max(b.r, x / 20), std::max(b.b, y / 20)};
    };
    for (auto& r : RecordsOf(s)) {
      // Record kinds are told apart by number: 1 is a style change, 2 a straight edge and 3 a
      // curved edge, matching the casts below.
      if (r->RecordKind == 1) {
        auto& c = static_cast<const TSWFStyleChangeRecord&>(*r);
        if (c.StateNewStyles) styles(c.NewFillStyles, c.NewLineStyles, false);
        // A move alone never calls reach. A layer's box therefore spans only points that some edge
        // starts or ends at.
        if (c.StateMoveTo) x = c.MoveX, y = c.MoveY;
      } else if (r->RecordKind == 2) {
        auto& e = static_cast<const TSWFStraightEdgeRecord&>(*r);
        // Both the start and the end of the edge go into the box. A layer's first edge can begin
        // at a point reached only by a move.
        reach();
        x += e.DeltaX, y += e.DeltaY;
        reach();
      } else if (r->RecordKind == 3) {
        auto& e = static_cast<const TSWFCurvedEdgeRecord&>(*r);
        reach();
        // Control delta plus anchor delta lands on the curve's end point, and only that point
        // enters the box. With a control delta of (10, -10) and an anchor delta of (10, 10), the
        // box grows 20 twips right but never to the -10 peak.
        x += e.ControlDeltaX + e.AnchorDeltaX, y += e.ControlDeltaY + e.AnchorDeltaY;
        reach();
      }
    }
  }
  return out;
}

// This is the same check as above, applied to a box that Layers built rather than to a shape's
// stored bounds.
void ExpectBox(const TBox& b, TBox want, double tol, const std::string& what) {
  EXPECT_NEAR(b.l, want.l, tol) << what;
  EXPECT_NEAR(b.t, want.t, tol) << what;
  EXPECT_NEAR(b.r, want.r, tol) << what;
  EXPECT_NEAR(b.b, want.b, tol) << what;
}

// Returns 0 when there is no fill or the first fill is not solid. Solid colours read back with
// alpha 0xFF on top and the brush's COLORREF bytes below, so brush 0x0000FF reads as 0xFF0000FF.
uint32_t FillColor(const TFlashShape& s) {
  if (s.FillStyles.empty()) return 0;
  auto* c = dynamic_cast<const TSWFColorFill*>(s.FillStyles[0].get());
  return c ? c->Color.RGBA() : 0;
}

// The six floats are in the metafile transform order eM11, eM12, eM21, eM22, eDx, eDy: a turn by
// `degrees`, then a shift by (dx, dy). For example, 45 degrees about (100, 100) sends the corners
// of a ±10 square out to 100 ± 14.142 on both axes.
void Rotation(TEmfWriter& w, double degrees, float dx, float dy) {
  double a = degrees * 3.14159265358979 / 180;
  float m[6] = {float(std::cos(a)), float(std::sin(a)), float(-std::sin(a)), float(std::cos(a)), dx, dy};
  w.SetWorldTransform(m);
}

// Reads the whole file as bytes. If the file cannot be opened, the stream fails and the range is
// empty, giving an empty vector.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Fixture metafiles are read in place from the metafiles folder under QUORRAL_FIXTURES.
fs::path Fixture(const std::string& name) { return fs::path(QUORRAL_FIXTURES) / "metafiles" / name; }

}  // namespace

// One drawing record with its pen, brush and mapping: the shape it gives.
TEST(Canvas, PensBrushesAndMappingGiveTheShapesGDIDraws) {
  // Each case is drawn alone and must give exactly one shape, with at most one line style and at
  // most one fill style.
  struct Case {
    const char* name;
    std::function<void(TEmfWriter&)> draw;
    int lineTwips;       // -1: no line
    uint32_t lineRGBA;
    int fill;            // -1 none, else the fill style type
    uint32_t fillRGBA;   // solid fills
    TBox box;            // pixels
    // An empty dash list means the shape must be solid. Otherwise the dash pattern must match
    // entry for entry.
    std::vector<uint8_t> dashes = {};
  };
  const Case cases[] = {
      {"black pen, null brush", [](TEmfWriter& w) {
         // The stock black pen is one pixel wide, so the expected line width is 20 twips.
         w.SelectObject(BLACK_PEN);
         w.SelectObject(NULL_BRUSH);
         w.Rectangle(10, 10, 50, 30);
       }, 20, 0xFF000000, -1, 0, {10, 10, 50, 30}},
      // stock brushes 0 and 1 are white and light grey: neither is "no brush"
      {"stock white brush", [](TEmfWriter& w) {
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 0);
         w.Rectangle(0, 0, 20, 20);
       }, -1, 0, 0, 0xFFFFFFFF, {0, 0, 20, 20}},
      {"stock light grey brush", [](TEmfWriter& w) {
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 1);
         w.Rectangle(0, 0, 20, 20);
       }, -1, 0, 0, 0xFFC0C0C0, {0, 0, 20, 20}},
      {"inside-frame pen draws solid", [](TEmfWriter& w) {
         // A width of 3 in default pixel mapping is 3 pixels, so 60 twips are expected. The
         // inside-frame style still gives a plain solid line.
         w.CreatePen(1, 6, 3, 0x0000FF);
         w.SelectObject(1);
         w.SelectObject(NULL_BRUSH);
         w.Rectangle(10, 10, 50, 30);
       }, 60, 0xFF0000FF, -1, 0, {10, 10, 50, 30}},
      {"dotted pen", [](TEmfWriter& w) {
         // The dotted pen becomes a dash pattern of 3 on and 3 off, and the dash-dot-dot pen below
         // becomes 9, 3, 3, 3, 3, 3.
         w.CreatePen(1, 2, 1, 0xFF0000);
         w.SelectObject(1);
         w.MoveToEx(0, 5);
         w.LineTo(100, 5);
       }, 20, 0xFFFF0000, -1, 0, {0, 5, 100, 5}, {3, 3}},
      {"dash-dot-dot pen", [](TEmfWriter& w) {
         w.ExtCreatePen(1, 4, 1, 0);
         w.SelectObject(1);
         w.MoveToEx(0, 5);
         w.LineTo(100, 5);
       }, 20, 0xFF000000, -1, 0, {0, 5, 100, 5}, {9, 3, 3, 3, 3, 3}},
      {"solid brush, null pen polygon", [](TEmfWriter& w) {
         w.CreateBrushIndirect(1, 0, 0x00FF00, 0);
         w.SelectObject(1);
         w.SelectObject(NULL_PEN);
         w.Polygon({{10, 10}, {60, 10}, {35, 40}});
       }, -1, 0, 0, 0xFF00FF00, {10, 10, 60, 40}},
      {"anisotropic 0.01 mm: 2540 units are 96 pixels", [](TEmfWriter& w) {
         // 2540 logical units go onto 96 pixels, a factor of 96 / 2540. The 2540 x 1270 rectangle
         // therefore lands as 96 x 48.
         w.SetMapMode(8);
         w.SetWindowExtEx(2540, 2540);
         w.SetViewportExtEx(96, 96);
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 4);
         w.Rectangle(0, 0, 2540, 1270);
       }, -1, 0, 0, 0xFF000000, {0, 0, 96, 48}},
      {"himetric runs up from the origin", [](TEmfWriter& w) {
         // In himetric, 2540 units are one inch, which is 96 pixels, and y grows upwards from the
         // viewport origin at y 200. The rectangle from 0 to 2540 therefore spans pixels 200 up to
         // 104.
         w.SetMapMode(3);
         w.SetViewportOrgEx(0, 200);
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 4);
         w.Rectangle(0, 0, 2540, 2540);
       }, -1, 0, 0, 0xFF000000, {0, 104, 96, 200}},
      {"isotropic keeps the aspect", [](TEmfWriter& w) {
         // Isotropic mapping takes the smaller of the two axis scales, 200/100 = 2 and 50/100 =
         // 0.5. With 0.5 on both axes, 100 x 100 becomes 50 x 50.
         w.SetMapMode(7);
         w.SetWindowExtEx(100, 100);
         w.SetViewportExtEx(200, 50);
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 4);
         w.Rectangle(0, 0, 100, 100);
       }, -1, 0, 0, 0xFF000000, {0, 0, 50, 50}},
      {"rectangle turned by the world transform", [](TEmfWriter& w) {
         Rotation(w, 45, 100, 100);
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 4);
         w.Rectangle(-10, -10, 10, 10);
       }, -1, 0, 0, 0xFF000000, {100 - 14.142, 100 - 14.142, 100 + 14.142, 100 + 14.142}},
      {"ellipse turned by the world transform", [](TEmfWriter& w) {
         // An ellipse 80 wide and 20 tall, turned by 90 degrees about (100, 100), is 20 wide and
         // 80 tall. That gives the box {90, 60, 110, 140}.
         Rotation(w, 90, 100, 100);
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 4);
         w.Ellipse(-40, -10, 40, 10);
       }, -1, 0, 0, 0xFF000000, {90, 60, 110, 140}},
      {"chord mapped like the other boxes", [](TEmfWriter& w) {
         // A 1 : 2 window to viewport mapping doubles everything. The chord's box 0..50 becomes
         // 0..100, and its upper half ends at y 25, which becomes 50.
         w.SetMapMode(8);
         w.SetWindowExtEx(1, 1);
         w.SetViewportExtEx(2, 2);
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 4);
         w.ArcKind(emr::CHORD, {0, 0, 50, 50}, {50, 25}, {0, 25});  // the upper half
       }, -1, 0, 0, 0xFF000000, {0, 0, 100, 50}},
      {"modify world transform: right multiply after a scale", [](TEmfWriter& w) {
         float s[6] = {2, 0, 0, 2, 0, 0};
         w.SetWorldTransform(s);
         float t[6] = {1, 0, 0, 1, 10, 10};
         // The shift is applied after the scale, so x' = 2x + 10. The rectangle's 0 and 10 land at
         // 10 and 30.
         w.ModifyWorldTransform(t, 3);  // the scale, then the shift
         w.SelectObject(NULL_PEN);
         w.SelectObject(kStock | 4);
         w.Rectangle(0, 0, 10, 10);
       }, -1, 0, 0, 0xFF000000, {10, 10, 30, 30}},
      {"restoring a state brings back its brush, pen and transform", [](TEmfWriter& w) {
         w.CreateBrushIndirect(1, 0, 0x0000FF, 0);
         w.CreateBrushIndirect(2, 0, 0xFF0000, 0);
         w.SelectObject(1);
         w.SelectObject(NULL_PEN);
         // The first save holds brush 1, the null pen and no transform. The second save, after the
         // changes, holds brush 2, the black pen and the 30-degree turn.
         w.SaveDC();
         w.SelectObject(2);
         w.SelectObject(BLACK_PEN);
         Rotation(w, 30, 0, 0);
         w.SaveDC();
         // -2 steps back two saves, to the first one. The expected result is brush 1 (0x0000FF,
         // read as 0xFF0000FF), no line style and an unturned 0..20 box.
         w.RestoreDC(-2);
         w.Rectangle(0, 0, 20, 20);
       }, -1, 0, 0, 0xFF0000FF, {0, 0, 20, 20}},
      {"hatched brush", [](TEmfWriter& w) {
         // Style 2 makes a hatched brush. Its expected fill is the image type 0x42, so no colour
         // is compared for this case.
         w.CreateBrushIndirect(1, 2, 0x0000FF, 4);
         w.SelectObject(1);
         w.SelectObject(NULL_PEN);
         w.Rectangle(0, 0, 40, 40);
       }, -1, 0, 0x42, 0, {0, 0, 40, 40}},
  };
  for (const Case& c : cases) {
    TRun run(c.draw);
    ASSERT_EQ(run.Shapes(), 1u) << c.name << "\n" << run.AllWarnings();
    TFlashShape& s = run.Shape(0);
    if (c.lineTwips < 0) {
      EXPECT_TRUE(s.LineStyles.empty()) << c.name;
    } else {
      ASSERT_EQ(s.LineStyles.size(), 1u) << c.name;
      EXPECT_EQ(s.LineStyles[0]->Width, c.lineTwips) << c.name;
      EXPECT_EQ(s.LineStyles[0]->Color.RGBA(), c.lineRGBA) << c.name;
    }
    if (c.fill < 0) {
      EXPECT_TRUE(s.FillStyles.empty()) << c.name;
    } else {
      ASSERT_EQ(s.FillStyles.size(), 1u) << c.name;
      EXPECT_EQ(s.FillStyles[0]->FillStyleType, c.fill) << c.name;
      // Only solid fills (type 0) have a colour to compare. Image fills are checked by type alone.
      if (c.fill == 0) {
        EXPECT_EQ(FillColor(s), c.fillRGBA) << c.name;
      }
    }
    EXPECT_EQ(s.Dashed, !c.dashes.empty()) << c.name;
    if (!c.dashes.empty()) {
      ASSERT_EQ(s.DashPattern().Count(), c.dashes.size()) << c.name;
      for (size_t i = 0; i < c.dashes.size(); ++i) EXPECT_EQ(s.DashPattern().Get(i), c.dashes[i]) << c.name;
    }
    // The 0.2-pixel tolerance is 4 twips. It also has to allow for the ±14.142 box of the turned
    // rectangle.
    ExpectBox(s, c.box, 0.2, c.name);
    // None of these drawings is meant to warn. Any warning fails the case and is printed under its
    // name.
    EXPECT_TRUE(run.warnings.empty()) << c.name << "\n" << run.AllWarnings();
  }
}

// Geometric pens of drawing programs: their own dash lengths, flat or square
// ends and mitred or bevelled corners (the latter only where the movie is new
// enough to hold them; older movies keep round ends rather than change version).
TEST(Canvas, GeometricPenEndsJoinsAndUserDashes) {
  // Pen style flags: the geometric bit, the user dash style and the alternate style. Per the case
  // names, 0x2200 gives flat ends with mitred joins and 0x1100 square ends with bevelled joins.
  constexpr uint32_t kGeometric = 0x10000, kUser = 7, kAlternate = 8;
  struct Case {
    const char* name;
    uint32_t style;
    int32_t width;
    std::vector<uint32_t> entries;
    int version;
    int cap, join;  // -1: a plain line style (round)
    float miter;
    std::vector<uint8_t> dashes;
  };
  // The 2x viewport doubles user lengths: {6, 3} gives {12, 6}, and the odd list {4, 2, 1} becomes
  // {8, 4, 2} run twice. A 0 is raised to one pixel, and 200 doubled to 400 is held at 255, the
  // most a uint8_t entry holds.
  const Case cases[] = {
      {"flat ends, mitred", kGeometric | 0x2200, 6, {}, 8, 1, 2, 4, {}},
      {"square ends, bevelled", kGeometric | 0x1100, 6, {}, 8, 2, 1, 0, {}},
      {"round ends and joins", kGeometric, 6, {}, 8, -1, -1, 0, {}},
      {"flat ends in an older movie", kGeometric | 0x2200, 6, {}, 5, -1, -1, 0, {}},
      {"cosmetic pen has no ends", 0x2200, 1, {}, 8, -1, -1, 0, {}},
      // user lengths are logical units: the 2x viewport doubles them
      {"user dashes", kGeometric | kUser, 2, {6, 3}, 5, -1, -1, 0, {12, 6}},
      {"odd user dashes run twice", kGeometric | kUser, 2, {4, 2, 1}, 5, -1, -1, 0, {8, 4, 2, 8, 4, 2}},
      {"zero length becomes a pixel", kGeometric | kUser, 2, {0, 200}, 5, -1, -1, 0, {1, 255}},
      {"alternate", kAlternate, 1, {}, 5, -1, -1, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    TRun run;
    // The version is set before playing. Version 8 cases expect a TSWFLineStyle2 with caps and
    // joins, while version 5 cases with the same pen expect a plain line style.
    run.movie.Version = c.version;
    TEmfWriter w;
    // Window 1 onto viewport 2 doubles widths and dash lengths. A width of 6 is therefore expected
    // as 6 * 2 * 20 = 240 twips.
    w.SetMapMode(8);
    w.SetWindowExtEx(1, 1);
    w.SetViewportExtEx(2, 2);
    w.ExtCreatePen(1, c.style, c.width, 0x0000FF, c.entries);
    w.SelectObject(1);
    // The miter limit of 4 is written as a raw record. Only the mitred case expects it in
    // MiterLimitFactor; every other styled case expects 0.
    w.Raw(emr::SETMITERLIMIT, {4});
    // Two segments meet at (50, 5), so the shape has a corner and the join style matters.
    w.MoveToEx(0, 5);
    w.LineTo(50, 5);
    w.LineTo(50, 30);
    run.Play(w.Finish(), "pens.emf");
    ASSERT_EQ(run.Shapes(), 1u) << c.name << "\n" << run.AllWarnings();
    TFlashShape& s = run.Shape(0);
    ASSERT_EQ(s.LineStyles.size(), 1u) << c.name;
    // A null l2 means the canvas used a plain line style. Cases with cap -1 require this,
    // including the version 5 and cosmetic pens.
    auto* l2 = dynamic_cast<const TSWFLineStyle2*>(s.LineStyles[0].get());
    if (c.cap < 0) {
      EXPECT_EQ(l2, nullptr) << c.name;
    } else {
      ASSERT_NE(l2, nullptr) << c.name;
      EXPECT_EQ(l2->StartCapStyle, c.cap) << c.name;
      EXPECT_EQ(l2->EndCapStyle, c.cap) << c.name;
      EXPECT_EQ(l2->JoinStyle, c.join) << c.name;
      EXPECT_EQ(l2->MiterLimitFactor, c.miter) << c.name;
      EXPECT_EQ(l2->Width, c.width * 2 * 20) << c.name;
      EXPECT_EQ(l2->Color.RGBA(), 0xFF0000FFu) << c.name;
    }
    ASSERT_EQ(s.Dashed, !c.dashes.empty()) << c.name;
    if (s.Dashed) {
      std::vector<uint8_t> got;
      for (size_t i = 0; i < s.DashPattern().Count(); ++i) got.push_back(s.DashPattern().Get(i));
      EXPECT_EQ(got, c.dashes) << c.name;
    }
    EXPECT_TRUE(run.warnings.empty()) << c.name << "\n" << run.AllWarnings();
  }
}

TEST(Canvas, HatchBackgroundIsTransparentOnlyInTransparentMode) {
  // Mode 1 is the transparent background mode and mode 2 the opaque one, as the test name and the
  // alpha check below use them.
  for (uint32_t mode : {1u, 2u}) {
    TRun run([&](TEmfWriter& w) {
      w.SetBkMode(mode);
      w.SetBkColor(0x00FFFF);
      w.CreateBrushIndirect(1, 2, 0x0000FF, 0);  // horizontal hatch in red
      w.SelectObject(1);
      w.SelectObject(NULL_PEN);
      w.Rectangle(0, 0, 40, 40);
    });
    // The hatch is converted to a single bitmap. Its pixels are read back row by row through
    // StoredRow.
    ASSERT_EQ(run.Images(), 1u);
    TBMPReader* b = run.movie.ImageList().Items(0)->Bitmap();
    ASSERT_NE(b, nullptr);
    // a row without the line, and the line's row
    int blank = 0, line = 3;
    // The red brush 0x0000FF is a COLORREF, so its hatch line reads back from the bitmap as RGB
    // 0xFF0000, fully opaque.
    EXPECT_EQ(b->GetPixel(b->StoredRow(line), 0), 0xFF0000u);
    EXPECT_EQ(b->GetAlpha(b->StoredRow(line), 0), 255);
    // The rows between hatch lines are clear (alpha 0) in transparent mode. In opaque mode they
    // are the background colour 0x00FFFF, which reads as RGB 0xFFFF00.
    EXPECT_EQ(b->GetAlpha(b->StoredRow(blank), 0), mode == 1 ? 0 : 255) << "mode " << mode;
    if (mode == 2) {
      EXPECT_EQ(b->GetPixel(b->StoredRow(blank), 0), 0xFFFF00u);
    }
  }
}

TEST(Canvas, RunsOfLinesAndPathsMakeOneShape) {
  // The MoveToEx in the middle does not split the run of lines: all three segments land in one
  // shape.
  TRun lines([](TEmfWriter& w) {
    w.MoveToEx(0, 0);
    w.LineTo(10, 0);
    w.LineTo(10, 10);
    w.MoveToEx(20, 20);
    w.LineTo(30, 20);
  });
  ASSERT_EQ(lines.Shapes(), 1u);
  // The box joins both pieces: x from 0 to 30 and y from 0 to 20.
  ExpectBox(lines.Shape(0), {0, 0, 30, 20}, 0.01, "lines");

  // two nested squares drawn the same way round: the winding rule fills
  // the inner one, the alternate rule leaves a hole
  for (uint32_t mode : {1u, 2u}) {
    TRun path([&](TEmfWriter& w) {
      // Mode 1 is the alternate rule and mode 2 the winding rule, as the comment above and the
      // expectation below use them.
      w.SetPolyFillMode(mode);
      w.SelectObject(NULL_PEN);
      w.SelectObject(kStock | 4);
      w.BeginPath();
      w.Polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
      w.Polygon({{25, 25}, {75, 25}, {75, 75}, {25, 75}});
      w.EndPath();
      w.FillPath();
    });
    ASSERT_EQ(path.Shapes(), 1u);
    // the inner square's style changes: fill on both sides (winding) or on the outside only
    const auto recs = RecordsOf(path.Shape(0));
    // Collects the (FillStyle0, FillStyle1) pair of each style change that sets a fill. Style
    // index 0 means no fill on that side of the edges.
    std::vector<std::pair<int, int>> fills;
    for (auto& r : recs)
      if (r->RecordKind == 1) {
        auto& s = static_cast<const TSWFStyleChangeRecord&>(*r);
        if (s.StateFillStyle0 || s.StateFillStyle1) fills.push_back({s.FillStyle0, s.FillStyle1});
      }
    ASSERT_EQ(fills.size(), 2u);
    // The outer square is filled on one side only: pair (0, 1).
    EXPECT_EQ(fills[0], std::make_pair(0, 1));
    // Under the winding rule the inner square is filled on both sides (1, 1). Under the alternate
    // rule one side drops to 0, which leaves the hole.
    EXPECT_EQ(fills[1], mode == 2 ? std::make_pair(1, 1) : std::make_pair(1, 0)) << "mode " << mode;
  }
}

TEST(Canvas, BlitsBecomeImagesOrNothing) {
  // Builds a 2 x 2 bitmap of one colour, so any pixel read stands for the whole image.
  auto dib = [](uint32_t rgb) { return MakePackedDIB24(2, 2, {rgb, rgb, rgb, rgb}); };
  // the raster operation that keeps the destination draws nothing
  TRun keep([&](TEmfWriter& w) { w.BitBlt({0, 0, 20, 20}, 0x00AA0029, dib(0xFF0000)); });
  EXPECT_EQ(keep.Shapes(), 0u);
  EXPECT_EQ(keep.Images(), 0u);

  // the second of two copies over one rectangle is all that shows
  TRun twice([&](TEmfWriter& w) {
    w.BitBlt({0, 0, 20, 20}, 0x00CC0020, dib(0xFF0000));
    // Both copies cover the same rectangle, so the movie keeps one image. Its pixel is the second
    // bitmap's 0x0000FF.
    w.BitBlt({0, 0, 20, 20}, 0x00CC0020, dib(0x0000FF));
  });
  ASSERT_EQ(twice.Images(), 1u);
  TBMPReader* b = twice.movie.ImageList().Items(0)->Bitmap();
  EXPECT_EQ(b->GetPixel(0, 0), 0x0000FFu);

  // a stretched blit: the image's pixels, placed scaled over the destination
  TRun stretched([&](TEmfWriter& w) {
    // A 2 x 2 bitmap stretched over 40 x 20 pixels keeps its own 2 x 2 pixels. The stretch goes
    // into the placement, not the bitmap.
    w.StretchDIBits({10, 10, 50, 30}, {0, 0, 2, 2}, MakePackedDIB24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}),
                    0x00CC0020);
  });
  ASSERT_EQ(stretched.Images(), 1u);
  TBMPReader* s = stretched.movie.ImageList().Items(0)->Bitmap();
  EXPECT_EQ(s->GetPixel(s->StoredRow(0), 0), 0xFF0000u);
  EXPECT_EQ(s->GetPixel(s->StoredRow(1), 1), 0xFFFFFFu);
  // After placing, the canvas no longer hands out its result sprite, while the placement in
  // TRun::placed still holds it.
  auto* root = stretched.movie.Canvas().ResultSprite();
  EXPECT_EQ(root, nullptr);  // dropped after placing
  ASSERT_NE(stretched.placed, nullptr);

  // rectangles two billion pixels apart are not one rectangle (their
  // difference does not fit 32 bits); both lie too far out to draw
  TRun far([&](TEmfWriter& w) {
    // The left edges are 4,000,000,000 apart, which does not fit in int32. Both blits are skipped,
    // and one warning counts them as "BITBLT x 2".
    w.BitBlt({-2000000000, 0, -1999999990, 10}, 0x00CC0020, dib(0xFF0000));
    w.BitBlt({2000000000, 0, 2000000010, 10}, 0x00CC0020, dib(0x0000FF));
  });
  EXPECT_EQ(far.Images(), 0u);
  EXPECT_NE(far.AllWarnings().find("BITBLT x 2"), std::string::npos) << far.AllWarnings();

  // black and white raster operations are solid fills
  TRun black([&](TEmfWriter& w) { w.BitBlt({0, 0, 20, 20}, 0x00000042, {}); });
  ASSERT_EQ(black.Shapes(), 1u);
  EXPECT_EQ(FillColor(black.Shape(0)), 0xFF000000u);
}

// An image drawn through a mask with two blits (office suites OR a mask and
// AND the image; older programs AND the mask and OR the image) becomes one
// image with alpha; masks that mix with what lies below keep their two blits.
TEST(Canvas, MaskedBlitPairsBecomeOneImageWithAlpha) {
  // The pair's two raster operations are SRCPAINT (OR) and SRCAND (AND). W and R are RGB white and
  // red for MakePackedDIB24.
  constexpr uint32_t kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6, W = 0xFFFFFF, R = 0xFF0000;
  struct Case {
    const char* name;
    uint32_t rop1, rop2;
    std::vector<uint32_t> mask, image;
    std::vector<uint32_t> want;  // ARGB of the one image; empty: two blits with blend modes
  };
  // In the first case, OR-ing the white mask cells gives white and AND-ing red gives red, so those
  // cells are opaque. Where the mask is 0, OR with 0 and AND with white leave the destination as
  // it was, so those cells are clear. That gives {opaque red, clear, clear, opaque red}.
  const Case cases[] = {
      {"OR mask, AND image", kSrcPaint, kSrcAnd, {W, 0, 0, W}, {R, W, W, R}, {0xFFFF0000u, 0, 0, 0xFFFF0000u}},
      {"AND mask, OR image", kSrcAnd, kSrcPaint, {0, W, W, 0}, {R, 0, 0, R}, {0xFFFF0000u, 0, 0, 0xFFFF0000u}},
      {"grey mask mixes", kSrcPaint, kSrcAnd, {W, 0x808080, 0, W}, {R, W, W, R}, {}},
      {"image darkens outside", kSrcPaint, kSrcAnd, {W, 0, 0, W}, {R, 0x00FF00, W, R}, {}},
  };
  for (const Case& c : cases) {
    TRun run([&](TEmfWriter& w) {
      // Both blits share one destination and source rectangle, which is what lets the pair be read
      // as an image with its mask.
      w.StretchDIBits({10, 10, 50, 50}, {0, 0, 2, 2}, MakePackedDIB24(2, 2, c.mask), c.rop1);
      w.StretchDIBits({10, 10, 50, 50}, {0, 0, 2, 2}, MakePackedDIB24(2, 2, c.image), c.rop2);
    });
    EXPECT_TRUE(run.warnings.empty()) << c.name << "\n" << run.AllWarnings();
    std::vector<TFlashPlaceObject*> places;
    ASSERT_NE(run.placed, nullptr) << c.name;
    // Collects the placements directly in the result's root sprite. Only these, not nested
    // sprites, are counted against the expected one or two.
    for (auto& o : dynamic_cast<TFSpriteCanvas*>(run.placed->Placed())->ObjectList())
      if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) places.push_back(p);
    if (c.want.empty()) {
      EXPECT_EQ(run.Images(), 2u) << c.name;
      ASSERT_EQ(places.size(), 2u) << c.name;
      // When the pair cannot merge, each blit keeps its own placement. The first blit gets SWF
      // blend mode 5 (lighten) if it ORs, or 6 (darken) if it ANDs.
      EXPECT_EQ(places[0]->Tag().BlendMode, c.rop1 == kSrcPaint ? 5 : 6) << c.name;
      continue;
    }
    ASSERT_EQ(run.Images(), 1u) << c.name;
    ASSERT_EQ(places.size(), 1u) << c.name;
    // A merged pair is a single image placed with no blend mode, because its alpha alone does the
    // masking.
    EXPECT_EQ(places[0]->Tag().BlendMode, 0) << c.name;
    TBMPReader* b = run.movie.ImageList().Items(0)->Bitmap();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        // `want` packs alpha in the top byte over RGB. The colour is checked only where alpha is
        // nonzero, since a clear pixel's colour is not shown.
        uint32_t want = c.want[size_t(y) * 2 + size_t(x)];
        EXPECT_EQ(b->GetAlpha(b->StoredRow(y), x), want >> 24) << c.name << " " << x << "," << y;
        if (want >> 24) {
          EXPECT_EQ(b->GetPixel(b->StoredRow(y), x), want & 0xFFFFFF) << c.name << " " << x << "," << y;
        }
      }
  }
}

TEST(Canvas, ClipsNestInSpritesAndEndWithTheirState) {
  // The ellipse is drawn under a clip that RestoreDC then drops, so the rectangle after it must
  // not be clipped.
  TRun run([](TEmfWriter& w) {
    w.SelectObject(NULL_PEN);
    w.SelectObject(kStock | 4);
    w.SaveDC();
    w.IntersectClipRect(0, 0, 50, 50);
    w.Ellipse(0, 0, 100, 100);
    w.RestoreDC(-1);
    w.Rectangle(60, 60, 70, 70);
  });
  // the mask, the ellipse and the rectangle
  ASSERT_EQ(run.Shapes(), 3u);
  ASSERT_NE(run.placed, nullptr);
  auto* root = dynamic_cast<TFSpriteCanvas*>(run.placed->Placed());
  ASSERT_NE(root, nullptr);
  // Kind 1 marks the root, 2 the clip container and 3 the mask sprite, as this test and the XOR
  // walk read them.
  EXPECT_EQ(root->Kind, 1);
  // root: the clip container at depth 1, the rectangle at depth 2
  std::vector<TFlashPlaceObject*> places;
  for (auto& o : root->ObjectList())
    if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) places.push_back(p);
  ASSERT_EQ(places.size(), 2u);
  // The clip container sits at depth 1 of the root, and the unclipped rectangle comes after it at
  // depth 2.
  auto* container = dynamic_cast<TFSpriteCanvas*>(places[0]->Placed());
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->Kind, 2);
  // The rectangle is placed straight in the root, and it is the third shape in the movie's list.
  EXPECT_EQ(places[1]->Placed(), &run.Shape(2));
  std::vector<TFlashPlaceObject*> inner;
  for (auto& o : container->ObjectList())
    if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) inner.push_back(p);
  ASSERT_EQ(inner.size(), 2u);
  // Inside the container the mask comes first, and its clip depth of 2 makes it clip the ellipse
  // placed at depth 2.
  EXPECT_EQ(inner[0]->Tag().ClipDepth(), 2);
  EXPECT_EQ(dynamic_cast<TFSpriteCanvas*>(inner[0]->Placed())->Kind, 3);
}

// Office suites clip a gradient to a shape by XORing the gradient, painting
// the shape black and XORing the gradient again: the gradient is drawn once,
// inside a clip of the shape, and no black is left.
TEST(Canvas, XorClippingDrawsTheFillInsideTheMask) {
  // One pass of stripes, drawn in XOR mode with brush colours 0x0000FF and `second`, inside a
  // saved clip that it restores again. `slot` sets the table slots, so a second pass can use other
  // handles.
  auto stripes = [](TEmfWriter& w, uint32_t second, uint32_t slot) {
    w.SetROP2(7);
    w.SaveDC();
    w.IntersectClipRect(0, 0, 100, 100);
    w.CreateBrushIndirect(slot, 0, 0x0000FF, 0);
    w.SelectObject(slot);
    w.Rectangle(0, 0, 50, 100);
    w.CreateBrushIndirect(slot + 1, 0, second, 0);
    w.SelectObject(slot + 1);
    w.Rectangle(50, 0, 100, 100);
    w.RestoreDC(-1);
  };
  struct Case {
    const char* name;
    uint32_t maskRop, maskBrush, secondAgain, secondSlot;
    bool clipped;
  };
  // Only the last case breaks the pattern. Its second pass uses 0x00FF00 instead of 0xFF0000, so
  // the two passes do not cancel and no clip can be inferred.
  const Case cases[] = {
      {"black mask in copy mode", 13, kStock | 4, 0xFF0000, 3, true},
      {"mask in black mode", 1, kStock | 0, 0xFF0000, 3, true},
      {"second pass in other table slots", 13, kStock | 4, 0xFF0000, 5, true},
      {"second pass differs", 13, kStock | 4, 0x00FF00, 3, false},
  };
  for (const Case& c : cases) {
    TRun run([&](TEmfWriter& w) {
      w.SelectObject(NULL_PEN);
      stripes(w, 0xFF0000, 3);
      // The mask is a black ellipse: either the stock black brush in copy mode (13), or the white
      // stock brush in mode 1, where the brush colour plays no part.
      w.SetROP2(c.maskRop);
      w.SelectObject(c.maskBrush);
      w.Ellipse(10, 10, 90, 90);
      stripes(w, c.secondAgain, c.secondSlot);
      w.SetROP2(13);
      w.SelectObject(kStock | 4);
      // The final black rectangle lies at 200..210, outside the clipped area. The blackDrawn count
      // below leaves it out by requiring a left edge under 100.
      w.Rectangle(200, 200, 210, 210);
    });
    // each shape with whether it lies in a mask sprite
    std::vector<std::pair<TFlashShape*, bool>> shapes;
    // Walks the sprite tree from the root, marking a shape as in a mask once any enclosing sprite
    // has Kind 3.
    std::function<void(TFSpriteCanvas*, bool)> walk = [&](TFSpriteCanvas* sp, bool inMask) {
      for (auto& o : sp->ObjectList())
        if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) {
          if (auto* child = dynamic_cast<TFSpriteCanvas*>(p->Placed())) walk(child, inMask || child->Kind == 3);
          else if (auto* s = dynamic_cast<TFlashShape*>(p->Placed())) shapes.push_back({s, inMask});
        }
    };
    ASSERT_NE(run.placed, nullptr) << c.name;
    walk(dynamic_cast<TFSpriteCanvas*>(run.placed->Placed()), false);
    int red = 0, blackDrawn = 0;
    bool ellipseMask = false;
    for (auto& [s, inMask] : shapes) {
      if (s->FillStyles.empty()) continue;
      uint32_t fill = FillColor(*s);
      // The first stripe's brush 0x0000FF reads back as 0xFF0000FF. Counting it outside masks
      // tells whether the gradient was drawn once, drawn twice, or cancelled out.
      if (fill == 0xFF0000FFu && !inMask) ++red;
      if ((fill & 0xFFFFFF) == 0 && !inMask && Bounds(*s).l < 100) ++blackDrawn;
      // The ellipse spans x 10..90, so a mask shape whose left and right edges are within half a
      // pixel of those values is taken as the ellipse's clip.
      if (inMask && std::fabs(Bounds(*s).l - 10) < 0.5 && std::fabs(Bounds(*s).r - 90) < 0.5) ellipseMask = true;
    }
    if (c.clipped) {
      EXPECT_EQ(red, 1) << c.name << ": the stripes are drawn once";
      EXPECT_EQ(blackDrawn, 0) << c.name << ": the mask is a clip, not paint";
      EXPECT_TRUE(ellipseMask) << c.name;
      EXPECT_TRUE(run.warnings.empty()) << c.name << "\n" << run.AllWarnings();
    } else {
      // When the passes differ, the XOR stripes are not drawn as fills at all. The black ellipse
      // is painted, and the warning names mix mode 7.
      EXPECT_EQ(red, 0) << c.name;
      EXPECT_EQ(blackDrawn, 1) << c.name;
      EXPECT_NE(run.AllWarnings().find("with mix mode 7"), std::string::npos) << c.name << "\n" << run.AllWarnings();
    }
  }
}

// Broken records are skipped and named in one warning; the rest still draws.
TEST(Canvas, BadRecordsAreSkippedAndReported) {
  struct Case {
    const char* name;
    std::function<void(TEmfWriter&)> bad;
    const char* record;
  };
  // Wraps one raw record of the given type with the given 32-bit values as its body, so a case can
  // hold malformed data.
  auto raw = [](uint32_t type, std::vector<int32_t> v) { return [=](TEmfWriter& w) { w.Raw(type, v); }; };
  const Case cases[] = {
      {"handle index past any table", raw(emr::SELECTOBJECT, {70000}), "SELECTOBJECT"},
      {"selecting an empty slot", raw(emr::SELECTOBJECT, {9}), "SELECTOBJECT"},
      {"more points than the record holds", raw(emr::POLYGON, {0, 0, 0, 0, 1000, 1, 1, 2, 2}), "POLYGON"},
      {"polygon counts beyond the points", raw(emr::POLYPOLYGON, {0, 0, 0, 0, 1, 2, 9, 0, 0, 5, 5}), "POLYPOLYGON"},
      {"pattern brush with its DIB past the record", raw(emr::CREATEDIBPATTERNBRUSHPT, {3, 0, 32, 40, 72, 400}),
       "CREATEDIBPATTERNBRUSHPT"},
      {"region with more rectangles than bytes",
       raw(emr::EXTSELECTCLIPRGN, {48, 5, 32, 1, 500, 8000, 0, 0, 10, 10, 0, 0, 10, 10}), "EXTSELECTCLIPRGN"},
      {"restoring a state never saved", raw(emr::RESTOREDC, {-3}), "RESTOREDC"},
      {"a singular world transform", raw(emr::SETWORLDTRANSFORM, {0, 0, 0, 0, 0, 0}), "SETWORLDTRANSFORM"},
      {"a zero window extent",
       [](TEmfWriter& w) {
         // The window extent becomes zero under anisotropic mapping, and the record setting it is
         // the one named as skipped.
         w.SetMapMode(8);
         w.SetWindowExtEx(0, 10);
       },
       "SETWINDOWEXTEX"},
      {"a gradient vertex index past the vertices", raw(emr::GRADIENTFILL, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 7}),
       "GRADIENTFILL"},
      {"a blit of an absurd bitmap",
       [](TEmfWriter& w) {
         std::vector<uint8_t> dib = MakePackedDIB24(1, 1, {0});
         // Bytes 4 and 8 of the DIB's BITMAPINFOHEADER are its width and height. Both are
         // overwritten with 1 << 20, while the pixel data stays a single pixel.
         int32_t big = 1 << 20;
         std::memcpy(&dib[4], &big, 4);
         std::memcpy(&dib[8], &big, 4);
         w.BitBlt({0, 0, 10, 10}, 0x00CC0020, dib);
       },
       "BITBLT"},
      // rows of 2^31 pixels of 65535 bits, 2^31 of them: more bytes than 64 bits count
      {"a blit whose bitmap claims more than 64 bits count",
       [](TEmfWriter& w) {
         std::vector<uint8_t> dib = MakePackedDIB24(1, 1, {0});
         int32_t wide = 0x7FFFFFFF, tall = INT32_MIN;
         uint16_t bits = 0xFFFF;
         std::memcpy(&dib[4], &wide, 4);
         std::memcpy(&dib[8], &tall, 4);
         // Byte 14 is the header's bit count. The header now claims 2^31 rows of 2^31 pixels at
         // 65535 bits each.
         std::memcpy(&dib[14], &bits, 2);
         w.BitBlt({0, 0, 10, 10}, 0x00CC0020, dib);
       },
       "BITBLT"},
      {"an unbalanced end of path", [](TEmfWriter& w) { w.EndPath(); }, "ENDPATH"},
      {"a pattern brush claiming more pixels than it holds",
       [](TEmfWriter& w) {
         std::vector<uint8_t> dib = MakePackedDIB1(8, 8, std::vector<uint8_t>(64, 1), 0, 0xFFFFFF);
         int32_t big = 8200;
         // The 1-bit DIB holds 8 x 8 pixels, but its width field now says 8200.
         std::memcpy(&dib[4], &big, 4);
         w.CreateDIBPatternBrushPt(3, dib);
       },
       "CREATEDIBPATTERNBRUSHPT"},
      {"a font width no placement can scale",
       [](TEmfWriter& w) {
         // 0x7FFFFFFF is the largest int32 width, and the case expects the text record to be
         // skipped because of it.
         w.ExtCreateFontIndirectW(3, -20, 0x7FFFFFFF, 0, 0, 400, false, false, false, u"DejaVu Sans");
         w.SelectObject(3);
         w.SetBkMode(1);
         w.ExtTextOutW(0, 0, 0, {}, u"wide");
       },
       "EXTTEXTOUTW"},
      {"a text far outside the drawing",
       [](TEmfWriter& w) {
         w.ExtCreateFontIndirectW(3, -20, 0, 0, 0, 400, false, false, false, u"DejaVu Sans");
         w.SelectObject(3);
         w.SetBkMode(1);
         w.ExtTextOutW(2000000000, 0, 0, {}, u"far");
       },
       "EXTTEXTOUTW"},
  };
  for (const Case& c : cases) {
    TRun run([&](TEmfWriter& w) {
      // Each case puts its bad record first, then resets to map mode 1 and draws a stock black
      // rectangle. The reset keeps the zero-extent case from distorting that rectangle.
      c.bad(w);
      w.SetMapMode(1);
      w.SelectObject(NULL_PEN);
      w.SelectObject(kStock | 4);
      w.Rectangle(0, 0, 10, 10);
    });
    // The good rectangle must still give its shape: skipping one record does not stop the rest of
    // the file from playing.
    EXPECT_EQ(run.Shapes(), 1u) << c.name << "\n" << run.AllWarnings();
    EXPECT_EQ(run.movie.TextList().Count(), 0u) << c.name << ": a text made for a skipped record";
    ASSERT_EQ(run.warnings.size(), 1u) << c.name << "\n" << run.AllWarnings();
    EXPECT_NE(run.warnings[0].find("test.emf"), std::string::npos) << c.name;
    // The single warning names the file and gives each skipped record's name with its count, here
    // "x 1".
    EXPECT_NE(run.warnings[0].find(std::string("bad records skipped: ") + c.record + " x 1"), std::string::npos)
        << c.name << ": " << run.warnings[0];
  }
}

TEST(Canvas, UnconvertedRecordsAreCountedInOneWarning) {
  TRun run([](TEmfWriter& w) {
    w.Raw(emr::EXCLUDECLIPRECT, {0, 0, 5, 5});
    w.Raw(emr::EXCLUDECLIPRECT, {0, 0, 5, 5});
    w.Raw(emr::PLGBLT, {0, 0, 0, 0});
    // SETICMMODE has no visible effect, so it is the control case: only the three records that do
    // have one are counted.
    w.Raw(emr::SETICMMODE, {1});  // no visible effect: not reported
    w.SelectObject(NULL_PEN);
    w.Rectangle(0, 0, 10, 10);
  });
  ASSERT_EQ(run.warnings.size(), 1u) << run.AllWarnings();
  // Records that could not be converted are grouped by name with a count and reported in one
  // message per file. The message has the file name in front and commas between entries.
  EXPECT_EQ(run.warnings[0], "test.emf: records not converted: EXCLUDECLIPRECT x 2, PLGBLT x 1");
}

TEST(Canvas, FramesMapOntoTheTarget) {
  // recorded at 300 dpi: 300 device pixels are one inch, 96 movie pixels
  TEmfWriter w({0, 0, 2540, 2540}, 3000, 3000, 254, 254);
  w.SelectObject(NULL_PEN);
  w.SelectObject(kStock | 4);
  w.Rectangle(0, 0, 300, 150);
  {
    TRun run;
    // At natural size, 300 device pixels become 96 stage pixels and 150 become 48, placed from the
    // corner (10, 20). That gives {10, 20, 106, 68}.
    run.Play(w.Finish(), "300dpi.emf", 10, 20);
    ASSERT_EQ(run.Shapes(), 1u);
    ExpectBox(run.Shape(0), {10, 20, 106, 68}, 0.1, "natural size at the corner");
  }
  {
    TRun run;
    // When fitting, the one-inch frame is stretched to 200 x 100 with no shared scale. The
    // rectangle covers the frame's full width and half its height, so it lands as 200 x 50.
    run.Play(w.Finish(), "300dpi.emf", 0, 0, 200, 100, true);
    ASSERT_EQ(run.Shapes(), 1u);
    ExpectBox(run.Shape(0), {0, 0, 200, 50}, 0.1, "fitted into 200 x 100");
  }
}

TEST(Canvas, RecordingPlaysLikeAFile) {
  // Draws on the movie's canvas directly, without any metafile. The result comes out the same way
  // as from a played file.
  TFlashMovie movie(0, 0, 200, 200, 12, 1);
  TFlashCanvas& c = movie.Canvas();
  c.SelectObject(NULL_PEN);
  c.SelectObject(kStock | 4);
  c.Ellipse(10, 10, 30, 30);
  // The result is placed at depth 3. The ellipse becomes the movie's only shape, with box 10..30.
  ASSERT_NE(c.PlaceResult(3), nullptr);
  ASSERT_EQ(movie.ShapeList().Count(), 1u);
  ExpectBox(*movie.ShapeList().Items(0), {10, 10, 30, 30}, 0.1, "ellipse");
  // nothing drawn since: nothing placed
  EXPECT_EQ(c.PlaceResult(4), nullptr);
}

// Files of other writers: what they draw lands where GDI would draw it.
TEST(Canvas, MetafilesOfOtherWriters) {
  {
    // libEMF records on a 1024 x 768 pixel, 320 x 240 mm device (81.28 dpi)
    TRun run;
    run.Play(ReadFile(Fixture("libemf_shapes.emf")), "libemf_shapes.emf");
    // The libEMF device has 81.28 dpi, so one device pixel is 96 / 81.28, about 1.181 stage
    // pixels.
    const double k = 96 / 81.28;
    auto layers = Layers(run);
    // The file gives four layers: the red rectangle and the blue ellipse joined in one shape, then
    // the hatch, then the dashes.
    ASSERT_EQ(layers.size(), 4u) << run.AllWarnings();
    EXPECT_EQ(layers[0].fill, 0xFF0000FFu);
    EXPECT_EQ(layers[0].lineWidth, 20);
    EXPECT_EQ(layers[0].line, 0xFF000000u);
    // The rectangle's corners at device (10, 10) and (90, 50) map to about (11.81, 11.81) and
    // (106.3, 59.06).
    ExpectBox(layers[0].box, {10 * k, 10 * k, 90 * k, 50 * k}, 0.2, "red rectangle");
    EXPECT_EQ(layers[1].fill, 0xFFFF0000u);
    // The ellipse layer has no pen, so its width-0 line style is not counted as a line.
    EXPECT_EQ(layers[1].lineWidth, -1);
    EXPECT_EQ(layers[2].fillType, 0x42);  // hatch
    EXPECT_TRUE(layers[3].dashed);
    // the rectangle and the ellipse are one shape; the hatch and the dashes are shapes of their own
    EXPECT_EQ(run.Shapes(), 3u);
    EXPECT_TRUE(run.warnings.empty()) << run.AllWarnings();
  }
  {
    TRun run;
    run.Play(ReadFile(Fixture("libemf_anisotropic.emf")), "libemf_anisotropic.emf");
    ASSERT_EQ(run.Shapes(), 1u);
    // the middle inch of two: 48 to 144 pixels at 96 dpi
    ExpectBox(run.Shape(0), {48, 48, 144, 144}, 1.5, "middle inch");
  }
  {
    TRun run;
    run.Play(ReadFile(Fixture("libemf_rotated.emf")), "libemf_rotated.emf");
    ASSERT_EQ(run.Shapes(), 1u);
    // h = 40 * sqrt(2) * k, about 66.8 pixels: the half-diagonal of the turned square, which runs
    // out to 100k ± h on both axes.
    const double k = 96 / 81.28, h = 40 * std::sqrt(2.0) * k;
    ExpectBox(run.Shape(0), {100 * k - h, 100 * k - h, 100 * k + h, 100 * k + h}, 0.5, "rotated square");
  }
  {
    TRun run;
    run.Play(ReadFile(Fixture("libemf_path.emf")), "libemf_path.emf");
    auto layers = Layers(run);
    ASSERT_EQ(layers.size(), 3u) << run.AllWarnings();
    EXPECT_EQ(layers[0].fill, 0xFF00FFFFu);
    // 3 device pixels are 3 * 1.181 = 3.543 stage pixels, which is 70.87 twips and rounds to 71.
    EXPECT_EQ(layers[0].lineWidth, 71);  // 3 device pixels at 96 / 81.28
    EXPECT_EQ(layers[1].fill, 0xFFFF00FFu);
    EXPECT_EQ(layers[2].fill, 0xFF00FFFFu) << "the brush saved before the magenta one";
  }
  {
    // a placeable WMF of 2 x 1 inches: 192 x 96 pixels
    TRun run;
    run.Play(ReadFile(Fixture("libuemf_drawing.wmf")), "libuemf_drawing.wmf");
    auto layers = Layers(run);
    ASSERT_EQ(layers.size(), 3u) << run.AllWarnings();
    EXPECT_EQ(layers[0].fill, 0xFF0000FFu);
    // A quarter inch is 24 pixels at 96 per inch. The red square covers a quarter inch to three
    // quarters of an inch.
    ExpectBox(layers[0].box, {24, 24, 72, 72}, 0.5, "red square");
    // the blue brush took the slot the deleted green one left
    EXPECT_EQ(layers[1].fill, 0xFFFF0000u);
    ExpectBox(layers[1].box, {120, 24, 168, 72}, 0.5, "blue ellipse");
    ASSERT_EQ(run.Images(), 1u);
    TBMPReader* b = run.movie.ImageList().Items(0)->Bitmap();
    EXPECT_EQ(b->GetPixel(b->StoredRow(0), 0), 0xFF0000u);
    EXPECT_EQ(b->GetPixel(b->StoredRow(1), 1), 0x00FF00u);
    EXPECT_TRUE(run.warnings.empty()) << run.AllWarnings();
  }
}

TEST(Canvas, MetafileElementBuildsAndReportsItsFile) {
  // The folder name carries the process id, so runs in parallel do not write over each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("canvas_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(Fixture("libemf_shapes.emf"), dir / "shapes.emf", fs::copy_options::overwrite_existing);
  // broken.emf holds plain text, so loading it must fail and drop its element.
  std::ofstream(dir / "broken.emf", std::ios::binary) << "not a metafile at all";
  fs::path xml = dir / "doc.xml";
  std::ofstream(xml, std::ios::binary)
      << "<?xml version=\"1.0\"?>\n<Flash XMax=\"300\" YMax=\"300\" FPS=\"12\" SystemCoord=\"Pix\">\n"
         "<Metafile File=\"broken.emf\" Depth=\"1\"/>\n"
         "<Metafile File=\"shapes.emf\" XMin=\"0\" YMin=\"0\" XMax=\"100\" YMax=\"50\" Depth=\"2\"/>\n"
         "<Frame/>\n</Flash>\n";
  std::string all;
  TConvertCallbacks cb;
  cb.Warning = [&](const std::string& m) { all += m + "\n"; };
  TConvertResult r = MakeExtendedSWF(xml.string(), cb);
  // Only the broken element is dropped. The conversion still writes an output file holding the
  // good metafile.
  EXPECT_EQ(r.DroppedElements, 1);
  EXPECT_NE(all.find("broken.emf: not a metafile"), std::string::npos) << all;
  EXPECT_NE(all.find("<Metafile>"), std::string::npos) << all;
  EXPECT_TRUE(fs::exists(r.OutputFile));
  // EXPECT failures do not return early, so the folder is removed on each path that reaches here
  // without an exception.
  fs::remove_all(dir);
}

TEST(Canvas, TextsInTheirFontSizeAndPlace) {
  // libEMF's text: "Hello" at (10, 5) of its 81.28 dpi device, a 40-pixel em
  TRun run;
  run.Play(ReadFile(Fixture("libemf_text.emf")), "libemf_text.emf");
  ASSERT_EQ(run.movie.TextList().Count(), 1u) << run.AllWarnings();
  TFlashText* t = run.movie.TextList().Items(0);
  const double k = 96 / 81.28;
  EXPECT_EQ(t->WideText(), u"Hello");
  // The em is 40 device pixels, about 47.24 stage pixels, and the text height is compared in twips
  // converted to pixels.
  EXPECT_NEAR(t->Height() / 20.0, 40 * k, 0.1);
  ASSERT_EQ(run.movie.FontList().Count(), 1u);
  EXPECT_EQ(run.movie.FontList().Items(0)->LogFont().FaceName, "DejaVu Sans");
  auto* root = dynamic_cast<TFSpriteCanvas*>(run.placed->Placed());
  ASSERT_NE(root, nullptr);
  TFlashPlaceObject* p = nullptr;
  // The text's placement is found by pointer identity among the root's placements. The reference
  // point, (10, 5) on the device, becomes its translation.
  for (auto& o : root->ObjectList())
    if (auto* q = dynamic_cast<TFlashPlaceObject*>(o.get()); q && q->Placed() == static_cast<TFlashVisualObject*>(t))
      p = q;
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(p->Tag().Matrix().TranslateX / 20.0, 10 * k, 0.1);
  EXPECT_NEAR(p->Tag().Matrix().TranslateY / 20.0, 5 * k, 0.1);

  // spacing that differs from the font's places each character; a repeated
  // character is one text placed twice
  TRun spaced([](TEmfWriter& w) {
    w.ExtCreateFontIndirectW(1, -20, 0, 0, 0, 400, false, false, false, u"DejaVu Sans");
    w.SelectObject(1);
    w.SetBkMode(1);
    w.ExtTextOutW(0, 0, 0, {}, u"aba", {30, 30, 30});
  });
  // A spacing of 30 differs from the font's own advances, so each character is placed on its own.
  // The repeated 'a' reuses one text, which leaves two texts for three placements.
  EXPECT_EQ(spaced.movie.TextList().Count(), 2u) << spaced.AllWarnings();
  // aligned right on the reference point: the text ends there
  TRun right([](TEmfWriter& w) {
    w.ExtCreateFontIndirectW(1, -20, 0, 0, 0, 400, false, false, false, u"DejaVu Sans");
    w.SelectObject(1);
    w.SetBkMode(1);
    w.SetTextAlign(2);
    w.ExtTextOutW(200, 0, 0, {}, u"ab", {12, 13});  // about the font's own advances
  });
  ASSERT_EQ(right.movie.TextList().Count(), 1u);
  auto* rr = dynamic_cast<TFSpriteCanvas*>(right.placed->Placed());
  for (auto& o : rr->ObjectList()) {
    if (auto* q = dynamic_cast<TFlashPlaceObject*>(o.get())) {
      // Right alignment with advances of 12 and 13 puts the text's start at 200 - 25 = 175.
      EXPECT_NEAR(q->Tag().Matrix().TranslateX / 20.0, 175, 0.1);
    }
  }
}

// Input that would nest without end, dash without end or fill figures in
// figures without end stays bounded.
TEST(Canvas, DeepClipsLongDashesAndManyFiguresStayBounded) {
  TRun clips([](TEmfWriter& w) {
    // 5000 nested clip rectangles, each one larger than the last. The sprite count must stay under
    // 200 rather than grow with each clip.
    for (int i = 0; i < 5000; ++i) w.IntersectClipRect(0, 0, 100 + i, 100 + i);
    w.SelectObject(NULL_PEN);
    w.SelectObject(kStock | 4);
    w.Ellipse(0, 0, 50, 50);
  });
  ASSERT_NE(clips.placed, nullptr);
  EXPECT_LT(clips.movie.SpriteList().Count(), 200u);

  TRun dashes([](TEmfWriter& w) {
    w.CreatePen(1, 2, 1, 0);
    w.SelectObject(1);
    // A 40-million-pixel dotted line would need millions of dashes. The canvas draws it solid, so
    // Dashed is false.
    w.MoveToEx(-20000000, 0);
    w.LineTo(20000000, 0);
  });
  ASSERT_EQ(dashes.Shapes(), 1u);
  EXPECT_FALSE(dashes.Shape(0).Dashed) << "drawn solid";

  TRun figures([](TEmfWriter& w) {
    std::vector<std::vector<TEmfPoint>> squares;
    // 20000 unit squares in one polypolygon must still give a single shape.
    for (int i = 0; i < 20000; ++i) squares.push_back({{i, 0}, {i + 1, 0}, {i + 1, 1}, {i, 1}});
    w.SelectObject(NULL_PEN);
    w.SelectObject(kStock | 4);
    w.PolyPoly(emr::POLYPOLYGON, squares);
  });
  EXPECT_EQ(figures.Shapes(), 1u);
}

// Files with EMF+ comments draw translucency for plain readers with pattern
// blits around a dithered brush; with the option those become alpha.
TEST(Canvas, EmfPlusMaskIdiomsBecomeAlpha) {
  // These are the two pattern raster operations, PATINVERT and the pattern AND. kRed is COLORREF
  // red.
  constexpr uint32_t kPatInvert = 0x005A0049, kPatAnd = 0x00A000C9;
  constexpr uint32_t kRed = 0x0000FF;  // COLORREF
  // a checker of 16 set pixels in 64: a quarter of the colour lets through
  std::vector<uint8_t> bits(64, 0);
  // Every fourth pixel is set: 16 of 64, a quarter.
  for (int i = 0; i < 64; i += 4) bits[size_t(i)] = 1;
  std::vector<uint8_t> checker = MakePackedDIB1(8, 8, bits, 0x000000, 0xFFFFFF);
  auto start = [&](TEmfWriter& w, bool emfPlus) {
    // A GDI comment starting with "EMF+" marks the file as carrying EMF+ records. Only then do the
    // idioms below turn into alpha, and only with the option on.
    if (emfPlus) w.GdiComment(std::string("EMF+") + std::string(12, '\0'));
    w.SelectObject(NULL_PEN);
    w.CreateBrushIndirect(1, 0, kRed, 0);
    w.CreateDIBPatternBrushPt(2, checker);
    w.SelectObject(1);
  };
  // The pair idiom: invert with the red brush, AND with the checker, then invert again over one
  // rectangle.
  auto pair = [&](TEmfWriter& w, bool emfPlus) {
    start(w, emfPlus);
    w.BitBlt({10, 10, 50, 50}, kPatInvert, {});
    w.SelectObject(2);
    w.BitBlt({10, 10, 50, 50}, kPatAnd, {});
    w.SelectObject(1);
    w.BitBlt({10, 10, 50, 50}, kPatInvert, {});
  };
  // The group idiom: invert the area, draw a polygon through the checker in R2_MASKPEN, then
  // invert back.
  auto group = [&](TEmfWriter& w, bool emfPlus) {
    start(w, emfPlus);
    w.BitBlt({0, 0, 100, 100}, kPatInvert, {});
    w.SelectObject(2);
    w.SetROP2(9);  // R2_MASKPEN
    w.Polygon({{10, 10}, {90, 10}, {50, 90}});
    w.SetROP2(13);
    w.SelectObject(1);
    w.BitBlt({0, 0, 100, 100}, kPatInvert, {});
  };
  struct Placed {
    uint32_t fill;
    int fillType;
    int alphaAdd;  // 0: no colour transform
    uint8_t blend;
  };
  // Lists what the root places directly and skips what is not a shape. For each shape it records
  // the fill colour, the fill type, the alpha added by the colour transform (0 without one) and
  // the blend mode (0 without one).
  auto placements = [](TRun& run) {
    std::vector<Placed> out;
    auto* root = dynamic_cast<TFSpriteCanvas*>(run.placed ? run.placed->Placed() : nullptr);
    if (!root) return out;
    for (auto& o : root->ObjectList())
      if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) {
        auto* s = dynamic_cast<TFlashShape*>(p->Placed());
        if (!s) continue;
        int type = s->FillStyles.empty() ? -1 : s->FillStyles[0]->FillStyleType;
        auto& t = p->Tag();
        out.push_back({FillColor(*s), type, t.HasColorTransform ? t.ColorTransform().AddA : 0,
                       t.HasBlendMode ? t.BlendMode : uint8_t(0)});
      }
    return out;
  };
  struct Case {
    const char* name;
    std::function<void(TEmfWriter&, bool)> draw;
    bool emfPlus, option;
    std::vector<Placed> want;
  };
  // 191 is 255 - 64, the checker's quarter of alpha taken away. A transform adding -64 to an
  // opaque fill gives the same result.
  const uint32_t opaqueRed = 0xFF000000u | kRed, translucentRed = (191u << 24) | kRed;
  for (const Case& c : std::vector<Case>{
           // one rectangle in the brush's colour, a quarter see-through
           {"pair", pair, true, true, {{opaqueRed, 0, -64, 0}}},
           // the group's drawing in the replaced brush's colour with the mask's alpha
           {"group", group, true, true, {{translucentRed, 0, 0, 0}}},
           // without EMF+ comments the blits stay what GDI does
           {"pair without EMF+", pair, false, true, {{opaqueRed, 0, 0, 7}, {0, 0x42, 0, 6}, {opaqueRed, 0, 0, 7}}},
           // (and the masked drawing is reported: only a raster could mix it)
           {"group, option off", group, true, false, {{opaqueRed, 0, 0, 7}, {opaqueRed, 0, 0, 7}}},
       }) {
    TRun run;
    // coEmfPlusMasks is set before Play. The last case leaves it off, to show that EMF+ comments
    // alone do not change the output.
    if (c.option) run.movie.Canvas().Options |= coEmfPlusMasks;
    TEmfWriter w;
    c.draw(w, c.emfPlus);
    run.Play(w.Finish(), "masks.emf");
    std::vector<Placed> got = placements(run);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fill, c.want[i].fill) << c.name << " " << i;
      EXPECT_EQ(got[i].fillType, c.want[i].fillType) << c.name << " " << i;
      EXPECT_EQ(got[i].alphaAdd, c.want[i].alphaAdd) << c.name << " " << i;
      EXPECT_EQ(got[i].blend, c.want[i].blend) << c.name << " " << i;
    }
  }
}

// A 1-bit DIB brush under R2_COPYPEN is a mask: white lets through.
TEST(Canvas, DibMaskBrushes) {
  // Palette entry 0 is black and entry 1 is white. Pixels 1, 0, 0, 1 put white at the top left and
  // bottom right.
  std::vector<uint8_t> dib = MakePackedDIB1(2, 2, {1, 0, 0, 1}, 0x000000, 0xFFFFFF);
  TRun run([&](TEmfWriter& w) {
    w.SelectObject(NULL_PEN);
    w.CreateDIBPatternBrushPt(2, dib);
    w.SelectObject(2);
    w.Rectangle(0, 0, 40, 40);
  });
  ASSERT_EQ(run.Images(), 1u) << run.AllWarnings();
  TBMPReader* b = run.movie.ImageList().Items(0)->Bitmap();
  ASSERT_TRUE(b->HasAlpha());
  // top-left is set (white), top-right clear (black)
  EXPECT_EQ(b->GetAlpha(b->StoredRow(0), 0), 0);
  EXPECT_EQ(b->GetAlpha(b->StoredRow(0), 1), 255);
  EXPECT_EQ(b->GetPixel(b->StoredRow(0), 1), 0u);
}

// The less common drawing records: what each leaves in the movie.
TEST(Canvas, LessCommonRecordsConvert) {
  // Writes a POLYDRAW record by hand. Its body is a 16-byte bounds rectangle left at zero, a point
  // count, the points as 32-bit x and y, one type byte per point, and zero padding up to four
  // bytes.
  auto polyDraw = [](TEmfWriter& w) {
    // MOVETO, LINETO, a BEZIERTO of three points closing the figure
    std::vector<TEmfPoint> pts = {{10, 10}, {60, 10}, {80, 20}, {80, 40}, {60, 50}};
    std::vector<uint8_t> types = {6, 2, 4, 4, 5};
    std::vector<uint8_t> body(16, 0);
    auto put = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    put(uint32_t(pts.size()));
    for (auto& p : pts) put(uint32_t(p.X)), put(uint32_t(p.Y));
    body.insert(body.end(), types.begin(), types.end());
    while (body.size() % 4) body.push_back(0);
    w.RawBytes(emr::POLYDRAW, body, true);
  };
  std::vector<uint32_t> px(16, 0x80336699u);  // 32-bit pixels, half covered
  // A 4 x 4 bitmap of one colour, stretched mirrored in the last case.
  std::vector<uint8_t> dib32 = MakePackedDIB24(4, 4, std::vector<uint32_t>(16, 0x336699));
  struct Case {
    const char* name;
    std::function<void(TEmfWriter&)> draw;
    size_t shapes, images;
    int fillType;  // of the first shape; -1 none
    TBox box;      // of the first shape
  };
  for (const Case& c : std::vector<Case>{
           {"gradient", [](TEmfWriter& w) { w.GradientFillRect({10, 10, 110, 60}, 0x0000FF, 0xFF0000, 0); }, 1, 0,
            0x10, {10, 10, 110, 60}},
           {"region",
            [](TEmfWriter& w) {
              w.SelectObject(kStock | 4);
              w.PaintRgn({{10, 10, 30, 30}, {40, 10, 60, 30}});
            },
            1, 0, 0, {10, 10, 60, 30}},
           // the curve's own reach, not its control points
           {"polydraw", polyDraw, 1, 0, -1, {10, 10, 75, 50}},
           {"mirrored blit",
            [&](TEmfWriter& w) { w.StretchDIBits({50, 10, 10, 30}, {0, 0, 4, 4}, dib32, 0x00CC0020); }, 1, 1, 0x43,
            {0, 0, 4, 4}},
       }) {
    // The curve from (60, 10), with controls at (80, 20) and (80, 40), ends at (60, 50). Its
    // rightmost point is at t = 0.5: 0.125*60 + 0.375*80 + 0.375*80 + 0.125*60 = 75. The expected
    // box stops at 75, not at the controls' 80.
    TRun run(c.draw);
    EXPECT_EQ(run.Shapes(), c.shapes) << c.name << "\n" << run.AllWarnings();
    EXPECT_EQ(run.Images(), c.images) << c.name;
    EXPECT_TRUE(run.warnings.empty()) << c.name << "\n" << run.AllWarnings();
    if (run.Shapes() == 0) continue;
    TFlashShape& s = run.Shape(0);
    EXPECT_EQ(s.FillStyles.empty() ? -1 : s.FillStyles[0]->FillStyleType, c.fillType) << c.name;
    // A one-pixel tolerance is enough to tell the curve's 75 from the control points' 80.
    ExpectBox(s, c.box, 1, c.name);
    if (std::string(c.name) != "mirrored blit") continue;
    // the image's square turned over onto the destination, right to left
    auto* root = dynamic_cast<TFSpriteCanvas*>(run.placed->Placed());
    ASSERT_NE(root, nullptr);
    for (auto& o : root->ObjectList())
      if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) {
        auto& m = p->Tag().Matrix();
        // The destination runs from x 50 to x 10, so 4 image pixels span -40 (scale -10), and 20
        // tall over 4 gives 5. The origin at (50, 10) is 1000 by 200 twips.
        EXPECT_NEAR(m.ScaleXf(), -10, 0.01);
        EXPECT_NEAR(m.ScaleYf(), 5, 0.01);
        EXPECT_EQ(m.TranslateX, 50 * 20);
        EXPECT_EQ(m.TranslateY, 10 * 20);
      }
  }
}

// A result placed into a sprite goes on that sprite's timeline, at the depth asked.
TEST(Canvas, ResultPlacedInASprite) {
  TRun run;
  TFlashSprite* sprite = run.movie.AddSprite();
  TEmfWriter w;
  w.Rectangle(10, 10, 20, 20);
  TMetafile mf;
  mf.Load(w.Finish(), "sprite.emf");
  run.movie.Canvas().DrawMetafile(0, 0, 0, 0, mf, false);
  // The result goes to the given sprite at depth 3 instead of the movie's own timeline.
  TFlashPlaceObject* p = run.movie.Canvas().PlaceResult(3, true, sprite);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Tag().Depth, 3);
  bool inSprite = false;
  // The placement object itself must be in the sprite's object list, compared by pointer.
  for (auto& o : sprite->ObjectList()) inSprite = inSprite || o.get() == p;
  EXPECT_TRUE(inSprite);
  EXPECT_NE(dynamic_cast<TFSpriteCanvas*>(p->Placed()), nullptr);
}

namespace {

// Where the result's root sprite puts each text, in placing order.
struct TTextAt {
  std::u16string text;
  double a, b, c, d, x, y;  // x' = a x + c y + x; y' = b x + d y + y (pixels)
};
// Reads each text placed directly in the root as a 2 x 2 matrix plus a translation in pixels. A
// missing scale counts as 1 and a missing rotation as 0.
std::vector<TTextAt> TextsPlaced(TRun& run) {
  std::vector<TTextAt> out;
  if (!run.placed) return out;
  auto* root = dynamic_cast<TFSpriteCanvas*>(run.placed->Placed());
  if (!root) return out;
  for (auto& o : root->ObjectList()) {
    auto* p = dynamic_cast<TFlashPlaceObject*>(o.get());
    auto* t = p ? dynamic_cast<TFlashText*>(p->Placed()) : nullptr;
    if (!t) continue;
    auto& m = p->Tag().Matrix();
    double a = m.HasScale ? m.ScaleXf() : 1, d = m.HasScale ? m.ScaleYf() : 1;
    double b = m.HasRotate ? m.SkewYf() : 0, c = m.HasRotate ? m.SkewXf() : 0;
    out.push_back({t->WideText(), a, b, c, d, m.TranslateX / 20.0, m.TranslateY / 20.0});
  }
  return out;
}

}  // namespace

// A font width, a transform that scales x and y apart and a character
// orientation shape each text's own matrix; the run's advances follow.
TEST(Canvas, TextsStretchAndTurnLikeGDIText) {
  // DejaVu Sans at a 40-pixel em: average width 519 / 1024 em (20.27 pixels),
  // ascent 951, 'a' advances 628 and 'b' 650
  const double em = 40, avg = 519 * em / 1024, ascent = 951 * em / 1024;
  // avg = 519 * 40 / 1024 = 20.27 pixels, so a font width of 10 gives half = 0.493. ab = 1278 * 40
  // / 1024 = 49.92 and aAdv = 24.53 pixels; ascent is 37.15.
  const double half = 10 / avg, ab = (628 + 650) * em / 1024, aAdv = 628 * em / 1024;
  auto font = [](TEmfWriter& w, int32_t width, int32_t esc, int32_t orient) {
    w.ExtCreateFontIndirectW(1, -40, width, esc, orient, 400, false, false, false, u"DejaVu Sans");
    w.SelectObject(1);
    w.SetBkMode(1);
  };
  auto stretchX = [](TEmfWriter& w) {  // logical x twice as wide as y on the device
    w.SetMapMode(8);
    w.SetWindowExtEx(100, 100);
    w.SetViewportExtEx(200, 100);
  };
  struct Case {
    const char* name;
    std::function<void(TEmfWriter&)> draw;
    std::vector<TTextAt> want;
  };
  const Case cases[] = {
      {"font width of half the average width",
       [&](TEmfWriter& w) {
         font(w, 10, 0, 0);
         w.ExtTextOutW(0, 0, 0, {}, u"ab");
       },
       {{u"ab", half, 0, 0, 1, 0, 0}}},
      {"a negative font width counts as its size",
       [&](TEmfWriter& w) {
         font(w, -10, 0, 0);
         w.ExtTextOutW(0, 0, 0, {}, u"ab");
       },
       {{u"ab", half, 0, 0, 1, 0, 0}}},
      {"right alignment by the stretched width",
       [&](TEmfWriter& w) {
         font(w, 10, 0, 0);
         w.SetTextAlign(2);
         // Right alignment subtracts the stretched run: 200 - 49.92 * 0.493 ≈ 175.4.
         w.ExtTextOutW(200, 0, 0, {}, u"ab");
       },
       {{u"ab", half, 0, 0, 1, 200 - ab * half, 0}}},
      {"anisotropic mapping widens the glyphs in the advanced mode",
       [&](TEmfWriter& w) {
         w.SetGraphicsMode(2);
         stretchX(w);
         font(w, 0, 0, 0);
         // The x mapping is doubled, so the reference point 10 lands at 20. In the advanced mode
         // the glyphs are drawn twice as wide as well.
         w.ExtTextOutW(10, 0, 0, {}, u"ab");
       },
       {{u"ab", 2, 0, 0, 1, 20, 0}}},
      // the compatible mode sizes glyphs by their height: only their places widen
      {"anisotropic mapping moves the glyphs in the compatible mode",
       [&](TEmfWriter& w) {
         stretchX(w);
         font(w, 0, 0, 0);
         w.ExtTextOutW(10, 0, 0, {}, u"ab");
       },
       {{u"ab", 1, 0, 0, 1, 20, 0}}},
      {"a font width under anisotropic mapping is in logical units",
       [&](TEmfWriter& w) {
         stretchX(w);
         // The font width of 10 is in logical units, which the doubled x makes 20. The glyph scale
         // is therefore 2 * half, about 0.987.
         font(w, 10, 0, 0);
         w.ExtTextOutW(0, 0, 0, {}, u"ab");
       },
       {{u"ab", 2 * half, 0, 0, 1, 0, 0}}},
      {"a world transform scaling x and y apart",
       [&](TEmfWriter& w) {
         w.SetGraphicsMode(2);
         // x scaled by 3 and y by 1.5: the text's matrix keeps the ratio 3 / 1.5 = 2 with d = 1,
         // and the point (10, 10) moves to (30, 15).
         float m[6] = {3, 0, 0, 1.5f, 0, 0};
         w.SetWorldTransform(m);
         font(w, 0, 0, 0);
         w.ExtTextOutW(10, 10, 0, {}, u"ab");
       },
       {{u"ab", 2, 0, 0, 1, 30, 15}}},
      // each character turned a quarter about its baseline origin, the run still along x
      {"orientation in the advanced mode",
       [&](TEmfWriter& w) {
         w.SetGraphicsMode(2);
         font(w, 0, 0, 900);
         // Each glyph is turned a quarter (matrix 0, -1, 1, 0) about its baseline origin. The turn
         // moves its top-left placement to (-ascent, ascent), and 'b' starts aAdv further along x.
         w.ExtTextOutW(0, 0, 0, {}, u"ab");
       },
       {{u"a", 0, -1, 1, 0, -ascent, ascent}, {u"b", 0, -1, 1, 0, aAdv - ascent, ascent}}},
      {"orientation in the compatible mode leaves the glyphs upright",
       [&](TEmfWriter& w) {
         font(w, 0, 0, 900);
         w.ExtTextOutW(0, 0, 0, {}, u"ab");
       },
       {{u"ab", 1, 0, 0, 1, 0, 0}}},
      // spacing that matches the font's own, yet the font has an orientation
      {"an oriented font with a spacing array places characters one by one",
       [&](TEmfWriter& w) {
         font(w, 0, 0, 900);
         // With an orientation and a spacing array, each character is placed on its own at 0 and
         // 25. The glyphs stay upright in the compatible mode.
         w.ExtTextOutW(0, 0, 0, {}, u"ab", {25, 25});
       },
       {{u"a", 1, 0, 0, 1, 0, 0}, {u"b", 1, 0, 0, 1, 25, 0}}},
      {"escapement and orientation together turn the run upwards",
       [&](TEmfWriter& w) {
         w.SetGraphicsMode(2);
         font(w, 0, 900, 900);
         // An escapement of 90 degrees turns the run upwards: 'b' sits 25 above 'a', at y 75.
         w.ExtTextOutW(100, 100, 0, {}, u"ab", {25, 25});
       },
       {{u"a", 0, -1, 1, 0, 100, 100}, {u"b", 0, -1, 1, 0, 100, 75}}},
      {"a font width and an orientation: the glyph is narrowed along its own baseline",
       [&](TEmfWriter& w) {
         w.SetGraphicsMode(2);
         font(w, 10, 0, 900);
         // The narrowing is applied along the glyph's own baseline, so after the quarter turn it
         // shows in b as -half rather than in a.
         w.ExtTextOutW(0, 0, 0, {}, u"a");
       },
       {{u"a", 0, -half, 1, 0, -ascent, ascent}}},
  };
  for (const Case& c : cases) {
    TRun run(c.draw);
    auto got = TextsPlaced(run);
    ASSERT_EQ(got.size(), c.want.size()) << c.name << "\n" << run.AllWarnings();
    for (size_t i = 0; i < got.size(); ++i) {
      const TTextAt &g = got[i], &w = c.want[i];
      std::string at = std::string(c.name) + ", text " + std::to_string(i);
      EXPECT_EQ(g.text, w.text) << at;
      EXPECT_NEAR(g.a, w.a, 0.002) << at;
      EXPECT_NEAR(g.b, w.b, 0.002) << at;
      EXPECT_NEAR(g.c, w.c, 0.002) << at;
      EXPECT_NEAR(g.d, w.d, 0.002) << at;
      EXPECT_NEAR(g.x, w.x, 0.1) << at;
      EXPECT_NEAR(g.y, w.y, 0.1) << at;
    }
    EXPECT_TRUE(run.warnings.empty()) << c.name << "\n" << run.AllWarnings();
  }
}

// A pattern fill repeats its cell once per target pixel, whatever the
// playback scale (fitted, or a recording device of another resolution).
TEST(Canvas, PatternCellsTileInTargetPixels) {
  // checker alternates COLORREF blue and red, and bits alternates 0 and 1, both by (row + column)
  // parity over 8 x 8.
  std::vector<uint32_t> checker(64);
  std::vector<uint8_t> bits(64);
  for (int i = 0; i < 64; ++i) {
    checker[size_t(i)] = (i / 8 + i % 8) % 2 ? 0x0000FF : 0xFF0000;
    bits[size_t(i)] = uint8_t((i / 8 + i % 8) % 2);
  }
  struct Brush {
    const char* name;
    std::function<void(TEmfWriter&)> make;
  };
  const Brush brushes[] = {
      {"hatch", [](TEmfWriter& w) { w.CreateBrushIndirect(1, 2, 0x0000FF, 5); }},
      {"mono", [&](TEmfWriter& w) { w.CreateMonoBrush(1, MakePackedDIB1(8, 8, bits, 0xFFFFFF, 0)); }},
      {"DIB", [&](TEmfWriter& w) { w.CreateDIBPatternBrushPt(1, MakePackedDIB24(8, 8, checker)); }},
  };
  struct Playback {
    const char* name;
    TEmfWriter writer;  // the recording device
    double r, b;        // the rectangle fitted into; 0: natural size
    TBox box;           // where the rectangle (0, 0, 96, 96) lands
  };
  // At 300 dpi, the 96 device pixels of the rectangle become 96 * 96 / 300 = 30.72 stage pixels.
  const Playback playbacks[] = {
      {"natural size", TEmfWriter({0, 0, 2540, 2540}), 0, 0, {0, 0, 96, 96}},
      {"fitted at twice the size", TEmfWriter({0, 0, 2540, 2540}), 192, 192, {0, 0, 192, 192}},
      {"fitted at twice the width", TEmfWriter({0, 0, 2540, 2540}), 192, 96, {0, 0, 192, 96}},
      {"recorded at 300 dpi", TEmfWriter({0, 0, 2540, 2540}, 3000, 3000, 254, 254), 0, 0, {0, 0, 30.72, 30.72}},
  };
  // Three brushes, four playbacks and two ways of filling give 24 runs. Each one must tile the
  // cell at one stage pixel per pattern pixel.
  for (const Brush& brush : brushes)
    for (const Playback& pb : playbacks)
      for (bool blit : {false, true}) {
        std::string name = std::string(brush.name) + ", " + pb.name + (blit ? ", PATCOPY" : ", RECTANGLE");
        // The case's writer is copied, so each run records on a fresh writer with that playback's
        // recording device.
        TEmfWriter w = pb.writer;
        brush.make(w);
        w.SelectObject(1);
        w.SelectObject(NULL_PEN);
        // The same area is filled either by a PATCOPY blit with no source bitmap or by a rectangle
        // with no pen.
        if (blit) w.BitBlt({0, 0, 96, 96}, 0x00F00021, {});
        else w.Rectangle(0, 0, 96, 96);
        TRun run;
        // A nonzero r means the playback is fitted into (0, 0, r, b). Otherwise it is drawn at
        // natural size from the corner.
        run.Play(w.Finish(), "pattern.emf", 0, 0, pb.r, pb.b, pb.r > 0);
        ASSERT_EQ(run.Shapes(), 1u) << name << "\n" << run.AllWarnings();
        TFlashShape& s = run.Shape(0);
        ExpectBox(s, pb.box, 0.1, name);
        ASSERT_EQ(s.FillStyles.size(), 1u) << name;
        auto* fill = dynamic_cast<const TSWFImageFill*>(s.FillStyles[0].get());
        ASSERT_NE(fill, nullptr) << name;
        EXPECT_EQ(fill->FillStyleType, 0x42) << name;
        // twenty twips, one target pixel, per pattern pixel
        EXPECT_FLOAT_EQ(fill->Matrix.ScaleXf(), 20) << name;
        EXPECT_FLOAT_EQ(fill->Matrix.ScaleYf(), 20) << name;
        EXPECT_FALSE(fill->Matrix.HasRotate) << name;
        // and nothing scales the shape or the result afterwards
        ASSERT_NE(run.placed, nullptr);
        // Neither the result's placement nor any placement in its root may scale. Otherwise the
        // 20-twip cells would be stretched after all.
        EXPECT_FALSE(run.placed->Tag().Matrix().HasScale) << name;
        auto* root = dynamic_cast<TFSpriteCanvas*>(run.placed->Placed());
        ASSERT_NE(root, nullptr);
        for (auto& o : root->ObjectList())
          if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) {
            EXPECT_FALSE(p->Tag().Matrix().HasScale) << name;
          }
        EXPECT_TRUE(run.warnings.empty()) << name << "\n" << run.AllWarnings();
      }
}

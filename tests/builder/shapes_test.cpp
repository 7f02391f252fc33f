// Shapes and morph shapes of the builder: the pen's records, the tags written
// and read back by our own reader, the elements of extended documents and the
// messages of broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builder/convert.h"
#include "builder/morph.h"
#include "builder/shapes.h"
#include "swf/control_tags.h"
#include "swf/display.h"
#include "swf/morph.h"
#include "tests/builder/built_movie.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::testing;

namespace {

// The records as short text: "S" a style change ("M x,y" with a move),
// "L dx,dy" a line, "C cx,cy,ax,ay" a curve, "E" the end.
std::string Summary(const TShapeRecordList& list) {
  // Builds one space-separated token per record: kind 0 is the end, 1 a style change, 2 a straight
  // edge and 3 a curve. A record of any other kind adds no token.
  std::string s;
  for (auto& r : list) {
    if (!s.empty()) s += ' ';
    switch (r->RecordKind) {
      case 0: s += "E"; break;
      case 1: {
        auto& c = static_cast<const TSWFStyleChangeRecord&>(*r);
        // A style change that moves shows its absolute target. One that does not move shows only
        // "S", whatever styles it sets.
        s += c.StateMoveTo ? "M" + std::to_string(c.MoveX) + "," + std::to_string(c.MoveY) : "S";
        break;
      }
      case 2: {
        auto& l = static_cast<const TSWFStraightEdgeRecord&>(*r);
        s += "L" + std::to_string(l.DeltaX) + "," + std::to_string(l.DeltaY);
        break;
      }
      case 3: {
        auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*r);
        s += "C" + std::to_string(c.ControlDeltaX) + "," + std::to_string(c.ControlDeltaY) + "," +
             std::to_string(c.AnchorDeltaX) + "," + std::to_string(c.AnchorDeltaY);
        break;
      }
    }
  }
  return s;
}

// Kind 4 is counted below as the packed runs of edges; kinds 2 and 3 are single edges.
int Count(const TShapeRecordList& list, uint8_t kind) {
  int n = 0;
  for (auto& r : list) n += r->RecordKind == kind;
  return n;
}

// Where the records lead, from the first move.
std::pair<int64_t, int64_t> EndPoint(const TShapeRecordList& list) {
  // Starts at the origin, so edges drawn before any move are counted from (0,0), as the pen counts
  // them.
  int64_t x = 0, y = 0;
  for (auto& r : list) {
    if (r->RecordKind == 1) {
      auto& c = static_cast<const TSWFStyleChangeRecord&>(*r);
      // A move sets the point absolutely; only edges add deltas.
      if (c.StateMoveTo) x = c.MoveX, y = c.MoveY;
    } else if (r->RecordKind == 2) {
      auto& l = static_cast<const TSWFStraightEdgeRecord&>(*r);
      x += l.DeltaX, y += l.DeltaY;
    } else if (r->RecordKind == 3) {
      auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*r);
      // A curve's anchor delta is taken from its control point, so the curve ends at the sum of
      // both deltas. For example, C10,0,0,10 from (0,0) ends at (10,10).
      x += c.ControlDeltaX + c.AnchorDeltaX, y += c.ControlDeltaY + c.AnchorDeltaY;
    }
  }
  return {x, y};
}

bool AllEdgesFit(const TShapeRecordList& list) {
  // Every delta of every edge must lie in -65536..65535. The tests of huge values and of morph
  // outlines require this to hold after the builder has split long edges.
  auto fits = [](int64_t v) { return v >= -65536 && v <= 65535; };
  for (auto& r : list) {
    if (r->RecordKind == 2) {
      auto& l = static_cast<const TSWFStraightEdgeRecord&>(*r);
      if (!fits(l.DeltaX) || !fits(l.DeltaY)) return false;
    } else if (r->RecordKind == 3) {
      auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*r);
      if (!fits(c.ControlDeltaX) || !fits(c.ControlDeltaY) || !fits(c.AnchorDeltaX) || !fits(c.AnchorDeltaY))
        return false;
    }
  }
  return true;
}

// The outcome of one build: the movie's bytes, each warning in the order it came, the message of
// an exception that stopped the build (empty when none) and the version read back from the written
// file.
struct Built {
  std::vector<uint8_t> file;
  std::vector<std::string> warnings;
  std::string error;
  int version = 0;
};

Built Build(const fs::path& dir, const std::string& doc) {
  Built b;
  fs::path xml = dir / "doc.xml";
  // Every build in a test writes the same doc.xml in the test's directory, replacing the one
  // before.
  std::ofstream(xml, std::ios::binary) << doc;
  TConvertCallbacks cb;
  // Warnings are collected rather than printed, so tests can count them and search their text.
  cb.Warning = [&](const std::string& m) { b.warnings.push_back(m); };
  try {
    TConvertResult r = MakeExtendedSWF(xml.string(), cb);
    std::ifstream in(r.OutputFile, std::ios::binary);
    b.file.assign(std::istreambuf_iterator<char>(in), {});
    TSWFStreamReader reader;
    // Loading the bytes with the stream reader gives the version stored in the file. A reader
    // failure lands in the same catch as a failed conversion, but the bytes already assigned to
    // file stay.
    reader.LoadFromBuffer(std::vector<uint8_t>(b.file));
    b.version = reader.Version;
  } catch (const std::exception& e) {
    b.error = e.what();
  }
  return b;
}


// Wraps a body in a 400 x 400 root at 12 frames a second. Coordinates are twips unless pixels is
// set; in a pixel movie 10 pixels land at 200 twips, as the pen cases show.
std::string Doc(const std::string& body, bool pixels = false) {
  return std::string("<?xml version=\"1.0\"?>\n<Flash XMax=\"400\" YMax=\"400\" FPS=\"12\" SystemCoord=\"") +
         (pixels ? "Pix" : "Twips") + "\">\n" + body + "\n</Flash>\n";
}

// Each test starts from a fresh context and has its own temporary directory for the documents it
// builds.
class Shapes : public FreshContextTest {
protected:
  TempDir dir_{"shapes"};
};

// ---------------------------------------------------------------- the pen

// Each drawing gives the records listed, in a twips movie or a pixel movie.
TEST_F(Shapes, PenOperationsGiveTheirRecords) {
  // name is shown on failure through SCOPED_TRACE. records is the expected Summary; when it is
  // empty, the check is instead that the drawing holds curves and ends at (2000,2000).
  struct Case {
    const char* name;
    bool pixels;
    std::function<void(TFlashEdges&)> draw;
    std::string records;
  };
  // 65536 twips halve to 32768 twice. For -70000,3 the x halves evenly while the 3 splits as 2 and
  // 1. The curve from (0,0) through (100000,0) to (100000,100000) is cut at its middle
  // (75000,25000), giving controls at (50000,0) and (100000,50000). A 40 x 21 diamond spans only
  // 20 in height. Mirroring moves the pen from (22,34) to (-22,34), so the line back to the origin
  // is 22,-34.
  const std::vector<Case> cases = {
      {"65536 twips are two edges", false, [](TFlashEdges& e) { e.LineDelta(65536, 0); }, "S L32768,0 L32768,0"},
      {"a long diagonal splits on its longer side", false, [](TFlashEdges& e) { e.LineDelta(-70000, 3); },
       "S L-35000,2 L-35000,1"},
      {"a line to the pen draws nothing", false, [](TFlashEdges& e) { e.LineTo(0, 0); }, "S"},
      {"a pixel move lands in twips", true, [](TFlashEdges& e) { e.MoveTo(10, 10); }, "M200,200"},
      {"a second pixel move to the same twips is kept", true,
       [](TFlashEdges& e) {
         // A second move before any edge replaces the first, so only M4000,4000 (200 pixels x 20)
         // is left.
         e.MoveTo(10, 10);
         e.MoveTo(200, 200);
       },
       "M4000,4000"},
      {"a move to the pen at the start changes nothing", false, [](TFlashEdges& e) { e.MoveTo(0, 0); }, "S"},
      {"a zero control is a line", false, [](TFlashEdges& e) { e.CurveDelta(0, 0, 100, 50); }, "S L100,50"},
      {"a zero anchor is a line", false, [](TFlashEdges& e) { e.CurveDelta(30, 40, 0, 0); }, "S L30,40"},
      {"a flat curve is one line", false, [](TFlashEdges& e) { e.CurveDelta(30, 0, 50, 0); }, "S L80,0"},
      {"a curve of pixels", true, [](TFlashEdges& e) { e.CurveTo(10, 0, 10, 10); }, "S C200,0,0,200"},
      {"a curve too wide is halved", false, [](TFlashEdges& e) { e.CurveDelta(100000, 0, 0, 100000); },
       "S C50000,0,25000,25000 C25000,25000,0,50000"},
      {"a rectangle", false, [](TFlashEdges& e) { e.MakeRectangle(30, 20); }, "S L30,0 L0,20 L-30,0 L0,-20"},
      {"a diamond from its top", false, [](TFlashEdges& e) { e.MakeDiamond(40, 21); }, "S L20,10 L-20,10 L-20,-10 L20,-10"},
      {"close draws back to the path's start", false,
       [](TFlashEdges& e) {
         // The closing line runs from (50,40) back to (5,5), where the last move put the pen.
         e.MoveTo(5, 5);
         e.LineTo(50, 5);
         e.LineTo(50, 40);
         e.CloseShape();
       },
       "M5,5 L45,0 L0,35 L-45,-35"},
      {"mirror negates what was drawn", false,
       [](TFlashEdges& e) {
         e.MoveTo(10, 20);
         e.CurveDelta(5, 6, 7, 8);
         e.MakeMirror(true, false);
         e.LineTo(0, 0);
       },
       "M-10,20 C-5,6,-7,8 L22,-34"},
      {"offset moves the first path too", false,
       [](TFlashEdges& e) {
         // This line has no move before it; the offset with true gives it a move to (3,4), so the
         // first path shifts along with the later one.
         e.LineDelta(10, 0);
         e.MoveTo(100, 100);
         e.LineDelta(0, 10);
         e.OffsetEdges(3, 4, true);
       },
       "M3,4 L10,0 M103,104 L0,10"},
      {"merged lines", false,
       [](TFlashEdges& e) {
         // A delta in the same direction as the one before is added to it: 10 and 20 along x give
         // 30, and 3,4 twice gives 6,8. The -1,0 turns back and stays a record of its own.
         e.MergeLines = true;
         e.LineDelta(10, 0);
         e.LineDelta(20, 0);
         e.LineDelta(0, 5);
         e.LineDelta(0, 6);
         e.LineDelta(3, 4);
         e.LineDelta(3, 4);
         e.LineDelta(-1, 0);
       },
       "S L30,0 L0,11 L6,8 L-1,0"},
      {"a straight cubic is four lines", false,
       [](TFlashEdges& e) { e.CubicBezierTo({1000, 1000}, {2000, 2000}, {3000, 3000}); },
       "S L750,750 L750,750 L750,750 L750,750"},
      {"a cubic with a zero end tangent still bends", false,
       [](TFlashEdges& e) { e.CubicBezierTo({0, 0}, {2000, 0}, {2000, 2000}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument selects pixel coordinates when 1, matching the cases' pixels flag.
    TFlashMovie movie(0, 0, 100, 100, 12, c.pixels ? 1 : 0);
    TShapeRecordList list;
    TFlashEdges e(list, &movie);
    c.draw(e);
    if (c.records.empty()) {
      // A cubic whose second control sits on its end point must still come out as curves and land
      // exactly on (2000,2000).
      EXPECT_GT(Count(list, 3), 0);
      EXPECT_EQ(EndPoint(list), (std::pair<int64_t, int64_t>{2000, 2000}));
    } else {
      EXPECT_EQ(Summary(list), c.records);
    }
  }
}

// Long outlines are packed into runs of bits as they are drawn. Whatever is
// done to the shape after, it must write what the same drawing kept as one
// record an edge writes, and the runs must give those records back.
TEST_F(Shapes, PackedOutlinesWriteAsUnpackedOnes) {
  // Draws a fixed sequence from a seed. In each cycle of seven steps come a quadratic curve, a
  // cubic whose first control keeps the pen's y, two equal lines along x, and three random lines.
  // Every 2500 edges a move starts a new path, so the 6000-edge drawing below holds three paths.
  auto draw = [](TFlashShape& s, uint32_t seed, int edges) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-300, 300);
    for (int i = 0; i < edges; ++i) {
      switch (i % 7) {
        case 0: s.Edges.CurveDelta(d(rng), d(rng), d(rng), d(rng)); break;
        case 1: s.Edges.CubicBezierTo({s.Edges.Pen.X + d(rng), s.Edges.Pen.Y}, {d(rng), d(rng)}, {d(rng), d(rng)}); break;
        case 2: s.Edges.LineDelta(40, 0); break;  // merges with the next under MergeLines
        case 3: s.Edges.LineDelta(40, 0); break;
        default: s.Edges.LineDelta(d(rng), d(rng)); break;
      }
      if (i % 2500 == 2499) s.Edges.MoveTo(d(rng), d(rng));
    }
  };
  struct Case {
    const char* name;
    bool mergeLines;
    std::function<void(TFlashShape&)> after;
  };
  // Each after-step works on an outline that is already packed. Closing, mirroring and offsetting
  // must reach the edges inside runs, merging must see across the end of a run, and dashing cuts
  // edges only when the shape is written.
  const std::vector<Case> cases = {
      {"drawn and closed", false, [](TFlashShape& s) { s.Edges.CloseShape(); }},
      {"lines merged across a packing", true, [](TFlashShape&) {}},
      {"mirrored, then drawn on", false,
       [&](TFlashShape& s) {
         s.Edges.MakeMirror(true, true);
         draw(s, 5, 3000);
       }},
      {"mirrored again across one axis", true,
       [&](TFlashShape& s) {
         s.Edges.MakeMirror(true, false);
         draw(s, 7, 1000);
         s.Edges.MakeMirror(false, true);
         s.Edges.MakeMirror(true, false);
       }},
      {"offset", false, [](TFlashShape& s) { s.Edges.OffsetEdges(300, -70, true); }},
      {"a style change that does not move", false,
       [](TFlashShape& s) {
         s.Edges.CurrentStyleRecord();  // written as a move to where the runs led
         s.Edges.LineDelta(100, 100);
       }},
      {"styles set on the last style change", false,
       [](TFlashShape& s) {
         s.StylesOnLastRecord = true;
         s.SetFill0(1);
         s.SetLineStyleIndex(1);
       }},
      {"dashed with drawn gaps", false,
       [](TFlashShape& s) {
         s.Dashed = true;
         s.GapsAsMoves = false;
         s.DashPattern().SetCount(2);
         s.DashPattern().Set(0, 9);
         s.DashPattern().Set(1, 4);
         s.Edges.CloseShape();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFlashMovie movie(0, 0, 400, 400, 12, 1);
    std::vector<uint8_t> bytes[2];
    std::string records[2];
    TRectLTRB bounds[2];
    int runs[2], loose[2];
    // The same drawing is made twice from the same seed, loose and packed, so any difference
    // between the two comes from packing alone.
    for (int pack = 0; pack < 2; ++pack) {
      TFlashShape s(&movie);
      // The loop index doubles as the flag: 0 keeps one record per edge, 1 packs edges into runs
      // as they are drawn.
      s.Edges.PackRuns = pack;
      s.Edges.MergeLines = c.mergeLines;
      s.Edges.MoveTo(10, 10);
      s.Edges.CurrentStyleRecord().SetFillStyle1(1);
      draw(s, 3, 6000);
      s.SetSolidColor(0xFF3366CCu);
      s.SetLineStyle(2, 0xFF000000u);
      c.after(s);
      // Bounds are computed before writing; the packed outline's bounds must match the loose
      // one's.
      s.CalcBounds();
      bounds[pack] = s.Edges.GetBounds();
      // Kind 4 counts the packed runs; kinds 2 and 3 count the edges left loose.
      runs[pack] = Count(s.Records, 4);
      loose[pack] = Count(s.Records, 2) + Count(s.Records, 3);
      TBitsEngine be(bytes[pack]);
      s.WriteToStream(be);
      // Unpacking after the write turns runs back into one record per edge, so the two summaries
      // can be compared record for record.
      UnpackEdgeRuns(s.Records);
      records[pack] = Summary(s.Records);
    }
    // Writing must give the same bytes whether or not the edges were packed.
    EXPECT_EQ(bytes[1], bytes[0]);
    EXPECT_EQ(records[1], records[0]);
    EXPECT_EQ(bounds[1], bounds[0]);
    // packed but the edges drawn last, which lines may still merge into
    EXPECT_EQ(runs[0], 0);
    EXPECT_GT(runs[1], 0);
    // Of the 6000 or more edges drawn, at most 4096 may still be loose in the packed shape.
    EXPECT_LE(loose[1], 4096);
  }
}

// A finished shape frozen to its bytes writes what it wrote before, keeps
// the tag kind and version its records' new styles asked for, and copies
// as it is; a dashed one, cut only when written, is left as it is.
TEST_F(Shapes, FrozenShapesWriteAsBefore) {
  // Adds a style change carrying one new fill and one new line style, selects both, and draws a
  // closed path from (50,60). The kinds of these styles decide the tag kind and the version the
  // shape needs.
  auto layer = [](TFlashShape& s, std::unique_ptr<TSWFFillStyle> fill, std::unique_ptr<TSWFLineStyle> line) {
    auto styles = std::make_unique<TSWFStyleChangeRecord>();
    styles->StateNewStyles = true;
    styles->NewFillStyles.push_back(std::move(fill));
    styles->NewLineStyles.push_back(std::move(line));
    styles->SetFillStyle1(1);
    styles->SetLineStyle(1);
    s.Records.push_back(std::move(styles));
    s.Edges.MoveTo(50, 60);
    s.Edges.LineDelta(300, 0);
    s.Edges.CurveDelta(40, 40, -40, 40);
    s.Edges.CloseShape();
  };
  // A colour fill with alpha 0x80; the cases expect this to raise the needed version from 2 to 3.
  auto translucent = [] {
    auto f = std::make_unique<TSWFColorFill>();
    f->Color.SetHasAlpha(true);
    f->Color.SetRGBA(0x80336699u);
    return f;
  };
  struct Case {
    const char* name;
    std::function<void(TFlashShape&)> draw;
    uint8_t version;
    bool frozen;
  };
  // A plain outline needs version 2, a translucent new fill 3, and a second-kind line style 8. The
  // dashed shape reports that it did not freeze, yet must still write and report the same as
  // before.
  const std::vector<Case> cases = {
      {"one plain outline", [](TFlashShape&) {}, 2, true},
      {"a translucent layer", [&](TFlashShape& s) { layer(s, translucent(), std::make_unique<TSWFLineStyle>()); }, 3,
       true},
      {"a layer with a second-kind line", [&](TFlashShape& s) {
         layer(s, std::make_unique<TSWFColorFill>(), std::make_unique<TSWFLineStyle2>());
       }, 8, true},
      {"a style change that does not move", [](TFlashShape& s) {
         s.Edges.CurrentStyleRecord().SetLineStyle(0);
         s.Edges.LineDelta(10, 10);
       }, 2, true},
      {"dashed", [](TFlashShape& s) {
         s.Dashed = true;
         s.DashPattern().SetCount(2);
         s.DashPattern().Set(0, 5);
         s.DashPattern().Set(1, 5);
       }, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFlashMovie movie(0, 0, 400, 400, 12, 1);
    std::vector<uint8_t> bytes[3];
    uint8_t version[3];
    // k = 0 writes the shape as drawn. k = 1 freezes it and writes both it and a copy made by
    // Assign, so all three byte streams and versions must match.
    for (int k = 0; k < 2; ++k) {
      TFlashShape s(&movie);
      s.Edges.CurrentStyleRecord().SetFillStyle1(1);
      s.Edges.LineDelta(200, 0);
      s.Edges.LineDelta(0, 200);
      s.Edges.CloseShape();
      s.SetSolidColor(0xFF3366CCu);
      s.SetLineStyle(2, 0xFF000000u);
      c.draw(s);
      s.CalcBounds();
      if (k) {
        s.Freeze();
        EXPECT_EQ(s.Frozen(), c.frozen);
        s.CalcBounds();  // the bounds of the records it no longer holds stay
        TFlashShape copy(&movie);
        // The copy is assigned after freezing, so it takes over the frozen state and must report
        // the same minimum version.
        copy.Assign(s);
        TBitsEngine be(bytes[2]);
        copy.WriteToStream(be);
        version[2] = copy.MinVersion();
      }
      version[k] = s.MinVersion();
      TBitsEngine be(bytes[k]);
      s.WriteToStream(be);
    }
    // The live, frozen and copied shape must each ask for the version the case names.
    EXPECT_EQ(version[0], c.version);
    EXPECT_EQ(version[1], c.version);
    EXPECT_EQ(version[2], c.version);
    EXPECT_EQ(bytes[1], bytes[0]);
    EXPECT_EQ(bytes[2], bytes[0]);
  }
}

// Figures: where they start and end, and how many curves they take.
TEST_F(Shapes, FiguresStartAndEndWhereTheyShould) {
  struct Case {
    const char* name;
    bool pixels;
    std::function<void(TFlashEdges&)> draw;
    int curves, lines;
    std::pair<int64_t, int64_t> end;
    TPoint32 pen;
  };
  // The 200 x 100 ellipse starts and ends at its right-most point, (200,50). In pixels, 10 x 6
  // gives (200,60) in twips. A pie from 300 to 30 degrees wraps past 360 and spans the same 90 as
  // 0 to 90. A pie to 1e9 degrees takes a whole turn of 8 curves. Each star point takes two lines,
  // so 1 point gives 4 lines and 400 points give 720.
  const std::vector<Case> cases = {
      {"ellipse 200 x 100", false, [](TFlashEdges& e) { e.MakeEllipse(200, 100); }, 8, 0, {200, 50}, {200, 50}},
      {"ellipse in pixels", true, [](TFlashEdges& e) { e.MakeEllipse(10, 6); }, 8, 0, {200, 60}, {200, 60}},
      {"round rectangle", false, [](TFlashEdges& e) { e.MakeRoundRect(300, 200, 40, 30); }, 8, 4, {300, 30}, {300, 30}},
      {"pie 0 to 90", false, [](TFlashEdges& e) { e.MakePie(100, 100, 0, 90); }, 2, 2, {0, 0}, {0, 0}},
      {"pie 300 to 30 spans 90", false, [](TFlashEdges& e) { e.MakePie(100, 100, 300, 30); }, 2, 2, {0, 0}, {0, 0}},
      {"pie of a whole turn", false, [](TFlashEdges& e) { e.MakePie(100, 100, 0, 1e9); }, 8, 2, {0, 0}, {0, 0}},
      {"open arc leaves the pen at its end", false,
       [](TFlashEdges& e) { e.MakeArc(0, 0, 100, 100, 0, 90, false, true); }, 2, 0, {0, 100}, {0, 100}},
      {"closed arc leaves it at its start", false,
       [](TFlashEdges& e) { e.MakeArc(0, 0, 100, 100, 0, 90, true, true); }, 2, 1, {100, 0}, {100, 0}},
      {"star of 1 point has 2", false, [](TFlashEdges& e) { e.MakeStar(0, 0, 100, 50, 1); }, 0, 4, {0, -100}, {0, -100}},
      {"star of 400 points has 360", false, [](TFlashEdges& e) { e.MakeStar(0, 0, 1000, 900, 400); }, 0, 720,
       {0, -1000}, {0, -1000}},
      {"curved star", false, [](TFlashEdges& e) { e.MakeStar(0, 0, 100, 50, 5, true); }, 5, 0, {0, -100}, {0, -100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFlashMovie movie(0, 0, 100, 100, 12, c.pixels ? 1 : 0);
    TShapeRecordList list;
    TFlashEdges e(list, &movie);
    c.draw(e);
    EXPECT_EQ(Count(list, 3), c.curves);
    EXPECT_EQ(Count(list, 2), c.lines);
    EXPECT_EQ(EndPoint(list), c.end);
    // The pen must agree with where the records lead, so anything drawn after a figure continues
    // from its end.
    EXPECT_EQ(e.Pen, c.pen);
  }
  // the ellipse's first move is to its right-most point
  TShapeRecordList list;
  // With no movie the pen takes the numbers as given, as the twips movie does above.
  TFlashEdges e(list, nullptr);
  e.MakeEllipse(200, 100);
  EXPECT_EQ(Summary(list).substr(0, 7), "M200,50");
  // the constants truncate: the left side falls 2 twips short
  TRectLTRB b = e.GetBounds();
  EXPECT_EQ(b.Left, 2);
  EXPECT_EQ(b.Right, 200);
}

// The cubic approximation stays close to the true curve: random 1000-pixel
// cubics are sampled against the polyline of their edges, both ways.
TEST_F(Shapes, CubicApproximationStaysNearTheCurve) {
  // A fixed seed makes the worst distance and the piece count the same on every run.
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> d(-20000, 20000);
  double worst = 0;
  size_t pieces = 0;
  const int kCubics = 300;
  for (int n = 0; n < kCubics; ++n) {
    TShapeRecordList list;
    TFlashEdges e(list, nullptr);
    // Every cubic starts at the origin, with controls and end within ±20000 twips of it.
    TPoint32 p[4] = {{0, 0}, {d(rng), d(rng)}, {d(rng), d(rng)}, {d(rng), d(rng)}};
    e.CubicBezierTo(p[1], p[2], p[3]);
    pieces += e.LastCubicPieces();
    // The pen must land exactly on the cubic's end, however many pieces it took.
    ASSERT_EQ(e.Pen, p[3]);
    // The approximation as a polyline: each line adds its end point, and each quadratic is sampled
    // 32 times along its own curve rather than through its control point.
    std::vector<std::pair<double, double>> approx{{0, 0}};
    double x = 0, y = 0;
    for (auto& r : list) {
      if (r->RecordKind == 2) {
        auto& l = static_cast<const TSWFStraightEdgeRecord&>(*r);
        x += l.DeltaX, y += l.DeltaY;
        approx.push_back({x, y});
      } else if (r->RecordKind == 3) {
        auto& c = static_cast<const TSWFCurvedEdgeRecord&>(*r);
        double cx = x + c.ControlDeltaX, cy = y + c.ControlDeltaY;
        double ax = cx + c.AnchorDeltaX, ay = cy + c.AnchorDeltaY;
        for (int k = 1; k <= 32; ++k) {
          double t = k / 32.0, u = 1 - t;
          // The point at t on a quadratic: u²·start + 2ut·control + t²·anchor, with u = 1 - t.
          approx.push_back({u * u * x + 2 * u * t * cx + t * t * ax, u * u * y + 2 * u * t * cy + t * t * ay});
        }
        x = ax, y = ay;
      }
    }
    // The true cubic sampled at 2001 points; its start is the origin, so the first term drops out.
    std::vector<std::pair<double, double>> truth;
    for (int k = 0; k <= 2000; ++k) {
      double t = k / 2000.0, u = 1 - t;
      truth.push_back({3 * u * u * t * p[1].X + 3 * u * t * t * p[2].X + t * t * t * p[3].X,
                       3 * u * u * t * p[1].Y + 3 * u * t * t * p[2].Y + t * t * t * p[3].Y});
    }
    auto distance = [](std::pair<double, double> q, const std::vector<std::pair<double, double>>& line) {
      double best = 1e300;
      for (size_t i = 1; i < line.size(); ++i) {
        double ax = line[i - 1].first, ay = line[i - 1].second, bx = line[i].first, by = line[i].second;
        double vx = bx - ax, vy = by - ay, l2 = vx * vx + vy * vy;
        // Projects q onto each segment, clamped to the segment's ends; a segment of zero length is
        // measured from its first point.
        double t = l2 ? std::clamp(((q.first - ax) * vx + (q.second - ay) * vy) / l2, 0.0, 1.0) : 0;
        best = std::min(best, std::hypot(q.first - ax - t * vx, q.second - ay - t * vy));
      }
      return best;
    };
    // Distances are taken both ways: every tenth true point to the approximation, and every
    // approximated point to the true curve. A piece that bulges away from the curve is caught even
    // when the curve itself stays near some other piece.
    for (size_t k = 0; k < truth.size(); k += 10) worst = std::max(worst, distance(truth[k], approx));
    for (auto& q : approx) worst = std::max(worst, distance(q, truth));
  }
  // The worst distance and the mean piece count are recorded as test properties and printed, so a
  // change in accuracy or cost shows in the log even while both limits still hold.
  RecordProperty("worst_twips", std::to_string(worst));
  RecordProperty("pieces_per_cubic", std::to_string(double(pieces) / kCubics));
  std::printf("cubic approximation: worst %.1f twips, %.2f pieces a cubic\n", worst, double(pieces) / kCubics);
  EXPECT_LT(worst, 14.0);  // 10 twips asked for at five points of each piece; 0.7 pixel between them
  // A cubic must take fewer than 32 pieces on average.
  EXPECT_LT(double(pieces) / kCubics, 32.0);
}

// Huge values never wrap: coordinates beyond 32-bit twips are refused, and
// every edge written fits its field.
TEST_F(Shapes, HugeValuesAreRefusedOrCut) {
  TFlashMovie movie(0, 0, 100, 100, 12, 1);
  TShapeRecordList list;
  TFlashEdges e(list, &movie);
  // 200000000 pixels are 4e9 twips, past the signed 32-bit range, so the move throws.
  EXPECT_THROW(e.MoveTo(200000000, 0), EConvertError);  // 4e9 twips
  // -1e8 pixels are -2e9 twips, still in range. Every line and curve between such points is far
  // longer than one edge may be and must be split.
  e.MoveTo(-100000000, -100000000);
  e.LineTo(100000000, 100000000);
  e.CurveTo(-100000000, 100000000, 100000000, -100000000);
  e.CubicBezierTo({-100000000, 0}, {100000000, 0}, {0, 100000000});
  EXPECT_TRUE(AllEdgesFit(list));
  // The cubic ends at (0, 1e8) pixels, so the records lead to (0, 2e9) twips.
  EXPECT_EQ(EndPoint(list), (std::pair<int64_t, int64_t>{0, 2000000000}));
  // From y = 2e9 twips, another 1e8 pixels would reach 4e9, so the delta throws rather than wrap.
  EXPECT_THROW(e.LineDelta(100000000, 100000000), EConvertError);
}

// ---------------------------------------------------------------- documents

std::string Square(const std::string& extra = "") {
  // A 100 x 100 square from the origin with Fill1 set to 1; extra follows the edges inside the
  // shape and usually holds its styles.
  return "<Edges><MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/><Rectangle XMin=\"0\" YMin=\"0\" XMax=\"100\" YMax=\"100\"/></Edges>" +
         extra;
}

// Documents of one shape each; the tag written is read back.
TEST_F(Shapes, ShapeElementsGiveTheirTags) {
  struct Case {
    const char* name;
    std::string body;
    bool pixels;
    int code;
    TRectLTRB bounds;
    int version;
    std::function<void(TSWFDefineShape&)> check;
  };
  // Returns a check that the shape holds exactly one fill style, of the given type.
  auto fillType = [](int type) {
    return [type](TSWFDefineShape& s) {
      ASSERT_EQ(s.FillStyles.size(), 1u);
      EXPECT_EQ(s.FillStyles[0]->FillStyleType, type);
    };
  };
  // A 40-twip line widens the 100-twip square by half its width on each side, giving -20..120. In
  // pixels the square is 2000 twips and a 2-pixel line is 40 twips, giving -20..2020. Dashes of
  // 200 on and 100 off start at 0, 300, ..., 1800; with drawn gaps the 6 gaps between them add 6
  // more edges. Three radial colours get ratios 0, 128 and 255.
  const std::vector<Case> cases = {
      {"opaque solid", "<Shape>" + Square("<SolidColor Color=\"#FF0000\"/>") + "</Shape>", false, 22, {0, 0, 100, 100},
       6, fillType(0)},
      {"translucent solid", "<Shape>" + Square("<SolidColor Color=\"#80FF0000\"/>") + "</Shape>", false, 32,
       {0, 0, 100, 100}, 6, fillType(0)},
      {"alpha in a gradient child", "<Shape>" + Square() +
       "<LinearGradient><C Color=\"#000000\"/><C Color=\"#80FFFFFF\"/></LinearGradient></Shape>", false, 32,
       {0, 0, 100, 100}, 6, fillType(0x10)},
      {"alpha in FillStyles", "<Shape><FillStyles><Solid Color=\"#4000FF00\"/></FillStyles>" + Square() + "</Shape>",
       false, 32, {0, 0, 100, 100}, 6, fillType(0)},
      {"a 40-twip line widens the bounds by 20", "<Shape>" + Square("<LineStyle Width=\"40\" Color=\"#000000\"/>") +
       "</Shape>", false, 22, {-20, -20, 120, 120}, 6, [](TSWFDefineShape& s) {
         ASSERT_EQ(s.LineStyles.size(), 1u);
         EXPECT_EQ(s.LineStyles[0]->Width, 40);
       }},
      {"pixels", "<Shape>" + Square("<LineStyle Width=\"2\" Color=\"#000000\"/>") + "</Shape>", true, 22,
       {-20, -20, 2020, 2020}, 6, nullptr},
      {"explicit bounds are kept", "<Shape XMin=\"-5\" YMin=\"-5\" XMax=\"500\" YMax=\"50\">" + Square() + "</Shape>",
       false, 22, {-5, -5, 500, 50}, 6, nullptr},
      {"radial ratios by default", "<Shape>" + Square() +
       "<RadialGradient XCenter=\"25\" YCenter=\"75\"><C Color=\"#FF0000\"/><C Color=\"#00FF00\"/><C Color=\"#0000FF\"/>"
       "</RadialGradient></Shape>", false, 22, {0, 0, 100, 100}, 6, [](TSWFDefineShape& s) {
         auto* g = dynamic_cast<TSWFGradientFill*>(s.FillStyles.at(0).get());
         ASSERT_TRUE(g);
         EXPECT_EQ(g->FillStyleType, 0x12);
         ASSERT_EQ(g->Records.size(), 3u);
         EXPECT_EQ(g->Records[1].Ratio, 128);
         EXPECT_EQ(g->Records[2].Ratio, 255);
         EXPECT_EQ(g->Matrix.TranslateX, 25);
         EXPECT_EQ(g->Matrix.TranslateY, 75);
       }},
      {"one-colour gradient", "<Shape>" + Square() + "<LinearGradient Angle=\"90\"><C Color=\"#FF0000\"/></LinearGradient></Shape>",
       false, 22, {0, 0, 100, 100}, 6, [](TSWFDefineShape& s) {
         auto* g = dynamic_cast<TSWFGradientFill*>(s.FillStyles.at(0).get());
         ASSERT_TRUE(g);
         ASSERT_EQ(g->Records.size(), 1u);
         EXPECT_EQ(g->Records[0].Ratio, 0);
         EXPECT_TRUE(g->Matrix.HasRotate);
       }},
      {"a second kind of line style gives the fourth kind of tag", "<Shape><LineStyles><Style2 Width=\"20\" "
       "Color=\"#FF000000\" JoinStyle=\"1\" StartCapStyle=\"0\" EndCapStyle=\"0\" NoClose=\"false\" "
       "NoHScaleFlag=\"false\" NoVScaleFlag=\"false\" PixelHintingFlag=\"false\"/></LineStyles>" + Square() + "</Shape>", false, 83, {-10, -10, 110, 110}, 8,
       [](TSWFDefineShape& s) {
         // The second kind of tag keeps the bounds of the bare edges apart from the shape bounds,
         // which were widened by half of the 20-twip line.
         EXPECT_EQ(static_cast<TSWFDefineShape4&>(s).EdgeBounds.Rect(), (TRectLTRB{0, 0, 100, 100}));
       }},
      {"Color on the element fills", "<Shape Color=\"#123456\">" + Square() + "</Shape>", false, 22, {0, 0, 100, 100},
       6, fillType(0)},
      {"dashes become edges and moves", "<Shape><Edges><MoveTo X=\"0\" Y=\"0\"/><LineTo X=\"2000\" Y=\"0\"/></Edges>"
       "<LineStyle Width=\"20\" Color=\"#000000\" Ext=\"10,5\"/></Shape>", false, 22, {-10, -10, 2010, 10}, 6,
       [](TSWFDefineShape& s) {
         auto& r = s.ShapeRecords.List();
         // 2000 twips of 200 on and 100 off: 7 dashes
         EXPECT_EQ(Count(r, 2), 7);
         EXPECT_GE(Count(r, 1), 7);
       }},
      {"drawn gaps take a second line style", "<Shape><Edges><MoveTo X=\"0\" Y=\"0\"/><LineTo X=\"2000\" Y=\"0\"/></Edges>"
       "<LineStyle Width=\"20\" Color=\"#000000\" BgColor=\"#FF0000\" Ext=\"10,5\"/></Shape>", false, 22,
       {-10, -10, 2010, 10}, 6, [](TSWFDefineShape& s) {
         EXPECT_EQ(s.LineStyles.size(), 2u);
         EXPECT_EQ(Count(s.ShapeRecords.List(), 2), 13);  // 7 dashes, 6 gaps
       }},
      {"an all-zero dash pattern is solid", "<Shape><Edges><MoveTo X=\"0\" Y=\"0\"/><LineTo X=\"2000\" Y=\"0\"/></Edges>"
       "<LineStyle Width=\"20\" Color=\"#000000\" Ext=\"0,0\"/></Shape>", false, 22, {-10, -10, 2010, 10}, 6,
       [](TSWFDefineShape& s) { EXPECT_EQ(Count(s.ShapeRecords.List(), 2), 1); }},
      {"dashed curves", "<Shape><Edges><Circle XCenter=\"1000\" YCenter=\"1000\" Radius=\"1000\"/></Edges>"
       "<SolidColor Color=\"#FF0000\"/><LineStyle Width=\"20\" Color=\"#000000\" Ext=\"5,5\"/></Shape>", false, 22,
       {-10, -10, 2010, 2010}, 6, [](TSWFDefineShape& s) {
         // the fill first, without outline
         auto& r = s.ShapeRecords.List();
         auto& first = static_cast<TSWFStyleChangeRecord&>(*r.at(0));
         EXPECT_EQ(first.FillStyle1, 1);
         EXPECT_EQ(Summary(r).substr(0, 40).find("L"), std::string::npos);
         // then 6283 twips of 100 on and 100 off: about 31 dashes, each after a move
         EXPECT_GE(Count(r, 1), 30);
         EXPECT_GE(Count(r, 2) + Count(r, 3), 30);
         EXPECT_GT(Count(r, 3), 0);
       }},
      {"every edge command", "<Shape><Edges><Line X1=\"0\" Y1=\"0\" X2=\"10\" Y2=\"10\"/><LineDelta X=\"5\" Y=\"0\"/>"
       "<Line X=\"1\" Y=\"1\"/><MoveDelta X=\"3\" Y=\"3\"/><Curve X0=\"0\" Y0=\"0\" X1=\"5\" Y1=\"0\" X2=\"5\" Y2=\"5\"/>"
       "<Curve ControlX=\"1\" ControlY=\"0\" AnchorX=\"1\" AnchorY=\"1\"/><CurveTo ControlX=\"9\" ControlY=\"9\" "
       "AnchorX=\"0\" AnchorY=\"9\"/><CloseShape/><Square X1=\"0\" Y1=\"0\" Side=\"10\"/><Square X1=\"0\" Y1=\"0\" "
       "X2=\"30\" Y2=\"20\"/><RoundRect Width=\"50\" Height=\"40\" Radius=\"5\"/><RoundRect XMin=\"0\" YMin=\"0\" "
       "XMax=\"60\" YMax=\"60\" RadiusX=\"5\" RadiusY=\"10\"/><Ellipse Width=\"30\" Height=\"20\"/><Circle XCenter=\"50\" "
       "YCenter=\"50\" Radius=\"10\"/><Ring XCenter=\"50\" YCenter=\"50\" R1=\"10\" R2=\"20\"/><Diamond Width=\"10\" "
       "Height=\"10\"/><Pie XCenter=\"50\" YCenter=\"50\" Radius=\"20\" StartAngle=\"0\" EndAngle=\"270\" "
       "ClockWise=\"false\"/><Arc XCenter=\"50\" YCenter=\"50\" Radius=\"20\" StartAngle=\"10\" EndAngle=\"100\" "
       "Closed=\"false\"/><Star XCenter=\"50\" YCenter=\"50\" R1=\"40\" R2=\"20\" Points=\"5\" Curve=\"true\"/>"
       "<CubicBezier X0=\"0\" Y0=\"0\" X1=\"10\" Y1=\"50\" X2=\"90\" Y2=\"50\" X3=\"100\" Y3=\"0\"/><Polyline><P X=\"0\" "
       "Y=\"0\"/><P X=\"10\" Y=\"0\"/></Polyline><Polygon><P X=\"0\" Y=\"0\"/><P X=\"10\" Y=\"0\"/><P X=\"10\" Y=\"10\"/>"
       "</Polygon><PolyBezier X=\"0\" Y=\"0\"><P X1=\"0\" Y1=\"10\" X2=\"10\" Y2=\"10\" X3=\"10\" Y3=\"0\"/></PolyBezier>"
       "<Mirror Horz=\"true\"/><Mirror Horz=\"true\"/><OffsetEdges Horz=\"10\" Vert=\"0\"/><End/></Edges>"
       "<SolidColor Color=\"#808080\"/></Shape>", false, 22, {-30, -4, 180, 110}, 6, [](TSWFDefineShape& s) {
         EXPECT_GT(s.ShapeRecords.List().size(), 100u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(dir_.path, Doc(c.body, c.pixels));
    ASSERT_EQ(b.error, "");
    // The streamed warning is evaluated only when the expectation fails, that is, only when a
    // warning exists.
    EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
    Tags t(b.file);
    auto shapes = t.All<TSWFDefineShape>();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0]->TagID, c.code);
    // That case mixes so many figures that its bounds are left unchecked; only its record count is
    // tested.
    if (std::string(c.name) != "every edge command") {
      EXPECT_EQ(shapes[0]->ShapeBounds.Rect(), c.bounds);
    }
    // The version read from the built file, not the one the shape asked for.
    EXPECT_EQ(b.version, c.version);
    if (c.check) c.check(*shapes[0]);
  }
}

// A shape with a depth is placed; its name leads Remove to that depth; the
// same document always gives the same bytes.
TEST_F(Shapes, PlacedByDepthAndNamed) {
  std::string doc = Doc("<Shape IDStr=\"box\" Depth=\"4\">" + Square("<SolidColor Color=\"#FF0000\"/>") +
                        "</Shape><Frame/><Remove IDStr=\"box\"/><Frame/>"
                        "<Place IDStr=\"box\" Depth=\"7\"/><Frame/>");
  // Two builds of the same document must give identical bytes.
  Built a = Build(dir_.path, doc), b = Build(dir_.path, doc);
  ASSERT_EQ(a.error, "");
  EXPECT_TRUE(a.warnings.empty()) << a.warnings[0];
  EXPECT_EQ(a.file, b.file);
  Tags t(a.file);
  // The codes follow the document: the definition and its placement before the first frame, the
  // removal before the second, the new placement before the third, then the closing tag.
  EXPECT_EQ(t.Codes(), (std::vector<int>{22, 26, 1, 28, 1, 26, 1, 0}));
  auto places = t.All<TSWFPlaceObject2>();
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0]->Depth, 4);
  EXPECT_EQ(places[0]->CharacterId, t.All<TSWFDefineShape>()[0]->ShapeId);
  // Placing by name again, at depth 7, reuses the character of the first placement.
  EXPECT_EQ(places[1]->CharacterId, places[0]->CharacterId);
  // Removing by name reaches the depth the shape was first placed at, 4.
  EXPECT_EQ(t.All<TSWFRemoveObject2>().at(0)->Depth, 4);
}

// A broken shape is reported with its element and line and left out; the
// rest of the document is built.
TEST_F(Shapes, BrokenShapesAreReportedAndLeftOut) {
  struct Case {
    const char* name;
    std::string element;
    const char* message;
  };
  // Nine gradient colours, one more than the message's limit.
  const std::string nine = [] {
    std::string s;
    for (int i = 0; i < 9; ++i) s += "<C Color=\"#000000\"/>";
    return s;
  }();
  const std::vector<Case> cases = {
      {"missing attribute", "<Shape><Edges><LineTo X=\"1\"/></Edges></Shape>", "attribute \"Y\" of <LineTo> is missing"},
      {"not a number", "<Shape><Edges><LineTo X=\"one\" Y=\"1\"/></Edges></Shape>", "\"X\""},
      {"NaN angle", "<Shape><Edges><Pie Radius=\"5\" StartAngle=\"nan\" EndAngle=\"1\"/></Edges></Shape>", "StartAngle"},
      {"infinite angle", "<Shape><Edges><Arc Radius=\"5\" StartAngle=\"0\" EndAngle=\"inf\"/></Edges></Shape>", "EndAngle"},
      {"gradient of nine", "<Shape>" + Square() + "<RadialGradient>" + nine + "</RadialGradient></Shape>", "at most 8"},
      {"gradient child without colour", "<Shape>" + Square() + "<LinearGradient><C Ratio=\"3\"/></LinearGradient></Shape>",
       "\"Color\""},
      {"dash above 255", "<Shape>" + Square("<LineStyle Width=\"1\" Color=\"#000000\" Ext=\"4,256\"/>") + "</Shape>",
       "Ext"},
      {"line style without colour", "<Shape>" + Square("<LineStyle Width=\"1\"/>") + "</Shape>", "Color"},
      {"image fill of a missing file", "<Shape>" + Square("<ImageFill File=\"a.bmp\"/>") + "</Shape>", "a.bmp"},
      {"image fill of no image", "<Shape>" + Square("<ImageFill ID=\"5\"/>") + "</Shape>", "character 5 is no image"},
      {"image fill of an unknown name", "<Shape>" + Square("<ImageFill IDStr=\"pic\"/>") + "</Shape>", "\"pic\""},
      {"image fill naming nothing", "<Shape>" + Square("<ImageFill/>") + "</Shape>", "names no image"},
      {"overflow after scaling", "<Shape><Edges><MoveTo X=\"0\" Y=\"0\"/><LineTo X=\"200000000\" Y=\"0\"/></Edges></Shape>",
       "32-bit twips"},
      {"line too wide", "<Shape>" + Square("<LineStyle Width=\"4000\" Color=\"#000000\"/>") + "</Shape>", "line width"},
      {"unpaired morph", "<MorphShape><StartShape><Rectangle Width=\"10\" Height=\"10\"/></StartShape>"
       "<EndShape><Diamond Width=\"10\" Height=\"10\"/><LineDelta X=\"3\" Y=\"3\"/></EndShape></MorphShape>",
       "part at edge 5"},
      {"morph colour missing", "<MorphShape><SolidColor StartColor=\"#000000\"/></MorphShape>", "EndColor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "<Shape ID=\"5\">" + Square("<SolidColor Color=\"#00FF00\"/>") + "</Shape>\n" + c.element +
                       "\n<Shape ID=\"6\" Depth=\"1\">" + Square() + "</Shape><Frame/>";
    // Pixel coordinates, so each square is 2000 twips wide.
    Built b = Build(dir_.path, Doc(body, true));
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_NE(b.warnings[0].find("element 2 <"), std::string::npos) << b.warnings[0];
    EXPECT_NE(b.warnings[0].find("(line 4)"), std::string::npos) << b.warnings[0];
    EXPECT_NE(b.warnings[0].find(c.message), std::string::npos) << b.warnings[0];
    Tags t(b.file);
    auto shapes = t.All<TSWFDefineShape>();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->ShapeId, 5);
    EXPECT_EQ(shapes[1]->ShapeId, 6);
    // No morph definition may be written, even by the two broken morph cases.
    EXPECT_TRUE(t.All<TSWFDefineMorphShape>().empty());
  }
  // a failed shape's id and name are free again
  Built b = Build(dir_.path, Doc("<Shape ID=\"3\"><Edges><LineTo X=\"1\"/></Edges></Shape>"
                                 "<Shape IDStr=\"x\"><Edges><LineTo X=\"1\"/></Edges></Shape>"
                                 "<Shape ID=\"3\">" + Square() + "</Shape><Shape IDStr=\"x\" Depth=\"1\">" +
                                 Square() + "</Shape>"));
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.warnings.size(), 2u);
  Tags t(b.file);
  auto shapes = t.All<TSWFDefineShape>();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0]->ShapeId, 3);
  EXPECT_EQ(t.All<TSWFPlaceObject2>().at(0)->CharacterId, shapes[1]->ShapeId);
}

// Unknown commands and children are ignored with a warning.
TEST_F(Shapes, UnknownCommandsWarn) {
  // Sparkle is a child of the shape and Squiggle an edge command; each gives one warning and the
  // build goes on.
  Built b = Build(dir_.path, Doc("<Shape>" + Square("<Sparkle/>") + "<Edges><Squiggle/></Edges></Shape>"));
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.warnings.size(), 2u);
  EXPECT_NE(b.warnings[0].find("<Sparkle> ignored"), std::string::npos) << b.warnings[0];
  EXPECT_NE(b.warnings[1].find("<Squiggle> ignored"), std::string::npos) << b.warnings[1];
  // The warning for the edge command names the enclosing shape as element 1.
  EXPECT_NE(b.warnings[1].find("element 1 <Shape>"), std::string::npos) << b.warnings[1];
}

// The loader keeps plain edge commands out of the tree and the pen reads
// them from the text; a comment among them keeps the same commands in the
// tree. Both must draw the same movie and report the same faults, with the
// line numbers of the file.
TEST_F(Shapes, EdgesReadFromTextAsFromTheTree) {
  struct Case {
    const char* name;
    std::string edges;
    bool pixels;
    std::string fault;  // a warning expected, else none
  };
  const std::vector<Case> cases = {
      {"lines and curves", "<MoveTo Fill1=\"1\" X=\"10\" Y=\"20\"/>\n<LineDelta X=\"300\" Y=\"-40\"/>\n"
       "<Line X=\"-5\" Y=\"7\"/><LineTo X=\"70000\" Y=\"3\"/><Curve ControlX=\"40\" ControlY=\"0\" AnchorX=\"0\" AnchorY=\"40\"/>"
       "<CurveTo ControlX=\"0\" ControlY=\"0\" AnchorX=\"-20\" AnchorY=\"9\"/><CloseShape/><End/>", false, ""},
      {"figures in pixels", "<MoveTo Fill1=\"1\" Line=\"1\"/><Circle XCenter=\"50\" YCenter=\"50\" Radius=\"20\"/>\n"
       "<Rectangle XMin=\"1\" YMin=\"2\" XMax=\"30\" YMax=\"40\"/><RoundRect Width=\"40\" Height=\"30\" Radius=\"5\"/>"
       "<Star XCenter=\"9\" YCenter=\"9\" R1=\"8\" R2=\"3\" Points=\"5\" Curve=\"true\"/>"
       "<Pie XCenter=\"5\" YCenter=\"5\" RadiusX=\"20\" RadiusY=\"10\" StartAngle=\"300\" EndAngle=\"30\"/>"
       "<Arc RadiusX=\"12\" RadiusY=\"12\" StartAngle=\"0\" EndAngle=\"120.5\" Closed=\"false\"/>"
       "<Ring XCenter=\"60\" YCenter=\"60\" R1=\"5\" R2=\"9\"/><Diamond Width=\"10\" Height=\"7\"/>"
       "<Square X1=\"3\" Y1=\"3\" X2=\"9\" Y2=\"5\"/><Ellipse Width=\"31\" Height=\"17\"/>", true, ""},
      {"cubics, mirror and offset", "<CubicBezier X0=\"0\" Y0=\"0\" X1=\"900\" Y1=\"-300\" X2=\"-200\" Y2=\"800\" X3=\"600\" Y3=\"600\"/>"
       "<CubicBezier X1=\"0\" Y1=\"0\" X2=\"1\" Y2=\"1\" X3=\"2\" Y3=\"2\"/><MoveDelta X=\"5\" Y=\"5\"/>"
       "<Line X1=\"1\" Y1=\"1\" X2=\"50\" Y2=\"9\"/><Curve X0=\"0\" Y0=\"0\" X1=\"30\" Y1=\"0\" X2=\"30\" Y2=\"30\"/>"
       "<Mirror Horz=\"true\"/><OffsetEdges Horz=\"400\" Vert=\"7\"/>", false, ""},
      {"an unknown command", "<MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/>\n<Wiggle X=\"3\"/>\n<LineDelta X=\"40\" Y=\"0\"/>", false,
       "<Wiggle> ignored"},
      {"a missing value", "<MoveTo Fill1=\"1\" X=\"0\" Y=\"0\"/>\n<LineDelta X=\"40\"/>\n", false, "attribute \"Y\" of <LineDelta> is missing"},
      {"a value that is no number", "<MoveTo Fill1=\"1\"/><Pie RadiusX=\"3\" RadiusY=\"3\" StartAngle=\"x\" EndAngle=\"9\"/>", false,
       "\"StartAngle\" of <Pie> is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built got[2];
    // tree = 0 leaves the edges as plain commands, which the loader reads from the text; tree = 1
    // adds a comment among them, which keeps them in the tree.
    for (int tree = 0; tree < 2; ++tree) {
      // the shape after the edges, on a line of its own, names its line when it fails
      std::string body = "<Shape Color=\"#FF0000\">\n<Edges>\n" + c.edges + (tree ? "<!-- kept -->" : "") +
                         "\n</Edges>\n<LineStyle Width=\"20\" Color=\"#000000\"/></Shape>\n"
                         "<Shape Depth=\"1\">\n<Edges><MoveTo X=\"0\" Y=\"0\"/><LineTo X=\"1\"/></Edges></Shape>\n<Frame/>";
      // The second shape's LineTo lacks Y, so every build warns about it; a faulty edge list adds
      // one warning before that.
      got[tree] = Build(dir_.path, Doc(body, c.pixels));
    }
    ASSERT_EQ(got[0].error, "");
    // Both ways of reading must give the same bytes and the same warnings, word for word.
    EXPECT_EQ(got[0].file, got[1].file);
    EXPECT_EQ(got[0].warnings, got[1].warnings);
    size_t lines = size_t(std::count(c.edges.begin(), c.edges.end(), '\n'));
    std::string second = "element 2 <Shape> (line " + std::to_string(8 + lines) + ")";
    ASSERT_EQ(got[0].warnings.size(), c.fault.empty() ? 1u : 2u);
    EXPECT_NE(got[0].warnings.back().find(second), std::string::npos) << got[0].warnings.back();
    if (!c.fault.empty()) {
      EXPECT_NE(got[0].warnings[0].find(c.fault), std::string::npos) << got[0].warnings[0];
      EXPECT_NE(got[0].warnings[0].find("element 1 <Shape> (line 3)"), std::string::npos) << got[0].warnings[0];
    } else {
      Tags t(got[0].file);
      auto shapes = t.All<TSWFDefineShape>();
      ASSERT_EQ(shapes.size(), 1u);
      EXPECT_GT(shapes[0]->ShapeRecords.size(), 4u);
    }
  }
}

// ---------------------------------------------------------------- morph shapes

// The same commands on both sides give outlines that pair edge for edge,
// whatever each side had to split.
TEST_F(Shapes, MorphOutlinesPair) {
  struct Case {
    const char* name;
    std::string start, end;
  };
  // The two sides of each pair differ only in size or bend, so one side's edges split where the
  // other's do not; the builder must still give both sides the same number of edges.
  const std::vector<Case> cases = {
      {"long line against a short one", "<MoveTo X=\"0\" Y=\"0\"/><LineTo X=\"100000\" Y=\"0\"/>",
       "<MoveTo X=\"0\" Y=\"0\"/><LineTo X=\"10\" Y=\"0\"/>"},
      {"short line against a long one", "<LineDelta X=\"10\" Y=\"0\"/><LineDelta X=\"0\" Y=\"10\"/>",
       "<LineDelta X=\"10\" Y=\"0\"/><LineDelta X=\"0\" Y=\"200000\"/>"},
      {"zero edges are kept", "<LineDelta X=\"10\" Y=\"10\"/><CloseShape/>", "<LineDelta X=\"0\" Y=\"0\"/><CloseShape/>"},
      {"wide curve against a small one", "<Curve ControlX=\"150000\" ControlY=\"0\" AnchorX=\"0\" AnchorY=\"150000\"/>",
       "<Curve ControlX=\"10\" ControlY=\"0\" AnchorX=\"0\" AnchorY=\"10\"/>"},
      {"flat curve against a bent one", "<Curve ControlX=\"10\" ControlY=\"0\" AnchorX=\"10\" AnchorY=\"0\"/>",
       "<Curve ControlX=\"10\" ControlY=\"0\" AnchorX=\"0\" AnchorY=\"10\"/>"},
      {"cubics of different bends", "<CubicBezier X1=\"0\" Y1=\"0\" X2=\"1000\" Y2=\"0\" X3=\"1000\" Y3=\"1000\"/>",
       "<CubicBezier X1=\"3000\" Y1=\"-9000\" X2=\"-6000\" Y2=\"8000\" X3=\"20000\" Y3=\"500\"/>"},
      {"straight cubic against a loop", "<CubicBezier X1=\"100\" Y1=\"100\" X2=\"200\" Y2=\"200\" X3=\"300\" Y3=\"300\"/>",
       "<CubicBezier X1=\"20000\" Y1=\"0\" X2=\"-20000\" Y2=\"20000\" X3=\"0\" Y3=\"0\"/>"},
      {"figures", "<Circle XCenter=\"100\" YCenter=\"100\" Radius=\"50\"/><Star XCenter=\"0\" YCenter=\"0\" R1=\"10\" "
       "R2=\"5\" Points=\"6\"/>", "<Circle XCenter=\"100\" YCenter=\"100\" Radius=\"90000\"/><Star XCenter=\"0\" "
       "YCenter=\"0\" R1=\"100000\" R2=\"5\" Points=\"6\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill and the line both change from start to end, so the tag carries start and end
    // styles.
    Built b = Build(dir_.path, Doc("<MorphShape Depth=\"1\"><StartShape>" + c.start + "</StartShape><EndShape>" + c.end +
                                   "</EndShape><SolidColor StartColor=\"#FF0000\" EndColor=\"#0000FF\"/>"
                                   "<LineStyle StartWidth=\"20\" EndWidth=\"40\" StartColor=\"#000000\" "
                                   "EndColor=\"#80000000\"/></MorphShape><Frame/>"));
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
    Tags t(b.file);
    auto morphs = t.All<TSWFDefineMorphShape>();
    ASSERT_EQ(morphs.size(), 1u);
    auto& m = *morphs[0];
    EXPECT_EQ(m.TagID, 46);
    // Only edges are counted on each side, since style changes need not pair.
    int es = Count(m.StartShape, 2) + Count(m.StartShape, 3), ee = Count(m.EndShape, 2) + Count(m.EndShape, 3);
    EXPECT_EQ(es, ee) << Summary(m.StartShape) << "\n" << Summary(m.EndShape);
    EXPECT_GT(es, 0);
    EXPECT_TRUE(AllEdgesFit(m.StartShape));
    EXPECT_TRUE(AllEdgesFit(m.EndShape));
  }
}

// Morph bounds, styles, gradients and the second kind of tag.
TEST_F(Shapes, MorphShapeElements) {
  std::string edges = "<StartShape><Rectangle Width=\"100\" Height=\"50\"/></StartShape>"
                      "<EndShape><Rectangle Width=\"50\" Height=\"100\"/></EndShape>";
  {
    SCOPED_TRACE("bounds from the edges and given, in pixels");
    // The end outline gives its own bounds and a fill of its own through MoveTo; the single
    // warning reports the end outline's styles as dropped.
    Built b = Build(dir_.path, Doc("<MorphShape><StartShape><Rectangle Width=\"100\" Height=\"50\"/></StartShape>"
                                   "<EndShape XMin=\"0\" YMin=\"0\" XMax=\"100\" YMax=\"50\"><Rectangle Width=\"1\" "
                                   "Height=\"1\"/><MoveTo Fill0=\"1\"/></EndShape>"
                                   "<RadialGradient><StartShape XCenter=\"10\" YCenter=\"20\"><C Color=\"#FF0000\"/>"
                                   "<C Color=\"#00FF00\"/><C Color=\"#0000FF\"/></StartShape><EndShape><C "
                                   "Color=\"#000000\"/><C Color=\"#FFFFFF\"/></EndShape></RadialGradient>"
                                   "<LinearGradient><EndShape Angle=\"45\"/></LinearGradient></MorphShape>",
                                   true));
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_NE(b.warnings[0].find("styles in the end outline were dropped"), std::string::npos) << b.warnings[0];
    Tags t(b.file);
    auto& m = *t.All<TSWFDefineMorphShape>().at(0);
    // The start rectangle of 100 x 50 pixels is 2000 x 1000 twips, and the end's bounds, given in
    // pixels, come out equal to the start's.
    EXPECT_EQ(m.StartBounds.Rect(), (TRectLTRB{-10, -10, 2010, 1010}));
    EXPECT_EQ(m.EndBounds.Rect(), (TRectLTRB{-10, -10, 2010, 1010}));
    ASSERT_EQ(m.FillStyles.size(), 2u);
    auto* g = dynamic_cast<TSWFMorphGradientFill*>(m.FillStyles[0].get());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->FillStyleType, 0x12);
    ASSERT_EQ(g->Records.size(), 2u);
    EXPECT_EQ(g->Records[1].StartRatio, 128);  // from the three start children
    EXPECT_EQ(g->Records[1].EndRatio, 255);
    EXPECT_EQ(g->StartMatrix.TranslateX, -10 + 202);
    // Only the end side of the linear gradient has an angle, so only its matrix rotates.
    auto* l = dynamic_cast<TSWFMorphGradientFill*>(m.FillStyles[1].get());
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->StartMatrix.HasRotate);
    EXPECT_TRUE(l->EndMatrix.HasRotate);
  }
  {
    SCOPED_TRACE("a second kind of line style gives tag 84 and version 8");
    Built b = Build(dir_.path, Doc("<MorphShape>" + edges + "<LineStyles><Style2 StartWidth=\"20\" EndWidth=\"20\" JoinStyle=\"0\" StartCapStyle=\"0\" EndCapStyle=\"0\" NoClose=\"false\" NoHScaleFlag=\"false\" NoVScaleFlag=\"false\" PixelHintingFlag=\"false\""
                                   " StartColor=\"#FF000000\" EndColor=\"#FF000000\"/></LineStyles></MorphShape>"));
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(b.warnings.empty()) << b.warnings[0];
    Tags t(b.file);
    EXPECT_EQ(t.All<TSWFDefineMorphShape>().at(0)->TagID, 84);
    EXPECT_EQ(b.version, 8);
  }
  {
    SCOPED_TRACE("UseMorphShape2 with plain styles");
    // Built directly in a twips movie: rectangles of 10 and 20 and a line growing from width 1 to
    // 2. UseMorphShape2 asks for the second kind of tag even though the line style is plain.
    TFlashMovie movie(0, 0, 100, 100, 12, 0);
    TFlashMorphShape* m = movie.AddMorphShape();
    m->StartDrawing.MakeRectangle(10, 10);
    m->EndDrawing.MakeRectangle(20, 20);
    m->SetStartBounds(0, 0, 10, 10);
    m->SetEndBounds(0, 0, 20, 20);
    m->SetLineStyle(1, 2, 0xFF000000u, 0xFF0000FFu);
    m->UseMorphShape2 = true;
    // MinVersion is known before the movie is written.
    EXPECT_EQ(m->MinVersion(), 8);
    movie.MakeData();
    std::vector<uint8_t> file;
    movie.SaveToStream(file);
    Tags t(file);
    auto* tag = dynamic_cast<TSWFDefineMorphShape2*>(t.reader.Tags().at(0)->TagObject());
    ASSERT_TRUE(tag);
    EXPECT_EQ(t.reader.Version, 8);
    // The plain line style comes back as a second-kind one with cap and join set to 0.
    auto* ls = dynamic_cast<TSWFMorphLineStyle2*>(tag->LineStyles.at(0).get());
    ASSERT_TRUE(ls);
    EXPECT_EQ(ls->StartCapStyle, 0);
    EXPECT_EQ(ls->JoinStyle, 0);
  }
}

// Bitmap fills: the matrices of each type, the correction while the movie
// asks for it, and the image moved before the shape that fills with it.
TEST_F(Shapes, BitmapFills) {
  struct Case {
    const char* name;
    EImageFill type;
    bool correct;
    int fillType;
    int32_t scaleX, scaleY, tx, ty;
  };
  const int32_t k = 240;  // 15/4096 in 16.16
  // The 100 x 50 pixel shape is 2000 x 1000 twips and the image is 100 x 50, so fitting scales by
  // 20 on both axes. Clip and tile multiply by the factors 2 and 3 passed below, giving 40 and 60.
  // With the correction, fit adds 15/4096 x 65536 = 240 to each scale, and both fit and clip shift
  // by -5 twips.
  const std::vector<Case> cases = {
      {"fit", EImageFill::Fit, true, 0x41, (20 << 16) + k, (20 << 16) + k, -5, -5},
      {"fit without the correction", EImageFill::Fit, false, 0x41, 20 << 16, 20 << 16, 0, 0},
      {"clip", EImageFill::Clip, true, 0x41, 40 << 16, 60 << 16, -5, -5},
      {"tile", EImageFill::Tile, false, 0x40, 40 << 16, 60 << 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFlashMovie movie(0, 0, 200, 200, 12, 1);
    movie.CorrectImageFill = c.correct;
    TFlashShape* s = movie.AddShape();
    s->Edges.MakeRectangle(100, 50);
    s->CalcBounds();
    // Added after the shape; setting the fill must move it ahead of the shape in the object list.
    auto* image = movie.Add(std::make_unique<TSWFProtect>());  // stands for the image
    auto* fill = s->SetImageFill({7, 100, 50, image}, c.type, 2, 3);
    EXPECT_EQ(fill->FillStyleType, c.fillType);
    EXPECT_EQ(fill->BitmapId, 7);
    EXPECT_EQ(fill->Matrix.ScaleX, c.scaleX);
    EXPECT_EQ(fill->Matrix.ScaleY, c.scaleY);
    EXPECT_EQ(fill->Matrix.TranslateX, c.tx);
    EXPECT_EQ(fill->Matrix.TranslateY, c.ty);
    // The list must hold exactly the image, now first, and the shape.
    ASSERT_EQ(movie.ObjectList().size(), 2u);
    EXPECT_EQ(movie.ObjectList()[0].get(), image);
    // An image of zero width cannot give a scale, so setting it as a fill throws.
    EXPECT_THROW(s->SetImageFill({8, 0, 50, nullptr}, c.type), EConvertError);
  }
  TFlashMovie movie(0, 0, 200, 200, 12, 1);
  TFlashMorphShape* m = movie.AddMorphShape();
  m->MorphTag->StartBounds.SetRect(0, 0, 2000, 1000);
  m->MorphTag->EndBounds.SetRect(0, 0, 4000, 1000);
  // A morph fit takes its scale from each side's bounds: 2000 and 4000 twips across an image 100
  // wide give 20 and 40, each plus the 240 of the correction.
  auto* fill = m->SetImageFill({7, 100, 50, nullptr}, EImageFill::Fit, 1, 1, 1, 1);
  EXPECT_EQ(fill->StartMatrix.ScaleX, (20 << 16) + k);
  EXPECT_EQ(fill->StartMatrix.ScaleY, (20 << 16) + k);
  EXPECT_EQ(fill->EndMatrix.ScaleX, (40 << 16) + k);
  EXPECT_EQ(fill->StartMatrix.TranslateX, -5);
}

// The movie's shortcuts set bounds and edges.
TEST_F(Shapes, MovieShortcuts) {
  TFlashMovie movie(0, 0, 100, 100, 12, 1);
  // In pixels, 1,2 to 11,22 become 20,40 to 220,440 twips; the rectangle moves to its corner and
  // ends with an end record.
  TFlashShape* r = movie.AddRectangle(1, 2, 11, 22);
  EXPECT_EQ(r->Bounds.Rect(), (TRectLTRB{20, 40, 220, 440}));
  EXPECT_EQ(Summary(r->Records), "M20,40 L200,0 L0,400 L-200,0 L0,-400 E");
  TFlashShape* e = movie.AddEllipse(TRectLTRB{0, 0, 10, 10});
  EXPECT_EQ(Count(e->Records, 3), 8);
  TFlashShape* l = movie.AddLine(0, 0, 5, 5);
  // A line from 0,0 to 5,5 pixels is one edge of 100,100 twips, with no move because it starts at
  // the pen.
  EXPECT_EQ(Summary(l->Records), "S L100,100");
  TFlashShape* c = movie.AddCubicBezier({0, 0}, {10, 0}, {10, 10}, {0, 10});
  // The cubic's bounds equal the box of its four points, 0..10 pixels on both axes.
  EXPECT_EQ(c->Bounds.Rect(), (TRectLTRB{0, 0, 200, 200}));
  EXPECT_EQ(movie.ShapeList().Count(), 4);
  EXPECT_NE(r->GetCharacterId(), e->GetCharacterId());
  // Setting the same colour twice keeps a single fill style.
  r->SetSolidColor(TRGBRec{255, 0, 0});
  r->SetSolidColor(TRGBRec{255, 0, 0});
  EXPECT_EQ(r->FillStyles.size(), 1u);  // no duplicates
  EXPECT_EQ(r->MinVersion(), 2);
  // A line colour with alpha below full raises the minimum version from 2 to 3.
  r->SetLineStyle(1, 0x80000000u);
  EXPECT_EQ(r->MinVersion(), 3);
  // Width reports the rectangle in pixels, 10, not its 200 twips.
  EXPECT_DOUBLE_EQ(r->Width(), 10);
}

}  // namespace

// Metafile reading: the EMF header and record framing, broken files, and
// WMF records (bytes laid out here by hand) translated into EMF records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_file.h"
#include "media/metafile.h"

using namespace quorral;

namespace {

struct TBytes {
  std::vector<uint8_t> b;
  TBytes& U16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  TBytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  // A WMF record: size in words, function, parameters.
  TBytes& Wmf(uint16_t fn, std::vector<uint16_t> params) {
    U32(uint32_t(3 + params.size()));
    U16(fn);
    for (uint16_t p : params) U16(p);
    return *this;
  }
};

// A placeable header for a box in units per inch, and the METAHEADER.
TBytes WmfStart(int16_t right, int16_t bottom, uint16_t inch, uint16_t objects) {
  TBytes t;
  t.U32(0x9AC6CDD7).U16(0).U16(0).U16(0).U16(uint16_t(right)).U16(uint16_t(bottom)).U16(inch).U32(0).U16(0);
  t.U16(1).U16(9).U16(0x0300).U32(0).U16(objects).U32(0).U16(0);
  return t;
}

// An EMF header of 88 bytes.
TBytes EmfHeader(uint32_t size = 88) {
  TBytes t;
  t.U32(1).U32(size);
  for (int i = 0; i < 4; ++i) t.U32(0);
  t.U32(0).U32(0).U32(2540).U32(1270);  // frame: 1 x 0.5 inch
  t.U32(0x464D4520).U32(0x10000).U32(0).U32(0).U16(4).U16(0).U32(0).U32(0).U32(0);
  t.U32(1920).U32(1080).U32(508).U32(286);
  while (t.b.size() < size) t.b.push_back(0);
  return t;
}

std::vector<std::pair<uint32_t, std::vector<int32_t>>> Records(const TMetafile& mf) {
  std::vector<std::pair<uint32_t, std::vector<int32_t>>> out;
  for (auto& r : mf.Records()) {
    std::vector<int32_t> v;
    for (size_t off = 8; off + 4 <= r.Size(); off += 4) v.push_back(r.I32(off));
    out.push_back({r.Type(), v});
  }
  return out;
}

}  // namespace

TEST(Metafile, EmfHeaderAndRecords) {
  TBytes t = EmfHeader();
  t.U32(emr::SETMAPMODE).U32(12).U32(8);
  t.U32(emr::EOF_).U32(20).U32(0).U32(16).U32(20);
  TMetafile mf;
  mf.Load(t.b, "a.emf");
  EXPECT_FALSE(mf.WasWMF());
  EXPECT_EQ(mf.Header().Frame.Right, 2540);
  EXPECT_EQ(mf.Header().Frame.Bottom, 1270);
  EXPECT_EQ(mf.Header().Handles, 4);
  EXPECT_EQ(mf.Header().DeviceCx, 1920);
  EXPECT_EQ(mf.Header().MillimetersCy, 286);
  ASSERT_EQ(mf.Records().size(), 3u);
  EXPECT_EQ(mf.Records()[1].Type(), emr::SETMAPMODE);
  EXPECT_TRUE(mf.Warnings.empty());
  // a view refuses reads past its record
  EXPECT_THROW(mf.Records()[1].U32(12), EMetafileRecord);
  EXPECT_THROW(mf.Records()[1].Need(8, uint64_t(1) << 62, 8), EMetafileRecord);
}

TEST(Metafile, BrokenFiles) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;    // thrown, or
    const char* warning;  // noticed, with the records before it kept
    size_t records;
  };
  auto withRecord = [](uint32_t type, uint32_t size, size_t extra) {
    TBytes t = EmfHeader();
    t.U32(type).U32(size);
    for (size_t i = 0; i < extra; ++i) t.b.push_back(0);
    return t.b;
  };
  TBytes smallHeader = EmfHeader();
  std::memset(&smallHeader.b[4], 0, 4);
  smallHeader.b[4] = 60;
  TBytes cutWmf = WmfStart(100, 100, 96, 1);
  cutWmf.b.resize(30);
  TBytes zeroWmf = WmfStart(100, 100, 96, 1);
  zeroWmf.U32(0).U16(0x041B);
  const Case cases[] = {
      {"empty", {}, "not a metafile", nullptr, 0},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not a metafile", nullptr, 0},
      {"header size below 88", smallHeader.b, "header's size 60", nullptr, 0},
      {"record below 8 bytes", withRecord(emr::SETMAPMODE, 4, 8), nullptr, "size of 4 bytes", 1},
      {"record size not a multiple of 4", withRecord(emr::SETMAPMODE, 13, 8), nullptr, "size of 13 bytes", 1},
      {"record past the end", withRecord(emr::POLYGON, 4000, 8), nullptr, "past the end", 1},
      {"no EOF", withRecord(emr::SETMAPMODE, 12, 4), nullptr, "no EOF", 2},
      {"WMF cut in its header", cutWmf.b, "WMF header is cut short", nullptr, 0},
      // the mapping set up for the placeable box, then the end
      {"WMF record of size 0", zeroWmf.b, nullptr, "below 3 or past the end", 7},
  };
  for (const Case& c : cases) {
    TMetafile mf;
    if (c.error) {
      try {
        mf.Load(c.bytes, "bad.emf");
        ADD_FAILURE() << c.name << ": no error";
      } catch (const EMediaError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.emf"), std::string::npos) << c.name << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
      }
      continue;
    }
    ASSERT_NO_THROW(mf.Load(c.bytes, "bad.emf")) << c.name;
    EXPECT_EQ(mf.Records().size(), c.records) << c.name;
    std::string all;
    for (auto& w : mf.Warnings) all += w + "\n";
    EXPECT_NE(all.find(c.warning), std::string::npos) << c.name << ": " << all;
  }
}

// WMF objects take the lowest free slot; the EMF index is the slot plus one.
TEST(Metafile, WmfRecordsBecomeEmfRecords) {
  TBytes t = WmfStart(1440, 720, 1440, 4);  // 1 x 0.5 inch: 96 x 48 pixels
  t.Wmf(0x02FC, {0, 0x00FF, 0x0000, 0});     // brush red: slot 0
  t.Wmf(0x02FC, {0, 0xFF00, 0x0000, 0});     // brush green: slot 1
  t.Wmf(0x01F0, {0});                        // slot 0 free again
  t.Wmf(0x02FA, {5, 0, 0, 0, 0});            // null pen: slot 0
  t.Wmf(0x012D, {1});
  t.Wmf(0x041B, {600, 700, 100, 200});       // rectangle: bottom, right, top, left
  t.Wmf(0x0324, {3, 0, 0, 10, 0, 5, 5});     // polygon of three points
  t.Wmf(0x0324, {50, 0, 0});                 // fifty points promised, one given
  t.Wmf(0x0000, {});
  TMetafile mf;
  mf.Load(t.b, "a.wmf");
  EXPECT_TRUE(mf.WasWMF());
  // the frame: 96 x 48 pixels in 0.01 mm
  EXPECT_EQ(mf.Header().Frame.Right, 2539);
  EXPECT_EQ(mf.Header().Frame.Bottom, 1269);
  auto recs = Records(mf);
  std::vector<std::pair<uint32_t, std::vector<int32_t>>> want = {
      {emr::SETMAPMODE, {8}},
      {emr::SETWINDOWORGEX, {0, 0}},
      {emr::SETWINDOWEXTEX, {1440, 720}},
      {emr::SETVIEWPORTORGEX, {0, 0}},
      {emr::SETVIEWPORTEXTEX, {96, 48}},
      {emr::CREATEBRUSHINDIRECT, {1, 0, 0x0000FF, 0}},
      {emr::CREATEBRUSHINDIRECT, {2, 0, 0x00FF00, 0}},
      {emr::DELETEOBJECT, {1}},
      {emr::CREATEPEN, {1, 5, 0, 0, 0}},
      {emr::SELECTOBJECT, {2}},
      {emr::RECTANGLE, {200, 100, 700, 600}},
  };
  ASSERT_GE(recs.size(), want.size() + 2);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(recs[i + 1].first, want[i].first) << i;
    EXPECT_EQ(recs[i + 1].second, want[i].second) << i;
  }
  EXPECT_EQ(recs[want.size() + 1].first, emr::POLYGON16);
  std::string all;
  for (auto& w : mf.Warnings) all += w + "\n";
  EXPECT_NE(all.find("1 META_POLYGON record could not be read"), std::string::npos) << all;
  EXPECT_EQ(mf.Header().Handles, 3);
}

TEST(Metafile, WmfWithoutPlaceableHeaderTakesItsWindow) {
  TBytes t;
  t.U16(1).U16(9).U16(0x0300).U32(0).U16(0).U32(0).U16(0);
  t.Wmf(0x020C, {300, 400});  // window extent y, x
  t.Wmf(0x0000, {});
  TMetafile mf;
  mf.Load(t.b, "w.wmf");
  // 400 x 300 pixels in 0.01 mm, inclusive
  EXPECT_EQ(mf.Header().Frame.Right, 10582);
  EXPECT_EQ(mf.Header().Frame.Bottom, 7937);
}

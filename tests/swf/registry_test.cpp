// The code <-> class <-> name tables that every reader and writer goes
// through, walked as a whole, plus the element-name rules of raw tags.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "swf/registry.h"
#include "swf/xml.h"

using namespace quorral;

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

TEST(Registry, TagTableIsConsistent) {
  const auto& table = TagTable();
  EXPECT_EQ(table.size(), 65u);
  std::set<int> codes;
  std::set<std::string> names;
  for (const auto& row : table) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(codes.insert(row.Code).second) << "code listed twice";
    EXPECT_TRUE(names.insert(Lower(row.Name)).second) << "name listed twice";
    EXPECT_EQ(TagName(row.Code), row.Name);

    auto obj = CreateTag(row.Code);
    ASSERT_TRUE(obj);
    if (row.Factory && row.Code != 240) {
      EXPECT_FALSE(obj->IsRaw());
      EXPECT_EQ(obj->TagID, row.Code);
    } else {
      // no decoder: kept byte for byte under its own code
      ASSERT_TRUE(obj->IsRaw());
      auto& raw = static_cast<TSWFByteCodeTag&>(*obj);
      EXPECT_EQ(raw.KeptTagID, row.Code);
      EXPECT_EQ(raw.TagID, 240);
    }

    bool numeric = true;
    int back = TagCodeByName(row.Name, &numeric);
    EXPECT_FALSE(numeric);
    EXPECT_EQ(back, row.Code == 240 ? -1 : row.Code);
  }
}

TEST(Registry, TagCodeByName) {
  struct Case {
    const char* name;
    int code;
    bool numeric;
  };
  const std::vector<Case> cases = {
      {"PlaceObject2", 26, false},
      {"placeobject2", 26, false},
      {"PLACEOBJECT2", 26, false},
      {"DEFINEBITSLOSSLESS", 20, false},  // folds ASCII only, whatever the locale
      {"NameCharacter", 40, false},
      {"tag91", 91, true},
      {"tag26", 26, true},  // a known code in the numeric form stays raw
      {"tag0", 0, true},
      {"tag1023", 1023, true},
      {"TAG12", -1, false},  // the prefix is lower case only
      {"Tag12", -1, false},
      {"tag240", -1, false},
      {"Error Tag", -1, false},
      {"tagX", -1, false},
      {"tag", -1, false},
      {"tag-5", -1, false},
      {"tag+5", -1, false},
      {"tag 5", -1, false},
      {"tag1024", -1, false},  // does not fit the 10-bit code field
      {"tag2000", -1, false},
      {"tag99999", -1, false},
      {"Unknown 91", -1, false},
      {"PlaceObject2x", -1, false},
      {"", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool numeric = !c.numeric;
    EXPECT_EQ(TagCodeByName(c.name, &numeric), c.code);
    EXPECT_EQ(numeric, c.numeric);
  }
}

// A raw tag goes out under its own code, and its element name comes from
// the numeric form, never from TagName (which may hold blanks).
TEST(Registry, RawTagsKeepTheirCode) {
  for (int code : {40, 91}) {
    SCOPED_TRACE(code);
    auto obj = CreateTag(code);
    ASSERT_TRUE(obj->IsRaw());
    auto& raw = static_cast<TSWFByteCodeTag&>(*obj);
    EXPECT_EQ(raw.Description, "Uniknow tag");
    raw.Data = {0xAA, 0xBB};
    std::vector<uint8_t> out;
    TBitsEngine be(out);
    raw.WriteToStream(be);
    uint16_t word = uint16_t(code * 64 + 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{uint8_t(word), uint8_t(word >> 8), 0xAA, 0xBB}));
    EXPECT_EQ(raw.TagID, 240);
  }
  EXPECT_EQ(TagName(91), "Unknown 91");
  EXPECT_EQ(TagName(240), "Error Tag");
  EXPECT_EQ(TagCodeByName("tag40"), 40);
}

TEST(Registry, Actions) {
  const auto& table = ActionTable();
  EXPECT_EQ(table.size(), 102u);
  std::set<int> codes;
  std::set<std::string> names;
  for (const auto& row : table) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(codes.insert(row.Code).second);
    EXPECT_TRUE(names.insert(Lower(row.Name)).second);
    EXPECT_EQ(ActionName(row.Code), row.Name);
  }
  EXPECT_EQ(ActionCodeByName("OFFSET"), 255);
  EXPECT_EQ(ActionCodeByName("Offset"), 255);
  EXPECT_EQ(ActionCodeByName("Play"), 6);
  EXPECT_EQ(ActionCodeByName("play"), 6);
  EXPECT_EQ(ActionCodeByName("ActionPlay"), -1);
  EXPECT_EQ(ActionCodeByName("GetURL"), 0x83);
  EXPECT_EQ(ActionCodeByName("ByteCode"), 0xFE);
  EXPECT_EQ(ActionCodeByName(""), -1);
  EXPECT_EQ(ActionName(0x01), "Unknown 1");
}

TEST(Registry, FillsFiltersAndLists) {
  EXPECT_EQ(FillTypeName(0x81, false), "");  // masked to 0x01, which has no name
  EXPECT_EQ(FillTypeName(0xC1, true), "SWFFillClipBitmap");
  EXPECT_EQ(FillTypeName(0x13, false), "FocalGradient");
  EXPECT_EQ(FillTypeByName("clipbitmap"), 0x41);
  EXPECT_EQ(FillTypeByName("NONSMOOTHCLIPBITMAP"), 0x43);
  EXPECT_EQ(FillTypeByName("SWFFillSolid"), 0);  // the prefixed form is not read
  EXPECT_EQ(FillTypeByName("Nothing"), 0);

  EXPECT_EQ(FilterIdByName("glow"), 2);
  EXPECT_EQ(FilterIdByName("GradientBevel"), 7);
  EXPECT_EQ(FilterIdByName("Sharpen"), 0);
  EXPECT_EQ(FilterName(5), "Convolution");
  EXPECT_EQ(FilterName(8), "");

  const std::vector<std::string> list = {"Alpha", "beta", "Gamma"};
  EXPECT_EQ(IndexOfText("BETA", list), 1);
  EXPECT_EQ(IndexOfText("delta", list), -1);
  EXPECT_EQ(ChooseString(2, list), "Gamma");
  EXPECT_EQ(ChooseString(3, list), "");
  EXPECT_EQ(ChooseString(-1, list), "");
}

TEST(Registry, DefinerCodes) {
  for (int code : {2, 22, 32, 83, 6, 20, 21, 35, 36, 7, 34, 10, 48, 75, 11, 33, 14, 37, 39, 46, 84, 60, 87})
    EXPECT_TRUE(IsDefinerCode(code)) << code;
  for (int code : {0, 1, 4, 5, 9, 26, 56, 57, 70, 76, 78, 88})
    EXPECT_FALSE(IsDefinerCode(code)) << code;
}

}  // namespace

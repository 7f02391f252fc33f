// File input and output of whole movies and media files: names already taken
// in the media folder, and inputs whose size is not known in advance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "swf/converter.h"
#include "swf/stream.h"
#include "swf/xml_mapping.h"
#include "tests/swf/tag_bytes.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

using quorral::testing::Bytes;

class MediaIO : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorral_media_io_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Write(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
  }

  fs::path dir_;
};

TEST_F(MediaIO, MediaFileReplacesWhatHadItsName) {
  TXMLReadWriteSettings settings;
  settings.SetBaseFolder(dir_.string());
  settings.ExternalKinds = 78;
  pugi::xml_document doc;
  const uint8_t data[] = {'n', 'e', 'w'};

  // a longer file of the same name: nothing of it may be left behind
  Write(dir_ / "notident0_2.dat", std::string(100, 'x'));
  WriteExternalData(doc.append_child("tag2"), settings, mkNotIdent, data, 3, "_2");
  EXPECT_EQ(Read(dir_ / "notident0_2.dat"), "new");

  // a link of the same name is replaced, the file it points to stays as it was
  Write(dir_ / "elsewhere", "keep");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "notident1_2.dat");
  WriteExternalData(doc.append_child("tag2"), settings, mkNotIdent, data, 3, "_2");
  EXPECT_FALSE(fs::is_symlink(dir_ / "notident1_2.dat"));
  EXPECT_EQ(Read(dir_ / "notident1_2.dat"), "new");
  EXPECT_EQ(Read(dir_ / "elsewhere"), "keep");

  // and both read back whole
  Bytes back;
  ReadExternalData(doc.first_child(), settings, back);
  EXPECT_EQ(back, Bytes(data, data + 3));
}

// Media files and inline blocks of a document are read into shared buffers
// that grow by chunks: every tag keeps its own bytes, whatever the order and
// size of the blocks, and a missing file leaves its tag empty.
TEST_F(MediaIO, BlocksReadIntoSharedBuffersKeepTheirBytes) {
  auto pattern = [](size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + size_t(seed) * 7 + i / 977) & 0xFF);
    return s;
  };
  struct Block {
    const char* file;  // nullptr: inline hex
    size_t size;
    bool missing;
  };
  const Block blocks[] = {{"a.dat", 0, false},      {"b.dat", 5, false},          {nullptr, 3, false},
                          {"c.dat", 3 << 20, false}, {"gone.dat", 0, true},         {"d.dat", 700 << 10, false},
                          {nullptr, 300 << 10, false}, {"e.dat", (1 << 20) + 1, false}, {"f.dat", 1, false}};
  std::string doc =
      "<?xml version=\"1.0\"?>\n<SWF XMax=\"100\" YMax=\"100\" FPS=\"12\" Version=\"8\" SystemCoord=\"Twips\">\n";
  std::vector<std::string> expected;
  int seed = 0;
  for (const Block& b : blocks) {
    std::string data = pattern(b.size, ++seed);
    expected.push_back(data);
    if (!b.file) {
      std::string hex;
      for (unsigned char c : data) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
      doc += "  <tag200>" + hex + "</tag200>\n";
      continue;
    }
    if (!b.missing) Write(dir_ / b.file, data);
    doc += "  <tag200 File=\"" + std::string(b.file) + "\" />\n";
  }
  doc += "</SWF>\n";
  Write(dir_ / "movie.xml", doc);

  TSWFStreamReader r;
  ASSERT_TRUE(r.LoadFromXML((dir_ / "movie.xml").string(), true));
  r.BuildBody();
  ASSERT_EQ(r.TagCount(), expected.size());
  const Bytes& body = r.BodyStream();
  for (size_t i = 0; i < expected.size(); ++i) {
    TSWFTagInfo& t = r.TagInfo(i);
    const uint8_t* p = body.data() + t.Offset + (t.LongHeader ? 6 : 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), t.BodySize), expected[i]) << "block " << i;
  }
}

TEST_F(MediaIO, MovieFromAPipe) {
  // a pipe has no size to read by: the whole stream must still arrive
  Bytes body;
  for (int i = 0; i < 40000; ++i) body.insert(body.end(), {0x40, 0x00});  // ShowFrame tags
  body.insert(body.end(), {0x00, 0x00});
  uint32_t len = uint32_t(8 + 9 + 4 + body.size());
  Bytes movie = {'F', 'W', 'S', 8, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24),
                 0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00, 0x0C, 0x40, 0x9C};
  movie.reserve(movie.size() + body.size());
  movie.insert(movie.end(), body.begin(), body.end());

  fs::path fifo = dir_ / "movie.swf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  });
  TSWFStreamReader r;
  std::vector<std::string> warnings;
  r.OnWarning = [&](const std::string& m) { warnings.push_back(m); };
  r.LoadFromFile(fifo.string());
  writer.join();
  EXPECT_TRUE(r.IsValid);
  EXPECT_EQ(r.BodyStream(), body);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace

// A conversion that fails part-way takes back the media files it made, in
// either media form; a file that had the name of one before stays as it was.
TEST_F(MediaIO, AFailedConversionLeavesNoNewMediaFileBehind) {
  using namespace quorral::testing;
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  const Bytes sound = {3, 0, 0x3A, 2, 0, 0, 0, 1, 2, 3, 4};  // 22 kHz 16-bit mono, 2 samples
  const Bytes movie = MovieOf(Concat({Tag(21, Concat({{1, 0}, jpeg})), Tag(21, Concat({{2, 0}, jpeg})), Tag(14, sound),
                                      kShowFrame, kEnd}));
  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "native" : ".dat");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write(dir_ / "movie.swf", std::string(movie.begin(), movie.end()));
    // images and sounds in folders of their own: the sounds' cannot be made
    Write(dir_ / "movie.files_S", "a file in the way");
    const std::string ext = native ? ".jpg" : ".dat";
    fs::create_directories(dir_ / "movie.files_I");
    Write(dir_ / "movie.files_I" / ("image0" + ext), "there before");
    TConvertOptions o;
    o.MediaNative = native;
    o.SubFolder = true;
    o.SomeFolder = false;
    EXPECT_THROW(MakeXML((dir_ / "movie.swf").string(), o), EFileError);
    std::vector<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(dir_)) left.push_back(fs::relative(e.path(), dir_).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"movie.files_I", "movie.files_I/image0" + ext, "movie.files_S", "movie.swf"}))
        << "the folders made for the media go too";
    EXPECT_EQ(Read(dir_ / "movie.files_I" / ("image0" + ext)), "there before");

    // the same conversion that succeeds puts its file in place of the earlier one
    fs::remove(dir_ / "movie.files_S");
    MakeXML((dir_ / "movie.swf").string(), o);
    EXPECT_EQ(Read(dir_ / "movie.files_I" / ("image0" + ext)), std::string(jpeg.begin(), jpeg.end()));
    EXPECT_TRUE(fs::exists(dir_ / "movie.files_I" / ("image1" + ext)));
    EXPECT_FALSE(fs::exists(dir_ / "movie.files_I" / ("image0" + ext + ".new~")));
  }
}

// File input and output of whole movies and media files: names already taken
// in the media folder, and inputs whose size is not known in advance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "swf/stream.h"
#include "swf/xml_mapping.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

using Bytes = std::vector<uint8_t>;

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

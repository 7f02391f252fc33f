// Media written as standard files open with the standard decoders: every
// .jpg through libjpeg, every .png and .gif through libpng and giflib, every
// .mp3 and .wav through the sound reader the movie builder uses, every .flv
// through its FLV reader.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "media/bitmap.h"
#include "media/flv.h"
#include "media/jpeg.h"
#include "media/sound.h"
#include "swf/converter.h"

namespace fs = std::filesystem;
using namespace quorral;

namespace {

// libpng's own reader with its default limits (the builder's is stricter).
void DecodePng(const std::vector<uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw std::runtime_error(image.message);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) throw std::runtime_error(image.message);
}

}  // namespace

TEST(NativeFiles, WrittenMediaOpenWithStandardDecoders) {
  fs::path root = QUORRAL_CORPUS;
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus beside the checkout";
  fs::path dir = fs::temp_directory_path() / ("quorral-native-files-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::vector<fs::path> movies;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".swf" && e.file_size() < (4u << 20)) movies.push_back(e.path());
  std::sort(movies.begin(), movies.end());
  TConvertOptions options;
  options.MediaNative = true;
  options.SubFolder = true;
  std::map<std::string, int> opened;
  std::vector<std::string> failures;
  for (size_t i = 0; i < movies.size(); ++i) {
    fs::path out = dir / (std::to_string(i) + ".xml");
    fs::create_directories(dir);
    try {
      MakeXML(movies[i].string(), options, {}, out.string());
    } catch (const std::exception& e) {
      continue;  // movies that do not convert are the round trip's business
    }
    fs::path media = dir / (std::to_string(i) + ".files");
    if (!fs::exists(media)) continue;
    for (auto& f : fs::directory_iterator(media)) {
      std::string ext = f.path().extension().string();
      if (ext == ".dat" || ext == ".bin") continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string name = movies[i].filename().string() + " " + f.path().filename().string();
      try {
        TBMPReader image;
        if (ext == ".jpg") DecodeJPEG(bytes.data(), bytes.size(), name, image);
        else if (ext == ".png") DecodePng(bytes);
        else if (ext == ".gif") image.LoadGIF(bytes.data(), bytes.size(), name);
        else if (ext == ".mp3" || ext == ".wav") TWaveReader(f.path().string());
        else if (ext == ".flv") {
          TFLVData video(f.path().string());
          video.CheckVideo();  // a codec a movie plays, and at least one frame
          if (!video.Warnings.empty()) throw std::runtime_error(video.Warnings.front());
        }
        else failures.push_back(name + ": unexpected kind of file");
        ++opened[ext];
      } catch (const std::exception& e) {
        failures.push_back(name + ": " + e.what());
      }
    }
    fs::remove_all(dir);
  }
  std::string list;
  for (auto& f : failures) list += "  " + f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " file(s) did not open:\n" << list;
  for (const char* ext : {".jpg", ".png", ".mp3", ".flv", ".wav"}) EXPECT_GT(opened[ext], 0) << ext;
  std::string counts;
  for (auto& [ext, n] : opened) counts += ext + " " + std::to_string(n) + "  ";
  std::printf("opened: %s\n", counts.c_str());
}

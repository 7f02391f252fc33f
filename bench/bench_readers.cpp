// quorral_bench_readers: the media readers on large generated files. Each
// phase runs in a fresh process (own peak memory) and prints MB/s over the
// input file:
//   bmp     4096x4096 24-bit BMP -> lossless tag content (rows A,R,G,B through zlib)
//   bmpref  zlib alone on the same rows
//   png     the same picture as PNG -> bitmap -> rows -> zlib
//   pngref  libpng's own decode of it + zlib on the rows
//   jpeg    4096x4096 progressive JPEG -> baseline (coefficients moved)
//   jpegref libjpeg-turbo's transcode as jpegtran does it
//   wav     100 MB 16-bit stereo WAV -> 4-bit SWF ADPCM
//   mp3     100 MB MP3 split into its frame list
//   mp3blk  ... and written out as stream blocks of 2 frames
//   flv     100 MB FLV indexed
// and the builder's media objects writing their tags in a movie (MakeData):
//   obmp    the BMP as an image object -> DefineBitsLossless
//   opng    the PNG likewise
//   ojpeg   the progressive JPEG -> DefineBitsJPEG2 (made baseline)
//   owav    the WAV as an event sound -> DefineSound, 4-bit ADPCM
//   ostream the WAV as the movie's stream sound, 12 fps, 4-bit ADPCM blocks
//   omp3    the MP3 as the movie's stream sound, 8 fps
//   ovideo  a 100 MB FLV of H.263 frames and MP3 sound placed with its sound, a frame a picture
// Usage: quorral_bench_readers [folder for the generated files [phase...]]
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "bench/phase_process.h"
#include "builder/display.h"
#include "builder/media.h"
#include "builder/movie.h"
#include "media/bitmap.h"
#include "media/flv.h"
#include "media/jpeg.h"
#include "media/sound.h"

namespace fs = std::filesystem;
using namespace quorral;
using namespace quorral::bench;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kSide = 4096;
constexpr size_t kBig = 100u << 20;

uint32_t rng = 12345;
uint32_t Next() {
  rng = rng * 1103515245u + 12345u;
  return rng >> 16;
}

// A picture with smooth areas and some noise, as photos and drawings mix them.
void Picture(std::vector<uint8_t>& rgb) {
  rgb.resize(size_t(kSide) * kSide * 3);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kSide + x) * 3];
      int n = (x / 64 + y / 64) % 5 == 0 ? int(Next() & 31) : 0;
      p[0] = uint8_t(x / 16 + n);
      p[1] = uint8_t(y / 16 + n);
      p[2] = uint8_t((x + y) / 32 + int(120 * std::sin(x / 300.0)));
    }
}

void Save(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void MakeFiles(const fs::path& dir) {
  std::vector<uint8_t> rgb;
  Picture(rgb);
  {  // BMP
    TBMPReader r;
    r.SetSize(kSide, kSide, 24);
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = r.Row(r.StoredRow(y));
      for (int x = 0; x < kSide; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * kSide + x) * 3];
        row[3 * x] = p[2];
        row[3 * x + 1] = p[1];
        row[3 * x + 2] = p[0];
      }
    }
    Bytes b;
    r.SaveToStream(b);
    Save(dir / "big.bmp", b);
  }
  {  // PNG
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = kSide;
    img.height = kSide;
    img.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&img, (dir / "big.png").c_str(), 0, rgb.data(), 0, nullptr);
  }
  {  // progressive JPEG
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = &rgb[size_t(c.next_scanline) * kSide * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Save(dir / "big.jpg", Bytes(mem, mem + size));
    free(mem);
    jpeg_destroy_compress(&c);
  }
  {  // WAV: two tones and a little noise
    Bytes w;
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
    };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    put32(uint32_t(36 + kBig));
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put32(1 | (2 << 16));
    put32(44100);
    put32(44100 * 4);
    put32(4 | (16 << 16));
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put32(uint32_t(kBig));
    size_t head = w.size();
    w.resize(head + kBig);
    int16_t* s = reinterpret_cast<int16_t*>(&w[head]);
    for (size_t i = 0; i < kBig / 4; ++i) {
      s[2 * i] = int16_t(12000 * std::sin(double(i) * 0.031) + (Next() & 255));
      s[2 * i + 1] = int16_t(9000 * std::sin(double(i) * 0.047));
    }
    Save(dir / "big.wav", w);
  }
  const fs::path media = fs::path(QUORRAL_BENCH_CORPUS) / "tools-made" / "media";
  {  // MP3: the frames of a corpus file over and over
    TWaveReader r((media / "mp3-stereo-44100-cbr128-bare.mp3").string());
    Bytes src;
    std::ifstream in((media / "mp3-stereo-44100-cbr128-bare.mp3").string(), std::ios::binary);
    src.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Bytes m;
    m.reserve(kBig + 100000);
    while (m.size() < kBig)
      for (const auto& f : r.MP3.Frames) m.insert(m.end(), src.begin() + long(f.Offset), src.begin() + long(f.Offset + f.Size));
    Save(dir / "big.mp3", m);
  }
  {  // FLV: video tags of 4 kB and audio tags of 400 bytes
    Bytes f = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    auto tag = [&](uint8_t type, uint32_t ts, const Bytes& d) {
      uint32_t n = uint32_t(d.size());
      f.insert(f.end(), {type, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(ts >> 16), uint8_t(ts >> 8),
                         uint8_t(ts), 0, 0, 0, 0});
      f.insert(f.end(), d.begin(), d.end());
      n += 11;
      f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    };
    Bytes video(4000, 0x5A), audio(400, 0x33);
    Bytes first = {0x12, 0x00, 0x00, 0x84, 0x00, 0x50, 0x3C};  // H.263, 160x120 picture header
    std::copy(first.begin(), first.end(), video.begin());
    audio[0] = 0x2A;
    uint32_t ts = 0;
    while (f.size() < kBig) {
      tag(9, ts, video);
      tag(8, ts, audio);
      ts += 83;
    }
    Save(dir / "big.flv", f);
  }
  {  // FLV with sound: 4 kB pictures at 12 fps, the MP3 frames of a corpus file between them
    TWaveReader r((media / "mp3-stereo-44100-cbr128-bare.mp3").string());
    Bytes src;
    std::ifstream in((media / "mp3-stereo-44100-cbr128-bare.mp3").string(), std::ios::binary);
    src.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Bytes f = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    f.reserve(kBig + 100000);
    auto tag = [&](uint8_t type, uint32_t ts, const uint8_t* d, size_t size, uint8_t first) {
      uint32_t n = uint32_t(size + 1);
      f.insert(f.end(), {type, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(ts >> 16), uint8_t(ts >> 8),
                         uint8_t(ts), 0, 0, 0, 0, first});
      f.insert(f.end(), d, d + size);
      n += 11;
      f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    };
    Bytes video(4000, 0x5A);
    const Bytes picture = {0x00, 0x00, 0x84, 0x00, 0x50, 0x3C};  // H.263 160x120 picture header
    std::copy(picture.begin(), picture.end(), video.begin());
    size_t frame = 0, audio = 0;
    while (f.size() < kBig) {
      uint32_t ts = uint32_t(frame * 1000 / 12);
      tag(9, ts, video.data(), video.size(), frame == 0 ? 0x12 : 0x22);
      // MP3 frames of 1152 samples at 44100 Hz up to the next picture
      while (audio * 1152 * 12 < (frame + 1) * 44100) {
        const auto& mf = r.MP3.Frames[audio % r.MP3.Frames.size()];
        tag(8, uint32_t(audio * 1152 * 1000 / 44100), src.data() + mf.Offset, mf.Size, 0x2F);
        ++audio;
      }
      ++frame;
    }
    Save(dir / "sound.flv", f);
  }
}

// A movie built and written with one media object; returns the body size.
size_t BuildMovie(const std::string& kind, const fs::path& dir, Result& r) {
  TFlashMovie movie(0, 0, 160, 120, kind == "omp3" ? 8 : 12);
  movie.SetVersion(8);
  if (kind == "obmp") movie.AddImage((dir / "big.bmp").string());
  else if (kind == "opng") movie.AddImage((dir / "big.png").string());
  else if (kind == "ojpeg") movie.AddImage((dir / "big.jpg").string());
  else if (kind == "owav") movie.AddSound((dir / "big.wav").string());
  if (kind == "ostream" || kind == "omp3") {
    TFlashSound& s = movie.BackgroundSound();
    s.LoadFromFile((dir / (kind == "omp3" ? "big.mp3" : "big.wav")).string());
    movie.ShowFrame(uint32_t(std::min(std::ceil(s.Duration * movie.FrameRate()) + 1, 65535.0)));
  } else if (kind == "ovideo") {
    TFlashVideo* v = movie.AddVideo((dir / "sound.flv").string());
    TFlashPlaceVideo* p = movie.PlaceVideo(v, 1);
    p->WithSound = true;
    p->Loop = false;
    movie.ShowFrame(uint32_t(v->FLV().FrameCount()));
    r["frames"] = std::to_string(v->FLV().FrameCount());
  } else {
    movie.ShowFrame(1);
  }
  movie.MakeData();
  return movie.BodyStream().size();
}

// The rows a lossless tag holds for a 24-bit picture: 255, R, G, B per pixel, top row first.
// Processor time of this process: on a shared machine it tells the code's own
// cost, which the wall clock does not.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

Bytes LosslessRows(const TBMPReader& r) {
  const int w = r.Width(), h = r.AbsHeight();
  Bytes out(size_t(w) * h * 4);
  uint8_t* o = out.data();
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = r.Row(r.StoredRow(y));
    for (int x = 0; x < w; ++x, s += 3, o += 4) {
      o[0] = 255;
      o[1] = s[2];
      o[2] = s[1];
      o[3] = s[0];
    }
  }
  return out;
}

size_t Deflate(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION);
  return n;
}

int Phase(const std::string& name, const fs::path& dir) {
  Result r;
  double secs = 0;
  size_t mb = 0;
  Clock::time_point t0;
  double c0 = 0;
  if (name == "bmp" || name == "bmpref") {
    mb = fs::file_size(dir / "big.bmp");
    if (name == "bmpref") {
      TBMPReader b;
      b.LoadFromFile((dir / "big.bmp").string());
      Bytes rows = LosslessRows(b);
      t0 = Clock::now();
      c0 = CpuSeconds();
      r["out"] = std::to_string(Deflate(rows));
    } else {
      t0 = Clock::now();
      c0 = CpuSeconds();
      TBMPReader b;
      b.LoadFromFile((dir / "big.bmp").string());
      r["out"] = std::to_string(MakeLossless(b).Data.size());
    }
  } else if (name == "png" || name == "pngref") {
    mb = fs::file_size(dir / "big.bmp");  // the same pixels
    t0 = Clock::now();
      c0 = CpuSeconds();
    if (name == "pngref") {
      png_image img{};
      img.version = PNG_IMAGE_VERSION;
      png_image_begin_read_from_file(&img, (dir / "big.png").c_str());
      img.format = PNG_FORMAT_ARGB;
      Bytes rows(PNG_IMAGE_SIZE(img));
      png_image_finish_read(&img, nullptr, rows.data(), 0, nullptr);
      r["out"] = std::to_string(Deflate(rows));
    } else {
      TMediaFile f((dir / "big.png").string());
      TBMPReader b;
      b.LoadPNG(f.Data(), f.Size(), "big.png");
      r["out"] = std::to_string(MakeLossless(b).Data.size());
    }
  } else if (name == "jpeg" || name == "jpegref") {
    mb = fs::file_size(dir / "big.jpg");
    TMediaFile f((dir / "big.jpg").string());
    t0 = Clock::now();
      c0 = CpuSeconds();
    if (name == "jpeg") {
      r["out"] = std::to_string(JPEGToBaseline(f.Data(), f.Size(), "big.jpg").size());
    } else {
      jpeg_decompress_struct d{};
      jpeg_compress_struct c{};
      jpeg_error_mgr e1{}, e2{};
      d.err = jpeg_std_error(&e1);
      c.err = jpeg_std_error(&e2);
      jpeg_create_decompress(&d);
      jpeg_create_compress(&c);
      jpeg_mem_src(&d, f.Data(), f.Size());
      jpeg_read_header(&d, TRUE);
      jvirt_barray_ptr* coef = jpeg_read_coefficients(&d);
      jpeg_copy_critical_parameters(&d, &c);
      c.optimize_coding = TRUE;
      unsigned char* mem = nullptr;
      unsigned long size = 0;
      jpeg_mem_dest(&c, &mem, &size);
      jpeg_write_coefficients(&c, coef);
      jpeg_finish_compress(&c);
      jpeg_finish_decompress(&d);
      r["out"] = std::to_string(size);
      free(mem);
      jpeg_destroy_compress(&c);
      jpeg_destroy_decompress(&d);
    }
  } else if (name == "wav") {
    mb = fs::file_size(dir / "big.wav");
    t0 = Clock::now();
      c0 = CpuSeconds();
    TWaveReader w((dir / "big.wav").string());
    Bytes out;
    TBitsEngine be(out);
    w.WriteSamples(be, w.DataSize, false, 4);
    r["out"] = std::to_string(out.size());
  } else if (name == "mp3" || name == "mp3blk") {
    mb = fs::file_size(dir / "big.mp3");
    t0 = Clock::now();
      c0 = CpuSeconds();
    TWaveReader w((dir / "big.mp3").string());
    r["frames"] = std::to_string(w.FrameCount);
    if (name == "mp3blk") {
      // the split is not counted here
      t0 = Clock::now();
      c0 = CpuSeconds();
      Bytes block;
      size_t total = 0, i = 0;
      while (i < w.MP3.Frames.size()) {
        block.clear();
        TBitsEngine be(block);
        be.WriteWord(1152 * 2);
        be.WriteWord(0);
        i = w.WriteMP3Frames(be, i, false, 2);
        total += block.size();
      }
      r["out"] = std::to_string(total);
    }
  } else if (name.size() > 1 && name[0] == 'o') {
    static const std::map<std::string, const char*> kInput = {{"obmp", "big.bmp"}, {"opng", "big.bmp"},
        {"ojpeg", "big.jpg"}, {"owav", "big.wav"}, {"ostream", "big.wav"}, {"omp3", "big.mp3"}, {"ovideo", "sound.flv"}};
    auto in = kInput.find(name);
    if (in == kInput.end()) return 2;
    mb = fs::file_size(dir / in->second);
    t0 = Clock::now();
    c0 = CpuSeconds();
    r["out"] = std::to_string(BuildMovie(name, dir, r));
  } else if (name == "flv") {
    mb = fs::file_size(dir / "big.flv");
    t0 = Clock::now();
      c0 = CpuSeconds();
    TFLVData v((dir / "big.flv").string());
    r["frames"] = std::to_string(v.FrameCount());
  } else {
    return 2;
  }
  secs = Seconds(t0, Clock::now());
  double cpu = CpuSeconds() - c0;
  r["seconds"] = std::to_string(secs);
  r["cpu"] = std::to_string(cpu);
  r["cpu_mbs"] = std::to_string(double(mb) / (1 << 20) / cpu);
  r["mbs"] = std::to_string(double(mb) / (1 << 20) / secs);
  r["peak_mib"] = std::to_string(PeakKiB() / 1024);
  r["file_mib"] = std::to_string(mb >> 20);
  Emit(r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "phase") return Phase(argv[2], argv[3]);
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quorral_bench_readers";
  fs::create_directories(dir);
  if (!fs::exists(dir / "sound.flv")) MakeFiles(dir);
  std::vector<std::string> phases = {"bmp", "bmpref", "png", "pngref", "jpeg", "jpegref", "wav", "mp3", "mp3blk", "flv",
                                     "obmp", "opng", "ojpeg", "owav", "ostream", "omp3", "ovideo"};
  if (argc > 2) phases.assign(argv + 2, argv + argc);
  std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("%-8s %10s %10s %10s %10s %10s %10s\n", "phase", "seconds", "MB/s", "cpu s", "MB/cpu s", "peak MiB",
              "file MiB");
  for (const std::string& p : phases) {
    Result res;
    if (!Spawn(self, {p, dir.string()}, res)) {
      std::printf("%-8s failed\n", p.c_str());
      continue;
    }
    std::printf("%-8s %10.3f %10.1f %10.3f %10.1f %10.0f %10.0f\n", p.c_str(), Get(res, "seconds"), Get(res, "mbs"),
                Get(res, "cpu"), Get(res, "cpu_mbs"), Get(res, "peak_mib"), Get(res, "file_mib"));
  }
  return 0;
}

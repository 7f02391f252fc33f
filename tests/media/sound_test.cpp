// Sound sources: the SWF ADPCM encoder heard back through a decoder first
// proven on ffmpeg's output, WAV formats and their broken forms, MS and IMA
// ADPCM, and MP3 frame lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "media/flv.h"
#include "media/sound.h"
#include "tests/media/adpcm_decoder.h"
#include "tests/media/media_helpers.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

using Samples = std::vector<int16_t>;

// Runs one writer call against a fresh bit engine and returns the bytes it produced.
// FlushBits(true) comes before the return so that pending bits reach the buffer. The size checks
// below count a trailing partial byte as a whole byte, which depends on this flush.
template <class F>
Bytes Written(F&& write) {
  Bytes out;
  TBitsEngine be(out);
  write(be);
  be.FlushBits(true);
  return out;
}

// Reads the bytes as int16 samples in the machine's byte order and drops any odd trailing byte.
// For example, {1,0,2,0} gives {1,2} on a little-endian host.
Samples AsSamples(const Bytes& b) {
  Samples s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// The reference waveform: the 16-bit PCM chirp every 22050 Hz mono file was made from.
Samples Chirp22050() {
  // Bit size 0 writes the source as raw PCM, so the chirp comes back unencoded.
  TWaveReader w(MediaPath("wav-pcm-s16-mono-22050.wav"));
  return AsSamples(Written([&](TBitsEngine& be) { w.WriteSamples(be, w.DataSize, false, 0); }));
}

// Builds a reader over in-memory bytes under the name "t.wav", or "t.mp3" for any other extension.
// The error tests expect every message to begin with this name.
TWaveReader Wave(const Bytes& file, const std::string& ext = "WAV") {
  return TWaveReader("t." + std::string(ext == "WAV" ? "wav" : "mp3"), file.data(), file.size(), ext);
}

// Returns the exception text, or "no error" if the file parses. A parsing file therefore makes
// every find() for an error message fail.
std::string WaveError(const Bytes& file, const std::string& ext = "WAV") {
  try {
    Wave(file, ext);
  } catch (const EMediaError& e) {
    return e.what();
  }
  return "no error";
}

// ---------------------------------------------------------------- ADPCM

// The test decoder is right if it hears ffmpeg's SWF ADPCM as the chirp it was made from.
TEST(SWFADPCM, DecoderHearsFFmpegsADPCM) {
  // Every corpus-based test skips rather than fails when the media files are absent.
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TFLVData v(MediaPath("flv-flv1-adpcm-mono22k.flv"));
  // FLV sound format 1 is ADPCM, so each audio tag body is a SWF ADPCM stream.
  ASSERT_EQ(v.SoundHeader.SoundFormat(), 1);
  Samples all;
  for (size_t i = 0; i < v.AudioFrameCount(); ++i) {
    const TVFrame& f = v.GetAudioFrame(i);
    // Each tag body is decoded on its own as mono, and the results are joined in tag order.
    Samples d = DecodeSWFADPCM(v.FileData() + f.Offset, f.Size, 1);
    all.insert(all.end(), d.begin(), d.end());
  }
  // The expected length is 45056 samples, a whole number of 4096-sample packets.
  EXPECT_EQ(all.size(), 11u * 4096);
  EXPECT_GT(SNR(Chirp22050(), all), 30.0);
}

TEST(SWFADPCM, EncodedChirpDecodesBack) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  const Samples ref = Chirp22050();
  double last = 0;
  // Code sizes 2 to 5 bits are each encoded from a fresh reader, because encoding uses up the
  // reader's position.
  for (int bits = 2; bits <= 5; ++bits) {
    SCOPED_TRACE(bits);
    TWaveReader w(MediaPath("wav-pcm-s16-mono-22050.wav"));
    Bytes body = Written([&](TBitsEngine& be) { w.WriteSamples(be, w.DataSize, false, bits); });
    // The first two bits of the body hold the code size minus 2; for example, 5 bits gives 3 in
    // the top two bits of byte 0.
    EXPECT_EQ(body[0] >> 6, bits - 2);
    Samples d = DecodeSWFADPCM(body.data(), body.size(), 1, ref.size());
    EXPECT_EQ(d.size(), ref.size());
    double snr = SNR(ref, d);
    // Each extra bit must raise the figure by more than 3 over the previous size. On the first
    // pass the bar is 0 + 3.
    EXPECT_GT(snr, last + 3) << "more bits must sound better";
    last = snr;
  }
  // Only the final 5-bit encoding has to clear 30.
  EXPECT_GT(last, 30.0);
}

TEST(SWFADPCM, StereoEightBitFileDecodesBack) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TWaveReader w(MediaPath("wav-pcm-u8-stereo-22050.wav"));
  // SampleCount counts frames, so the interleaved reference holds two values per frame.
  Samples ref(w.SampleCount * 2);
  for (size_t i = 0; i < ref.size(); ++i) {
    // One raw byte per call converts an unsigned 8-bit sample to signed 16-bit. For example, 255
    // gives (255-128)*256 = 32512 and 0 gives -32768.
    Bytes one = Written([&](TBitsEngine& be) { w.WriteSamples(be, 1, false, 0); });
    ref[i] = int16_t((one[0] - 128) * 256);
  }
  // The loop above consumed the reader, so it has to be rewound before the sound can be encoded.
  w.Rewind();
  Bytes body = Written([&](TBitsEngine& be) { w.WriteSamples(be, w.DataSize, false, 4); });
  Samples d = DecodeSWFADPCM(body.data(), body.size(), 2, w.SampleCount);
  ASSERT_EQ(d.size(), ref.size());
  EXPECT_GT(SNR(ref, d), 20.0);
}

TEST(SWFADPCM, PacketsOf4096SamplesPerChannel) {
  // 4097 mono samples: a full packet, then one holding only its initial sample and index
  Samples s(4097);
  // A sine of amplitude 8000 gives the encoder a changing signal across the whole first packet.
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(8000 * std::sin(double(i) / 20));
  // A distinct last sample lets the second packet's stored initial sample be checked exactly.
  s[4096] = 1234;
  Bytes body = Written([&](TBitsEngine& be) {
    TSWFADPCMEncoder e;
    e.Begin(be, 1, 4);
    // Split feeding checks that packet boundaries do not depend on where Put calls end.
    e.Put(s.data(), 100);  // fed in pieces
    e.Put(s.data() + 100, s.size() - 100);
    e.Finish();
  });
  // The bits are the 2-bit code size, a 22-bit header (16-bit sample plus 6-bit index), 4095 codes
  // of 4 bits, and a second 22-bit header with no codes. That is 16426 bits, which rounds up to
  // 2054 bytes.
  EXPECT_EQ(body.size(), (2 + 22 + 4095 * 4 + 22 + 7) / 8);
  Samples d = DecodeSWFADPCM(body.data(), body.size(), 1, 4097);
  ASSERT_EQ(d.size(), 4097u);
  // A packet's first sample is stored verbatim, so it decodes exactly.
  EXPECT_EQ(d[0], s[0]);
  EXPECT_EQ(d[4096], 1234);
  EXPECT_GT(SNR(s, d), 25.0);

  // stereo: both channels' headers, then interleaved codes
  Samples st = {100, -100, 200, -200, 300, -300};
  Bytes sb = Written([&](TBitsEngine& be) {
    TSWFADPCMEncoder e;
    e.Begin(be, 2, 5);
    e.Put(st.data(), 3);
    e.Finish();
  });
  // The bits are 2, plus 44 for two 22-bit headers, plus 2 remaining frames × 2 channels × 5 bits.
  // That gives 66 bits, or 9 bytes. The first frame travels in the headers.
  EXPECT_EQ(sb.size(), size_t((2 + 44 + 2 * 2 * 5 + 7) / 8));
  Samples sd = DecodeSWFADPCM(sb.data(), sb.size(), 2, 3);
  ASSERT_EQ(sd.size(), 6u);
  EXPECT_EQ(sd[0], 100);
  EXPECT_EQ(sd[1], -100);
  // Coded samples only have to be near the source, within 120.
  for (size_t i = 2; i < 6; ++i) EXPECT_NEAR(sd[i], st[i], 120);
}

TEST(SWFADPCM, InitialIndexFromTheFirstStep) {
  // |first - second| = 10: the smallest step of at least 10 is index 3 (10)
  Samples s = {0, 10};
  Bytes b = Written([&](TBitsEngine& be) {
    TSWFADPCMEncoder e;
    e.Begin(be, 1, 2);
    e.Put(s.data(), 2);
    e.Finish();
  });
  // 2 bits code size, 16 bits sample, 6 bits index
  uint32_t v = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
  EXPECT_EQ(v & 63, 3u);
  // a jump beyond the 6-bit field's steps gives 63
  Samples big = {-32768, 32767};
  b = Written([&](TBitsEngine& be) {
    TSWFADPCMEncoder e;
    e.Begin(be, 1, 2);
    e.Put(big.data(), 2);
    e.Finish();
  });
  v = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
  EXPECT_EQ(v & 63, 63u);
}

TEST(SWFADPCM, EightBitSamplesAreCentred) {
  // 128 is silence, 0 the lowest value
  TWaveReader w = Wave(MakeWAV(PCMFormat(1, 1, 11025, 8), {128, 0, 255}));
  Bytes b = Written([&](TBitsEngine& be) { w.WriteSamples(be, 3, false, 4); });
  Samples d = DecodeSWFADPCM(b.data(), b.size(), 1, 3);
  // Sample 128 maps to 0, because the first sample is stored verbatim in the header.
  EXPECT_EQ(d[0], 0);
  w.Rewind();
  // Starting at the second byte makes the 0 sample the verbatim first sample, which must come back
  // as -32768.
  w.SetPosition(1);
  b = Written([&](TBitsEngine& be) { w.WriteSamples(be, 1, false, 4); });
  d = DecodeSWFADPCM(b.data(), b.size(), 1, 1);
  EXPECT_EQ(d[0], -32768);
}

// ---------------------------------------------------------------- WAV

TEST(WaveReader, SWFRateCodesAndFormats) {
  struct Case {
    uint32_t rate;
    int code;
  };
  // Both 5512 and 5513 map to code 0, and the three doubled rates map to codes 1 to 3.
  for (Case c : {Case{5512, 0}, Case{5513, 0}, Case{11025, 1}, Case{22050, 2}, Case{44100, 3}}) {
    // Four bytes of 128 are silence in 8-bit PCM.
    TWaveReader w = Wave(MakeWAV(PCMFormat(1, 2, c.rate, 8), Bytes(4, 128)));
    EXPECT_EQ(w.SoundRateCode(), c.code) << c.rate;
    EXPECT_EQ(w.SWFSoundFormat(), 0);
    EXPECT_FALSE(w.Is16Bit());
    EXPECT_TRUE(w.IsStereo());
  }
  // Any rate outside that set is rejected, and the message names the rate.
  for (uint32_t bad : {5500u, 8000u, 32000u, 48000u}) {
    std::string m = WaveError(MakeWAV(PCMFormat(1, 1, bad, 16), Bytes(4, 0)));
    EXPECT_NE(m.find("sample rate " + std::to_string(bad) + " Hz not supported"), std::string::npos) << m;
  }
}

TEST(WaveReader, RawSamplesLoopOrPadWithSilence) {
  // Three 16-bit little-endian samples with the values 1, 2 and 3.
  TWaveReader w16 = Wave(MakeWAV(PCMFormat(1, 1, 22050, 16), {1, 0, 2, 0, 3, 0}));
  // Position 2 lands on the second 16-bit sample, so the output starts 2,0.
  w16.SetPosition(2);
  // With loop on, 8 bytes run 2, 3 and then wrap back to 1, 2.
  EXPECT_EQ(Written([&](TBitsEngine& be) { w16.WriteSamples(be, 8, true, 0); }),
            (Bytes{2, 0, 3, 0, 1, 0, 2, 0}));
  // Without loop, the one remaining sample is followed by zero bytes up to the 6 requested.
  EXPECT_EQ(Written([&](TBitsEngine& be) { w16.WriteSamples(be, 6, false, 0); }), (Bytes{3, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(w16.AtEnd());
  TWaveReader w8 = Wave(MakeWAV(PCMFormat(1, 1, 22050, 8), {7}));
  // 8-bit output is padded with 128, which is silence for unsigned samples, not 0.
  EXPECT_EQ(Written([&](TBitsEngine& be) { w8.WriteSamples(be, 3, false, 0); }), (Bytes{7, 128, 128}));
  // looping over no data must end
  TWaveReader empty = Wave(MakeWAV(PCMFormat(1, 1, 22050, 16), {}));
  // Looping over empty data still yields the 4 requested bytes instead of spinning forever.
  EXPECT_EQ(Written([&](TBitsEngine& be) { empty.WriteSamples(be, 4, true, 0); }).size(), 4u);
  Bytes silent = Written([&](TBitsEngine& be) { empty.WriteSamples(be, 4, true, 3); });
  // ADPCM over empty data must decode to near silence, within 1 of zero.
  for (int16_t v : DecodeSWFADPCM(silent.data(), silent.size(), 1, 2)) EXPECT_LE(std::abs(v), 1);
}

TEST(WaveReader, WideSamplesBecome16Bit) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  // the 24-bit file's top bits against the 16-bit file of the same two tones (mono is their mean)
  TWaveReader w24(MediaPath("wav-pcm-s24-mono-44100-extensible.wav"));
  TWaveReader w16(MediaPath("wav-pcm-s16-stereo-44100-listinfo.wav"));
  // The extensible file is expected to report source tag 1.
  EXPECT_EQ(w24.SourceFormatTag, 1);
  Samples a = AsSamples(Written([&](TBitsEngine& be) { w24.WriteSamples(be, w24.DataSize, false, 0); }));
  Samples b = AsSamples(Written([&](TBitsEngine& be) { w16.WriteSamples(be, w16.DataSize, false, 0); }));
  // Mono against stereo gives half as many samples.
  ASSERT_EQ(a.size() * 2, b.size());
  int worst = 0;
  // Each mono sample is compared with the integer mean of the matching stereo pair, and the worst
  // gap must stay within 2.
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - (b[2 * i] + b[2 * i + 1]) / 2));
  EXPECT_LE(worst, 2);

  // float and 32-bit integer samples
  Bytes fl;
  for (float f : {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, NAN}) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(fl, u);
  }
  // WAV format tag 3 is IEEE float.
  TWaveReader wf = Wave(MakeWAV(PCMFormat(3, 1, 11025, 32), fl));
  // Samples are converted, so the reader reports tag 1 while SourceFormatTag keeps 3.
  EXPECT_EQ(wf.FormatTag, 1);
  EXPECT_EQ(wf.SourceFormatTag, 3);
  EXPECT_EQ(AsSamples(Written([&](TBitsEngine& be) { wf.WriteSamples(be, 12, false, 0); })),
            (Samples{0, 32767, -32768, 16384, 32767, 0}));
  Bytes i32;
  // 32-bit integers keep their top 16 bits: 0x12345678 gives 0x1234 and 0x80000000 gives -32768.
  for (uint32_t v : {0x12345678u, 0x80000000u}) Put32(i32, v);
  TWaveReader wi = Wave(MakeWAV(PCMFormat(1, 1, 11025, 32), i32));
  EXPECT_EQ(AsSamples(Written([&](TBitsEngine& be) { wi.WriteSamples(be, 4, false, 0); })),
            (Samples{0x1234, -32768}));
}

TEST(WaveReader, ChunksAndSizes) {
  Bytes list;
  PutStr(list, "LIST");
  Put32(list, 3);
  PutBytes(list, {1, 2, 3, 0});  // odd size, padded
  // The declared data size is far past the file, and a LIST chunk sits before the data. The 16
  // bytes at 4 bytes per stereo 16-bit frame give 4 frames.
  TWaveReader a = Wave(MakeWAV(PCMFormat(1, 2, 44100, 16), Bytes(16, 1), 0xFFFFFFFE, list));
  EXPECT_EQ(a.SampleCount, 4u);
  // The offset is the 12-byte RIFF header, plus the 24-byte fmt chunk, plus 12 bytes of LIST (8 +
  // 3 + 1 pad), plus the 8-byte data header, which is 56.
  EXPECT_EQ(a.DataOffset, 12u + 24 + 12 + 8);

  // a data size past the file is cut to it, with a warning
  TWaveReader b = Wave(MakeWAV(PCMFormat(1, 1, 22050, 16), Bytes(10, 1), 1000000));
  EXPECT_EQ(b.DataSize, 10u);
  // The 10 kept bytes of 16-bit mono give 5 samples.
  EXPECT_EQ(b.SampleCount, 5u);
  ASSERT_EQ(b.Warnings.size(), 1u);
  // a streamed file (size 0 or -1) runs to the end, without a warning
  for (uint32_t streamed : {0u, 0xFFFFFFFFu}) {
    TWaveReader c = Wave(MakeWAV(PCMFormat(1, 1, 22050, 16), Bytes(10, 1), streamed));
    EXPECT_EQ(c.DataSize, 10u);
    EXPECT_TRUE(c.Warnings.empty());
  }
  // half a sample frame at the end is dropped
  TWaveReader d = Wave(MakeWAV(PCMFormat(1, 2, 22050, 16), Bytes(7, 1)));
  // Seven bytes at 4 bytes per frame keep one frame, 4 bytes.
  EXPECT_EQ(d.DataSize, 4u);
}

TEST(WaveReader, UnusableFilesGiveErrorsNamingThem) {
  // Patches fields of a 16-byte PCM fmt at their byte offsets: tag at 0, channels at 2, rate at 4,
  // block align at 12, bits at 14.
  auto fmtWith = [](std::function<void(Bytes&)> f) {
    Bytes fmt = PCMFormat(1, 1, 22050, 16);
    f(fmt);
    return MakeWAV(fmt, Bytes(8, 0));
  };
  // A RIFF WAVE file holding only a fmt chunk, with no data chunk.
  Bytes noData;
  PutStr(noData, "RIFF");
  Put32(noData, 28);
  PutStr(noData, "WAVEfmt ");
  Put32(noData, 16);
  Bytes f16 = PCMFormat(1, 1, 22050, 16);
  noData.insert(noData.end(), f16.begin(), f16.end());
  Bytes ext = PCMFormat(0xFFFE, 1, 22050, 16);
  // The extensible tag comes with a cbSize of 4, too short to hold a sub-format.
  Put16(ext, 4);  // a cbSize too short for the sub-format
  PutBytes(ext, {0, 0, 0, 0});
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  // A 10-byte fmt is reported as "no fmt chunk", the same as a missing one.
  const Case cases[] = {
      {"not RIFF", Bytes(20, 'x'), "not a RIFF WAVE file"},
      {"no fmt", MakeWAV({}, Bytes(8, 0)), "no fmt chunk"},
      {"short fmt", MakeWAV(Bytes(10, 1), Bytes(8, 0)), "no fmt chunk"},
      {"no data", noData, "no data chunk"},
      {"0 channels", fmtWith([](Bytes& f) { f[2] = 0; }), "0 channels"},
      {"3 channels", fmtWith([](Bytes& f) { f[2] = 3; }), "3 channels not supported"},
      {"rate 0", fmtWith([](Bytes& f) { std::memset(&f[4], 0, 4); }), "sample rate 0"},
      {"block align 0", fmtWith([](Bytes& f) { f[12] = 0; }), "block align 0"},
      {"12-bit PCM", fmtWith([](Bytes& f) { f[14] = 12; }), "12-bit PCM not supported"},
      {"A-law", fmtWith([](Bytes& f) { f[0] = 6; }), "WAV format tag 0x0006 (A-law) not supported"},
      {"mu-law", fmtWith([](Bytes& f) { f[0] = 7; }), "WAV format tag 0x0007 (mu-law) not supported"},
      {"GSM", fmtWith([](Bytes& f) { f[0] = 0x31; }), "WAV format tag 0x0031 (GSM 6.10) not supported"},
      {"48 kHz", fmtWith([](Bytes& f) { f[4] = 0x80; f[5] = 0xBB; f[6] = 0; }),
       "sample rate 48000 Hz not supported"},
      {"16 kHz", fmtWith([](Bytes& f) { f[4] = 0x80; f[5] = 0x3E; f[6] = 0; }), "sample rate 16000 Hz"},
      {"extensible too short", MakeWAV(ext, Bytes(8, 0)), "extensible fmt chunk too short"},
      {"ADPCM block too small", fmtWith([](Bytes& f) { f[0] = 2; f[12] = 6; }), "too small"},
  };
  // Bytes 0x80,0xBB,0x00 in the 48 kHz case are little-endian 0xBB80 = 48000, and 0x3E80 = 16000
  // in the 16 kHz case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string m = WaveError(c.file);
    // rfind at position 0 checks that the message starts with the file name.
    EXPECT_EQ(m.rfind("t.wav: ", 0), 0u) << m;
    EXPECT_NE(m.find(c.error), std::string::npos) << m;
  }
  try {
    // The path does not exist, yet a format error is expected, so the extension is judged before
    // the file is opened.
    TWaveReader r("/nowhere/a.ogg");
    FAIL();
  } catch (const EMediaError& e) {
    EXPECT_STREQ(e.what(), "/nowhere/a.ogg: sound format \"OGG\" not supported (only WAV and MP3)");
  }
  try {
    // The upper-case ".WAV" extension is accepted, so the failure here is the missing file itself.
    TWaveReader r("/nowhere/missing.WAV");
    FAIL();
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("/nowhere/missing.WAV"), std::string::npos);
  }
}

// ---------------------------------------------------------------- MS and IMA ADPCM

TEST(WaveReader, ADPCMSourcesDecodeToTheChirp) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  const Samples ref = Chirp22050();
  // The MS and the IMA ADPCM files are put through the same checks.
  for (const char* f : {"wav-adpcm-ms-mono-22050.wav", "wav-adpcm-ima-mono-22050.wav"}) {
    SCOPED_TRACE(f);
    TWaveReader w(MediaPath(f));
    ASSERT_TRUE(w.IsADPCM());
    // The buffer is larger than needed, and the return value must be the decoded count, not the
    // buffer size.
    Samples pcm(w.SampleCount + 10);
    EXPECT_EQ(w.DecodeADPCM(pcm.data(), pcm.size()), w.SampleCount);
    pcm.resize(w.SampleCount);
    EXPECT_GT(SNR(ref, pcm), 25.0);
    // re-encoded as one SWF ADPCM body: every sample once
    Bytes body = Written([&](TBitsEngine& be) { w.WriteAllMSADPCM(be, 4); });
    Samples d = DecodeSWFADPCM(body.data(), body.size(), 1, w.SampleCount);
    EXPECT_EQ(d.size(), w.SampleCount);
    EXPECT_GT(SNR(ref, d), 20.0);
  }
}

TEST(WaveReader, ADPCMStreamBlocks) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TWaveReader w(MediaPath("wav-adpcm-ms-mono-22050.wav"));
  const Samples ref = Chirp22050();
  // frames of 1837 samples (12 fps), the block surplus carried over
  Samples all;
  while (!w.AtEnd()) {
    // Each call writes one frame-sized SWF ADPCM body.
    Bytes b = Written([&](TBitsEngine& be) { w.WriteMSADPCMBlock(be, 1837, false, 5); });
    Samples d = DecodeSWFADPCM(b.data(), b.size(), 1, 1837);
    ASSERT_EQ(d.size(), 1837u);
    all.insert(all.end(), d.begin(), d.end());
  }
  // Thirteen frames give 23881 samples, with the last one filled out to full length.
  EXPECT_EQ(all.size(), 13u * 1837);
  EXPECT_GT(SNR(ref, all), 25.0);
  // after the end, silence
  Bytes after = Written([&](TBitsEngine& be) { w.WriteMSADPCMBlock(be, 1837, false, 5); });
  // Past the end without loop, the body decodes to exact zeros.
  EXPECT_EQ(DecodeSWFADPCM(after.data(), after.size(), 1, 1837), Samples(1837, 0));
  // with loop the sound starts again
  Bytes b = Written([&](TBitsEngine& be) { w.WriteMSADPCMBlock(be, 100, true, 5); });
  Samples d = DecodeSWFADPCM(b.data(), b.size(), 1, 100);
  EXPECT_GT(SNR(Samples(ref.begin(), ref.begin() + 100), d), 15.0);
}

TEST(WaveReader, MSADPCMBadBlocksStayInside) {
  // a 50-byte fmt: 7 coefficient pairs; then blocks with wild predictor numbers
  Bytes fmt = PCMFormat(2, 1, 22050, 4);
  fmt[12] = 32;  // block align
  fmt[13] = 0;
  // cbSize 32 covers samples per block (2), the pair count (2) and 7 pairs × 4 bytes.
  Put16(fmt, 32);
  // Each 32-byte mono block holds 7 header bytes carrying 2 samples, plus 25 bytes of two nibbles
  // each: 2 + 50 = 52.
  Put16(fmt, 52);  // samples per block
  Put16(fmt, 7);
  const int16_t coef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (auto& c : coef) {
    Put16(fmt, uint16_t(c[0]));
    Put16(fmt, uint16_t(c[1]));
  }
  // The fmt is 16 bytes plus cbSize (2), 2, 2 and 28, which is 50.
  ASSERT_EQ(fmt.size(), 50u);
  Bytes data;
  // Predictor 6 is the last valid pair, while 200 and 255 are beyond the 7 pairs.
  for (uint8_t pred : {6, 200, 255}) {
    // After the predictor come a delta of 0x7FFF, a first sample of 0x8000 (-32768) and a second
    // sample of 0x7FFF, all extremes.
    Bytes block = {pred, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F};
    block.resize(32, 0x77);
    data.insert(data.end(), block.begin(), block.end());
  }
  TWaveReader w = Wave(MakeWAV(fmt, data));
  // Seven pairs give 14 values.
  EXPECT_EQ(w.Coefficients.size(), 14u);
  EXPECT_EQ(w.Coefficients[13], -232);
  EXPECT_EQ(w.SampleCount, 3u * 52);
  Samples out(200);
  // All 3 × 52 samples are still produced despite the bad predictors.
  EXPECT_EQ(w.DecodeADPCM(out.data(), out.size()), 156u);

  // a count of 100 pairs in a chunk that holds 2: only those are read
  Bytes f2 = PCMFormat(2, 1, 22050, 4);
  f2[12] = 32;
  // cbSize 12 holds samples per block, the count and only 2 pairs.
  Put16(f2, 12);
  Put16(f2, 52);
  Put16(f2, 100);
  for (int i = 0; i < 4; ++i) Put16(f2, 256);
  TWaveReader w2 = Wave(MakeWAV(f2, data));
  // The count of 100 is capped to the 2 pairs present, which is 4 values.
  EXPECT_EQ(w2.Coefficients.size(), 4u);
  EXPECT_EQ(w2.DecodeADPCM(out.data(), out.size()), 156u);
}

// ---------------------------------------------------------------- MP3

TEST(MP3Reader, FramesOfATaggedFile) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  const std::string path = MediaPath("mp3-mono-22050-cbr32-id3v2-id3v1.mp3");
  Bytes file = ReadAll(path);
  TWaveReader w(path);
  // Audio starts after the 119-byte leading tag.
  EXPECT_EQ(w.DataOffset, 119u);
  // The last 128 bytes, an ID3v1 tag, are left out of the data.
  EXPECT_EQ(w.DataOffset + w.DataSize, file.size() - 128);
  ASSERT_EQ(w.MP3.Frames.size(), 80u);
  EXPECT_FALSE(w.MP3.Frames[0].IsAudio);
  EXPECT_EQ(w.MP3.VBRKind, "Info");
  // The "Info" marker sits at byte 13 of the first frame, right after its header and side
  // information.
  EXPECT_EQ(std::memcmp(&file[119 + 13], "Info", 4), 0);
  // MPEG-2 Layer III frames carry 576 samples.
  EXPECT_EQ(w.SamplesPerMP3Frame, 576);
  // the sound holds each audio frame once, in order, and nothing of the tags
  Bytes all = Written([&](TBitsEngine& be) { w.WriteAllMP3(be); });
  // The written sound starts after the non-audio Info frame.
  size_t from = 119 + w.MP3.Frames[0].Size;
  EXPECT_EQ(all, Bytes(file.begin() + long(from), file.end() - 128));
}

TEST(MP3Reader, EncoderLettersInAudioFramesAreAudio) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  const std::string path = MediaPath("mp3-stereo-44100-cbr128-bare.mp3");
  Bytes file = ReadAll(path);
  TWaveReader w(path);
  ASSERT_EQ(w.MP3.Frames.size(), 40u);
  int lettered = 0;
  for (const auto& f : w.MP3.Frames) {
    EXPECT_TRUE(f.IsAudio);
    // Counts audio frames whose bytes at 36 spell "UUUU" or "LAME", where a header frame's marker
    // would sit. These must still count as audio.
    lettered += std::memcmp(&file[f.Offset + 36], "UUUU", 4) == 0 || std::memcmp(&file[f.Offset + 36], "LAME", 4) == 0;
  }
  // Guards that the file still holds such frames, so the test keeps its meaning.
  EXPECT_GE(lettered, 4) << "the file no longer shows the case";
  EXPECT_EQ(w.FrameCount, 40u);
  // frame lengths truncate: 417 or 418 bytes at 128 kbit/s
  for (const auto& f : w.MP3.Frames) EXPECT_TRUE(f.Size == 417 || f.Size == 418) << f.Size;
}

TEST(MP3Reader, WritingFramesPadsOrLoops) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  TWaveReader w(MediaPath("mp3-mono-22050-cbr32-id3v2-id3v1.mp3"));
  const size_t n = w.MP3.Frames.size();
  // Starting at index n, past the last frame, without loop writes 3 zero frames of FirstFrameSize
  // and returns n unchanged.
  Bytes pad = Written([&](TBitsEngine& be) { EXPECT_EQ(w.WriteMP3Frames(be, n, false, 3), n); });
  EXPECT_EQ(pad, Bytes(3 * w.FirstFrameSize, 0));
  // looping skips the Info frame
  Bytes looped;
  size_t next = 0;
  {
    TBitsEngine be(looped);
    // Starting at the last frame with loop, 2 frames are the last one and then frame 1. The Info
    // frame 0 is skipped, and the next index returned is 2.
    next = w.WriteMP3Frames(be, n - 1, true, 2);
  }
  EXPECT_EQ(next, 2u);
  const auto& f1 = w.MP3.Frames[1];
  EXPECT_EQ(looped.size(), w.MP3.Frames[n - 1].Size + f1.Size);
}

Bytes BareFrames() { return ReadAll(MediaPath("mp3-stereo-44100-cbr128-bare.mp3")); }

TEST(MP3Reader, JunkAndBrokenStreams) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  Bytes bare = BareFrames();
  TWaveReader ref = Wave(bare, "MP3");
  // junk between frames 5 and 6: a warning with its offset, all frames kept
  size_t at = size_t(ref.MP3.Frames[5].Offset);
  Bytes junk = bare;
  // 100 zero bytes are inserted before the frame at index 5.
  junk.insert(junk.begin() + long(at), 100, 0x00);
  TWaveReader j = Wave(junk, "MP3");
  EXPECT_EQ(j.FrameCount, 40u);
  ASSERT_FALSE(j.Warnings.empty());
  EXPECT_NE(j.Warnings[0].find("100 bytes of junk at offset " + std::to_string(at)), std::string::npos)
      << j.Warnings[0];
  // the last frame cut short: kept, padded with zeros when written
  Bytes cut(bare.begin(), bare.end() - 100);
  TWaveReader c = Wave(cut, "MP3");
  EXPECT_EQ(c.FrameCount, 40u);
  Bytes all = Written([&](TBitsEngine& be) { c.WriteAllMP3(be); });
  EXPECT_EQ(all.size(), bare.size());
  EXPECT_EQ(all.back(), 0);
  // an ID3v2 tag with the footer flag and synch-safe size bytes
  Bytes id3 = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01};
  id3.resize(10 + 257 + 10, 0);
  id3.insert(id3.end(), bare.begin(), bare.end());
  TWaveReader t = Wave(id3, "MP3");
  EXPECT_EQ(t.MP3.ID3v2Size, 277u);
  EXPECT_EQ(t.DataOffset, 277u);
  EXPECT_TRUE(t.Warnings.empty());

  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  Bytes free = bare;
  // Clears the bitrate index, the top 4 bits of the third header byte, in every 0xFF 0xFB header,
  // making the frames free-format.
  for (size_t i = 0; i + 4 < free.size(); ++i)
    if (free[i] == 0xFF && free[i + 1] == 0xFB) free[i + 2] &= 0x0F;
  // MPEG-1 layer II, 160 kbit/s, 44.1 kHz: frames of 522 bytes
  Bytes layer2;
  for (int k = 0; k < 3; ++k) {
    Bytes f = {0xFF, 0xFD, 0x90, 0xC0};
    f.resize(522, 0);
    layer2.insert(layer2.end(), f.begin(), f.end());
  }
  Bytes infoOnly(bare.begin(), bare.begin() + 418);
  const Case cases[] = {
      {"nothing", Bytes(5000, 0x11), "no MPEG audio frame found"},
      {"free format", free, "free-format MP3 bit rate not supported"},
      {"layer II", layer2, "MPEG layer 2 not supported"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string m = WaveError(k.file, "MP3");
    // Errors name the file as "t.mp3".
    EXPECT_EQ(m.rfind("t.mp3: ", 0), 0u) << m;
    EXPECT_NE(m.find(k.error), std::string::npos) << m;
  }
  (void)infoOnly;
}

TEST(MP3Reader, OnlyAHeaderFrameIsNoSound) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  Bytes file = ReadAll(MediaPath("mp3-mono-22050-cbr32-id3v2-id3v1.mp3"));
  TWaveReader w(MediaPath("mp3-mono-22050-cbr32-id3v2-id3v1.mp3"));
  // Only the Info frame's bytes, with no tags and no audio frames.
  Bytes info(file.begin() + 119, file.begin() + 119 + long(w.MP3.Frames[0].Size));
  std::string m = WaveError(info, "MP3");
  EXPECT_NE(m.find("only a header frame"), std::string::npos) << m;
}

TEST(MP3Reader, MP3InsideWAV) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  Bytes bare = BareFrames();
  // WAV tag 0x55 (85) carries MP3 data, and block align is set to 1.
  Bytes fmt = PCMFormat(0x55, 2, 44100, 0);
  fmt[12] = 1;
  Bytes file = MakeWAV(fmt, bare);
  TWaveReader w = Wave(file);
  EXPECT_EQ(w.FormatTag, 85);
  EXPECT_TRUE(w.IsMP3());
  EXPECT_EQ(w.FrameCount, 40u);
  // The offset is the 12-byte RIFF header, plus the 24-byte fmt chunk, plus the 8-byte data
  // header, which is 44.
  EXPECT_EQ(w.DataOffset, 12u + 24 + 8);
  EXPECT_EQ(w.MP3.Frames[0].Offset, w.DataOffset);
  // The frames written back are exactly the bare file's bytes.
  EXPECT_EQ(Written([&](TBitsEngine& be) { w.WriteAllMP3(be); }), bare);
}

}  // namespace

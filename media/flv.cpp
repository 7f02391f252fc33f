/*
 * Indexes an FLV file held in memory without decoding any media. Index checks the file header,
 * then walks the tags: video tags and streamable audio tags become TVFrame records (offset, size,
 * timestamp, first byte), and an onMetaData script tag is parsed into a tree of AMF0 values. The
 * first video tag fixes the codec, frame type and picture size; VP6 sizes may then be replaced
 * from the metadata, and the frame rate comes from the frame count and the last video timestamp.
 * Both constructors run Index, so the accessors and checks only read the lists it built; problems
 * that end the file go through Fail, lesser ones into Warnings.
 */
#include "media/flv.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "swf/video.h"

namespace quorral {

namespace {

// ReadValue throws once depth passes this, so deeply nested objects cannot recurse without limit.
constexpr int kMaxDepth = 16;

uint32_t ReadBE32(TBitsEngine& be) { return BE32(be.ReadBytes(4)); }

// An AMF0 name is a 16-bit big-endian length followed by that many bytes, with no terminator.
std::string ReadName(TBitsEngine& be) {
  uint16_t len = be.ReadBEWord();
  const uint8_t* p = be.ReadBytes(len);
  return std::string(reinterpret_cast<const char*>(p), len);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One AMF0 value after its marker; null for a marker this reader does not know.
std::unique_ptr<TFLVCustomData> ReadValue(TBitsEngine& be, uint8_t marker, const std::string& name, int depth) {
  std::unique_ptr<TFLVCustomData> v;
  switch (marker) {
    case 0: v = std::make_unique<TFLVDataNumber>(); break;
    case 1: v = std::make_unique<TFLVDataBoolean>(); break;
    case 2:
    case 4:
    case 12: v = std::make_unique<TFLVDataString>(); break;
    case 3:
      if (Lower(name) == "keyframes") v = std::make_unique<TFLVKeyFramesObjectData>();
      else v = std::make_unique<TFLVDataECMAArray>();
      break;
    case 5:
    case 6: v = std::make_unique<TFLVDataNull>(); break;
    case 7: v = std::make_unique<TFLVDataWord>(); break;
    case 8:
    case 10: v = std::make_unique<TFLVDataECMAArray>(); break;
    case 11: v = std::make_unique<TFLVDataDate>(); break;
    default: return nullptr;
  }
  // An unknown marker has already returned null, before the depth test; the depth passed down
  // grows by one per nesting level.
  if (depth > kMaxDepth) throw EDecodeError("values nested too deep");
  v->Name = name;
  v->Type = marker;
  v->Read(be, depth + 1);
  return v;
}

}  // namespace

const char* const TFLVonMetaData::kKeys[mkCount] = {
    "duration", "lasttimestamp", "lastkeyframetimestamp", "width", "height", "videodatarate", "audiodatarate",
    "framerate", "creationdate", "filesize", "videosize", "audiosize", "datasize", "metadatacreator",
    "metadatadate", "videocodecid", "audiocodecid", "audiodelay", "canseektoend", "keyframes"};

int64_t TFLVDataNumber::AsInteger() const {
  // Non-finite values, or values beyond about the int64 range, give 0 rather than an undefined
  // conversion; 29.97 rounds to 30.
  if (!std::isfinite(Value) || std::fabs(Value) > 9.2e18) return 0;
  return int64_t(std::llround(Value));
}
void TFLVDataNumber::Read(TBitsEngine& be, int) { Value = be.ReadBEDouble(); }
void TFLVDataBoolean::Read(TBitsEngine& be, int) { Value = be.ReadByte(); }
void TFLVDataString::Read(TBitsEngine& be, int) {
  // Marker 12 is the long string, with a 32-bit length; 2 and 4 use a 16-bit length.
  uint32_t len = Type == 12 ? ReadBE32(be) : be.ReadBEWord();
  const uint8_t* p = be.ReadBytes(len);
  Value.assign(reinterpret_cast<const char*>(p), len);
}
int64_t TFLVDataString::AsInteger() const {
  // At most 18 characters keeps v below 10^18, so it cannot overflow int64. A lone "-" or any
  // non-digit gives 0; "-42" gives -42.
  if (Value.empty() || Value.size() > 18) return 0;
  int64_t v = 0;
  size_t i = Value[0] == '-' ? 1 : 0;
  if (i == Value.size()) return 0;
  for (; i < Value.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(Value[i]))) return 0;
    v = v * 10 + (Value[i] - '0');
  }
  return Value[0] == '-' ? -v : v;
}
void TFLVDataWord::Read(TBitsEngine& be, int) { Value = be.ReadBEWord(); }
void TFLVDataDate::Read(TBitsEngine& be, int) {
  Value = be.ReadBEDouble();
  TimeZone = int16_t(be.ReadBEWord());
}

void TFLVDataECMAArray::Read(TBitsEngine& be, int depth) {
  // Type 10 is the strict array; type 8 (ECMA array) and 3 (object) have named entries.
  if (Type == 10) {
    // a strict array: count values without names; the count is not trusted,
    // every value needs at least its marker
    uint32_t count = ReadBE32(be);
    for (uint32_t i = 0; i < count && !be.AtEnd(); ++i) {
      auto v = ReadValue(be, be.ReadByte(), "", depth);
      if (!v) return;
      Items.push_back(std::move(v));
    }
    return;
  }
  // An ECMA array with count 0 is read like an object, up to the end mark.
  uint32_t count = Type == 8 ? ReadBE32(be) : 0;  // 0: up to the end mark
  // Three bytes is the smallest entry: the end mark, an empty name and marker 9.
  for (uint32_t i = 0; (count == 0 || i < count) && be.Remaining() >= 3; ++i) {
    std::string name = ReadName(be);
    uint8_t marker = be.ReadByte();
    if (name.empty() && marker == 9) return;  // end of object
    auto v = ReadValue(be, marker, name, depth);
    // A value of unknown type has no known length, so the rest of this container cannot be skipped
    // and reading stops here.
    if (!v) return;
    Items.push_back(std::move(v));
  }
  // an ECMA array with a count still ends with the end mark
  if (be.Remaining() >= 3 && std::memcmp(be.Cursor(), "\0\0\x09", 3) == 0) be.Skip(3);
}

// The caller passes a name already in lower case; item names are lowered here before comparing.
const TFLVCustomData* TFLVDataECMAArray::Find(const std::string& lowerName) const {
  for (const auto& v : Items)
    if (Lower(v->Name) == lowerName) return v.get();
  return nullptr;
}

// Only the "filepositions" and "times" strict arrays are kept; other entries are parsed for their
// length and dropped.
void TFLVKeyFramesObjectData::Read(TBitsEngine& be, int depth) {
  while (be.Remaining() >= 3) {
    std::string name = Lower(ReadName(be));
    uint8_t marker = be.ReadByte();
    if (name.empty() && marker == 9) return;
    if (marker == 10 && (name == "filepositions" || name == "times")) {
      // the whole 32-bit count, each value bounded by the tag
      uint32_t count = ReadBE32(be);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t m = be.ReadByte();
        if (m != 0) throw EDecodeError("keyframes entry is not a number");
        double d = be.ReadBEDouble();
        if (name == "times") Times.push_back(d);
        else FilePositions.push_back(d >= 0 && d < 4294967296.0 ? uint32_t(d) : 0);
      }
      continue;
    }
    if (!ReadValue(be, marker, name, depth)) return;
  }
}

// ---------------------------------------------------------------- the file

TFLVData::TFLVData(const std::string& fileName) : file_(fileName) { Index(); }

TFLVData::TFLVData(const std::string& name, const uint8_t* data, size_t size) : file_(name, data, size) { Index(); }

void TFLVData::Fail(const std::string& what) const { throw EMediaError(file_.Name() + ": " + what); }

const TVFrame& TFLVData::GetFrame(size_t n) const {
  if (n >= frames_.size()) Fail("video frame " + std::to_string(n) + " does not exist (" + std::to_string(frames_.size()) + " frames)");
  return frames_[n];
}

// Indexes wrap: with 10 audio frames, n = 23 gives frame 3.
const TVFrame& TFLVData::GetAudioFrame(size_t n) const {
  if (audio_.empty()) Fail("has no audio that can be streamed");
  return audio_[n % audio_.size()];
}

std::string TFLVData::VideoCodecName(int codec) {
  switch (codec) {
    case 1: return "JPEG";
    case 2: return "Sorenson H.263";
    case 3: return "Screen video";
    case 4: return "On2 VP6";
    case 5: return "On2 VP6 with alpha";
    case 6: return "Screen video 2";
    case 7: return "H.264";
    case 12: return "HEVC";
    default: return "codec " + std::to_string(codec);
  }
}

std::string TFLVData::AudioFormatName(int f) {
  static const char* const names[16] = {"PCM",       "ADPCM",   "MP3",     "PCM little-endian", "Nellymoser 16 kHz",
                                        "Nellymoser 8 kHz", "Nellymoser", "G.711 A-law", "G.711 mu-law", "format 9",
                                        "AAC",       "Speex",   "format 12", "format 13", "MP3 8 kHz", "device-specific"};
  // The mask keeps any int inside the 16-entry table.
  return names[f & 15];
}

void TFLVData::CheckVideo() const {
  if (frames_.empty()) Fail("has no video");
  // Only codecs 2 to 6 are accepted; JPEG, H.264 and the rest fail here.
  if (Codec < 2 || Codec > 6) Fail("video codec " + VideoCodecName(Codec) + " not supported in SWF");
}

void TFLVData::CheckAudio() const {
  if (UnsupportedAudioFormat >= 0)
    Fail("audio codec " + AudioFormatName(UnsupportedAudioFormat) + " not supported in SWF");
}

void TFLVData::ReadPictureSize(const uint8_t* p, size_t n) {
  // p: the tag data after the frame-type/codec byte
  std::string wrong = FlvPictureSize(Codec, p, n, Width, Height);
  if (!wrong.empty()) Fail(wrong);
}

void TFLVData::Index() {
  const uint8_t* p = file_.Data();
  const size_t n = file_.Size();
  if (n < 9 || std::memcmp(p, "FLV", 3) != 0) Fail("not an FLV file");
  if (p[3] != 1) Fail("FLV version " + std::to_string(p[3]) + " not supported");
  HasVideo = p[4] & 1;
  HasAudio = (p[4] >> 2) & 1;
  uint32_t headerSize = BE32(p + 5);
  if (headerSize < 9 || headerSize > n) Fail("FLV header size " + std::to_string(headerSize) + " is wrong");
  // Skips the header and the 4-byte PreviousTagSize that precedes the first tag.
  size_t pos = size_t(headerSize) + 4;  // and the first PreviousTagSize
  bool audioWanted = true;
  uint32_t lastTimestamp = 0;
  // Each tag header is 11 bytes: type, 24-bit size, 24-bit timestamp, an 8-bit timestamp
  // extension, 24-bit stream id.
  while (pos + 11 <= n) {
    uint8_t type = p[pos] & 0x1F;
    if (p[pos] & 0x20) Fail("encrypted FLV tag at offset " + std::to_string(pos));
    uint32_t size = BE24(p + pos + 1);
    // Byte 7 supplies the top 8 bits of the timestamp.
    uint32_t ts = BE24(p + pos + 4) | (uint32_t(p[pos + 7]) << 24);
    size_t data = pos + 11;
    // Compared as size > n - data so that data + size cannot overflow; a short tag ends the walk,
    // and nothing after it is indexed.
    if (size > n - data) {
      Warnings.push_back(FileName() + ": the tag at offset " + std::to_string(pos) + " says " + std::to_string(size) +
                         " bytes, the file ends after " + std::to_string(n - data) + "; it is left out");
      break;
    }
    const uint8_t* d = p + data;
    // The first audio tag keeps its format byte as the sound header, and for MP3 the four bytes
    // after it as well.
    if (type == 8 && audioWanted && size) {
      int format = d[0] >> 4;
      if (audio_.empty()) {
        SoundHeader.Byte = d[0];
        if (format == 2 && size >= 5) SoundHeader.MPEGHeader = BE32(d + 1);
      }
      // The first tag in a format above 6 throws away all audio gathered so far and turns off
      // audio for the rest of the file; CheckAudio reports it later.
      bool streamable = format <= 6;
      if (!streamable) {
        UnsupportedAudioFormat = format;
        audio_.clear();
        audioWanted = false;
      } else {
        TVFrame f;
        f.Offset = data + 1;
        f.Size = size - 1;
        f.Timestamp = ts;
        f.FirstByte = d[0];
        // How many video frames came before this audio tag.
        f.VideoFramesSeen = uint32_t(frames_.size());
        audio_.push_back(f);
      }
    } else if (type == 9) {
      if (!size) {
        Warnings.push_back(FileName() + ": empty video tag at offset " + std::to_string(pos) + " left out");
      } else {
        // Codec, frame type and size come from the first video tag only.
        if (frames_.empty()) {
          Codec = d[0] & 15;
          FirstFrameType = d[0] >> 4;
          ReadPictureSize(d + 1, size - 1);
        }
        TVFrame f;
        f.Offset = data + 1;
        f.Size = size - 1;  // the data after the first byte, no more
        f.Timestamp = ts;
        f.FirstByte = d[0];
        frames_.push_back(f);
        lastTimestamp = ts;
      }
    } else if (type == 18) {
      ReadScript(d, size);
    }
    // The next tag follows this tag's data and its 4-byte PreviousTagSize.
    pos = data + size + 4;
  }
  // VP6 sizes from the metadata when it has them
  if ((Codec == 4 || Codec == 5) && MetaData) {
    const TFLVCustomData* w = MetaData->Get(mkWidth);
    const TFLVCustomData* h = MetaData->Get(mkHeight);
    if (w && h && w->AsInteger() > 0 && h->AsInteger() > 0 && w->AsInteger() <= 65535 && h->AsInteger() <= 65535) {
      Width = uint16_t(w->AsInteger());
      Height = uint16_t(h->AsInteger());
    }
  }
  // With no video, or a last video timestamp of 0, the rate stays 11. Otherwise it is (frames − 1)
  // × 1000 / last timestamp in ms, rounded to a tenth: 251 frames ending at 10000 ms give 250
  // tenths, that is 25.0, capped at 255 before the fixed 8.8 conversion.
  if (lastTimestamp == 0) {
    FrameRate = 11;
  } else {
    double tenths = std::round((double(frames_.size()) * 10000.0 - 10000.0) / lastTimestamp);
    FrameRate = FloatToFixed8(std::min(tenths / 10.0, 255.0));
  }
}

// Only a script tag that starts with the string "onMetaData" and then an object or ECMA array is
// read. A failure inside the values keeps what was read so far, and a failure before it keeps
// nothing; both only add warnings. A later onMetaData tag replaces an earlier one.
void TFLVData::ReadScript(const uint8_t* p, size_t n) {
  TBitsEngine be(p, n);
  try {
    if (be.ReadByte() != 2) return;
    if (ReadName(be) != "onMetaData") return;
    uint8_t marker = be.ReadByte();
    if (marker != 8 && marker != 3) return;
    auto meta = std::make_unique<TFLVonMetaData>();
    meta->Name = "onMetaData";
    meta->Type = marker;
    try {
      meta->Read(be, 0);
    } catch (const EDecodeError& e) {
      Warnings.push_back(FileName() + ": onMetaData cut short: " + e.what());
    }
    MetaData = std::move(meta);
  } catch (const EDecodeError& e) {
    Warnings.push_back(FileName() + ": script tag unreadable: " + e.what());
  }
}

}  // namespace quorral

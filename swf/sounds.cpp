/*
 * Reads and writes the sound tags (DefineSound, StartSound and StartSound2, SoundStreamHead and
 * SoundStreamHead2, SoundStreamBlock) in binary and in XML. StartSound keeps its playback options
 * in a sound info record whose flag byte says which optional fields follow. Tags that carry a
 * payload write through WriteDataTag, which builds the fixed fields first so that the body size is
 * known before the header. With native media on, PCM data goes out as a WAVE file and MP3 data as
 * a .mp3 file, and both come back the same way. A stream head calls settings.Streams->StartSound,
 * and the uncompressed blocks after it hand their data to that collector, so heads must be handled
 * before their blocks.
 */
#include "swf/sounds.h"

#include <algorithm>

#include "swf/native_media.h"
#include "swf/xml_mapping.h"

namespace quorral {

namespace {
// The two format codes whose data this file turns into WAVE samples and reads back from them.
bool IsPcm(uint8_t format) { return format == 0 || format == 3; }
}  // namespace

// ---------------------------------------------------------------- media data

void WriteDataTag(TSWFDataObject& obj, TBitsEngine& be, const std::function<void(TBitsEngine&)>& fields,
                  const std::function<bool(size_t)>& longForm) {
  // With a callback the payload is unknown until it has been written, so the generic writer sizes
  // the tag itself.
  if (obj.OnDataWrite) {  // the size is known only once the callback has written
    obj.TSWFObject::WriteToStream(be);
    return;
  }
  // The fixed fields go into a separate buffer to learn their length. For example, a format-2
  // DefineSound has 2+1+4+2 = 9 bytes of fields; with 100 data bytes n is 109, which longForm uses
  // to choose the header form.
  std::vector<uint8_t> head;
  TBitsEngine h(head);
  fields(h);
  // Pads the last partial byte so head.size() counts every bit written.
  h.FlushBits(true);
  size_t n = head.size() + obj.DataSize();
  WriteTagHeader(be, obj.TagID, n, longForm(n));
  obj.BodySize = uint32_t(n);
  be.WriteBytes(head.data(), head.size());
  be.WriteBytes(obj.DataPtr(), obj.DataSize());
}

// ---------------------------------------------------------------- DefineSound

void TSWFDefineSound::Assign(const TBasedSWFObject& source) {
  TSWFDataObject::Assign(source);
  auto& s = AssignSource<TSWFDefineSound>(source);
  ID = s.ID;
  SoundFormat = s.SoundFormat;
  SoundRate = s.SoundRate;
  SoundSize = s.SoundSize;
  SoundType = s.SoundType;
  SampleCount = s.SampleCount;
  SeekSamples = s.SeekSamples;
}

// The lowest file version a format code needs: codes 2 and 3 need 4, code 6 needs 6, and any other
// code needs 1.
uint8_t TSWFDefineSound::MinVersion() const {
  if (SoundFormat == 2 || SoundFormat == 3) return 4;
  if (SoundFormat == 6) return 6;
  return 1;
}

void TSWFDefineSound::ReadFromStream(TBitsEngine& be) {
  ID = be.ReadWord();
  // The format byte: the high four bits are the format, bits 2 and 3 the rate code, bit 1 the
  // sample size and bit 0 the channel type.
  uint8_t b = be.ReadByte();
  SoundFormat = b >> 4;
  SoundRate = (b >> 2) & 3;
  SoundSize = b & 2;
  SoundType = b & 1;
  SampleCount = be.ReadDWord();
  // Only format 2 has the seek word; everything after the fields is the sound data.
  SeekSamples = SoundFormat == 2 ? be.ReadWord() : 0;
  ReadDataRest(be);
}

void TSWFDefineSound::WriteTagBody(TBitsEngine& be) {
  WriteFields(be);
  WriteData(be);
}

void TSWFDefineSound::WriteToStream(TBitsEngine& be) {
  WriteDataTag(*this, be, [this](TBitsEngine& h) { WriteFields(h); },
               [this](size_t n) { return UseLongHeader(TagID, n); });
}

// Shared by WriteTagBody and the header buffer in WriteToStream, so both paths give the same
// bytes. For example, format 2, rate 3, size and type set gives 0x20|0x0C|0x02|0x01 = 0x2F.
void TSWFDefineSound::WriteFields(TBitsEngine& be) {
  be.WriteWord(ID);
  be.WriteByte(uint8_t((SoundFormat & 15) << 4 | (SoundRate & 3) << 2 | SoundSize << 1 | SoundType));
  be.WriteDWord(SampleCount);
  if (SoundFormat == 2) be.WriteWord(SeekSamples);
}

void TSWFDefineSound::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", ID);
  SetAttr(node, "SoundFormat", SoundFormat);
  SetAttr(node, "SoundRate", SoundRate);
  SetAttrBool(node, "SoundSize", SoundSize);
  SetAttrBool(node, "SoundType", SoundType);
  SetAttr(node, "SampleCount", SampleCount);
  if (SoundFormat == 2) SetAttr(node, "SeekSamples", SeekSamples);
  // Exported only with no write callback and non-empty data. Format 2 is written as its raw bytes
  // in a .mp3 file. PCM is wrapped as WAVE using kPlayableRates for the rate code, 16 or 8 bits
  // and 2 or 1 channels. Any other case goes to the generic data writer.
  if (settings.NativeMedia && settings.IsExternal(mkSound) && !OnDataWrite && DataSize() > 0) {
    if (SoundFormat == 2) return WriteDataXML(node, settings, mkSound, "", ".mp3");
    if (IsPcm(SoundFormat)) {
      std::vector<uint8_t> wav;
      PcmToWav(DataPtr(), DataSize(), kPlayableRates[SoundRate & 3], SoundSize ? 16 : 8, SoundType ? 2 : 1, wav);
      return WriteExternalData(node, settings, mkSound, wav.data(), wav.size(), "", false, ".wav");
    }
  }
  WriteDataXML(node, settings, mkSound);
}

void TSWFDefineSound::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  ID = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  SoundFormat = uint8_t(GetAttrInt(node, "SoundFormat", 0, 15));
  SoundRate = uint8_t(GetAttrInt(node, "SoundRate", 0, 3));
  SoundSize = GetAttrBool(node, "SoundSize");
  SoundType = GetAttrBool(node, "SoundType");
  SampleCount = uint32_t(GetAttrInt(node, "SampleCount", 0, UINT32_MAX));
  SeekSamples = SoundFormat == 2 ? uint16_t(GetAttrInt(node, "SeekSamples", 0, 0xFFFF)) : 0;
  // A PCM sound whose file is a WAVE file takes its samples and format from that file. Decode
  // errors are rethrown with the full file name.
  if (IsPcm(SoundFormat) && FileHasExtension(node, ".wav")) {
    std::vector<uint8_t> wav;
    ReadExternalData(node, settings, wav, true);
    std::vector<uint8_t> samples;
    int rate = 0, bits = 0, channels = 0;
    try {
      PcmFromWav(wav, samples, rate, bits, channels);
    } catch (const EDecodeError& e) {
      throw EConvertError(settings.GetFullFileName(GetAttrText(node, "File")) + ": " + e.what());
    }
    int rateCode = 0;
    try {
      rateCode = PlayableSoundRate(rate, bits, channels);
    } catch (const EDecodeError& e) {
      throw EConvertError(settings.GetFullFileName(GetAttrText(node, "File")) + ": " + e.what());
    }
    // a file of other samples than the document says sets the fields; the
    // document's count stays where it fits the samples (tools round it)
    uint32_t frames = uint32_t(samples.size() / size_t(channels * bits / 8));
    bool same = rateCode == SoundRate && (bits == 16) == SoundSize && (channels == 2) == SoundType;
    // Within 1/64 plus one in either direction the document's count is kept. For 1000 frames, a
    // count of 984 stays (984+15+1 = 1000 is not exceeded) but 983 or 1017 is replaced by 1000.
    if (!same || SampleCount > frames + frames / 64 + 1 || frames > SampleCount + SampleCount / 64 + 1)
      SampleCount = frames;
    SoundRate = uint8_t(rateCode);
    SoundSize = bits == 16;
    SoundType = channels == 2;
    // The samples just read replace any write callback, so they are what gets written.
    OnDataWrite = nullptr;
    SetData(samples.data(), samples.size());
    return;
  }
  ReadDataXML(node, settings);
}

// ---------------------------------------------------------------- sound info

namespace {
// Flag bits of the sound info byte that mark the optional in point, out point, loop count and
// envelope.
constexpr uint8_t kInBit = 0x01, kOutBit = 0x02, kLoopsBit = 0x04, kEnvelopeBit = 0x08;
constexpr uint8_t kReservedBits = 0xC0;
// The bits an XML ExtraFlags attribute may hold: the two reserved bits and the four optional-field
// bits.
constexpr uint8_t kExtraBits = kReservedBits | kInBit | kOutBit | kLoopsBit | kEnvelopeBit;
}  // namespace

void TSWFSoundInfo::AssignSoundInfo(const TSWFSoundInfo& s) {
  SyncStop = s.SyncStop;
  SyncNoMultiple = s.SyncNoMultiple;
  HasEnvelope = s.HasEnvelope;
  Envelope = s.Envelope;
  ExtraFlags = s.ExtraFlags;
  // Copied through the setters rather than by copying the Has flags directly.
  SetInPoint(s.inPoint_);
  SetOutPoint(s.outPoint_);
  SetLoopCount(s.loopCount_);
}

void TSWFSoundInfo::ReadSoundInfo(TBitsEngine& be) {
  uint8_t f = be.ReadByte();
  // The two reserved bits are kept as they are. The 0x20 and 0x10 bits are the sync flags, and the
  // low four bits say which optional fields follow, in the order in, out, loops, envelope.
  ExtraFlags = f & kReservedBits;
  SyncStop = f & 0x20;
  SyncNoMultiple = f & 0x10;
  SetInPoint((f & kInBit) ? be.ReadDWord() : 0);
  SetOutPoint((f & kOutBit) ? be.ReadDWord() : 0);
  SetLoopCount((f & kLoopsBit) ? be.ReadWord() : 0);
  // a flag the file sets over a zero value is kept, so the tag comes back as it was
  if ((f & kInBit) && !HasInPoint) ExtraFlags |= kInBit;
  if ((f & kOutBit) && !HasOutPoint) ExtraFlags |= kOutBit;
  if ((f & kLoopsBit) && !HasLoops) ExtraFlags |= kLoopsBit;
  Envelope.clear();
  HasEnvelope = false;
  if (f & kEnvelopeBit) {
    uint8_t count = be.ReadByte();
    for (int i = 0; i < count; ++i) {
      TSWFSoundEnvelope e;
      e.Pos44 = be.ReadDWord();
      e.LeftLevel = be.ReadWord();
      e.RightLevel = be.ReadWord();
      Envelope.push_back(e);
    }
    HasEnvelope = count > 0;
    // An envelope flag with zero points is kept the same way, so the empty count byte is written
    // back.
    if (count == 0) ExtraFlags |= kEnvelopeBit;
  }
}

void TSWFSoundInfo::WriteSoundInfo(TBitsEngine& be) {
  // The point count is written as one byte, so a longer envelope cannot be encoded.
  if (Envelope.size() > kMaxEnvelopePoints)
    throw EConvertError("a sound envelope holds at most 255 points, not " + std::to_string(Envelope.size()));
  // An envelope marked present but holding no points is written only if its bit is kept in
  // ExtraFlags, and then with a count of 0.
  HasEnvelope = HasEnvelope && !Envelope.empty();
  bool in = HasInPoint || (ExtraFlags & kInBit);
  bool out = HasOutPoint || (ExtraFlags & kOutBit);
  bool loops = HasLoops || (ExtraFlags & kLoopsBit);
  bool env = HasEnvelope || (ExtraFlags & kEnvelopeBit);
  be.WriteByte(uint8_t((ExtraFlags & kReservedBits) | SyncStop << 5 | SyncNoMultiple << 4 | env << 3 | loops << 2 |
                       out << 1 | in));
  // Fields follow in the reader's order. A field present only through a kept ExtraFlags bit is
  // written as zero.
  if (in) be.WriteDWord(HasInPoint ? inPoint_ : 0);
  if (out) be.WriteDWord(HasOutPoint ? outPoint_ : 0);
  if (loops) be.WriteWord(HasLoops ? loopCount_ : 0);
  if (env) {
    size_t count = HasEnvelope ? Envelope.size() : 0;
    be.WriteByte(uint8_t(count));
    for (size_t i = 0; i < count; ++i) {
      be.WriteDWord(Envelope[i].Pos44);
      be.WriteWord(Envelope[i].LeftLevel);
      be.WriteWord(Envelope[i].RightLevel);
    }
  }
}

void TSWFSoundInfo::WriteSoundInfoXML(XmlNode node) const {
  SetAttrBool(node, "SyncStop", SyncStop);
  SetAttrBool(node, "SyncNoMultiple", SyncNoMultiple);
  // Optional values appear only when set. ExtraFlags carries the reserved bits and the flags kept
  // for zero values, so a round trip through XML gives the same byte.
  if (HasLoops) SetAttr(node, "LoopCount", loopCount_);
  if (HasInPoint) SetAttr(node, "InPoint", inPoint_);
  if (HasOutPoint) SetAttr(node, "OutPoint", outPoint_);
  if (ExtraFlags) SetAttr(node, "ExtraFlags", ExtraFlags);
  if (!HasEnvelope) return;
  for (auto& e : Envelope) {
    XmlNode c = node.append_child("Envelope");
    SetAttr(c, "Pos44", e.Pos44);
    SetAttr(c, "LeftLevel", e.LeftLevel);
    SetAttr(c, "RightLevel", e.RightLevel);
  }
}

void TSWFSoundInfo::ReadSoundInfoXML(XmlNode node) {
  SyncStop = GetAttrBool(node, "SyncStop");
  SyncNoMultiple = GetAttrBool(node, "SyncNoMultiple");
  // An absent attribute gives 0 for each of these values.
  SetLoopCount(uint16_t(GetAttrInt(node, "LoopCount", 0, 0, 0xFFFF)));
  SetInPoint(uint32_t(GetAttrInt(node, "InPoint", 0, 0, UINT32_MAX)));
  SetOutPoint(uint32_t(GetAttrInt(node, "OutPoint", 0, 0, UINT32_MAX)));
  int64_t extra = GetAttrInt(node, "ExtraFlags", 0, 0, 255);
  // Any bit outside kExtraBits is an error rather than being dropped.
  if (extra & ~int64_t(kExtraBits)) ThrowAttrError(node, "ExtraFlags", "holds bits other than 1, 2, 4, 8, 64 and 128");
  ExtraFlags = uint8_t(extra);
  // every child element is a point, whatever its name; stray text is not
  Envelope.clear();
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    // Checked before adding, so the 256th point throws.
    if (Envelope.size() == kMaxEnvelopePoints) throw EConvertError("a sound envelope holds at most 255 points");
    TSWFSoundEnvelope e;
    e.Pos44 = uint32_t(GetAttrInt(c, "Pos44", 0, UINT32_MAX));
    e.LeftLevel = uint16_t(GetAttrInt(c, "LeftLevel", 0, 0xFFFF));
    e.RightLevel = uint16_t(GetAttrInt(c, "RightLevel", 0, 0xFFFF));
    Envelope.push_back(e);
  }
  HasEnvelope = !Envelope.empty();
}

// ---------------------------------------------------------------- StartSound, StartSound2

void TSWFStartSound::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFStartSound>(source);
  ID = s.ID;
  ClassName = s.ClassName;
  AssignSoundInfo(s);
}

void TSWFStartSound::ReadFromStream(TBitsEngine& be) {
  // Tag 89 names its sound by a class-name string, and every other tag id by a 16-bit ID.
  if (TagID == 89) ClassName = be.ReadString();
  else ID = be.ReadWord();
  ReadSoundInfo(be);
}

void TSWFStartSound::WriteTagBody(TBitsEngine& be) {
  if (TagID == 89) be.WriteString(ClassName);
  else be.WriteWord(ID);
  WriteSoundInfo(be);
}

void TSWFStartSound::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  if (TagID == 89) SetAttrText(node, "ClassName", ClassName);
  else SetAttr(node, "ID", ID);
  WriteSoundInfoXML(node);
}

void TSWFStartSound::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  if (TagID == 89) {
    // A missing ClassName is an error instead of defaulting to an empty name.
    if (!HasAttr(node, "ClassName")) ThrowAttrError(node, "ClassName", "is missing");
    ClassName = GetAttrText(node, "ClassName");
  } else {
    ID = uint16_t(GetAttrInt(node, "ID", 0, 0, 0xFFFF));
  }
  ReadSoundInfoXML(node);
}

// ---------------------------------------------------------------- SoundStreamHead, SoundStreamHead2

void TSWFSoundStreamHead::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFSoundStreamHead>(source);
  PlaybackSoundRate = s.PlaybackSoundRate;
  PlaybackSoundSize = s.PlaybackSoundSize;
  PlaybackSoundType = s.PlaybackSoundType;
  StreamSoundCompression = s.StreamSoundCompression;
  StreamSoundRate = s.StreamSoundRate;
  StreamSoundSize = s.StreamSoundSize;
  StreamSoundType = s.StreamSoundType;
  StreamSoundSampleCount = s.StreamSoundSampleCount;
  LatencySeek = s.LatencySeek;
  Reserved = s.Reserved;
  NoLatencySeek = s.NoLatencySeek;
}

uint8_t TSWFSoundStreamHead::MinVersion() const { return StreamSoundCompression == 2 ? 4 : 1; }

uint8_t TSWFSoundStreamHead2::MinVersion() const {
  if (StreamSoundCompression == 2) return 4;
  if (StreamSoundCompression == 6) return 6;
  return 3;
}

void TSWFSoundStreamHead::ReadFromStream(TBitsEngine& be) {
  uint8_t b = be.ReadByte();
  // The first byte's high nibble goes to Reserved so that it is written back. The second byte
  // holds the stream fields with the same layout.
  Reserved = b >> 4;
  PlaybackSoundRate = (b >> 2) & 3;
  PlaybackSoundSize = b & 2;
  PlaybackSoundType = b & 1;
  b = be.ReadByte();
  StreamSoundCompression = b >> 4;
  StreamSoundRate = (b >> 2) & 3;
  StreamSoundSize = b & 2;
  StreamSoundType = b & 1;
  StreamSoundSampleCount = be.ReadWord();
  LatencySeek = 0;
  NoLatencySeek = false;
  if (StreamSoundCompression == 2) {
    // With compression 2, a body that ends before the latency word sets NoLatencySeek. The writer
    // then omits the word while LatencySeek is still 0.
    if (be.AtEnd()) NoLatencySeek = true;
    else LatencySeek = be.ReadWord();
  }
}

void TSWFSoundStreamHead::WriteTagBody(TBitsEngine& be) {
  be.WriteByte(uint8_t((Reserved & 15) << 4 | (PlaybackSoundRate & 3) << 2 | PlaybackSoundSize << 1 | PlaybackSoundType));
  be.WriteByte(uint8_t((StreamSoundCompression & 15) << 4 | (StreamSoundRate & 3) << 2 | StreamSoundSize << 1 |
                       StreamSoundType));
  be.WriteWord(StreamSoundSampleCount);
  if (StreamSoundCompression == 2 && !(NoLatencySeek && LatencySeek == 0)) be.WriteWord(LatencySeek);
}

void TSWFSoundStreamHead::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  XmlNode p = node.append_child("Playback");
  SetAttr(p, "SoundRate", PlaybackSoundRate);
  SetAttrBool(p, "SoundSize", PlaybackSoundSize);
  SetAttrBool(p, "SoundType", PlaybackSoundType);
  if (Reserved) SetAttr(p, "Reserved", Reserved);
  XmlNode s = node.append_child("Stream");
  SetAttr(s, "SoundCompression", StreamSoundCompression);
  SetAttr(s, "SoundRate", StreamSoundRate);
  SetAttrBool(s, "SoundSize", StreamSoundSize);
  SetAttrBool(s, "SoundType", StreamSoundType);
  SetAttr(s, "SampleCount", StreamSoundSampleCount);
  if (StreamSoundCompression == 2) {
    // A missing latency word is shown as NoLatencySeek, and a word that is present is shown as
    // LatencySeek.
    if (NoLatencySeek && LatencySeek == 0) SetAttrBool(s, "NoLatencySeek", true);
    else SetAttr(s, "LatencySeek", LatencySeek);
  }
  // uncompressed blocks after it go into one WAVE file, named here once they are all written
  if (settings.NativeMedia && settings.Streams)
    settings.Streams->StartSound(node, IsPcm(StreamSoundCompression) && settings.IsExternal(mkSound),
                                 kPlayableRates[StreamSoundRate & 3], StreamSoundSize ? 16 : 8,
                                 StreamSoundType ? 2 : 1);
}

void TSWFSoundStreamHead::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  XmlNode p = node.child("Playback");
  // Both child elements are required, because every stream field is read from them.
  if (!p) throw EConvertError("SoundStreamHead has no Playback element");
  XmlNode s = node.child("Stream");
  if (!s) throw EConvertError("SoundStreamHead has no Stream element");
  PlaybackSoundRate = uint8_t(GetAttrInt(p, "SoundRate", 0, 3));
  PlaybackSoundSize = GetAttrBool(p, "SoundSize");
  PlaybackSoundType = GetAttrBool(p, "SoundType");
  Reserved = uint8_t(GetAttrInt(p, "Reserved", 0, 0, 15));
  StreamSoundCompression = uint8_t(GetAttrInt(s, "SoundCompression", 0, 15));
  StreamSoundRate = uint8_t(GetAttrInt(s, "SoundRate", 0, 3));
  StreamSoundSize = GetAttrBool(s, "SoundSize");
  StreamSoundType = GetAttrBool(s, "SoundType");
  StreamSoundSampleCount = uint16_t(GetAttrInt(s, "SampleCount", 0, 0xFFFF));
  LatencySeek = 0;
  NoLatencySeek = false;
  if (StreamSoundCompression == 2) {
    NoLatencySeek = GetAttrBool(s, "NoLatencySeek", false);
    if (!NoLatencySeek) LatencySeek = uint16_t(GetAttrInt(s, "LatencySeek", 0, 0xFFFF));
  }
  // A WAVE file overrides the rate, size and type attributes with its own format. A non-PCM
  // compression code then becomes 3, since the data is now PCM samples.
  if (FileHasExtension(node, ".wav")) {
    // the file's format is the stream's: an edited file may have another
    settings.MediaStreams().ReadSound(node, settings, StreamSoundRate, StreamSoundSize, StreamSoundType);
    if (!IsPcm(StreamSoundCompression)) StreamSoundCompression = 3;
  } else if (settings.Streams) {
    // Without a WAVE file the collector is still started, with no export, as the writer does for
    // streams it does not export.
    settings.Streams->StartSound(node, false, 0, 0, 0);
  }
}

// ---------------------------------------------------------------- SoundStreamBlock

void TSWFSoundStreamBlock::Assign(const TBasedSWFObject& source) {
  TSWFDataObject::Assign(source);
  auto& s = AssignSource<TSWFSoundStreamBlock>(source);
  StreamSoundCompression = s.StreamSoundCompression;
  SampleCount = s.SampleCount;
  SeekSamples = s.SeekSamples;
}

void TSWFSoundStreamBlock::ReadFromStream(TBitsEngine& be) {
  // contextFormat_ gives the block its compression, because the block body itself does not record
  // it.
  StreamSoundCompression = contextFormat_;
  SampleCount = 0;
  SeekSamples = 0;
  // Only compression 2 has the two leading words, and the seek word is read as signed.
  if (StreamSoundCompression == 2) {
    SampleCount = be.ReadWord();
    SeekSamples = int16_t(be.ReadWord());
  }
  ReadDataRest(be);
}

void TSWFSoundStreamBlock::WriteTagBody(TBitsEngine& be) {
  WriteFields(be);
  WriteData(be);
}

void TSWFSoundStreamBlock::WriteToStream(TBitsEngine& be) {
  WriteDataTag(*this, be, [this](TBitsEngine& h) { WriteFields(h); },
               [this](size_t n) { return UseLongHeader(TagID, n); });
}

void TSWFSoundStreamBlock::WriteFields(TBitsEngine& be) {
  if (StreamSoundCompression == 2) {
    be.WriteWord(SampleCount);
    be.WriteWord(uint16_t(SeekSamples));
  }
}

void TSWFSoundStreamBlock::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  if (StreamSoundCompression == 2) {
    SetAttr(node, "SampleCount", SampleCount);
    SetAttr(node, "SeekSamples", SeekSamples);
  }
  // Uncompressed blocks are offered to the stream collector, which returns true when it has taken
  // the data into the stream's WAVE file. Otherwise the block is written as data, with a .mp3
  // extension for format 2 under native media.
  if (StreamSoundCompression != 2 && settings.NativeMedia && settings.Streams && !OnDataWrite && DataSize() > 0 &&
      settings.Streams->AddSoundBlock(node, DataPtr(), DataSize()))
    return;
  WriteDataXML(node, settings, mkSound, "", settings.NativeMedia && StreamSoundCompression == 2 ? ".mp3" : "");
}

void TSWFSoundStreamBlock::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // the attribute's presence decides the format, not the stream head
  StreamSoundCompression = HasAttr(node, "SampleCount") ? 2 : 0;
  SampleCount = 0;
  SeekSamples = 0;
  if (StreamSoundCompression == 2) {
    SampleCount = uint16_t(GetAttrInt(node, "SampleCount", 0, 0xFFFF));
    SeekSamples = int16_t(GetAttrInt(node, "SeekSamples", INT16_MIN, INT16_MAX));
  }
  // FileSamples means the data comes from the stream's WAVE file. When stable is set the buffer is
  // kept as a view, and otherwise it is copied.
  if (HasAttr(node, "FileSamples")) {
    size_t size = 0;
    bool stable = false;
    const uint8_t* p = settings.MediaStreams().SoundBlock(node, size, stable);
    OnDataWrite = nullptr;
    if (stable) SetDataView(p, size);
    else SetData(p, size);
    return;
  }
  ReadDataXML(node, settings);
}

}  // namespace quorral

/*
 * Builder display objects (placements, video placements, sprites and buttons) are read from XML
 * elements, checked and written as SWF tags. Each computes MinVersion from what it holds and lists
 * the character ids it uses through VisitIdRefs. During ReadFromXML each hooks its tag reader to
 * the movie's LoadActions for that read only, so action code reaches the compiler. A sprite keeps
 * its timeline in order and, while writing, calls StartWriting on each video placement and then
 * WriteFrame before every ShowFrame, mixing VideoFrame tags and streamed sound blocks into its
 * frames. Free functions read Frame, Place, StartSound, BackgroundSound and Remove elements for
 * the movie and for sprites.
 */
#include "builder/display.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <unordered_map>
#include <sstream>

#include "builder/actions.h"
#include "builder/media.h"
#include "media/sound.h"
#include "swf/control_tags.h"
#include "swf/sounds.h"
#include "swf/sprites.h"
#include "swf/stream.h"
#include "swf/video.h"

namespace quorral {

namespace {

// Coordinates of builder elements come in the movie's unit.
struct TUnitScope {
  // Each scope sets the context's unit and puts back the one it found on exit, also when the read
  // throws.
  int old;
  explicit TUnitScope(int u) : old(Context().CoordUnit) { Context().CoordUnit = u; }
  ~TUnitScope() { Context().CoordUnit = old; }
};

// Sets the settings' PlaceReadMode for a scope and restores it; ReadPlaceElement reads the
// character part of a wrapped placement in mode 1 and its event part in mode 2.
struct TPlaceModeScope {
  TXMLReadWriteSettings& s;
  int32_t old;
  TPlaceModeScope(TXMLReadWriteSettings& settings, int32_t mode) : s(settings), old(settings.PlaceReadMode) {
    s.PlaceReadMode = mode;
  }
  ~TPlaceModeScope() { s.PlaceReadMode = old; }
};

// Reads the whole file as bytes; when it cannot be opened, ok is false, a "cannot open" line goes
// into the movie's compile messages and the result is empty.
std::string ReadSourceFile(TFlashMovie* movie, const std::string& fileName, bool& ok) {
  std::ifstream in(fileName, std::ios::binary);
  ok = bool(in);
  if (!ok) {
    if (movie) movie->CompileMessages() += "cannot open " + fileName + "\n";
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An "EventActions" element whose "FileType" alone names code that is not in
// the XML record form: the tags call the loader only for "CodeType" or "File".
bool CodedByFileType(XmlNode ea) {
  if (!ea || !HasAttr(ea, "FileType") || HasAttr(ea, "CodeType") || HasAttr(ea, "File")) return false;
  std::string kind = GetAttrText(ea, "FileType");
  // Any other FileType, compared without case, counts as such code; AC and XML do not.
  return !SameText(kind, "AC") && !SameText(kind, "XML");
}

// Events whose handlers need version 6; MinVersion raises a placement to 6 when any record holds
// one.
constexpr uint32_t kWideEvents = (1u << ceConstruct) | (1u << ceKeyPress) | (1u << ceDragOut);

}  // namespace

// ---------------------------------------------------------------- placements

TFlashPlaceObject::TFlashPlaceObject(TFlashMovie* movie, TFlashVisualObject* placed, uint16_t depth)
    : TFlashObject(movie), placed_(placed) {
  tag_.Depth = depth;
  // A null object, as PlaceEmpty passes, leaves the character unset for ReadFromXML to fill in.
  if (placed) tag_.SetCharacterId(placed->GetCharacterId());
}

TFlashPlaceObject::~TFlashPlaceObject() = default;

void TFlashPlaceObject::SetBlendMode(uint8_t mode) {
  tag_.BlendMode = mode;
  // Modes 0 and 1 are stored without setting HasBlendMode, so they alone do not make the placement
  // a PlaceObject3.
  if (mode > 1) tag_.HasBlendMode = true;
}

void TFlashPlaceObject::SetPosition(int32_t x, int32_t y) {
  // A zero offset on a placement with no matrix and no Move flag is skipped, so no matrix is
  // written for it.
  if (x == 0 && y == 0 && !tag_.HasMatrix && !tag_.Move) return;
  int u = movie_ ? movie_->CoordUnit() : 1;
  auto& m = tag_.Matrix();
  // Coordinates come in the movie's unit: with unit 20, x = 5 becomes a translation of 100.
  m.SetTranslate(x * u, y * u);
}

bool TFlashPlaceObject::NeedsPlaceObject3() const {
  // Any of these fields, which only a PlaceObject3 carries, makes the placement one.
  return (tag_.HasBlendMode && tag_.BlendMode > 1) || tag_.HasFilterList || tag_.CacheAsBitmap ||
         tag_.HasClassName || tag_.HasImage || tag_.HasVisible || tag_.HasBackgroundColor;
}

TSWFClipActionRecord* TFlashPlaceObject::ClipAction(TClipEvent event, bool create) {
  // The first record whose flags include the event bit is returned; otherwise a new record is
  // added for that bit alone and the bit joins AllEventFlags. Event 3, for example, is bit 8.
  uint32_t bit = 1u << event;
  if (tag_.HasClipActions)
    for (auto& r : tag_.ClipActions().Records)
      if (r->EventFlags & bit) return r.get();
  if (!create) return nullptr;
  auto& ca = tag_.ClipActions();
  TSWFClipActionRecord* rec = ca.AddRecord();
  rec->EventFlags = bit;
  ca.AllEventFlags |= bit;
  return rec;
}

TFlashActionScript& TFlashPlaceObject::ClipActionScript(TClipEvent event) {
  TSWFClipActionRecord* rec = ClipAction(event, true);
  // Scripts are keyed by record and made on first use, so repeated calls that land on one record
  // share one script.
  auto& script = clipScripts_[rec];
  if (!script) script = std::make_unique<TFlashActionScript>(movie_, rec);
  return *script;
}

bool TFlashPlaceObject::HasClipActions() const {
  return tag_.HasClipActions && !tag_.ClipActionsValue().Records.empty();
}

bool TFlashPlaceObject::CompileActions(const std::string& source) {
  // Failures, a missing compiler among them, go into the movie's compile messages and give false
  // instead of throwing.
  try {
    TBaseCompileContext* ctx = movie_ ? movie_->GetCompileContext() : nullptr;
    if (!ctx) throw EConvertError("ActionScript clip handlers cannot be compiled yet: the compiler is not available");
    tag_.ClipActions();
    ctx->CompileClipActions(source, *this);
    return true;
  } catch (const std::exception& e) {
    if (movie_) movie_->CompileMessages() += e.what();
    return false;
  }
}

bool TFlashPlaceObject::CompileActionsFromFile(const std::string& fileName) {
  bool ok = false;
  std::string source = ReadSourceFile(movie_, fileName, ok);
  // An unreadable file gives false without compiling; ReadSourceFile has already added its
  // message.
  return ok && CompileActions(source);
}

void TFlashPlaceObject::Assign(const TBasedSWFObject& source) {
  auto& s = AssignSource<TFlashPlaceObject>(source);
  if (!movie_) movie_ = s.movie_;
  placed_ = s.placed_;
  // The scripts are keyed by records of the tag that the copy below replaces, so they are dropped.
  clipScripts_.clear();
  tag_.Assign(s.tag_);
}

uint8_t TFlashPlaceObject::MinVersion() const {
  // a PlaceObject3 needs 8 whatever made it one (9 with a class name)
  int v = NeedsPlaceObject3() ? tag_.MinVersion() : 3;
  if (HasClipActions()) {
    v = std::max(v, 5);
    for (auto& r : tag_.ClipActionsValue().Records) {
      // these events exist only in the 32-bit event sets of version 6
      if (r->EventFlags & kWideEvents) v = std::max(v, 6);
      v = std::max<int>(v, r->MinVersion());
    }
  }
  return uint8_t(v);
}

void TFlashPlaceObject::WriteToStream(TBitsEngine& be) {
  bool three = NeedsPlaceObject3();
  // The tag form is chosen at every write from the current flags: 70 for PlaceObject3, 26 for
  // PlaceObject2.
  tag_.AsPlaceObject2 = !three;
  tag_.TagID = three ? 70 : 26;
  if (tag_.HasClipActions) {
    auto& ca = tag_.ClipActions();
    // The header's event set is widened to cover every record's events, including records added
    // straight to the list.
    ca.AllEventFlags |= ca.RecordEvents();
  }
  tag_.WriteToStream(be);
}

void TFlashPlaceObject::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  clipScripts_.clear();
  if (movie_) {
    TFlashMovie* movie = movie_;
    // During the tag's read, clip actions in the XML go to the movie's LoadActions. The lambda
    // holds settings by reference, so Unhook clears it on every exit, throwing included.
    tag_.OnReadClipActionsXML = [movie, &settings](TSWFPlaceObject2& place, XmlNode n, TSWFClipActionRecord*) {
      movie->LoadActions(place, n, settings);
    };
  }
  struct Unhook {
    TSWFPlaceObject3& t;
    ~Unhook() { t.OnReadClipActionsXML = nullptr; }
  } unhook{tag_};
  {
    TUnitScope unit(movie_ ? movie_->CoordUnit() : 1);
    tag_.ReadFromXML(node, settings);
  }
  XmlNode ea = node.child("EventActions");
  // Code named by FileType alone is loaded here, as the tag reader's hook does not see it; in mode
  // 1, the character part of a wrapped placement, the handlers are left to the event part.
  if (settings.PlaceReadMode != 1 && CodedByFileType(ea) && movie_) movie_->LoadActions(tag_, ea, settings);
  // a handler for no event is never run, and no event set can hold it
  if (tag_.HasClipActions)
    for (auto& r : tag_.ClipActions().Records)
      if (!(r->EventFlags & kNamedEvents)) throw EConvertError("an event handler names no event (\"Event\")");
  // the event part of a wrapped placement leaves the character as it is
  if (settings.PlaceReadMode != 2 && HasAttr(node, "IDStr") && movie_) {
    std::string name = GetAttrText(node, "IDStr");
    // The name's value holds the character id in its low 16 bits. The table then also gets the
    // depth in the high 16 bits, which RemoveElementDepth reads back: depth 3 and id 7 store
    // 0x00030007.
    uint32_t value = movie_->NameValue(name);
    tag_.SetCharacterId(uint16_t(value & 0xFFFF));
    (*movie_->NameTable())[name] = (uint32_t(tag_.Depth) << 16) | (value & 0xFFFF);
  }
  // The movie's MaxDepth grows with every placement read, also those inside sprites.
  if (movie_) movie_->MaxDepth = std::max(movie_->MaxDepth, tag_.Depth);
}

void TFlashPlaceObject::VisitIdRefs(const IdVisitor& fn) {
  if (tag_.HasCharacter) fn(tag_.CharacterId);
}

// ---------------------------------------------------------------- video placements

TFlashPlaceVideo::TFlashPlaceVideo(TFlashMovie* movie, TFlashVideo* video, uint16_t depth)
    : TFlashPlaceObject(movie, video, depth), video_(video) {}

TFlashPlaceVideo::~TFlashPlaceVideo() = default;

void TFlashPlaceVideo::Assign(const TBasedSWFObject& source) {
  TFlashPlaceObject::Assign(source);
  // Only the play settings are copied; StartWriting sets the writing state again.
  auto& s = AssignSource<TFlashPlaceVideo>(source);
  video_ = s.video_;
  StartFrame = s.StartFrame;
  Loop = s.Loop;
  WithSound = s.WithSound;
  OnBeforeFrame = s.OnBeforeFrame;
  OnAfterFrame = s.OnAfterFrame;
}

void TFlashPlaceVideo::SetVideo(TFlashVideo* video) {
  video_ = video;
  // A null video also clears the character id to 0.
  SetCharacterId(video ? video->GetCharacterId() : 0);
}

// The lowest version that streams each sound format: MP3 (2) needs 4, format 5 needs 8 and format
// 6 needs 6; every other format needs 3, as SoundStreamHead2 does.
static int SoundFormatVersion(int format) {
  switch (format) {
    case 2: return 4;
    case 5: return 8;
    case 6: return 6;
    default: return 3;  // SoundStreamHead2
  }
}

uint8_t TFlashPlaceVideo::MinVersion() const {
  // VideoFrame tags need 6, the codec and the sound their own
  int v = std::max<int>(TFlashPlaceObject::MinVersion(), 6);
  if (video_) {
    v = std::max<int>(v, video_->MinVersion());
    // The sound raises the version only when it is streamed and the file has audio.
    if (WithSound && video_->FLV().HasAudioList()) v = std::max(v, SoundFormatVersion(video_->FLV().SoundHeader.SoundFormat()));
  }
  return uint8_t(v);
}

void TFlashPlaceVideo::VisitIdRefs(const IdVisitor& fn) {
  if (video_) {
    uint16_t id = video_->GetCharacterId();
    fn(id);
  }
}

// Resets the per-write state for a new pass over the frames. With WithSound it also splits the
// file's audio into the pieces WriteSoundBlock streams, and throws on sound a movie cannot stream.
// It must run before the first WriteFrame.
void TFlashPlaceVideo::StartWriting(double fps) {
  if (!video_) throw EConvertError("a video placement has no video");
  fps_ = fps;
  next_ = 0;
  blocks_ = 0;
  written_ = 0;
  pieces_.clear();
  if (!WithSound) return;
  TFLVData& flv = video_->FLV();
  const std::string& file = video_->FileName;
  flv.CheckAudio();
  if (!flv.HasAudioList()) throw EConvertError(file + ": the video has no sound to play with it");
  // The negated test also rejects a frame rate that is not a number.
  if (!(fps > 0)) throw EConvertError(file + ": a video's sound needs a frame rate above 0");
  format_ = uint8_t(flv.SoundHeader.SoundFormat());
  rateCode_ = uint8_t(flv.SoundHeader.SoundRate());
  static const uint32_t kRates[] = {5512, 11025, 22050, 44100};
  // The rate code indexes the four rates; format 5 is fixed at 8000 Hz whatever the code says.
  sampleRate_ = kRates[rateCode_];
  if (format_ == 4) throw EConvertError(file + ": Nellymoser 16 kHz sound cannot stream in a movie up to version 9");
  if (format_ == 5) sampleRate_ = 8000;
  const uint8_t* data = flv.FileData();
  if (format_ == 2) {
    // the MP3 frames of the audio packets; the player counts in them
    size_t dropped = 0;
    for (size_t i = 0; i < flv.AudioFrameCount(); ++i) {
      const TVFrame& a = flv.GetAudioFrame(i);
      uint64_t pos = a.Offset, end = a.Offset + a.Size;
      TMP3Header h;
      // Frames are taken while a whole header parses and the frame fits in the packet. The first
      // frame found sets the sample rate and the samples per MP3 frame for the whole stream.
      while (pos + 4 <= end && ParseMP3Header(data + pos, h) && h.FrameSize > 0 && pos + uint64_t(h.FrameSize) <= end) {
        if (pieces_.empty()) {
          sampleRate_ = uint32_t(h.SampleRate);
          samplesPerMP3Frame_ = uint32_t(h.SamplesPerFrame);
        }
        pieces_.push_back({pos, uint32_t(h.FrameSize), a.Timestamp});
        pos += uint64_t(h.FrameSize);
      }
      // Bytes after the last whole frame of each packet are counted and left out.
      dropped += size_t(end - pos);
    }
    if (pieces_.empty()) throw EConvertError(file + ": the video's MP3 sound holds no MPEG audio frame");
    if (sampleRate_ != 11025 && sampleRate_ != 22050 && sampleRate_ != 44100)
      throw EConvertError(file + ": the video's MP3 sound is at " + std::to_string(sampleRate_) +
                          " Hz; a movie streams MP3 at 11025, 22050 or 44100 Hz");
    // Rate codes 1, 2 and 3 stand for 11025, 22050 and 44100 Hz.
    rateCode_ = sampleRate_ == 11025 ? 1 : sampleRate_ == 22050 ? 2 : 3;
    if (dropped && movie_)
      movie_->Warn(file + ": " + std::to_string(dropped) + " bytes of the video's sound are no whole MP3 frame; left out");
  } else {
    for (size_t i = 0; i < flv.AudioFrameCount(); ++i) {
      const TVFrame& a = flv.GetAudioFrame(i);
      // Other formats stream whole packets; empty packets are skipped.
      if (a.Size) pieces_.push_back({a.Offset, a.Size, a.Timestamp});
    }
  }
  // Samples per movie frame, rounded: 44100 Hz at 12 frames per second gives 3675. The count must
  // fit the 16-bit sample count of the head.
  double spf = std::round(double(sampleRate_) / fps);
  if (spf < 1 || spf > 0xFFFF)
    throw EConvertError(file + ": at " + std::to_string(fps) + " frames per second the sound's frames hold " +
                        std::to_string(spf) + " samples");
  samplesPerFrame_ = uint32_t(spf);
}

void TFlashPlaceVideo::WriteSoundHead(TBitsEngine& be) {
  const TSHeader& sh = video_->FLV().SoundHeader;
  // SoundStreamHead knows ADPCM and MP3 only
  TSWFSoundStreamHead head1;
  TSWFSoundStreamHead2 head2;
  // Formats 1 and 2 go into a SoundStreamHead, all others into a SoundStreamHead2.
  TSWFSoundStreamHead& head = (format_ == 1 || format_ == 2) ? head1 : head2;
  head.StreamSoundCompression = format_;
  head.StreamSoundRate = rateCode_;
  // Only formats 0 and 3 take the 16-bit flag from the file; other formats always set it.
  head.StreamSoundSize = format_ == 0 || format_ == 3 ? sh.SoundSize() != 0 : true;
  head.StreamSoundType = sh.SoundType() != 0;
  head.StreamSoundSampleCount = uint16_t(samplesPerFrame_);
  head.PlaybackSoundRate = head.StreamSoundRate;
  head.PlaybackSoundSize = head.StreamSoundSize;
  head.PlaybackSoundType = head.StreamSoundType;
  // For MP3 the latency is what one movie frame's samples leave over whole MP3 frames: 3675 % 1152
  // = 219.
  head.LatencySeek = format_ == 2 ? uint16_t(samplesPerFrame_ % samplesPerMP3Frame_) : 0;
  head.WriteToStream(be);
}

void TFlashPlaceVideo::WriteSoundBlock(TBitsEngine& be, uint32_t v) {
  TFLVData& flv = video_->FLV();
  const uint8_t* data = flv.FileData();
  const uint64_t block = blocks_++;
  if (format_ == 2) {
    // whole MP3 frames up to the end of this frame's time; the stream keeps
    // within one MP3 frame of the picture (a frame of its own only at the start)
    const int64_t S = samplesPerMP3Frame_;
    // seek is how far the samples already written lag behind the start of this block's time, and
    // is negative when they are ahead. n is the number of MP3 frames that cover that lag plus one
    // movie frame. With 3675 samples a frame and 1152 an MP3 frame, block 0 has seek 0 and n 3;
    // block 1 has seek 3675 - 3456 = 219 and n 3.
    int64_t seek = int64_t(block) * samplesPerFrame_ - int64_t(written_);
    int64_t n = std::max<int64_t>(0, (seek + int64_t(samplesPerFrame_)) / S);
    if (block == 0) n = std::max<int64_t>(n, 1);
    n = std::min<int64_t>(n, int64_t(pieces_.size() - next_));
    // Once every piece is out, no block is written.
    if (n <= 0 && next_ >= pieces_.size()) return;  // the sound is over
    TSWFSoundStreamBlock tag;
    tag.StreamSoundCompression = 2;
    tag.SampleCount = uint16_t(n * S);
    // The seek is clamped into the 16-bit field.
    tag.SeekSamples = int16_t(std::clamp<int64_t>(seek, INT16_MIN, INT16_MAX));
    const size_t first = next_;
    // The callback runs inside WriteToStream below, so capturing n and first by reference holds.
    tag.OnDataWrite = [&](TSWFDataObject&, TBitsEngine& out) {
      for (int64_t i = 0; i < n; ++i) out.WriteBytes(data + pieces_[first + size_t(i)].Offset, pieces_[first + size_t(i)].Size);
    };
    tag.WriteToStream(be);
    next_ += size_t(n);
    written_ += uint64_t(n * S);
    return;
  }
  // the packets up to the next picture's time; ADPCM packets each start
  // their own code size, so those go one a frame
  uint64_t until = v + 1 < flv.FrameCount() ? flv.GetFrame(v + 1).Timestamp : UINT64_MAX;
  size_t last = next_;
  while (last < pieces_.size() && pieces_[last].Timestamp < until) {
    ++last;
    if (format_ == 1) break;
  }
  if (last == next_) return;
  std::vector<uint8_t> body;
  for (size_t i = next_; i < last; ++i) body.insert(body.end(), data + pieces_[i].Offset, data + pieces_[i].Offset + pieces_[i].Size);
  // A SoundStreamBlock (tag 19) is written by hand, with the long header form when the body passes
  // 62 bytes.
  WriteTagHeader(be, 19, body.size(), body.size() > 62);
  be.WriteBytes(body.data(), body.size());
  next_ = last;
}

void TFlashPlaceVideo::WriteFrame(TBitsEngine& be, uint32_t frame) {
  // Nothing is written before StartFrame; frame counts the sprite's frames from 0.
  if (!video_ || frame < StartFrame) return;
  const size_t count = video_->FLV().FrameCount();
  uint64_t v = frame - StartFrame;
  if (!Loop && v >= count) return;
  // With Loop the picture wraps: StartFrame 10 and 4 pictures put frame 15 at picture 1. The max
  // keeps an empty video from dividing by 0.
  v %= std::max<size_t>(count, 1);
  TVideoFrameInfo info{frame, uint32_t(v), frame == StartFrame};
  if (OnBeforeFrame) OnBeforeFrame(be, info);
  TFlashPlaceObject place(movie_, nullptr, Depth());
  // The first frame places the video with this placement's own settings and ratio 0, and opens the
  // sound stream; later frames move it to the picture's ratio.
  if (info.First) {
    place.Assign(*this);
    place.SetCharacterId(video_->GetCharacterId());
    place.SetRatio(0);
    if (StreamsSound()) WriteSoundHead(be);
  } else {
    place.SetMove(true);
    place.SetRatio(uint16_t(v));
  }
  place.SetWriteVersion(Tag().SWFVersion);
  if (StreamsSound()) {
    // the sound starts again with the picture
    if (v == 0 && !info.First) next_ = 0;
    WriteSoundBlock(be, uint32_t(v));
  }
  TSWFVideoFrame vf;
  vf.StreamID = video_->GetCharacterId();
  vf.FrameNum = uint16_t(v);
  vf.OnDataWrite = [&](TSWFDataObject&, TBitsEngine& out) { video_->WriteFrameData(size_t(v), out); };
  vf.WriteToStream(be);
  // OnAfterFrame may change the placement, which is written after the VideoFrame tag.
  if (OnAfterFrame) OnAfterFrame(be, info, place);
  place.WriteToStream(be);
}

void TFlashPlaceVideo::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // The base read takes the character from ID or IDStr; it must name a video of the movie's list.
  TFlashPlaceObject::ReadFromXML(node, settings);
  if (!movie_) throw EConvertError("a video placement needs its movie");
  TFlashVideo* video = movie_->VideoList().GetByID(GetCharacterId());
  if (!video)
    throw EConvertError(HasAttr(node, "IDStr") ? "\"" + GetAttrText(node, "IDStr") + "\" names no video"
                                               : "character " + std::to_string(GetCharacterId()) + " is no video");
  SetVideo(video);
  ReadPlayAttributes(node);
}

void TFlashPlaceVideo::ReadPlayAttributes(XmlNode node) {
  Loop = GetAttrBool(node, "Loop", true);
  WithSound = GetAttrBool(node, "WithSound", false);
  // X and Y are bounded to a twentieth of the 32-bit range.
  if (HasAttr(node, "X") || HasAttr(node, "Y"))
    SetPosition(int32_t(GetAttrInt(node, "X", 0, INT32_MIN / 20, INT32_MAX / 20)),
                int32_t(GetAttrInt(node, "Y", 0, INT32_MIN / 20, INT32_MAX / 20)));
  if (!movie_ || !video_) return;
  // the sound is checked now, so that a document naming a bad one fails here
  if (WithSound) StartWriting(movie_->FrameRate());
  double own = video_->FLV().FrameRate / 256.0, fps = movie_->FrameRate();
  // The video's rate, divided by 256 into frames per second, is compared with the movie's, and a
  // difference over 5% is warned about: 25 against 24 passes, 30 against 24 is warned.
  if (own > 0 && std::fabs(own - fps) > own / 20)
    movie_->Warn(video_->FileName + ": the video runs at " + std::to_string(own) + " frames per second, the movie at " +
                 std::to_string(fps) + ": it plays one picture a frame" + (WithSound ? ", its sound in time" : ""));
}

// ---------------------------------------------------------------- sprites

TFlashSprite::TFlashSprite(TFlashMovie* movie) : TFlashVisualObject(movie) {}

TFlashSprite::~TFlashSprite() {
  if (!movie_) return;
  // The sprite's id is released. Its definitions, which the movie's sprite list holds by pointer,
  // are taken out of that list before they are destroyed with the sprite.
  movie_->NoteSpriteId(this, CharacterId, 0);
  for (auto& d : definitions_) movie_->SpriteList().Forget(d.get());
}

TFlashPlaceVideo* TFlashSprite::PlaceVideo(TFlashVideo* video, uint16_t depth) {
  auto p = std::make_unique<TFlashPlaceVideo>(movie_, video, depth);
  // The video starts at the next frame to close, and its definition moves ahead of this sprite in
  // the movie.
  p->StartFrame = FrameCount;
  if (video && movie_) movie_->MoveBefore(video, this);
  MaxDepth = std::max(MaxDepth, depth);
  // Video placements are kept apart from the timeline: WriteToStream writes their frames each time
  // it meets a ShowFrame.
  videos_.push_back(std::move(p));
  return videos_.back().get();
}

TFlashSound& TFlashSprite::StreamSound() {
  if (!streamSound_) {
    // Made on first use, which also turns the stream sound on.
    streamSound_ = std::make_unique<TFlashSound>(movie_);
    UseStreamSound = true;
  }
  return *streamSound_;
}

void TFlashSprite::AddDefinition(std::unique_ptr<TFlashSprite> sprite) { definitions_.push_back(std::move(sprite)); }

void TFlashSprite::SetCharacterId(uint16_t id) {
  // The movie is told the old and the new id, so SpriteByID follows the change.
  if (movie_) movie_->NoteSpriteId(this, CharacterId, id);
  TFlashVisualObject::SetCharacterId(id);
}

// Codes a sprite's timeline may hold: display list, frames, actions, sounds, video frames.
static bool TimelineCode(uint16_t code) {
  switch (code) {
    case 0: case 1: case 4: case 5: case 12: case 15: case 18: case 19: case 26: case 28: case 43: case 45:
    case 61: case 70: case 89:
      return true;
    default:
      return false;
  }
}

void TFlashSprite::Add(TFlashObjectPtr obj) {
  // Builder objects must be placements or scripts, and raw tags must carry a timeline code.
  if (obj->IsFlashObject()) {
    if (!dynamic_cast<TFlashPlaceObject*>(obj.get()) && !dynamic_cast<TFlashActionScript*>(obj.get()))
      throw EConvertError("a sprite's timeline holds placements, removals, sounds and actions, not definitions");
  } else {
    uint16_t code = FileTagCode(static_cast<TSWFObject&>(*obj));
    if (!TimelineCode(code))
      throw EConvertError("tag " + std::to_string(code) +
                          " cannot go into a sprite: a sprite's timeline holds only display list, frame, action "
                          "and sound tags");
  }
  int count = int(objects_.size());
  // In the movie's insert mode, an insert position before the last object takes the new object
  // there and moves past it: with 5 objects and position 2, the object becomes index 2 and the
  // position 3. Otherwise the object is appended and the position is the end.
  if (movie_ && movie_->InsertMode != 0 && InsertPosition >= 0 && InsertPosition < count - 1) {
    objects_.insert(objects_.begin() + InsertPosition, std::move(obj));
    ++InsertPosition;
  } else {
    objects_.push_back(std::move(obj));
    InsertPosition = int(objects_.size()) - 1;
  }
}

void TFlashSprite::CheckNesting(uint16_t id) const {
  if (!movie_ || !id) return;
  // breadth first through the sprites the character places, remembering how
  // each was reached, so that the shortest chain back to this sprite is named
  std::unordered_map<uint16_t, uint16_t> from{{id, 0}};
  std::vector<uint16_t> queue{id};
  for (size_t q = 0; q < queue.size(); ++q) {
    uint16_t at = queue[q];
    // Reaching this sprite means the character would place it again; the chain is rebuilt by
    // walking back through from. Sprite 5 placing 7, which places 5, is reported as "5 -> 7 -> 5".
    if (at == CharacterId) {
      std::vector<uint16_t> path;
      for (uint16_t x = at;; x = from[x]) {
        path.insert(path.begin(), x);
        if (x == id) break;
      }
      std::string chain = std::to_string(CharacterId);
      for (uint16_t p : path) chain += " -> " + std::to_string(p);
      throw EConvertError("sprite " + std::to_string(CharacterId) + " would hold itself without end (sprites " +
                          chain + ")");
    }
    TFlashSprite* s = movie_->SpriteByID(at);
    // Characters that are not sprites place nothing.
    if (!s) continue;
    for (auto& o : s->objects_) {
      uint16_t placed = 0;
      if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) placed = p->GetCharacterId();
      else if (auto* t = dynamic_cast<TSWFBasedPlaceObject*>(o.get())) placed = t->CharacterId;
      // Each id is queued once, so loops among other sprites end.
      if (placed && from.emplace(placed, at).second) queue.push_back(placed);
    }
  }
}

TFlashPlaceObject* TFlashSprite::Place(TFlashVisualObject* obj, uint16_t depth) {
  // Nesting is checked before anything is added, so a loop throws with the timeline unchanged.
  if (obj) CheckNesting(obj->GetCharacterId());
  auto owned = std::make_unique<TFlashPlaceObject>(movie_, obj, depth);
  TFlashPlaceObject* p = owned.get();
  Add(std::move(owned));
  // The placed definition moves ahead of this sprite in the movie.
  if (obj && movie_) movie_->MoveBefore(obj, this);
  MaxDepth = std::max(MaxDepth, depth);
  return p;
}

TFlashPlaceObject* TFlashSprite::PlaceMasked(TFlashVisualObject* obj, TFlashVisualObject* mask, uint16_t depth) {
  if (!movie_) throw EConvertError("a masked placement needs the sprite's movie");
  TFlashSprite* s = movie_->AddSprite();
  // The mask at depth 1 clips up to depth 2, where the object sits; the new sprite holding both is
  // placed here.
  s->Place(mask, 1)->SetClipDepth(2);
  s->Place(obj, 2);
  return Place(s, depth);
}

TFlashPlaceObject* TFlashSprite::PlaceEmpty(uint16_t depth) { return Place(nullptr, depth); }

void TFlashSprite::Remove(uint16_t depth, TFlashIDObject* obj) {
  // With an object, a RemoveObject naming its character is added; without one, a RemoveObject2 by
  // depth alone.
  if (obj) {
    auto tag = std::make_unique<TSWFRemoveObject>();
    tag->CharacterId = obj->GetCharacterId();
    tag->Depth = depth;
    Add(std::move(tag));
  } else {
    auto tag = std::make_unique<TSWFRemoveObject2>();
    tag->Depth = depth;
    Add(std::move(tag));
  }
}

TSWFStartSound* TFlashSprite::StartSound(uint16_t soundId) {
  auto tag = std::make_unique<TSWFStartSound>();
  tag->ID = soundId;
  // The pointer is into the tag the sprite now owns.
  TSWFStartSound* p = tag.get();
  Add(std::move(tag));
  return p;
}

TFlashActionScript& TFlashSprite::FrameActions() {
  // The actions wait here until ShowFrame moves them into the timeline ahead of the frame.
  if (!frameActions_) frameActions_ = std::make_unique<TFlashActionScript>(movie_);
  return *frameActions_;
}

TFlashActionScript& TFlashSprite::InitActions() {
  // Written after the sprite as a DoInitAction.
  if (!initActions_) initActions_ = std::make_unique<TFlashActionScript>(movie_);
  return *initActions_;
}

// Appended past any insert position: a frame always closes at the end.
void TFlashSprite::ShowFrame(uint32_t count) {
  // A count of 0, as a Repeat of 0 gives, still closes one frame.
  if (count == 0) count = 1;
  if (uint32_t(FrameCount) + count > 0xFFFF)
    throw EConvertError("a sprite would have more than 65535 frames (" + std::to_string(FrameCount) + " + " +
                        std::to_string(count) + ")");
  // The frame's actions and then its label go before its ShowFrame. The actions are moved out, so
  // the next frame starts new ones.
  if (frameActions_) objects_.push_back(std::move(frameActions_));
  if (!FrameLabel.empty()) {
    auto label = std::make_unique<TSWFFrameLabel>();
    label->Name = FrameLabel;
    objects_.push_back(std::move(label));
    FrameLabel.clear();  // a label names one frame
  }
  objects_.reserve(objects_.size() + count);
  for (uint32_t i = 0; i < count; ++i) objects_.push_back(std::make_unique<TSWFShowFrame>());
  FrameCount = uint16_t(FrameCount + count);
  CurrentFrame = int32_t(FrameCount) - 1;
  // The insert position moves to the end, after the new frames.
  InsertPosition = int32_t(objects_.size()) - 1;
}

void TFlashSprite::Assign(const TBasedSWFObject& source) {
  TFlashVisualObject::Assign(source);
  auto& s = AssignSource<TFlashSprite>(source);
  FrameCount = s.FrameCount;
  CurrentFrame = s.CurrentFrame;
  FrameLabel = s.FrameLabel;
  MaxDepth = s.MaxDepth;
  // The timeline is copied deeply: placements and scripts as new builder objects of this movie,
  // tags by CloneTag.
  objects_.clear();
  for (auto& o : s.objects_) {
    if (o->IsFlashObject()) {
      if (auto* p = dynamic_cast<TFlashPlaceObject*>(o.get())) {
        auto copy = std::make_unique<TFlashPlaceObject>(movie_, nullptr, 0);
        copy->Assign(*p);
        objects_.push_back(std::move(copy));
      } else if (auto* a = dynamic_cast<TFlashActionScript*>(o.get())) {
        auto copy = std::make_unique<TFlashActionScript>(movie_);
        copy->Assign(*a);
        objects_.push_back(std::move(copy));
      }
      continue;
    }
    objects_.push_back(CloneTag(static_cast<const TSWFObject&>(*o)));
  }
  auto copyScript = [&](const std::unique_ptr<TFlashActionScript>& from, std::unique_ptr<TFlashActionScript>& to) {
    to.reset();
    if (!from) return;
    to = std::make_unique<TFlashActionScript>(movie_);
    to->Assign(*from);
  };
  copyScript(s.frameActions_, frameActions_);
  copyScript(s.initActions_, initActions_);
  videos_.clear();
  for (auto& pv : s.videos_) {
    auto copy = std::make_unique<TFlashPlaceVideo>(movie_, nullptr, 0);
    copy->Assign(*pv);
    videos_.push_back(std::move(copy));
  }
  streamSound_.reset();
  UseStreamSound = s.UseStreamSound;
  if (s.streamSound_) {
    streamSound_ = std::make_unique<TFlashSound>(movie_);
    streamSound_->Assign(*s.streamSound_);
  }
  // The insert position is the end of the copied timeline.
  InsertPosition = int32_t(objects_.size()) - 1;
}

uint8_t TFlashSprite::MinVersion() const {
  int v = 3;
  for (auto& o : objects_) v = std::max<int>(v, o->MinVersion());
  if (frameActions_) v = std::max<int>(v, frameActions_->MinVersion());
  // DoInitAction came with version 6
  if (initActions_) v = std::max({v, 6, int(initActions_->MinVersion())});
  for (auto& d : definitions_) v = std::max<int>(v, d->MinVersion());
  for (auto& pv : videos_) v = std::max<int>(v, pv->MinVersion());
  // The stream sound counts only when it is on and loaded; its head's version follows the format
  // it is written in.
  if (UseStreamSound && streamSound_ && streamSound_->Loaded()) {
    TSWFSoundStreamHead2 head;
    head.StreamSoundCompression = streamSound_->WrittenFormat();
    v = std::max<int>({v, streamSound_->MinVersion(), head.MinVersion()});
  }
  return uint8_t(v);
}

void TFlashSprite::SetWriteVersion(int version) {
  writeVersion_ = version;
  for (auto& d : definitions_) d->SetWriteVersion(version);
  for (auto& pv : videos_) pv->SetWriteVersion(version);
  for (auto& o : objects_) {
    // Raw PlaceObject2 tags get the version directly.
    if (o->IsFlashObject()) static_cast<TFlashObject&>(*o).SetWriteVersion(version);
    else if (auto* p = dynamic_cast<TSWFPlaceObject2*>(o.get())) p->SWFVersion = uint8_t(version);
  }
}

void TFlashSprite::WriteToStream(TBitsEngine& be) {
  // Definitions, such as ReadPlaceElement's wrapper sprites, are written first, so they precede
  // the sprite that places them.
  for (auto& d : definitions_) d->WriteToStream(be);
  // no frame gives one; actions or a label after the last frame close one more
  if (FrameCount == 0 || frameActions_ || !FrameLabel.empty()) ShowFrame(1);
  std::vector<uint8_t> body;
  TBitsEngine b(body);
  b.WriteWord(CharacterId);
  // The frame count is taken after the closing frame added above.
  b.WriteWord(FrameCount);
  const double fps = movie_ ? double(movie_->FrameRate()) : 12.0;
  TFlashSound* stream = UseStreamSound && streamSound_ && streamSound_->Loaded() ? streamSound_.get() : nullptr;
  // A timeline streams one sound: the stream sound and each video with sound count toward it.
  // StartWriting resets each video for this pass.
  int streams = stream ? 1 : 0;
  for (auto& pv : videos_) {
    pv->StartWriting(fps);
    streams += pv->StreamsSound() ? 1 : 0;
  }
  CheckOneStreamSound(streams, "sprite " + std::to_string(CharacterId));
  if (stream) {
    TSWFSoundStreamHead2 head;
    stream->SetupStreamHead(head, fps);
    head.WriteToStream(b);
  }
  bool endLast = false;
  uint32_t frame = 0;
  for (auto& o : objects_) {
    // Code 1 is ShowFrame: the videos and the stream write their part of the frame before it.
    if (IsPlainTag(*o, 1)) {
      // before each frame closes: the videos' frames, the stream's block
      for (auto& pv : videos_) pv->WriteFrame(b, frame);
      if (stream && frame >= stream->StartFrame) stream->WriteStreamBlock(b);
      ++frame;
    }
    o->WriteToStream(b);
    endLast = IsPlainTag(*o, 0);
  }
  // An End tag (code 0) closes the body unless the timeline already ends with one.
  if (!endLast) b.WriteWord(0);
  b.FlushBits(true);
  // DefineSprite is tag 39; a body over 62 bytes needs the long header form.
  WriteTagHeader(be, 39, body.size(), body.size() > 62);
  be.WriteBytes(body.data(), body.size());
  if (initActions_) {
    // a DoInitAction that borrows the list for the write
    TSWFDoInitAction tag;
    tag.SpriteID = CharacterId;
    TSWFActionList& list = initActions_->Actions();
    // The list is swapped into the tag rather than copied. Back swaps it back on every exit, so
    // the sprite keeps its actions after the write.
    std::swap(tag.Actions.Items, list.Items);
    struct Back {
      TSWFActionList& a;
      TSWFDoInitAction& t;
      ~Back() { std::swap(t.Actions.Items, a.Items); }
    } back{list, tag};
    tag.WriteToStream(be);
  }
}

void TFlashSprite::VisitIdRefs(const IdVisitor& fn) {
  for (auto& d : definitions_) d->VisitIdRefs(fn);
  for (auto& pv : videos_) pv->VisitIdRefs(fn);
  for (auto& o : objects_) {
    if (o->IsFlashObject()) static_cast<TFlashObject&>(*o).VisitIdRefs(fn);
    else static_cast<TSWFObject&>(*o).VisitIdRefs(fn);
  }
}

void TFlashSprite::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashVisualObject::ReadFromXML(node, settings);
  // With Depth, the sprite is also placed in the movie at that depth.
  if (HasAttr(node, "Depth") && movie_) movie_->PlaceObject(this, uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF)));
  size_t index = 0;
  for (XmlNode el = node.first_child(); el; el = el.next_sibling()) {
    if (el.type() != pugi::node_element) continue;
    // index counts elements only, for the error message.
    ++index;
    try {
      ReadChild(el, settings);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      std::string where = "child " + std::to_string(index) + " <" + el.name() + ">";
      if (size_t line = movie_ ? movie_->ElementLine(el) : 0) where += " (line " + std::to_string(line) + ")";
      throw EConvertError(where + ": " + e.what());
    }
  }
}

void TFlashSprite::ReadChild(XmlNode el, TXMLReadWriteSettings& settings) {
  std::string_view name = el.name();
  if (SameText(name, "Frame")) {
    // The label goes before the first of the frames closed here.
    uint32_t count = ReadFrameElement(el, movie_ ? double(movie_->FrameRate()) : 1.0, FrameLabel);
    ShowFrame(count);
  } else if (SameText(name, "Place")) {
    if (!movie_) throw EConvertError("a sprite without a movie cannot read placements");
    ReadPlaceElement(*movie_, this, el, settings);
  } else if (SameText(name, "Remove")) {
    if (!movie_) throw EConvertError("a sprite without a movie cannot read removals");
    uint16_t depth = RemoveElementDepth(*movie_, el);
    if (depth) Remove(depth);
  } else if (SameText(name, "Actions")) {
    FrameActions().ReadFromXML(el, settings);
  } else if (SameText(name, "InitActions")) {
    InitActions().ReadFromXML(el, settings);
  } else if (SameText(name, "StartSound")) {
    if (!movie_) throw EConvertError("a sprite without a movie cannot read sounds");
    ReadStartSoundElement(*movie_, el, *StartSound(0));
  } else if (SameText(name, "BackgroundSound")) {
    if (!movie_) throw EConvertError("a sprite without a movie cannot read sounds");
    // A second BackgroundSound replaces the loaded stream with a warning; the new one starts at
    // the current frame count.
    if (streamSound_ && streamSound_->Loaded())
      movie_->Warn("sprite " + std::to_string(CharacterId) + ": the stream sound " + streamSound_->FileName +
                   " is replaced by " + GetAttrText(el, "File"));
    ReadStreamSoundElement(*movie_, el, StreamSound(), FrameCount);
  } else if (SameText(name, "PlaceVideo")) {
    if (!movie_) throw EConvertError("a sprite without a movie cannot place videos");
    // The placement is made at depth 0 and then read. Its depth and video are known only
    // afterward, so MaxDepth and the video's order are set again below.
    PlaceVideo(nullptr, 0)->ReadFromXML(el, settings);
    TFlashPlaceVideo* pv = videos_.back().get();
    MaxDepth = std::max(MaxDepth, pv->Depth());
    if (pv->Video()) movie_->MoveBefore(pv->Video(), this);
  } else if (movie_) {
    std::string where;
    if (size_t line = movie_->ElementLine(el)) where = " (line " + std::to_string(line) + ")";
    movie_->Warn("sprite " + std::to_string(CharacterId) + ": <" + std::string(name) + ">" + where +
                 " has no meaning inside a sprite and was ignored");
  }
}

// ---------------------------------------------------------------- buttons

TFlashButton::TFlashButton(TFlashMovie* movie, bool withConditions, bool trackAsMenu) : TFlashVisualObject(movie) {
  // Exactly one of the two tags exists: a DefineButton2 with conditions, a DefineButton without.
  if (withConditions) {
    button2_ = std::make_unique<TSWFDefineButton2>();
    button2_->TrackAsMenu = trackAsMenu;
  } else {
    button1_ = std::make_unique<TSWFDefineButton>();
  }
}

void TFlashButton::SetCharacterId(uint16_t id) {
  // The tag and the sound tag carry the button's id.
  TFlashVisualObject::SetCharacterId(id);
  Tag().ButtonId = id;
  sound_.ButtonId = id;
}

TSWFButtonRecord& TFlashButton::AddRecord(uint16_t characterId, uint8_t states, uint16_t depth) {
  auto& recs = Tag().Records;
  recs.emplace_back(characterId);
  recs.back().ButtonState = states;
  recs.back().PlaceDepth = depth;
  return recs.back();
}

TSWFButtonRecord& TFlashButton::AddRecord(TFlashVisualObject* obj, uint8_t states, uint16_t depth) {
  TSWFButtonRecord& r = AddRecord(obj ? obj->GetCharacterId() : uint16_t(0), states, depth);
  // The record's character moves ahead of the button in the movie.
  if (obj && movie_) movie_->MoveBefore(obj, this);
  return r;
}

TSWFActionList& TFlashButton::Actions() {
  // Only a DefineButton has a single action list.
  if (!button1_) throw EConvertError("a button with conditions keeps its actions in condition blocks");
  return button1_->Actions;
}

TSWFButtonCondAction& TFlashButton::CondAction(uint16_t conditions) {
  if (!button2_) throw EConvertError("a button made without conditions has no conditional actions");
  // Each call adds a new block, even for conditions a block already has.
  button2_->CondActions.emplace_back();
  button2_->CondActions.back().Conditions = conditions;
  return button2_->CondActions.back();
}

TSWFButtonCondAction* TFlashButton::FindCondAction(uint16_t event, bool create) {
  if (!button2_) throw EConvertError("a button made without conditions has no conditional actions");
  // The first block sharing any condition bit with event is returned: a block with 0x0006 answers
  // event 0x0004.
  for (auto& c : button2_->CondActions)
    if (c.Conditions & event) return &c;
  // With create, a new block for the event is added when none matches.
  return create ? &CondAction(event) : nullptr;
}

bool TFlashButton::CompileActions(const std::string& source) {
  try {
    TBaseCompileContext* ctx = movie_ ? movie_->GetCompileContext() : nullptr;
    // Errors, a missing compiler among them, go into the movie's compile messages and give false.
    if (!ctx) throw EConvertError("ActionScript button handlers cannot be compiled yet: the compiler is not available");
    ctx->CompileButtonActions(source, *this);
    return true;
  } catch (const std::exception& e) {
    if (movie_) movie_->CompileMessages() += e.what();
    return false;
  }
}

bool TFlashButton::CompileActionsFromFile(const std::string& fileName) {
  bool ok = false;
  std::string source = ReadSourceFile(movie_, fileName, ok);
  return ok && CompileActions(source);
}

bool TFlashButton::HasSounds() const {
  // There are four sound slots; the sound tag is written only when any slot is used.
  for (int i = 0; i < 4; ++i)
    if (sound_.SlotUsed(i)) return true;
  return false;
}

void TFlashButton::Assign(const TBasedSWFObject& source) {
  TFlashVisualObject::Assign(source);
  auto& s = AssignSource<TFlashButton>(source);
  button1_.reset();
  button2_.reset();
  if (s.button1_) {
    button1_ = std::make_unique<TSWFDefineButton>();
    button1_->Assign(*s.button1_);
  }
  if (s.button2_) {
    button2_ = std::make_unique<TSWFDefineButton2>();
    button2_->Assign(*s.button2_);
  }
  sound_.Assign(s.sound_);
  // The ids are set to this button's after copying, replacing the source's.
  Tag().ButtonId = CharacterId;
  sound_.ButtonId = CharacterId;
}

uint8_t TFlashButton::MinVersion() const {
  int v = 1;
  if (button2_) {
    // DefineButton2 needs version 3; a DefineButton without actions needs only 1.
    v = 3;
    for (auto& c : button2_->CondActions) v = std::max<int>(v, c.MinVersion());
  } else if (!button1_->Actions.Empty()) {
    v = std::max<int>(v, button1_->Actions.MinVersion());
  }
  if (HasSounds()) v = std::max(v, int(sound_.MinVersion()));
  return uint8_t(v);
}

void TFlashButton::WriteToStream(TBitsEngine& be) {
  // The id is set again before the write, so the tag carries the current one.
  Tag().ButtonId = CharacterId;
  Tag().WriteToStream(be);
  if (HasSounds()) {
    sound_.ButtonId = CharacterId;
    sound_.WriteToStream(be);
  }
}

void TFlashButton::VisitIdRefs(const IdVisitor& fn) {
  for (auto& r : Tag().Records) fn(r.CharacterID);
  sound_.VisitIdRefs(fn);
}

void TFlashButton::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  TFlashVisualObject::ReadFromXML(node, settings);
  // sound slots by id or by name: press, release, roll out, roll over
  static const struct {
    const char* attr;
    const char* named;
    int slot;
  } kSounds[] = {{"SndPress", "SndPressStr", 2},
                 {"SndRelease", "SndReleaseStr", 3},
                 {"SndRollOut", "SndRollOutStr", 0},
                 {"SndRollOver", "SndRollOverStr", 1}};
  for (auto& s : kSounds) {
    // A name attribute wins over the number; its value's low 16 bits are the sound id.
    if (HasAttr(node, s.named)) {
      if (!movie_) throw EConvertError(std::string("\"") + s.named + "\" needs the button's movie");
      sound_.Slot(s.slot).ID = uint16_t(movie_->NameValue(GetAttrText(node, s.named)) & 0xFFFF);
    } else if (HasAttr(node, s.attr)) {
      sound_.Slot(s.slot).ID = uint16_t(GetAttrInt(node, s.attr, 0, 0xFFFF));
    }
  }
  TSWFBasedButton& tag = Tag();
  if (movie_) {
    TFlashMovie* movie = movie_;
    // As with placements, action elements the tag reads go to the movie's LoadActions, during this
    // read only.
    tag.OnReadActions = [movie](TSWFBasedButton& t, XmlNode n, TXMLReadWriteSettings& s) {
      movie->LoadActions(t, n, s);
    };
  }
  struct Unhook {
    TSWFBasedButton& t;
    ~Unhook() { t.OnReadActions = nullptr; }
  } unhook{tag};
  {
    TUnitScope unit(movie_ ? movie_->CoordUnit() : 1);
    tag.ReadFromXML(node, settings);
  }
  XmlNode ea = node.child("EventActions");
  // FileType code is loaded here only for buttons with conditions.
  if (button2_ && CodedByFileType(ea) && movie_) movie_->LoadActions(tag, ea, settings);
  tag.ButtonId = CharacterId;
  size_t record = 0;
  for (XmlNode c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (std::string_view(c.name()) == "ButtonRecord") {
      // The n-th ButtonRecord element matches the n-th record the tag read; IDStr replaces that
      // record's character id.
      if (HasAttr(c, "IDStr") && record < tag.Records.size()) {
        if (!movie_) throw EConvertError("\"IDStr\" of a button record needs the button's movie");
        tag.Records[record].CharacterID = uint16_t(movie_->NameValue(GetAttrText(c, "IDStr")) & 0xFFFF);
      }
      ++record;
    } else if (std::string_view(c.name()) == "Actions") {
      if (button2_) {
        // with "Event" a block of its own, else more code for the last block
        if (HasAttr(c, "Event") || HasAttr(c, "KeyCode")) {
          TSWFButtonCondAction& block = CondAction(ButtonEventsFromText(GetAttrText(c, "Event")));
          // KeyCode is kept within 0 to 127.
          block.KeyCode = uint8_t(GetAttrInt(c, "KeyCode", 0, 0, 127));
        } else if (button2_->CondActions.empty()) {
          throw EConvertError("<Actions> of a button with conditions needs an \"Event\" or a block before it");
        }
      }
      // With a movie the actions go through LoadActions; without one they are read straight into
      // the single list or the last block.
      if (movie_) movie_->LoadActions(tag, c, settings);
      else if (button1_) ReadActionListXML(c, button1_->Actions, settings);
      else ReadActionListXML(c, button2_->CondActions.back(), settings);
    }
  }
  // With Depth, the button is placed in the movie once it has been read.
  if (HasAttr(node, "Depth") && movie_) movie_->PlaceObject(this, uint16_t(GetAttrInt(node, "Depth", 0, 0xFFFF)));
}

// ---------------------------------------------------------------- elements

uint32_t ReadFrameElement(XmlNode el, double fps, std::string& label) {
  uint32_t count = 1;
  // Repeat wins over Time; a Repeat of 0 still gives one frame in ShowFrame.
  if (HasAttr(el, "Repeat")) {
    count = uint32_t(GetAttrInt(el, "Repeat", 0, 0xFFFF));
  } else if (HasAttr(el, "Time")) {
    double t = GetAttrFloat(el, "Time");
    if (!(t >= 0 && t <= 1e9)) ThrowAttrError(el, "Time", "is not a time from 0 on, in hundredths of a second");
    // Time is in hundredths of a second: 250 at 12 frames per second gives round(2.5 × 12) = 30
    // frames.
    double frames = std::round(t / 100.0 * fps);
    if (frames > 0xFFFF) ThrowAttrError(el, "Time", "gives more than 65535 frames");
    count = uint32_t(frames);
  }
  // A label is set only when given, so an earlier one stays.
  if (HasAttr(el, "Label")) label = GetAttrText(el, "Label");
  return count;
}

TFlashPlaceObject* ReadPlaceElement(TFlashMovie& movie, TFlashSprite* timeline, XmlNode el,
                                    TXMLReadWriteSettings& settings) {
  auto place = [&](TFlashVisualObject* obj, uint16_t depth) {
    // Without a timeline the placement goes on the movie.
    return timeline ? timeline->Place(obj, depth) : movie.PlaceObject(obj, depth);
  };
  uint32_t id = 0;
  // The character matters only with EventActions; IDStr gives it when present, else ID.
  if (el.child("EventActions")) {
    id = HasAttr(el, "IDStr") ? movie.NameValue(GetAttrText(el, "IDStr")) & 0xFFFF
                              : uint32_t(GetAttrInt(el, "ID", 0, 0, 0xFFFF));
  }
  // With no handlers, no character, or a sprite, the element is read as one placement; its nesting
  // is checked once the character is known.
  if (id == 0 || movie.SpriteByID(uint16_t(id))) {
    TFlashPlaceObject* p = place(nullptr, 0);
    p->ReadFromXML(el, settings);
    if (timeline) {
      timeline->CheckNesting(p->GetCharacterId());
      timeline->MaxDepth = std::max(timeline->MaxDepth, p->Depth());
    }
    return p;
  }
  // only sprites run event handlers: the character goes into a sprite of its
  // own, which is placed with the name and the handlers
  TFlashSprite* wrapper;
  if (timeline) {
    // kept by the sprite and written just before it: it comes after the
    // sprite in the movie, and would have to move there
    auto owned = std::make_unique<TFlashSprite>(&movie);
    // The wrapper gets an id now and is listed with the movie's sprites, yet it is owned and
    // written by the timeline.
    owned->SetCharacterId(movie.TakeCharacterId());
    wrapper = owned.get();
    movie.SpriteList().Add(wrapper);
    timeline->AddDefinition(std::move(owned));
  } else {
    wrapper = movie.AddSprite();
  }
  TFlashPlaceObject* inner;
  {
    // Mode 1 reads the character part into the wrapper at the element's depth.
    TPlaceModeScope mode(settings, 1);
    inner = wrapper->PlaceEmpty(0);
    inner->ReadFromXML(el, settings);
  }
  // The outer placement takes the inner one's depth and the wrapper as its character.
  TFlashPlaceObject* outer = place(nullptr, inner->Depth());
  outer->SetCharacterId(wrapper->GetCharacterId());
  TSWFPlaceObject3& in = inner->Tag();
  // The instance and class names move to the outer placement, so they name the wrapper that runs
  // the handlers.
  outer->SetName(in.Name());
  outer->SetClassName(in.ClassName());
  in.SetName("");
  in.SetClassName("");
  {
    // Mode 2 reads the handlers and the rest, leaving the wrapper as the character.
    TPlaceModeScope mode(settings, 2);
    outer->ReadFromXML(el, settings);
  }
  return outer;
}

void ReadStartSoundElement(TFlashMovie& movie, XmlNode el, TSWFStartSound& tag) {
  uint16_t id = HasAttr(el, "IDStr") ? uint16_t(movie.NameValue(GetAttrText(el, "IDStr")) & 0xFFFF)
                                     : uint16_t(GetAttrInt(el, "ID", 0, 0xFFFF));
  // the two sync flags may be left out here
  pugi::xml_document copy;
  // A copy gets the defaults, so the document itself stays unchanged.
  XmlNode c = copy.append_copy(el);
  for (const char* flag : {"SyncStop", "SyncNoMultiple"})
    if (!HasAttr(c, flag)) c.append_attribute(flag).set_value("false");
  tag.ReadFromXML(c, movie.Settings());
  // The id from IDStr or ID is set after the read, over whatever the tag read.
  tag.ID = id;
  // LongHeader, when given, picks the header form.
  if (HasAttr(el, "LongHeader")) tag.HeaderForm = GetAttrBool(el, "LongHeader") ? 1 : 0;
}

void ReadStreamSoundElement(TFlashMovie& movie, XmlNode el, TFlashSound& sound, uint32_t startFrame) {
  if (!HasAttr(el, "File")) ThrowAttrError(el, "File", "is missing");
  // The compression bits default to 4 and are kept within 0 to 255.
  sound.SetWaveCompressBits(int(GetAttrInt(el, "WaveCompressBit", 4, 0, 255)));
  sound.LoadFromFile(movie.Settings().GetFullFileName(GetAttrText(el, "File")));
  // The stream starts at the frame count at reading, which is the next frame to close.
  sound.StartFrame = startFrame;
}

void CheckOneStreamSound(int count, const std::string& timeline) {
  // Two or more streams in one timeline throw.
  if (count > 1)
    throw EConvertError(timeline + " would stream " + std::to_string(count) +
                        " sounds (its stream sound, videos with sound): a timeline streams one");
}

uint16_t RemoveElementDepth(TFlashMovie& movie, XmlNode el) {
  // Without IDStr the Depth attribute is used; a depth of 0 removes nothing in ReadChild.
  if (!HasAttr(el, "IDStr")) return uint16_t(GetAttrInt(el, "Depth", 0, 0xFFFF));
  std::string name = GetAttrText(el, "IDStr");
  // The depth is the high 16 bits of the name's value, which a placement's read stores; 0 means
  // the name was never placed.
  uint32_t depth = movie.NameValue(name) >> 16;
  if (depth == 0) throw EConvertError("\"" + name + "\" was never placed, so there is nothing to remove");
  return uint16_t(depth);
}

}  // namespace quorral

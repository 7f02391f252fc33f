// Timelines and interaction: placements of characters (with the event
// handlers of placed sprites), the sprite that holds a timeline of its own,
// and the button with its records, conditional actions and sounds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "builder/movie.h"
#include "swf/buttons.h"
#include "swf/display.h"

namespace quorral {

class TFlashActionScript;
class TFlashSound;
class TFlashVideo;

class TFlashPlaceObject : public TFlashObject {
public:
  TFlashPlaceObject(TFlashMovie* movie, TFlashVisualObject* placed, uint16_t depth);
  ~TFlashPlaceObject() override;

  TSWFPlaceObject3& Tag() { return tag_; }
  TFlashVisualObject* Placed() const { return placed_; }
  uint16_t GetCharacterId() const { return tag_.CharacterId; }
  void SetCharacterId(uint16_t id) { tag_.SetCharacterId(id); }
  uint16_t Depth() const { return tag_.Depth; }
  void SetDepth(uint16_t depth) { tag_.Depth = depth; }
  void SetName(const std::string& name) { tag_.SetName(name); }
  void SetClassName(const std::string& name) { tag_.SetClassName(name); }
  void SetClipDepth(uint16_t depth) { tag_.SetClipDepth(depth); }
  void SetRatio(uint16_t ratio) { tag_.SetRatio(ratio); }
  void SetMove(bool move) { tag_.Move = move; }
  void SetBlendMode(uint8_t mode);
  void SetCacheAsBitmap(bool on) { tag_.CacheAsBitmap = on; }
  // Position in movie units (pixels in a pixel movie).
  void SetPosition(int32_t x, int32_t y);
  void SetTranslate(int32_t x, int32_t y) { SetPosition(x, y); }
  void SetScale(float sx, float sy) { tag_.Matrix().SetScale(sx, sy); }
  void SetSkew(float kx, float ky) { tag_.Matrix().SetSkew(kx, ky); }
  // Degrees, turning what scale and skew there is.
  void SetRotate(double degrees) { tag_.Matrix().SetRotate(degrees); }
  TSWFColorTransform& ColorTransform() { return tag_.ColorTransform(); }
  TSWFFilterList& Filters() { return tag_.Filters(); }
  // True when the tag must be a PlaceObject3: a blend mode, filters,
  // bitmap caching, a class name or an image flag.
  bool NeedsPlaceObject3() const;

  // --- clip actions (the event handlers of a placed sprite)
  // The record that handles `event`, made on demand.
  TSWFClipActionRecord* ClipAction(TClipEvent event, bool create = true);
  // An action builder appending to the record of `event`.
  TFlashActionScript& ClipActionScript(TClipEvent event);
  bool HasClipActions() const;
  // ActionScript "onClipEvent(...)" handlers through the movie's compiler;
  // a failure leaves its text in the movie's compile messages and gives false.
  bool CompileActions(const std::string& source);
  bool CompileActionsFromFile(const std::string& fileName);

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetWriteVersion(int version) override { tag_.SWFVersion = uint8_t(version); }
  void WriteToStream(TBitsEngine& be) override;
  // The movie's settings decide what is read (PlaceReadMode: 1 leaves the
  // clip actions out, 2 reads only them).
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override;

private:
  TFlashVisualObject* placed_;
  TSWFPlaceObject3 tag_;
  std::map<TSWFClipActionRecord*, std::unique_ptr<TFlashActionScript>> clipScripts_;
};

// What a video placement's callbacks learn of the frame being written.
struct TVideoFrameInfo {
  uint32_t Frame = 0;       // of the timeline, from 0
  uint32_t VideoFrame = 0;  // of the FLV, from 0
  bool First = false;       // the frame that places the video
};

// A video played frame by frame on a timeline: at each of the timeline's
// frames from StartFrame on, a VideoFrame of the FLV, a placement that shows
// it (the video placed at the first frame, its ratio moved on after), and with
// WithSound the FLV's sound as the timeline's stream sound. Kept out of the
// timeline's object list; the timeline asks it for each frame.
class TFlashPlaceVideo : public TFlashPlaceObject {
public:
  TFlashPlaceVideo(TFlashMovie* movie, TFlashVideo* video, uint16_t depth);
  ~TFlashPlaceVideo() override;

  TFlashVideo* Video() const { return video_; }
  void SetVideo(TFlashVideo* video);
  uint32_t StartFrame = 0;
  bool Loop = true;
  bool WithSound = false;
  // Called before anything of a frame is written, and after the frame's tags
  // but before its placement, which the callback may still change.
  std::function<void(TBitsEngine& be, const TVideoFrameInfo& frame)> OnBeforeFrame;
  std::function<void(TBitsEngine& be, const TVideoFrameInfo& frame, TFlashPlaceObject& place)> OnAfterFrame;

  // True when the placement brings the timeline a stream sound.
  bool StreamsSound() const { return WithSound && video_; }
  // Checks the FLV's sound and sets up its stream for `fps`; before each write.
  void StartWriting(double fps);
  // The tags that go before the timeline's ShowFrame number `frame` (from 0).
  void WriteFrame(TBitsEngine& be, uint32_t frame);

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void WriteToStream(TBitsEngine&) override {}  // frame by frame, by the timeline
  // "IDStr" or "ID" names the video; "Loop" (default true), "WithSound"
  // (default false), "X", "Y" and what a placement reads.
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  // "Loop", "WithSound", "X" and "Y" of an element that plays the video.
  void ReadPlayAttributes(XmlNode node);
  void VisitIdRefs(const IdVisitor& fn) override;

private:
  struct TPiece {
    uint64_t Offset = 0;
    uint32_t Size = 0;
    uint32_t Timestamp = 0;
  };
  void WriteSoundHead(TBitsEngine& be);
  void WriteSoundBlock(TBitsEngine& be, uint32_t v);

  TFlashVideo* video_;
  // the sound stream
  double fps_ = 0;
  uint8_t format_ = 0, rateCode_ = 0;
  uint32_t sampleRate_ = 0, samplesPerFrame_ = 0, samplesPerMP3Frame_ = 0;
  std::vector<TPiece> pieces_;  // MP3 frames, or the FLV's audio packets
  size_t next_ = 0;
  uint64_t blocks_ = 0, written_ = 0;
};

// A movie clip: a timeline of its own (placements, removals, sounds, frame
// actions), written as one DefineSprite, and init actions written after it.
class TFlashSprite : public TFlashVisualObject {
public:
  explicit TFlashSprite(TFlashMovie* movie);
  ~TFlashSprite() override;

  std::vector<TFlashObjectPtr>& ObjectList() { return objects_; }
  uint16_t FrameCount = 0;
  int32_t CurrentFrame = -1;
  // Where Add inserts when the movie is in an insert mode; -1 none.
  int32_t InsertPosition = -1;
  // The label of the frame being built; used once.
  std::string FrameLabel;
  uint16_t MaxDepth = 0;

  // Only timeline tags and placements: a definition here is an error.
  void Add(TFlashObjectPtr obj);
  // A placement; an object that the movie defines after this sprite moves
  // before it, with what it needs.
  TFlashPlaceObject* Place(TFlashVisualObject* obj, uint16_t depth);
  // `obj` seen through `mask`: a new sprite holding the mask at depth 1
  // (clipping depth 2) and the object at depth 2, placed here at `depth`.
  TFlashPlaceObject* PlaceMasked(TFlashVisualObject* obj, TFlashVisualObject* mask, uint16_t depth);
  // A placement without a character: changes what is at the depth.
  TFlashPlaceObject* PlaceEmpty(uint16_t depth);
  // RemoveObject with the object's id, else RemoveObject2.
  void Remove(uint16_t depth, TFlashIDObject* obj = nullptr);
  TSWFStartSound* StartSound(uint16_t soundId);
  // Closes `count` frames (at least one) with the pending actions and label.
  void ShowFrame(uint32_t count = 1);
  TFlashActionScript& FrameActions();
  bool HasFrameActions() const { return frameActions_ != nullptr; }
  // Actions run once before the sprite's first frame (DoInitAction).
  TFlashActionScript& InitActions();
  bool HasInitActions() const { return initActions_ != nullptr; }
  // A video played from the sprite's current frame on.
  TFlashPlaceVideo* PlaceVideo(TFlashVideo* video, uint16_t depth);
  std::vector<std::unique_ptr<TFlashPlaceVideo>>& PlaceVideoList() { return videos_; }
  // The sprite's stream sound, made on first use (which turns streaming on);
  // its StartFrame is the sprite's frame whose ShowFrame gets the first block.
  TFlashSound& StreamSound();
  bool UseStreamSound = false;
  // Throws when placing the character `id` here would nest this sprite in itself.
  void CheckNesting(uint16_t id) const;
  // A sprite made for one of this sprite's placements (the wrapper of a
  // character with event handlers), written just before this one.
  void AddDefinition(std::unique_ptr<TFlashSprite> sprite);

  void SetCharacterId(uint16_t id) override;
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetWriteVersion(int version) override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override;

private:
  void ReadChild(XmlNode el, TXMLReadWriteSettings& settings);
  std::vector<TFlashObjectPtr> objects_;
  std::unique_ptr<TFlashActionScript> frameActions_;
  std::unique_ptr<TFlashActionScript> initActions_;
  std::vector<std::unique_ptr<TFlashSprite>> definitions_;
  std::vector<std::unique_ptr<TFlashPlaceVideo>> videos_;
  std::unique_ptr<TFlashSound> streamSound_;
  int writeVersion_ = 0;
};

// Button conditions as bits of TSWFButtonCondAction::Conditions.
enum TButtonEvent : uint16_t {
  beIdleToOverUp = 1 << 0, beOverUpToIdle = 1 << 1, beOverUpToOverDown = 1 << 2, beOverDownToOverUp = 1 << 3,
  beOutDownToOverDown = 1 << 4, beOverDownToOutDown = 1 << 5, beOutDownToIdle = 1 << 6, beIdleToOverDown = 1 << 7,
  beOverDownToIdle = 1 << 8,
};

// A button: DefineButton2 when made with conditional actions, else DefineButton;
// a DefineButtonSound follows when a sound slot is set.
class TFlashButton : public TFlashVisualObject {
public:
  TFlashButton(TFlashMovie* movie, bool withConditions = true, bool trackAsMenu = false);

  bool HasConditions() const { return button2_ != nullptr; }
  TSWFBasedButton& Tag() { return button2_ ? static_cast<TSWFBasedButton&>(*button2_) : *button1_; }
  std::vector<TSWFButtonRecord>& Records() { return Tag().Records; }
  // A layer showing `obj` (or the character `id`) in the given states at a depth.
  TSWFButtonRecord& AddRecord(uint16_t characterId, uint8_t states, uint16_t depth);
  TSWFButtonRecord& AddRecord(TFlashVisualObject* obj, uint8_t states, uint16_t depth);
  // The actions of a button without conditions.
  TSWFActionList& Actions();
  // A new block of actions run on the events of `conditions`.
  TSWFButtonCondAction& CondAction(uint16_t conditions);
  // The first block run on `event`, made for it alone on demand.
  TSWFButtonCondAction* FindCondAction(uint16_t event, bool create = true);
  bool CompileActions(const std::string& source);
  bool CompileActionsFromFile(const std::string& fileName);
  // The sounds of the four transitions: press, release, roll out, roll over.
  TSWFStartSound& SndPress() { return sound_.Slot(2); }
  TSWFStartSound& SndRelease() { return sound_.Slot(3); }
  TSWFStartSound& SndRollOut() { return sound_.Slot(0); }
  TSWFStartSound& SndRollOver() { return sound_.Slot(1); }
  bool HasSounds() const;

  void SetCharacterId(uint16_t id) override;
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void VisitIdRefs(const IdVisitor& fn) override;

private:
  std::unique_ptr<TSWFDefineButton> button1_;
  std::unique_ptr<TSWFDefineButton2> button2_;
  TSWFDefineButtonSound sound_;
};

// --- the document's elements for timelines, shared by the movie and its sprites

// The frames a "Frame" element closes ("Repeat", else "Time" in hundredths
// of a second at `fps`, else one); "Label" goes into `label`.
uint32_t ReadFrameElement(XmlNode el, double fps, std::string& label);
// A "Place" element on the movie's timeline or a sprite's. With "EventActions"
// on a character that is no builder sprite, the character is wrapped in a new
// sprite that takes the name and the event actions.
TFlashPlaceObject* ReadPlaceElement(TFlashMovie& movie, TFlashSprite* timeline, XmlNode el,
                                    TXMLReadWriteSettings& settings);
// A "StartSound" element read into its tag (sound by "IDStr" or "ID").
void ReadStartSoundElement(TFlashMovie& movie, XmlNode el, TSWFStartSound& tag);
// The depth a "Remove" element names ("IDStr": where that name was placed).
uint16_t RemoveElementDepth(TFlashMovie& movie, XmlNode el);
// A "BackgroundSound" element ("File", "WaveCompressBit") read into a stream
// sound that starts at `startFrame`.
void ReadStreamSoundElement(TFlashMovie& movie, XmlNode el, TFlashSound& sound, uint32_t startFrame);
// One stream sound a timeline: throws when `count` sources would stream.
void CheckOneStreamSound(int count, const std::string& timeline);

}  // namespace quorral

/*
 * Keeps a movie's ordered list of tags and builder objects, a table of used character ids, and the
 * positions of the ShowFrame tags in that list, and writes them out as an SWF body. Objects enter
 * through AddFlashObject or AppendObject. Any insert, removal or move clears framePosValid_ or the
 * positions_ cache, and FrameIndex and IndexOf rebuild these on demand. MakeData closes a pending
 * frame, takes the version from every object, and writes the movie-wide tags, then the objects
 * with video and stream-sound blocks at each frame, then the End tag. Imports load another SWF,
 * reserve or renumber the ids it defines, and write its tags back, optionally into a sprite and
 * with font names prefixed.
 */
#include "builder/movie.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "builder/actions.h"
#include "builder/canvas.h"
#include "builder/compile.h"
#include "builder/display.h"
#include "builder/media.h"
#include "swf/fonts.h"
#include "swf/registry.h"
#include "swf/sprites.h"
#include "swf/statictext.h"

namespace fs = std::filesystem;

namespace quorral {

// ---------------------------------------------------------------- bases

void TFlashIDObject::Assign(const TBasedSWFObject& source) {
  // The movie is taken from the source only when this object has none, so a copy made for another
  // movie stays with that movie.
  auto& s = AssignSource<TFlashIDObject>(source);
  if (!movie_) movie_ = s.movie_;
  // The id is set directly, without reserving it in any movie's id table.
  SetCharacterId(s.GetCharacterId());
}

// IDStr takes precedence over ID: a named element keeps the id it already has and only registers
// the name. A numeric ID goes through the movie when there is one, so the old id is freed and a
// clash throws.
void TFlashIDObject::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  if (HasAttr(node, "IDStr")) {
    if (movie_) movie_->RegisterName(GetAttrText(node, "IDStr"), GetCharacterId());
  } else if (HasAttr(node, "ID")) {
    uint16_t id = uint16_t(GetAttrInt(node, "ID", 1, 0xFFFF));
    if (movie_) movie_->ChangeCharacterId(*this, id);
    else SetCharacterId(id);
  }
}

void TFlashVisualObject::Assign(const TBasedSWFObject& source) {
  TFlashIDObject::Assign(source);
  auto& s = AssignSource<TFlashVisualObject>(source);
  IgnoreMovieUnit = s.IgnoreMovieUnit;
  PlaceX = s.PlaceX;
  PlaceY = s.PlaceY;
}

// The factor is 1 when the object opts out of the movie unit or has no movie.
int TFlashVisualObject::UnitFactor() const { return IgnoreMovieUnit || !movie_ ? 1 : movie_->CoordUnit(); }

// A linear search that returns the first object carrying the id, or null.
TFlashIDObject* TFlashObjectList::GetByID(uint16_t id) const {
  for (TFlashIDObject* o : items_)
    if (o->GetCharacterId() == id) return o;
  return nullptr;
}

// Removes every entry equal to obj from the index; the object itself is not freed here.
void TFlashObjectList::Forget(const TBasedSWFObject* obj) {
  std::erase_if(items_, [&](TFlashIDObject* o) { return o == obj; });
}

std::string& TBaseCompileContext::MessageStream() { return movie_->CompileMessages(); }

// ---------------------------------------------------------------- movie

TFlashMovie::CompileContextFactory TFlashMovie::CompilerFactory = MakeBuilderCompileContext;

// idUsed_ holds one flag per possible 16-bit id. SystemCoord is set before CoordUnit is read,
// because the frame rectangle is scaled by that unit.
TFlashMovie::TFlashMovie(int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, double fps, uint8_t systemCoord)
    : idUsed_(65536, 0) {
  SystemCoord = systemCoord ? 1 : 0;
  Version = 5;
  int u = CoordUnit();
  FrameRect = {xmin * u, ymin * u, xmax * u, ymax * u};
  FrameRateRaw = FloatToFixed8(fps);
  idUsed_[0] = 1;  // 0 is no character
}

TFlashMovie::~TFlashMovie() {
  canvas_.reset();
  // the indexes first, so that objects freed need not leave them one by one
  for (TFlashObjectList* l : std::initializer_list<TFlashObjectList*>{&buttons_, &fonts_, &images_, &morphs_, &shapes_,
                                                                      &sounds_, &sprites_, &texts_, &videos_})
    l->Clear();
  // placements refer to the objects they place: free the list back to front
  while (!objects_.empty()) objects_.pop_back();
}

// The canvas is created on first use and kept until the movie is destroyed.
TFlashCanvas& TFlashMovie::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TFlashCanvas>(this);
  return *canvas_;
}

void TFlashMovie::HeaderChanged() {
  TBasedSWFStream::HeaderChanged();
  // Above version 7, CorrectImageFill is switched off whenever the header changes.
  if (Version > 7) CorrectImageFill = false;
}

// InsertPosition -1 means after the last object. With InsertMode 0, or when the position is
// already the last object, the object is appended. Otherwise it goes in at the position, and in
// mode 2 it first walks back to the nearest ShowFrame. For example, with [A, SF, B, C, SF] and
// position 3, mode 2 inserts at 1, just before the first SF. InsertPosition then advances so that
// later inserts keep their order.
TBasedSWFObject* TFlashMovie::AddFlashObject(TFlashObjectPtr obj) {
  TBasedSWFObject* p = obj.get();
  int count = int(objects_.size());
  if (InsertPosition == -1) InsertPosition = count - 1;
  if (InsertMode != 0 && InsertPosition < count - 1) {
    int pos = std::max(InsertPosition, 0);
    if (InsertMode == 2)
      while (pos > 0 && !IsShowFrame(size_t(pos))) --pos;
    objects_.insert(objects_.begin() + pos, std::move(obj));
    ++InsertPosition;
    framePosValid_ = false;
  } else {
    AppendObject(std::move(obj));
    InsertPosition = int(objects_.size()) - 1;
  }
  return p;
}

// Also resets the id table: every id is free again except 0, and numbering restarts at 1.
void TFlashMovie::Clear() {
  UseProtect = false;
  UseBackgroundColor = false;
  for (TFlashObjectList* l : std::initializer_list<TFlashObjectList*>{&buttons_, &fonts_, &images_, &morphs_, &shapes_,
                                                                      &sounds_, &sprites_, &texts_, &videos_})
    l->Clear();
  while (!objects_.empty()) objects_.pop_back();
  placeVideos_.clear();
  frameActions_.reset();
  FrameLabel.clear();
  std::fill(idUsed_.begin(), idUsed_.end(), 0);
  idUsed_[0] = 1;
  NextCharacterId = 1;
  framePos_.clear();
  framePosValid_ = true;
}

// Removes the object from every index and frees its id. If objects_ holds it, the entry found from
// the back is erased, which frees the object, and InsertPosition shifts down when the removed
// entry sat at or before it.
void TFlashMovie::Discard(TFlashIDObject* obj) {
  if (!obj) return;
  for (TFlashObjectList* l : std::initializer_list<TFlashObjectList*>{&buttons_, &fonts_, &images_, &morphs_, &shapes_,
                                                                      &sounds_, &sprites_, &texts_, &videos_})
    l->Forget(obj);
  ReleaseCharacterId(obj->GetCharacterId());
  for (size_t i = objects_.size(); i-- > 0;)
    if (objects_[i].get() == obj) {
      objects_.erase(objects_.begin() + ptrdiff_t(i));
      if (int(i) <= InsertPosition) --InsertPosition;
      framePosValid_ = false;
      break;
    }
}

// True only for a decoded, not raw, SWF tag with the given code.
bool IsPlainTag(const TBasedSWFObject& obj, uint16_t code) {
  auto* tag = dynamic_cast<const TSWFObject*>(&obj);
  return tag && !tag->IsRaw() && tag->TagID == code;
}

// framePos_ is extended here only while it is valid; once invalid, it is rebuilt whole by
// RebuildFramePositions.
void TFlashMovie::AppendObject(TFlashObjectPtr obj) {
  objects_.push_back(std::move(obj));
  if (framePosValid_ && IsShowFrame(objects_.size() - 1)) framePos_.push_back(objects_.size() - 1);
}

// Looks the object up in a pointer-to-index cache and checks the hit against objects_. On a miss
// it first indexes only objects appended since the last scan. Failing that, it rebuilds the whole
// cache. When objects_ has shrunk below positionsScanned_, the append step is skipped. The result
// is -1 when the object is absent.
int TFlashMovie::IndexOf(const TBasedSWFObject* obj) {
  if (!obj) return -1;
  auto valid = [&](size_t i) { return i < objects_.size() && objects_[i].get() == obj; };
  auto it = positions_.find(obj);
  if (it != positions_.end() && valid(it->second)) return int(it->second);
  // objects appended since the last look
  if (positionsScanned_ <= objects_.size()) {
    for (size_t i = positionsScanned_; i < objects_.size(); ++i) positions_[objects_[i].get()] = i;
    positionsScanned_ = objects_.size();
    it = positions_.find(obj);
    if (it != positions_.end() && valid(it->second)) return int(it->second);
  }
  // moved, inserted or removed: all positions once more
  positions_.clear();
  for (size_t i = 0; i < objects_.size(); ++i) positions_[objects_[i].get()] = i;
  positionsScanned_ = objects_.size();
  it = positions_.find(obj);
  return it == positions_.end() ? -1 : int(it->second);
}

// The object that defines `id` in the list, -1 none.
static int DefinerOf(std::vector<TFlashObjectPtr>& objects, uint16_t id, size_t from) {
  // Searches only from `from` onward. Builder objects match on their character id; plain tags
  // match when any id they define equals `id`.
  for (size_t i = from; i < objects.size(); ++i) {
    TBasedSWFObject* o = objects[i].get();
    if (o->IsFlashObject()) {
      auto* idObj = dynamic_cast<TFlashIDObject*>(o);
      if (idObj && idObj->GetCharacterId() == id) return int(i);
    } else {
      bool found = false;
      static_cast<TSWFObject*>(o)->VisitDefinedIds([&](uint16_t& d) { found = found || d == id; });
      if (found) return int(i);
    }
  }
  return -1;
}

// Moves obj to the index of user when obj sits after it, then moves every definer that obj refers
// to and that lies after obj in front of obj, recursively. The moving list stops objects that
// refer to each other from being moved twice in one call. For example, user at 2 and obj at 5 put
// obj at 2 and user at 3. Each move resets the position cache and frame positions.
void TFlashMovie::MoveBefore(TBasedSWFObject* obj, TBasedSWFObject* user) {
  std::vector<TBasedSWFObject*> moving;  // against objects that use each other
  std::function<void(TBasedSWFObject*, TBasedSWFObject*)> move = [&](TBasedSWFObject* o, TBasedSWFObject* u) {
    int at = IndexOf(u), from = IndexOf(o);
    if (at < 0 || from < 0 || from < at) return;
    if (std::find(moving.begin(), moving.end(), o) != moving.end()) return;
    moving.push_back(o);
    auto held = std::move(objects_[size_t(from)]);
    objects_.erase(objects_.begin() + from);
    objects_.insert(objects_.begin() + at, std::move(held));
    framePosValid_ = false;
    positions_.clear();
    positionsScanned_ = 0;
    std::vector<uint16_t> refs;
    if (o->IsFlashObject()) static_cast<TFlashObject*>(o)->VisitIdRefs([&](uint16_t& id) { refs.push_back(id); });
    else static_cast<TSWFObject*>(o)->VisitIdRefs([&](uint16_t& id) { refs.push_back(id); });
    for (uint16_t id : refs) {
      if (!id) continue;
      int d = DefinerOf(objects_, id, size_t(IndexOf(o)) + 1);
      if (d >= 0) move(objects_[size_t(d)].get(), o);
    }
  };
  move(obj, user);
}

TFlashSprite* TFlashMovie::AddSprite(TFlashVisualObject* obj) {
  TFlashSprite* s = AddIdentified(std::make_unique<TFlashSprite>(this), sprites_);
  // When given an object, the new sprite places it at depth 1.
  if (obj) s->Place(obj, 1);
  return s;
}

TFlashButton* TFlashMovie::AddButton(bool trackAsMenu, bool advance) {
  return AddIdentified(std::make_unique<TFlashButton>(this, advance, trackAsMenu), buttons_);
}

TFlashSprite* TFlashMovie::SpriteByID(uint16_t id) const {
  auto it = spriteIds_.find(id);
  return it == spriteIds_.end() ? nullptr : it->second;
}

// The old mapping is erased only if it still points at this sprite. A new id of 0 is not recorded.
void TFlashMovie::NoteSpriteId(TFlashSprite* sprite, uint16_t oldId, uint16_t newId) {
  if (auto it = spriteIds_.find(oldId); it != spriteIds_.end() && it->second == sprite) spriteIds_.erase(it);
  if (newId) spriteIds_[newId] = sprite;
}

// ---------------------------------------------------------------- ids

uint16_t TFlashMovie::TakeCharacterId() {
  while (NextCharacterId <= 0xFFFF && idUsed_[NextCharacterId]) ++NextCharacterId;
  // The scan only moves upward from NextCharacterId, so ids released below it are not handed out
  // again until Clear resets it to 1. The counter is tested against 0xFFFF, so running out throws
  // instead of wrapping to 0.
  if (NextCharacterId > 0xFFFF) throw EConvertError("the movie has no character id left (ids run up to 65535)");
  idUsed_[NextCharacterId] = 1;
  return uint16_t(NextCharacterId++);
}

// Id 0 is ignored; an id already in use throws, naming `what`.
void TFlashMovie::ReserveCharacterId(uint16_t id, const std::string& what) {
  if (id == 0) return;
  if (idUsed_[id]) throw EConvertError("character id " + std::to_string(id) + " of " + what + " is already in use");
  idUsed_[id] = 1;
}

void TFlashMovie::ReleaseCharacterId(uint16_t id) {
  if (id) idUsed_[id] = 0;
}

// The new id is reserved before the old one is freed, so a clash throws with the object still
// holding its old id.
void TFlashMovie::ChangeCharacterId(TFlashIDObject& obj, uint16_t id) {
  uint16_t old = obj.GetCharacterId();
  if (old == id) return;
  ReserveCharacterId(id, "the element");
  ReleaseCharacterId(old);
  obj.SetCharacterId(id);
}

// ---------------------------------------------------------------- display list and frames

TFlashPlaceObject* TFlashMovie::PlaceObject(TFlashVisualObject* obj, uint16_t depth) {
  // MaxDepth tracks the deepest depth used by any placement.
  auto* p = Add(std::make_unique<TFlashPlaceObject>(this, obj, depth));
  MaxDepth = std::max(MaxDepth, depth);
  return p;
}

TFlashPlaceObject* TFlashMovie::PlaceObject(uint16_t depth) { return PlaceObject(nullptr, depth); }

// With an object, the tag carrying both its character id and the depth is used; without one, only
// the depth is written.
void TFlashMovie::RemoveObject(uint16_t depth, TFlashIDObject* obj) {
  if (obj) {
    auto tag = std::make_unique<TSWFRemoveObject>();
    tag->CharacterId = obj->GetCharacterId();
    tag->Depth = depth;
    AddFlashObject(std::move(tag));
  } else {
    auto tag = std::make_unique<TSWFRemoveObject2>();
    tag->Depth = depth;
    AddFlashObject(std::move(tag));
  }
}

TSWFStartSound* TFlashMovie::StartSound(uint16_t soundId) {
  auto tag = std::make_unique<TSWFStartSound>();
  tag->ID = soundId;
  return Add(std::move(tag));
}

// Video placements are kept outside objects_ and start at the current frame count. MakeData writes
// their frames as it meets each ShowFrame.
TFlashPlaceVideo* TFlashMovie::PlaceVideo(TFlashVideo* video, uint16_t depth) {
  auto p = std::make_unique<TFlashPlaceVideo>(this, video, depth);
  p->StartFrame = FrameCount;
  MaxDepth = std::max(MaxDepth, depth);
  placeVideos_.push_back(std::move(p));
  return placeVideos_.back().get();
}

// ShowFrame moves the script into the object list, so the next call after a frame starts a fresh
// script.
TFlashActionScript& TFlashMovie::FrameActions() {
  if (!frameActions_) frameActions_ = std::make_unique<TFlashActionScript>(this);
  return *frameActions_;
}

// Appended past any insert position: a frame always closes at the end.
void TFlashMovie::ShowFrame(uint32_t count) {
  // A count of 0 means one frame. The frame total may not pass 65535: 65534 frames plus 2 throws
  // before anything is added. A pending label goes in first, then the frame's actions, then the
  // ShowFrame tags.
  if (count == 0) count = 1;
  if (uint32_t(FrameCount) + count > 0xFFFF)
    throw EConvertError("the movie would have more than 65535 frames (" + std::to_string(FrameCount) + " + " +
                        std::to_string(count) + ")");
  if (!FrameLabel.empty()) {
    auto label = std::make_unique<TSWFFrameLabel>();
    label->Name = FrameLabel;
    AppendObject(std::move(label));
    FrameLabel.clear();
  }
  if (frameActions_) AppendObject(std::move(frameActions_));
  objects_.reserve(objects_.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    AppendObject(std::make_unique<TSWFShowFrame>());
    ++FrameCount;
  }
  CurrentFrame = int32_t(FrameCount) - 1;
}

// Records the index of every ShowFrame in object order.
void TFlashMovie::RebuildFramePositions() {
  framePos_.clear();
  for (size_t i = 0; i < objects_.size(); ++i)
    if (IsShowFrame(i)) framePos_.push_back(i);
  framePosValid_ = true;
}

// Frame n maps to the index of the n-th ShowFrame. Frame 0 or less, or an empty list, gives 0, and
// a frame past the last ShowFrame gives the last index. For example, with ShowFrames at indexes 1
// and 4, frame 2 gives 4 and frame 3 gives size - 1.
int TFlashMovie::FrameIndex(int frame) {
  if (frame <= 0 || objects_.empty()) return 0;
  if (!framePosValid_) RebuildFramePositions();
  if (size_t(frame) <= framePos_.size()) return int(framePos_[size_t(frame) - 1]);
  return int(objects_.size()) - 1;
}

// Goes through const_cast because FrameIndex may rebuild framePos_.
int TFlashMovie::FrameTagIndex(int frame) const { return const_cast<TFlashMovie*>(this)->FrameIndex(frame); }

// A builder object counts as a resource when it is listed among its movie's images, sounds or
// fonts. A decoded tag counts as one when its code is in the fixed list below; raw tags never
// count.
static bool IsResource(const TBasedSWFObject& obj) {
  if (obj.IsFlashObject()) {
    // builder images, sounds and fonts
    auto* id = dynamic_cast<const TFlashIDObject*>(&obj);
    auto* movie = id ? id->Movie() : nullptr;
    if (!movie) return false;
    auto in = [&](const TFlashObjectList& l) {
      for (uint16_t i = 0; i < l.Count(); ++i)
        if (l.Item(i) == id) return true;
      return false;
    };
    return in(movie->ImageList()) || in(movie->SoundList()) || in(movie->FontList());
  }
  auto& tag = static_cast<const TSWFObject&>(obj);
  if (tag.IsRaw()) return false;
  switch (tag.TagID) {
    case 6: case 8: case 21: case 35: case 20: case 36: case 10: case 48: case 75: case 14:
      return true;
    default:
      return false;
  }
}

// Moves the resources found from frame `first` to frame `last` so they sit, in their original
// order, just after the ShowFrame that closes frame `target`. The target is never later than
// `first`. A last of -1 means through the final frame, and 0, or a value below first, means first.
// The range ends before the ShowFrame that closes the frame after `last`. An empty movie, or a
// range that does not reach past its start, changes nothing.
void TFlashMovie::MoveResource(int target, int first, int last) {
  if (first < target) target = first;
  if (last == -1) last = FrameCount;
  else if (last == 0 || last < first) last = first;
  if (target < 0) target = 0;
  int anchor = FrameIndex(target);
  int count = int(objects_.size());
  if (count == 0) return;
  int shift = (anchor < count && IsShowFrame(size_t(anchor))) ? 1 : 0;
  int destination = std::min(anchor + shift, count);
  int start = first == target ? destination + 1 : FrameIndex(first) + 1;
  int end = FrameIndex(last + 1);
  if (end < count && IsShowFrame(size_t(end))) --end;
  end = std::min(end, count - 1);
  if (start >= end) return;
  int moved = 0;
  for (int i = start; i <= end; ++i) {
    if (!IsResource(*objects_[size_t(i)])) continue;
    int to = destination + moved;
    // A resource already at or before its slot stays where it is but still takes up a slot.
    if (to < i) {
      auto obj = std::move(objects_[size_t(i)]);
      objects_.erase(objects_.begin() + i);
      objects_.insert(objects_.begin() + to, std::move(obj));
    }
    ++moved;
  }
  framePosValid_ = false;
}

// ---------------------------------------------------------------- movie-wide

TSWFRGB& TFlashMovie::BackgroundColor() {
  // Asking for the colour turns on UseBackgroundColor, so a read alone makes MakeData write the
  // colour tag.
  UseBackgroundColor = true;
  if (!backgroundColor_) backgroundColor_ = std::make_unique<TSWFRGB>();
  return *backgroundColor_;
}

// The first call creates the sound and turns on UseStreamSound.
TFlashSound& TFlashMovie::BackgroundSound() {
  if (!backgroundSound_) {
    backgroundSound_ = std::make_unique<TFlashSound>(this);
    UseStreamSound = true;
  }
  return *backgroundSound_;
}

TSWFFileAttributes& TFlashMovie::FileAttributes() {
  if (!fileAttributes_) fileAttributes_ = std::make_unique<TSWFFileAttributes>();
  return *fileAttributes_;
}

// Creates the file attributes on demand if they do not exist yet.
bool TFlashMovie::HasMetadata() { return FileAttributes().HasMetadata(); }

// The context is created once, on first use, and stays null when no factory is set. The base
// folder is added as both a class path and an include path.
TBaseCompileContext* TFlashMovie::GetCompileContext() {
  if (!compileContext_ && CompilerFactory) {
    compileContext_ = CompilerFactory(*this);
    // class files beside the document are found as quorral compile finds those beside its sources
    if (!settings_.BaseFolder.empty()) compileContext_->AddClassPath(settings_.BaseFolder);
    if (!settings_.BaseFolder.empty()) compileContext_->AddIncludePath(settings_.BaseFolder);
    if (!settings_.ActionsFolder.empty()) compileContext_->AddIncludePath(settings_.GetFolder(mkActions));
  }
  return compileContext_.get();
}

// ---------------------------------------------------------------- building

static void SetTagWriteVersion(TSWFObject& tag, int v) {
  // Version-dependent tags get the movie's version, and a sprite passes it down to every tag it
  // controls.
  if (auto* p = dynamic_cast<TSWFPlaceObject2*>(&tag)) {
    p->SWFVersion = uint8_t(v);
  } else if (auto* s = dynamic_cast<TSWFDefineSprite*>(&tag)) {
    s->SWFVersion = uint8_t(v);
    for (auto& t : s->ControlTags) SetTagWriteVersion(*t, v);
  }
}

// A pending label or frame script is closed by one more frame. An End tag already at the back is
// kept last by lifting it off first.
void TFlashMovie::FlushPendingFrame() {
  if (FrameLabel.empty() && !frameActions_) return;
  // a trailing End tag stays last
  TFlashObjectPtr end;
  if (!objects_.empty() && IsPlainTag(*objects_.back(), 0)) {
    end = std::move(objects_.back());
    objects_.pop_back();
  }
  ShowFrame(1);
  if (end) objects_.push_back(std::move(end));
}

// The movie version rises to the highest minimum version needed by protection, the stream sound
// and its head, every object, and every video placement.
int TFlashMovie::ComputeVersion() {
  int v = Version;
  if (UseProtect) {
    TSWFProtect p;
    p.Password = ProtectPassword;
    v = std::max<int>(v, p.MinVersion());
  }
  if (UseStreamSound && backgroundSound_) {
    TSWFSoundStreamHead2 head;
    backgroundSound_->SetupStreamHead(head, FrameRate());
    v = std::max<int>({v, backgroundSound_->MinVersion(), head.MinVersion()});
  }
  for (auto& obj : objects_) v = std::max<int>(v, obj->MinVersion());
  for (auto& pv : placeVideos_) v = std::max<int>(v, pv->MinVersion());
  return v;
}

int TFlashMovie::MakeData() {
  FlushPendingFrame();
  body_.clear();
  // room from the start, not doubled into: pages only count once written
  ReserveLarge(body_, size_t(64) << 20);
  // The version is worked out before anything is written, so every object can be told what it is
  // written for.
  int v = ComputeVersion();
  for (auto& obj : objects_) {
    if (obj->IsFlashObject()) static_cast<TFlashObject&>(*obj).SetWriteVersion(v);
    else SetTagWriteVersion(static_cast<TSWFObject&>(*obj), v);
  }
  TBitsEngine be(body_);
  // The movie-wide tags come first, in this order: file attributes and metadata, background
  // colour, stream sound head, protection.
  if (UseFileAttributes) {
    FileAttributes().WriteToStream(be);
    if (FileAttributes().HasMetadata()) {
      TSWFMetadata meta;
      meta.Text = Metadata;
      meta.WriteToStream(be);
    }
  }
  if (UseBackgroundColor) {
    TSWFSetBackgroundColor bg;
    bg.Color.Assign(BackgroundColor());
    bg.WriteToStream(be);
  }
  TFlashSound* stream = UseStreamSound ? backgroundSound_.get() : nullptr;
  int streams = stream ? 1 : 0;
  for (auto& pv : placeVideos_) {
    pv->SetWriteVersion(v);
    pv->StartWriting(FrameRate());
    streams += pv->StreamsSound() ? 1 : 0;
  }
  // Counts the stream sounds from the background sound and from every video placement, and passes
  // the count on.
  CheckOneStreamSound(streams, "the movie");
  auto videoFrames = [&](uint32_t frame) {
    for (auto& pv : placeVideos_) pv->WriteFrame(be, frame);
  };
  if (stream) {
    TSWFSoundStreamHead2 head;
    stream->SetupStreamHead(head, FrameRate());
    head.WriteToStream(be);
  }
  if (UseProtect) {
    TSWFProtect p;
    p.Password = ProtectPassword;
    p.WriteToStream(be);
  }
  // the End tag goes last, after a ShowFrame that a movie without frames may need
  size_t count = objects_.size();
  TBasedSWFObject* trailingEnd = nullptr;
  if (count && IsPlainTag(*objects_.back(), 0)) {
    trailingEnd = objects_.back().get();
    --count;
  }
  uint32_t frames = 0;
  bool placed = false;
  for (size_t i = 0; i < count; ++i) {
    TBasedSWFObject& obj = *objects_[i];
    // Progress counts against the full list, the End tag included.
    if (OnProgress) Progress(int((i + 1) * 100 / objects_.size()), pkMakingSWF);
    if (!obj.IsFlashObject()) {
      auto& tag = static_cast<TSWFObject&>(obj);
      uint16_t code = FileTagCode(tag);
      // At each ShowFrame, the videos' frames for that frame number go before it, and a sound
      // block goes before it once the sound's start frame is reached.
      if (code == 1) {
        videoFrames(frames);
        // one block per frame, from the frame the sound starts in
        if (stream && frames >= stream->StartFrame) stream->WriteStreamBlock(be);
        ++frames;
      }
      else if (code == 4 || code == 26 || code == 70) placed = true;
      obj.WriteToStream(be);
    } else {
      obj.WriteToStream(be);
      if (dynamic_cast<TFlashPlaceObject*>(&obj)) placed = true;
      // An import written at root level adds the frames it wrote to the count.
      if (auto* ext = dynamic_cast<TFlashExternalMovie*>(&obj); ext && ext->ImportMode == TFlashExternalMovie::ROOT)
        frames += ext->FramesWritten();
    }
    if (frames > 0xFFFF) throw EConvertError("the movie has more than 65535 frames");
  }
  // A movie that places something, or has a video, but has no frame gets one ShowFrame so that it
  // shows.
  if (frames == 0 && (placed || !placeVideos_.empty())) {
    videoFrames(0);
    TSWFShowFrame sf;
    sf.WriteToStream(be);
    frames = 1;
  }
  // a fragment from the end of a damaged movie runs to the end of the file: nothing may follow it
  auto* last = count ? dynamic_cast<TSWFByteCodeTag*>(objects_[count - 1].get()) : nullptr;
  if (trailingEnd) {
    trailingEnd->WriteToStream(be);
  } else if (!(last && last->Verbatim)) {
    TSWFEnd end;
    end.WriteToStream(be);
  }
  be.FlushBits(true);
  // FrameCount takes the frames actually written, imports included, and the header version is only
  // ever raised.
  FrameCount = uint16_t(frames);
  if (Version < v) SetVersion(v);
  return v;
}

// ---------------------------------------------------------------- imports

TFlashExternalMovie* TFlashMovie::AddExternalMovie(const std::string& fileName, int importMode, bool renumber) {
  // An import of the output file itself is refused. When either path cannot be resolved, the check
  // is skipped.
  if (!OutputFileName.empty()) {
    std::error_code e1, e2;
    fs::path a = fs::weakly_canonical(fileName, e1), b = fs::weakly_canonical(OutputFileName, e2);
    if (!e1 && !e2 && a == b)
      throw EConvertError("the movie imports " + fileName + ", the file it is being built into");
  }
  return AddExternalMovie(std::make_unique<TFlashExternalMovie>(this, fileName), importMode, renumber);
}

// Attaches the import to this movie and, if asked, gives it a fresh id; nothing it defines is
// reserved here.
TFlashExternalMovie* TFlashMovie::AddExternalMovieObject(std::unique_ptr<TFlashExternalMovie> external, bool assignId) {
  external->SetMovie(this);
  if (assignId) external->SetCharacterId(TakeCharacterId());
  return Add(std::move(external));
}

// Import modes 0 to 3 are accepted. In SPRITE mode the taken id belongs to the sprite, and
// renumbering starts at the next id. In the other modes the id is freed again, and renumbering
// starts at it.
TFlashExternalMovie* TFlashMovie::AddExternalMovie(std::unique_ptr<TFlashExternalMovie> external, int importMode,
                                                   bool renumber) {
  if (importMode < 0 || importMode > 3) throw EConvertError("unknown import mode " + std::to_string(importMode));
  external->ImportMode = uint8_t(importMode);
  // the id is taken before the import is added, so that a failure leaves no trace
  uint16_t id = TakeCharacterId();
  bool sprite = importMode == TFlashExternalMovie::SPRITE;
  try {
    auto& reader = external->Reader();
    if (renumber) {
      // the import's characters start at the id taken, after the sprite's in SPRITE mode
      if (!sprite) ReleaseCharacterId(id);
      reader.RenumberIds(uint16_t(sprite ? id + 1 : id));
      // a tag that could not be decoded keeps the ids it refers to
      size_t kept = 0;
      for (auto& t : reader.Tags())
        if (auto* raw = dynamic_cast<TSWFByteCodeTag*>(t->TagObject()); raw && raw->FromError) ++kept;
      if (kept)
        Warn(external->FileName() + ": " + std::to_string(kept) +
             " tag(s) could not be decoded; the character ids they refer to were not renumbered");
    }
    // Every id the import defines is reserved, renumbered or not, so a clash with this movie
    // throws.
    ReserveImportedIds(external->DefinedIds(), "imported " + external->FileName());
  } catch (...) {
    // Any failure frees the id taken above before the error goes on.
    ReleaseCharacterId(id);
    throw;
  }
  external->SetMovie(this);
  // The base setter is used directly; the sprite is attached only after this and takes the same id
  // itself.
  external->TFlashIDObject::SetCharacterId(id);
  TFlashExternalMovie* ext = Add(std::move(external));
  // In SPRITE mode the import owns a sprite that shares its id and frame count and is listed among
  // the movie's sprites.
  if (sprite) {
    auto s = std::make_unique<TFlashSprite>(this);
    s->SetCharacterId(id);
    s->FrameCount = ext->Reader().FrameCount;
    sprites_.Add(s.get());
    ext->OwnSprite(std::move(s));
  }
  return ext;
}

// Every id an import defines is reserved, or none is; the next id moves past them.
void TFlashMovie::ReserveImportedIds(const std::vector<uint16_t>& ids, const std::string& what) {
  // For example, with ids {5, 9} where 9 is already in use, 5 is reserved, 9 throws, and 5 is
  // released again.
  size_t reserved = 0;
  try {
    for (uint16_t d : ids) {
      ReserveCharacterId(d, what);
      ++reserved;
    }
  } catch (...) {
    for (size_t i = 0; i < reserved; ++i) ReleaseCharacterId(ids[i]);
    throw;
  }
  // NextCharacterId moves past the highest imported id so that new ids do not land among them.
  uint32_t highest = 0;
  for (uint16_t d : ids) highest = std::max<uint32_t>(highest, d);
  NextCharacterId = std::max<uint32_t>(NextCharacterId, highest + 1);
}

// The old ids are freed before renumbering so that the new range may overlap them. On failure they
// are marked used again.
void TFlashMovie::RenumberExternal(TFlashExternalMovie& external, uint16_t start) {
  std::vector<uint16_t> old = external.DefinedIds();
  for (uint16_t d : old) ReleaseCharacterId(d);
  try {
    external.Reader().RenumberIds(start);
    ReserveImportedIds(external.DefinedIds(),
                       "imported " + external.FileName() + " renumbered from " + std::to_string(start));
  } catch (...) {
    for (uint16_t d : old) idUsed_[d] = 1;
    throw;
  }
}

// Seeded once per movie: from FontPrefixSeed when set, otherwise from a byte-by-byte hash of the
// document file, otherwise from a fixed constant. Each call then advances the generator, so every
// call gives a new prefix, and the same document gives the same sequence.
std::string TFlashMovie::NextFontPrefix() {
  if (!prefixSeeded_) {
    uint64_t seed = 0x51A7E5EEDull;
    if (FontPrefixSeed) {
      seed = *FontPrefixSeed;
    } else if (!documentFile_.empty()) {
      // from the document's bytes: the same document gives the same movie
      uint64_t h = 0xCBF29CE484222325ull;
      // If the file cannot be opened, the hash keeps its starting value.
      if (FILE* f = std::fopen(documentFile_.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
          for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
        std::fclose(f);
      }
      seed = h;
    }
    prefixState_ = seed;
    prefixSeeded_ = true;
  }
  // splitmix64
  uint64_t z = (prefixState_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The prefix is a decimal number from 0 to 65534.
  return std::to_string(z % 65535);
}

// ---------------------------------------------------------------- the import

TFlashExternalMovie::TFlashExternalMovie(TFlashMovie* movie, const std::string& fileName)
    : TFlashIDObject(movie), fileName_(fileName), reader_(std::make_unique<TSWFStreamReader>()) {
  // A missing file throws a file error, while a load failure or a non-SWF file throws a decode
  // error with the file name.
  std::error_code ec;
  if (!fs::is_regular_file(fileName, ec)) throw EFileError("cannot open the imported movie " + fileName);
  try {
    reader_->LoadFromFile(fileName);
  } catch (const std::exception& e) {
    throw EDecodeError("cannot import " + fileName + ": " + e.what());
  }
  if (!reader_->IsValid) throw EDecodeError("cannot import " + fileName + ": not an SWF file");
  // kept undecoded where it cannot be written back the same way
  reader_->ParseTags(true, true);
}

TFlashExternalMovie::~TFlashExternalMovie() {
  // The sprite is removed from the movie's list before the member that owns it frees it.
  if (sprite_ && movie_) movie_->SpriteList().Forget(sprite_.get());
}

void TFlashExternalMovie::OwnSprite(std::unique_ptr<TFlashSprite> sprite) { sprite_ = std::move(sprite); }

void TFlashExternalMovie::Assign(const TBasedSWFObject& source) {
  TFlashIDObject::Assign(source);
  auto& s = AssignSource<TFlashExternalMovie>(source);
  ImportMode = s.ImportMode;
  OnTagFilter = s.OnTagFilter;
  RenameFonts = s.RenameFonts;
}

// Keeps an owned sprite's id in step with the import's.
void TFlashExternalMovie::SetCharacterId(uint16_t id) {
  TFlashIDObject::SetCharacterId(id);
  if (sprite_) sprite_->SetCharacterId(id);
}

// The result is at least 1.
uint8_t TFlashExternalMovie::MinVersion() const {
  // the imported tags need what they needed in their own movie
  int v = 1;
  for (auto& t : reader_->Tags())
    if (auto* obj = t->TagObject()) v = std::max<int>(v, obj->MinVersion());
  return uint8_t(v);
}

// Ids come in tag order, and an id defined twice appears twice.
std::vector<uint16_t> TFlashExternalMovie::DefinedIds() {
  std::vector<uint16_t> ids;
  for (auto& t : reader_->Tags())
    if (auto* obj = t->TagObject()) obj->VisitDefinedIds([&](uint16_t& id) { ids.push_back(id); });
  return ids;
}

// True for a font with glyphs or a font info with a code table; false for any other tag.
static bool HasGlyphs(const TSWFObject& tag) {
  if (auto* f = dynamic_cast<const TSWFDefineFont*>(&tag)) return !f->Glyphs.empty();
  if (auto* fi = dynamic_cast<const TSWFDefineFontInfo*>(&tag)) return !fi->CodeTable.empty();
  return false;
}

// Copies html and puts the prefix in front of every face value, inside a <font> tag, whose exact
// text is in renamed. The tag name and attribute name match in any ASCII case; the face name is
// matched exactly. For example, <FONT face="Arial"> with renamed {"Arial"} and prefix "123"
// becomes <FONT face="123Arial">. A tag with no closing '>' runs to the end of the text.
std::string PrefixHtmlFontFaces(const std::string& html, const std::string& prefix,
                                const std::vector<std::string>& renamed) {
  auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  auto startsWithCI = [&](size_t at, std::string_view word) {
    if (at + word.size() > html.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (lower(html[at + k]) != word[k]) return false;
    return true;
  };
  std::string out;
  out.reserve(html.size() + 16);
  size_t i = 0;
  while (i < html.size()) {
    // only attributes of <font ...> tags
    if (html[i] == '<' && startsWithCI(i + 1, "font") && i + 5 < html.size() &&
        (IsXmlSpace(html[i + 5]) || html[i + 5] == '>')) {
      size_t close = html.find('>', i);
      if (close == std::string::npos) close = html.size();
      size_t j = i;
      while (j < close) {
        // The attribute must follow whitespace and be followed by '=' and a quoted value that
        // closes inside the tag; anything else is copied unchanged.
        if (startsWithCI(j, "face") && j > 0 && IsXmlSpace(html[j - 1])) {
          size_t k = j + 4;
          while (k < close && IsXmlSpace(html[k])) ++k;
          if (k < close && html[k] == '=') {
            ++k;
            while (k < close && IsXmlSpace(html[k])) ++k;
            if (k < close && (html[k] == '"' || html[k] == '\'')) {
              char q = html[k];
              size_t end = html.find(q, k + 1);
              if (end != std::string::npos && end < close) {
                std::string name = html.substr(k + 1, end - k - 1);
                out.append(html, i, k + 1 - i);
                if (std::find(renamed.begin(), renamed.end(), name) != renamed.end()) out += prefix;
                out += name;
                out += q;
                i = j = end + 1;
                continue;
              }
            }
          }
        }
        ++j;
      }
      out.append(html, i, close - i);
      i = close;
      continue;
    }
    out += html[i++];
  }
  return out;
}

// Writes the imported tags each time the movie is written: definitions go to the stream, while in
// SPRITE mode frames and timeline tags go into the owned sprite, which is written last after
// everything it uses.
void TFlashExternalMovie::WriteToStream(TBitsEngine& be) {
  framesWritten_ = 0;
  auto& tags = reader_->Tags();
  if (tags.empty()) return;
  std::string prefix;
  // A new prefix is drawn on every write, so writing the movie twice gives different font names.
  if (RenameFonts && movie_) prefix = movie_->NextFontPrefix();
  bool sprite = ImportMode == SPRITE;
  // The sprite's contents are rebuilt on every write, so they are emptied first.
  if (sprite && sprite_) {
    sprite_->ObjectList().clear();
    sprite_->FrameCount = 0;
    sprite_->InsertPosition = -1;
  }
  // the fonts renamed, so that HTML texts name them alike
  std::vector<std::string> renamed;
  // Names are collected only from decoded font tags with glyphs, the same tags renamed below, so
  // HTML texts point at fonts that really are renamed.
  for (auto& t : tags) {
    TSWFObject* obj = t->TagObject();
    if (!obj || obj->IsRaw() || !RenameFonts) continue;
    if (auto* fi = dynamic_cast<TSWFDefineFontInfo*>(obj); fi && HasGlyphs(*fi)) renamed.push_back(fi->FontName);
    if (auto* f2 = dynamic_cast<TSWFDefineFont2*>(obj); f2 && HasGlyphs(*f2)) renamed.push_back(f2->FontName);
  }
  for (auto& t : tags) {
    TSWFObject* obj = t->TagObject();
    if (!obj) continue;
    uint16_t code = FileTagCode(*obj);
    bool raw = obj->IsRaw();
    switch (code) {
      // Tags with these codes are never copied from an import.
      case 0: case 9: case 24: case 58: case 64: case 69: case 77:
        continue;
      default:
        break;
    }
    // RESOURCE and NOFRAMEROOT imports drop the imported frames themselves.
    if (code == 1 && (ImportMode == RESOURCE || ImportMode == NOFRAMEROOT)) continue;
    bool timeline = code == 4 || code == 5 || code == 12 || code == 15 || code == 18 || code == 19 || code == 26 ||
                    code == 28 || code == 43 || code == 45 || code == 70;
    // RESOURCE imports also drop these timeline tags, keeping only definitions.
    if (ImportMode == RESOURCE && (code == 4 || code == 5 || code == 15 || code == 26 || code == 28 || code == 70))
      continue;
    bool include = true;
    // The filter sees each tag that is still being copied and can veto it.
    if (OnTagFilter) OnTagFilter(*obj, include);
    if (!include) continue;
    // In SPRITE mode a frame closes a frame of the sprite; otherwise it is written and counted,
    // and MakeData adds that count for root imports.
    if (code == 1) {
      if (sprite) {
        if (sprite_) sprite_->ShowFrame(1);
      } else {
        obj->WriteToStream(be);
        ++framesWritten_;
      }
      continue;
    }
    if (timeline && sprite) {
      if (sprite_) sprite_->Add(CloneTag(*obj));
      continue;
    }
    if (!raw && !prefix.empty()) {
      if (auto* fi = dynamic_cast<TSWFDefineFontInfo*>(obj); fi && HasGlyphs(*fi)) {
        // Renamed fonts and texts are written from copies, so the reader's tags keep their own
        // names for the next write and its new prefix.
        auto copy = CloneTag(*obj);
        static_cast<TSWFDefineFontInfo&>(*copy).FontName = prefix + fi->FontName;
        copy->WriteToStream(be);
        continue;
      }
      if (auto* f2 = dynamic_cast<TSWFDefineFont2*>(obj); f2 && HasGlyphs(*f2)) {
        auto copy = CloneTag(*obj);
        static_cast<TSWFDefineFont2&>(*copy).FontName = prefix + f2->FontName;
        copy->WriteToStream(be);
        continue;
      }
      // Only HTML edit texts are rewritten, and only when some font was renamed.
      if (auto* et = dynamic_cast<TSWFDefineEditText*>(obj); et && et->HTML && !renamed.empty()) {
        auto copy = CloneTag(*obj);
        auto& c = static_cast<TSWFDefineEditText&>(*copy);
        c.InitialText = PrefixHtmlFontFaces(c.InitialText, prefix, renamed);
        if (!c.WideInitialText.empty()) c.WideInitialText = PrefixHtmlFontFaces(c.WideInitialText, prefix, renamed);
        copy->WriteToStream(be);
        continue;
      }
    }
    obj->WriteToStream(be);
  }
  if (sprite && sprite_) sprite_->WriteToStream(be);
}

}  // namespace quorral

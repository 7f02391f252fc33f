#include "builder/display.h"

#include <algorithm>

#include "swf/control_tags.h"
#include "swf/sprites.h"

namespace quorral {

// ---------------------------------------------------------------- placements

TFlashPlaceObject::TFlashPlaceObject(TFlashMovie* movie, TFlashVisualObject* placed, uint16_t depth)
    : TFlashObject(movie), placed_(placed) {
  tag_.Depth = depth;
  if (placed) tag_.SetCharacterId(placed->GetCharacterId());
}

void TFlashPlaceObject::SetBlendMode(uint8_t mode) {
  tag_.BlendMode = mode;
  if (mode > 1) tag_.HasBlendMode = true;
}

void TFlashPlaceObject::SetPosition(int32_t x, int32_t y) {
  if (x == 0 && y == 0 && !tag_.HasMatrix && !tag_.Move) return;
  int u = movie_ ? movie_->CoordUnit() : 1;
  auto& m = tag_.Matrix();
  m.SetTranslate(x * u, y * u);
}

bool TFlashPlaceObject::NeedsPlaceObject3() const {
  return (tag_.HasBlendMode && tag_.BlendMode > 1) || tag_.HasFilterList || tag_.CacheAsBitmap ||
         tag_.HasClassName || tag_.HasImage;
}

void TFlashPlaceObject::Assign(const TBasedSWFObject& source) {
  auto& s = AssignSource<TFlashPlaceObject>(source);
  if (!movie_) movie_ = s.movie_;
  placed_ = s.placed_;
  tag_.Assign(s.tag_);
}

uint8_t TFlashPlaceObject::MinVersion() const {
  // a PlaceObject3 needs the version of its parts (a class name needs 9)
  if (NeedsPlaceObject3()) return tag_.MinVersion();
  return tag_.HasClipActions ? 5 : 3;
}

void TFlashPlaceObject::WriteToStream(TBitsEngine& be) {
  bool three = NeedsPlaceObject3();
  tag_.AsPlaceObject2 = !three;
  tag_.TagID = three ? 70 : 26;
  tag_.WriteToStream(be);
}

void TFlashPlaceObject::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  if (movie_) {
    TFlashMovie* movie = movie_;
    tag_.OnReadClipActionsXML = [movie, &settings](TSWFPlaceObject2& place, XmlNode n, TSWFClipActionRecord*) {
      movie->LoadActions(place, n, settings);
    };
  }
  // plain placement attributes, in the movie's unit
  struct Unit {
    int old;
    explicit Unit(int u) : old(Context().CoordUnit) { Context().CoordUnit = u; }
    ~Unit() { Context().CoordUnit = old; }
  } unit(movie_ ? movie_->CoordUnit() : 1);
  tag_.ReadFromXML(node, settings);
  tag_.OnReadClipActionsXML = nullptr;
  if (HasAttr(node, "IDStr") && movie_) {
    std::string name = GetAttrText(node, "IDStr");
    uint32_t value = movie_->NameValue(name);
    tag_.SetCharacterId(uint16_t(value & 0xFFFF));
    (*movie_->NameTable())[name] = (uint32_t(tag_.Depth) << 16) | (value & 0xFFFF);
  }
  if (movie_) movie_->MaxDepth = std::max(movie_->MaxDepth, tag_.Depth);
}

// ---------------------------------------------------------------- sprites

TFlashSprite::TFlashSprite(TFlashMovie* movie) : TFlashVisualObject(movie) {}

void TFlashSprite::ShowFrame(uint32_t count) {
  if (count == 0) count = 1;
  if (uint32_t(FrameCount) + count > 0xFFFF) throw EConvertError("a sprite would have more than 65535 frames");
  for (uint32_t i = 0; i < count; ++i) objects_.push_back(std::make_unique<TSWFShowFrame>());
  FrameCount = uint16_t(FrameCount + count);
}

void TFlashSprite::Assign(const TBasedSWFObject& source) {
  TFlashVisualObject::Assign(source);
  auto& s = AssignSource<TFlashSprite>(source);
  FrameCount = s.FrameCount;
  objects_.clear();
  for (auto& o : s.objects_) {
    if (o->IsFlashObject()) throw EConvertError("a sprite holding builder objects cannot be copied");
    objects_.push_back(CloneTag(static_cast<const TSWFObject&>(*o)));
  }
}

uint8_t TFlashSprite::MinVersion() const {
  int v = 3;
  for (auto& o : objects_) v = std::max<int>(v, o->MinVersion());
  return uint8_t(v);
}

void TFlashSprite::SetWriteVersion(int version) {
  writeVersion_ = version;
  for (auto& o : objects_) {
    if (o->IsFlashObject()) static_cast<TFlashObject&>(*o).SetWriteVersion(version);
    else if (auto* p = dynamic_cast<TSWFPlaceObject2*>(o.get())) p->SWFVersion = uint8_t(version);
  }
}

void TFlashSprite::WriteToStream(TBitsEngine& be) {
  if (FrameCount == 0) ShowFrame(1);
  std::vector<uint8_t> body;
  TBitsEngine b(body);
  b.WriteWord(CharacterId);
  b.WriteWord(FrameCount);
  bool endLast = false;
  for (auto& o : objects_) {
    o->WriteToStream(b);
    auto* tag = dynamic_cast<TSWFObject*>(o.get());
    endLast = tag && !tag->IsRaw() && tag->TagID == 0;
  }
  if (!endLast) b.WriteWord(0);
  b.FlushBits(true);
  WriteTagHeader(be, 39, body.size(), body.size() > 62);
  be.WriteBytes(body.data(), body.size());
}

}  // namespace quorral

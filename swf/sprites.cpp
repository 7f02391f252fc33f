/*
 * Reads and writes the sprite tag with its nested control tags, and also the scene and frame-label
 * tag and the binary-data tag, both in binary form and as XML. A sprite read walks the nested tag
 * headers and reads each body inside its own sub-reader. A tag that does not write back byte for
 * byte is kept raw. A TTagContext is passed along the nested tags, so each stream block is read
 * and written in the format of the stream head before it. A thread-local depth counter limits how
 * deeply sprites may nest, for both binary and XML reads. CloneTag deep-copies nested tags for
 * Assign.
 */
#include "swf/sprites.h"

#include <cstring>

#include "swf/registry.h"
#include "swf/sounds.h"
#include "swf/stream.h"
#include "swf/xml_mapping.h"

namespace quorral {

// Raw tags are rebuilt from their file tag code rather than from TagID, so codes with no class of
// their own survive the copy; the copy then takes TagID, and Assign fills in the rest.
std::unique_ptr<TSWFObject> CloneTag(const TSWFObject& source) {
  std::unique_ptr<TSWFObject> copy =
      source.IsRaw() ? std::unique_ptr<TSWFObject>(CreateRawTag(FileTagCode(source))) : CreateTag(source.TagID);
  copy->TagID = source.TagID;
  copy->Assign(source);
  return copy;
}

// ---------------------------------------------------------------- DefineSprite

namespace {

// Counts the sprites being read on this thread, inside one another.
thread_local int spriteDepth = 0;

// The limit is checked before the increment, so a throw leaves the counter unchanged. A throwing
// constructor never runs the destructor, so the count stays balanced. Binary reads fail with
// EDecodeError, XML reads with EConvertError.
struct DepthGuard {
  explicit DepthGuard(bool binary) {
    if (spriteDepth >= TSWFDefineSprite::kMaxDepth) {
      std::string what = "sprites nested deeper than " + std::to_string(TSWFDefineSprite::kMaxDepth) + " levels";
      if (binary) throw EDecodeError(what);
      throw EConvertError(what);
    }
    ++spriteDepth;
  }
  ~DepthGuard() { --spriteDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// Prefix for nested errors, e.g. index 3 with code 1 gives "nested tag 3 (" + TagName(1) + "): ".
std::string NestedWhere(size_t index, uint16_t code) {
  return "nested tag " + std::to_string(index) + " (" + TagName(code) + "): ";
}

}  // namespace

// The clones are built in a local vector and moved in only at the end, so a clone that throws
// leaves the existing ControlTags untouched.
void TSWFDefineSprite::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineSprite>(source);
  SpriteID = s.SpriteID;
  FrameCount = s.FrameCount;
  ParseActions = s.ParseActions;
  SWFVersion = s.SWFVersion;
  NoEnd = s.NoEnd;
  std::vector<std::unique_ptr<TSWFObject>> tags;
  for (auto& t : s.ControlTags) tags.push_back(CloneTag(*t));
  ControlTags = std::move(tags);
}

// Version and action parsing come from the enclosing movie; NestedContext passes them on to the
// nested tags.
void TSWFDefineSprite::SetContext(const TTagContext& ctx) {
  ParseActions = ctx.ParseActions;
  SWFVersion = uint8_t(ctx.Version);
}

// StreamSoundFormat starts at 0, so a stream head outside the sprite never sets the format of
// blocks inside it.
TTagContext TSWFDefineSprite::NestedContext() const {
  TTagContext ctx;
  ctx.Version = SWFVersion;
  ctx.ParseActions = ParseActions;
  ctx.StreamSoundFormat = 0;
  return ctx;
}

// Counts ShowFrame tags (file code 1); XML uses this count as the default FrameCount.
uint16_t TSWFDefineSprite::ShowFrames() const {
  uint16_t n = 0;
  for (auto& t : ControlTags)
    if (FileTagCode(*t) == 1) ++n;
  return n;
}

// Tags after an End are read too. NoEnd ends true only when the sprite is empty or its last tag is
// not an End.
void TSWFDefineSprite::ReadFromStream(TBitsEngine& be) {
  DepthGuard guard(true);
  SpriteID = be.ReadWord();
  FrameCount = be.ReadWord();
  ControlTags.clear();
  NoEnd = true;
  TTagContext ctx = NestedContext();
  std::vector<uint8_t> check;
  // tags after an End are kept too, so that the body comes back whole
  while (!be.AtEnd()) {
    size_t index = ControlTags.size();
    uint16_t word = be.ReadWord();
    // High 10 bits are the tag code, low 6 the length; a length of 63 means a 32-bit length
    // follows. E.g. the word 0x0040 gives code 1 with length 0.
    uint16_t code = word >> 6;
    size_t len = word & 0x3F;
    bool longHeader = len == 63;
    if (longHeader) len = be.ReadDWord();
    // A 32-bit length can be huge, so it is checked against the remaining bytes before any
    // sub-reader is made.
    if (len > be.Remaining())
      throw EDecodeError(NestedWhere(index, code) + "runs past the end of the sprite");
    // each nested tag reads inside its own length, so a short read shifts nothing after it
    TBitsEngine body = be.SubReader(len);
    const uint8_t* bodyPtr = body.Cursor();
    std::unique_ptr<TSWFObject> obj = CreateTag(code);
    obj->SetContext(ctx);
    obj->BodySize = uint32_t(len);
    if (obj->IsRaw()) {
      static_cast<TSWFByteCodeTag&>(*obj).SetData(bodyPtr, len);
    } else {
      try {
        obj->ReadFromStream(body);
      } catch (const ESWFError& e) {
        throw EDecodeError(NestedWhere(index, code) + e.what());
      }
      // a tag that would not come back the same stays raw, and the rest of the sprite decoded
      try {
        // The check buffer is reused for every nested tag to hold the rewritten bytes.
        VerifyWriteBack(*obj, bodyPtr, len, check);
      } catch (const ESWFError& e) {
        obj = KeepRaw(code, bodyPtr, len, e.what());
      }
      // the movie body may be rebuilt while the sprite lives on
      if (auto* d = dynamic_cast<TSWFDataObject*>(obj.get())) d->TakeOwnership();
    }
    // The header form is stored only when it differs from the default, e.g. a short body that the
    // file wrote with a long header.
    if (longHeader != DefaultLongHeader(code, len)) obj->HeaderForm = longHeader ? 1 : 0;
    // Lets a stream head set the format for the blocks that follow it, just as writing does.
    if (!obj->IsRaw()) obj->UpdateContext(ctx);
    NoEnd = code != 0;
    ControlTags.push_back(std::move(obj));
  }
}

// The context is passed along in the same order as when reading, so blocks are written in their
// head's format. An End word is added only when NoEnd is false and the last kept tag is not
// already an End.
void TSWFDefineSprite::WriteTagBody(TBitsEngine& be) {
  be.WriteWord(SpriteID);
  be.WriteWord(FrameCount);
  TTagContext ctx = NestedContext();
  for (auto& t : ControlTags) {
    t->SetContext(ctx);
    t->WriteToStream(be);
    t->UpdateContext(ctx);
  }
  if (!NoEnd && (ControlTags.empty() || FileTagCode(*ControlTags.back()) != 0)) be.WriteWord(0);
}

void TSWFDefineSprite::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", SpriteID);
  // FrameCount is omitted when it equals the ShowFrame count, which is the default on read.
  if (FrameCount != ShowFrames()) SetAttr(node, "FrameCount", FrameCount);
  if (NoEnd) SetAttrBool(node, "NoEnd", true);
  for (auto& t : ControlTags) WriteTagElement(node, *t, settings);
}

// EFileError passes through unchanged; other errors get the element index and name. Elements that
// give no tag are skipped, and those named "tag…" are reported through OnDroppedElement. The index
// counts skipped elements as well.
void TSWFDefineSprite::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  DepthGuard guard(false);
  SpriteID = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  NoEnd = GetAttrBool(node, "NoEnd", false);
  ControlTags.clear();
  TTagContext ctx = NestedContext();
  size_t index = 0;
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    std::unique_ptr<TSWFObject> obj;
    try {
      obj = ReadTagElement(c, settings, ctx);
    } catch (const EFileError&) {
      throw;
    } catch (const ESWFError& e) {
      throw EConvertError("nested element " + std::to_string(index) + " <" + c.name() + ">: " + e.what());
    }
    if (obj) {
      ControlTags.push_back(std::move(obj));
    } else if (std::string_view name = c.name(); name.size() > 3 && name.substr(0, 3) == "tag" && settings.OnDroppedElement) {
      settings.OnDroppedElement("Element " + std::to_string(index) + " <" + std::string(name) + "> of sprite " +
                                std::to_string(SpriteID) + " names no tag code and was skipped");
    }
    ++index;
  }
  // Read last because its default is the ShowFrame count of the tags just read.
  FrameCount = uint16_t(GetAttrInt(node, "FrameCount", ShowFrames(), 0, 0xFFFF));
}

// Reports the sprite's own ID and then every definition inside it; VisitIdRefs reports only the
// nested references.
void TSWFDefineSprite::VisitDefinedIds(const IdVisitor& fn) {
  fn(SpriteID);
  for (auto& t : ControlTags) t->VisitDefinedIds(fn);
}

void TSWFDefineSprite::VisitIdRefs(const IdVisitor& fn) {
  for (auto& t : ControlTags) t->VisitIdRefs(fn);
}

// ---------------------------------------------------------------- DefineSceneAndFrameLabelData

void TSWFDefineSceneAndFrameLabelData::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDefineSceneAndFrameLabelData>(source);
  Scenes = s.Scenes;
  FrameLabels = s.FrameLabels;
}

void TSWFDefineSceneAndFrameLabelData::ReadFromStream(TBitsEngine& be) {
  // entries are appended as read: a bogus count runs into the end of the body
  Scenes.clear();
  // Each count is a variable-length encoded U32, followed by that many pairs of value and string.
  for (uint32_t n = be.ReadEncodedU32(); n > 0; --n) {
    TSWFScene s;
    s.Offset = be.ReadEncodedU32();
    s.Name = be.ReadString();
    Scenes.push_back(std::move(s));
  }
  FrameLabels.clear();
  for (uint32_t n = be.ReadEncodedU32(); n > 0; --n) {
    TSWFFrameLabelEntry f;
    f.FrameNum = be.ReadEncodedU32();
    f.Label = be.ReadString();
    FrameLabels.push_back(std::move(f));
  }
}

void TSWFDefineSceneAndFrameLabelData::WriteTagBody(TBitsEngine& be) {
  be.WriteEncodedU32(uint32_t(Scenes.size()));
  for (auto& s : Scenes) {
    be.WriteEncodedU32(s.Offset);
    be.WriteString(s.Name);
  }
  be.WriteEncodedU32(uint32_t(FrameLabels.size()));
  for (auto& f : FrameLabels) {
    be.WriteEncodedU32(f.FrameNum);
    be.WriteString(f.Label);
  }
}

// The tag exists only in movies of version 9 and later, whose strings are
// UTF-8: they go to the document as the characters they are.
void TSWFDefineSceneAndFrameLabelData::WriteToXML(XmlNode node, TXMLReadWriteSettings&) {
  for (auto& s : Scenes) {
    XmlNode c = node.append_child("Scene");
    SetAttrUTF8(c, "Name", s.Name);
    if (s.Offset) SetAttr(c, "Offset", s.Offset);
  }
  for (auto& f : FrameLabels) {
    XmlNode c = node.append_child("Frame");
    SetAttr(c, "FrameNum", f.FrameNum);
    SetAttrUTF8(c, "Label", f.Label);
  }
}

// Any element not named Scene is read as a frame label entry.
void TSWFDefineSceneAndFrameLabelData::ReadFromXML(XmlNode node, TXMLReadWriteSettings&) {
  Scenes.clear();
  FrameLabels.clear();
  for (XmlNode c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(c.name(), "Scene") == 0) {
      TSWFScene s;
      s.Name = GetAttrUTF8(c, "Name");
      s.Offset = uint32_t(GetAttrInt(c, "Offset", 0, 0, UINT32_MAX));
      Scenes.push_back(std::move(s));
    } else {
      TSWFFrameLabelEntry f;
      f.FrameNum = uint32_t(GetAttrInt(c, "FrameNum", 0, UINT32_MAX));
      f.Label = GetAttrUTF8(c, "Label");
      FrameLabels.push_back(std::move(f));
    }
  }
}

// ---------------------------------------------------------------- DefineBinaryData

void TSWFDefineBinaryData::Assign(const TBasedSWFObject& source) {
  TSWFDataObject::Assign(source);
  auto& s = AssignSource<TSWFDefineBinaryData>(source);
  Tag = s.Tag;
  Reserved = s.Reserved;
}

// A 16-bit character ID, a 32-bit reserved field, then the rest of the body as data.
void TSWFDefineBinaryData::ReadFromStream(TBitsEngine& be) {
  Tag = be.ReadWord();
  Reserved = be.ReadDWord();
  ReadDataRest(be);
}

void TSWFDefineBinaryData::WriteFields(TBitsEngine& be) {
  be.WriteWord(Tag);
  be.WriteDWord(Reserved);
}

void TSWFDefineBinaryData::WriteTagBody(TBitsEngine& be) {
  WriteFields(be);
  WriteData(be);
}

// Streams the data block straight into the movie after the fields; UseLongHeader picks the header
// for the body size. WriteTagBody writes the same body.
void TSWFDefineBinaryData::WriteToStream(TBitsEngine& be) {
  WriteDataTag(*this, be, [this](TBitsEngine& h) { WriteFields(h); },
               [this](size_t n) { return UseLongHeader(TagID, n); });
}

void TSWFDefineBinaryData::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  SetAttr(node, "ID", Tag);
  // Omitted when zero, which matches the default of 0 on read.
  if (Reserved) SetAttr(node, "Reserved", Reserved);
  WriteDataXML(node, settings, mkNotIdent, "", settings.NativeMedia ? ".bin" : "");
}

void TSWFDefineBinaryData::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  Tag = uint16_t(GetAttrInt(node, "ID", 0, 0xFFFF));
  Reserved = uint32_t(GetAttrInt(node, "Reserved", 0, 0, UINT32_MAX));
  ReadDataXML(node, settings);
}

}  // namespace quorral

// The movie under construction: one ordered list of builder objects and plain
// tags, character ids, frames, the movie-wide extras, imports of other movies,
// and the reading of extended documents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "swf/control_tags.h"
#include "swf/sounds.h"
#include "swf/stream.h"

namespace quorral {

class TFlashMovie;
class TFlashActionScript;
class TFlashPlaceObject;
class TFlashPlaceVideo;
class TFlashSprite;
class TFlashButton;
class TFlashFont;
class TFlashImage;
class TFlashMorphShape;
class TFlashShape;
class TFlashSound;
class TFlashText;
class TFlashVideo;
class TFlashExternalMovie;
class TFlashCanvas;
class TSWFActionList;
struct TPoint32;
struct TLogFont;
struct TRectLTRB;

// True for a decoded tag of that code (not a builder object, not a raw tag).
bool IsPlainTag(const TBasedSWFObject& obj, uint16_t code);

// The base of every builder object: it writes its own tags and knows its movie.
class TFlashObject : public TBasedSWFObject {
public:
  explicit TFlashObject(TFlashMovie* movie) : movie_(movie) {}
  bool IsFlashObject() const override { return true; }
  void ReadFromXML(XmlNode, TXMLReadWriteSettings&) override {}
  TFlashMovie* Movie() const { return movie_; }
  void SetMovie(TFlashMovie* movie) {
    movie_ = movie;
    MovieChanged();
  }
  virtual void MovieChanged() {}
  // The version the whole movie is written for, known before anything is written.
  virtual void SetWriteVersion(int) {}
  // The characters this object uses, which must be defined before it.
  virtual void VisitIdRefs(const IdVisitor&) {}

protected:
  TFlashMovie* movie_;
};

class TFlashIDObject : public TFlashObject {
public:
  using TFlashObject::TFlashObject;
  void Assign(const TBasedSWFObject& source) override;
  // "IDStr" registers the object's id under a name; else "ID" sets it.
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  virtual uint16_t GetCharacterId() const { return CharacterId; }
  virtual void SetCharacterId(uint16_t id) { CharacterId = id; }

protected:
  uint16_t CharacterId = 0;
};

// What can be placed on a timeline.
class TFlashVisualObject : public TFlashIDObject {
public:
  using TFlashIDObject::TFlashIDObject;
  bool IgnoreMovieUnit = false;
  int32_t PlaceX = 0, PlaceY = 0;  // kept for placements
  void Assign(const TBasedSWFObject& source) override;
  // 20 in a pixel movie unless the object ignores the movie's unit, else 1.
  int UnitFactor() const;
};

// A non-owning index of builder objects by kind.
class TFlashObjectList {
public:
  void Add(TFlashIDObject* obj) { items_.push_back(obj); }
  uint16_t Count() const { return uint16_t(items_.size()); }
  TFlashIDObject* Item(size_t i) const { return items_[i]; }
  TFlashIDObject* GetByID(uint16_t id) const;
  TFlashIDObject* Last() const { return items_.empty() ? nullptr : items_.back(); }
  void Clear() { items_.clear(); }
  // Removes every entry of `obj` (objects freed by the movie).
  void Forget(const TBasedSWFObject* obj);

private:
  std::vector<TFlashIDObject*> items_;
};

template <class T>
class TFlashObjectListOf : public TFlashObjectList {
public:
  T* Items(size_t i) const { return static_cast<T*>(Item(i)); }
  T* GetByID(uint16_t id) const { return static_cast<T*>(TFlashObjectList::GetByID(id)); }
  T* Last() const { return static_cast<T*>(TFlashObjectList::Last()); }
};

using TFlashButtonList = TFlashObjectListOf<TFlashButton>;
// Fonts, found by what they ask of the system.
class TFlashFontList : public TFlashObjectListOf<TFlashFont> {
public:
  // The font of that face name (any case), weight and slant; null when none.
  TFlashFont* FindFont(const TLogFont& font) const;
};
using TFlashImageList = TFlashObjectListOf<TFlashImage>;
using TFlashMorphShapeList = TFlashObjectListOf<TFlashMorphShape>;
using TFlashShapeList = TFlashObjectListOf<TFlashShape>;
using TFlashSoundList = TFlashObjectListOf<TFlashSound>;
using TFlashSpriteList = TFlashObjectListOf<TFlashSprite>;
using TFlashTextList = TFlashObjectListOf<TFlashText>;
using TFlashVideoList = TFlashObjectListOf<TFlashVideo>;

// What the movie needs of the ActionScript compiler.
class TBaseCompileContext {
public:
  explicit TBaseCompileContext(TFlashMovie* movie) : movie_(movie) {}
  virtual ~TBaseCompileContext() = default;
  virtual void AddClassPath(const std::string& path) = 0;
  virtual void AddIncludePath(const std::string& path) = 0;
  // Each throws on a compile error; the callers turn that into a message.
  virtual void CompileActions(const std::string& source, TFlashActionScript& target) = 0;
  virtual void CompileButtonActions(const std::string& source, TFlashButton& target) = 0;
  virtual void CompileClipActions(const std::string& source, TFlashPlaceObject& target) = 0;
  std::string& MessageStream();

protected:
  TFlashMovie* movie_;
};

using TFlashObjectPtr = std::unique_ptr<TBasedSWFObject>;

class TFlashMovie : public TBasedSWFStream {
public:
  using ReadNodeFn = std::function<void(TFlashMovie& movie, XmlNode node, bool& accept)>;
  using CompileContextFactory = std::function<std::unique_ptr<TBaseCompileContext>(TFlashMovie&)>;

  TFlashMovie(int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, double fps, uint8_t systemCoord = 0);
  ~TFlashMovie() override;

  uint8_t InsertMode = 0;
  int32_t InsertPosition = -1;
  uint16_t MaxDepth = 0;
  int32_t CurrentFrame = -1;
  std::string FrameLabel;
  bool CorrectImageFill = true;
  bool UseProtect = false;
  std::string ProtectPassword;
  bool UseFileAttributes = false;
  std::string Metadata;
  bool UseBackgroundColor = false;
  bool UseStreamSound = false;
  ReadNodeFn OnReadXMLNode;
  // The file the built movie goes to: an import of it is refused.
  std::string OutputFileName;
  // Where the numeric prefixes of renamed imported fonts come from; a
  // document read sets it from its own bytes unless it is set already.
  std::optional<uint64_t> FontPrefixSeed;
  // Makes the compiler's context (the builder's own by default).
  static CompileContextFactory CompilerFactory;

  void HeaderChanged() override;
  // Builder objects report what they leave out of a document, or noticed
  // without failing (a mask ignored...).
  using TBasedSWFStream::Warn;

  // --- the object list
  std::vector<TFlashObjectPtr>& ObjectList() { return objects_; }
  TBasedSWFObject* AddFlashObject(TFlashObjectPtr obj);
  template <class T>
  T* Add(std::unique_ptr<T> obj) {
    T* p = obj.get();
    AddFlashObject(std::move(obj));
    return p;
  }
  void Clear();
  // The factories' shared path: the object gets this movie, the next free id,
  // its place in the object list and an entry in its typed list.
  template <class T>
  T* AddIdentified(std::unique_ptr<T> obj, TFlashObjectList& list) {
    obj->SetMovie(this);
    obj->SetCharacterId(TakeCharacterId());
    T* p = Add(std::move(obj));
    list.Add(p);
    return p;
  }
  // Where an object is in the object list; -1 when it is not there.
  int IndexOf(const TBasedSWFObject* obj);
  // Moves `obj` to the place of `user` when it comes after it, and then what
  // `obj` uses and is defined after it, so that definitions precede their use.
  void MoveBefore(TBasedSWFObject* obj, TBasedSWFObject* user);

  // --- factories
  // A sprite; an object given is placed in it at depth 1.
  TFlashSprite* AddSprite(TFlashVisualObject* obj = nullptr);
  // A DefineButton2 (with conditional actions) when `advance`, else a DefineButton.
  TFlashButton* AddButton(bool trackAsMenu = false, bool advance = true);
  // Builder sprites by id; the sprites keep this up to date.
  TFlashSprite* SpriteByID(uint16_t id) const;
  void NoteSpriteId(TFlashSprite* sprite, uint16_t oldId, uint16_t newId);

  // --- character ids
  uint32_t NextCharacterId = 1;
  // The next free id, taken.
  uint16_t TakeCharacterId();
  // An id given by the document or a plain definition; an id in use is an error.
  void ReserveCharacterId(uint16_t id, const std::string& what);
  void ReleaseCharacterId(uint16_t id);
  bool CharacterIdUsed(uint16_t id) const { return idUsed_[id] != 0; }
  // An object's id changed by the document.
  void ChangeCharacterId(TFlashIDObject& obj, uint16_t id);

  // --- shapes (builder/shapes.cpp, builder/morph.cpp)
  TFlashShape* AddShape();
  TFlashShape* AddShape(std::unique_ptr<TFlashShape> shape);
  TFlashMorphShape* AddMorphShape();
  TFlashMorphShape* AddMorphShape(std::unique_ptr<TFlashMorphShape> shape);
  // Shapes with their bounds and edges, in the movie's unit; styles are the caller's.
  TFlashShape* AddRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
  TFlashShape* AddRectangle(const TRectLTRB& r);
  TFlashShape* AddEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  TFlashShape* AddEllipse(const TRectLTRB& r);
  TFlashShape* AddLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  TFlashShape* AddCubicBezier(TPoint32 p0, TPoint32 p1, TPoint32 p2, TPoint32 p3);
  // A rectangle of the image's size (in pixels, whatever the unit) filled with it.
  TFlashShape* AddShapeImage(TFlashImage* image);
  // A builder object left out of the movie again (its element failed): out
  // of the object list and its typed list, its id free.
  void Discard(TFlashIDObject* obj);
  // Put before the warnings of the element being read ("element 3 <Shape> (line 9): ").
  // (made when a warning needs it: finding an element's line reads the document again)
  std::function<std::string()> ElementContext;
  void WarnElement(const std::string& text) { Warn((ElementContext ? ElementContext() : std::string()) + text); }

  // --- typed lists
  TFlashButtonList& ButtonList() { return buttons_; }
  TFlashFontList& FontList() { return fonts_; }
  TFlashImageList& ImageList() { return images_; }
  TFlashMorphShapeList& MorphShapeList() { return morphs_; }
  TFlashShapeList& ShapeList() { return shapes_; }
  TFlashSoundList& SoundList() { return sounds_; }
  TFlashSpriteList& SpriteList() { return sprites_; }
  TFlashTextList& TextList() { return texts_; }
  TFlashVideoList& VideoList() { return videos_; }

  // --- display list and frames
  TFlashPlaceObject* PlaceObject(TFlashVisualObject* obj, uint16_t depth);
  TFlashPlaceObject* PlaceObject(uint16_t depth);
  void RemoveObject(uint16_t depth, TFlashIDObject* obj = nullptr);
  TSWFStartSound* StartSound(uint16_t soundId);
  // A video played from the current frame on; kept out of the object list.
  TFlashPlaceVideo* PlaceVideo(TFlashVideo* video, uint16_t depth);
  std::vector<std::unique_ptr<TFlashPlaceVideo>>& PlaceVideoList() { return placeVideos_; }
  void ShowFrame(uint32_t count = 1);
  TFlashActionScript& FrameActions();
  bool HasFrameActions() const { return frameActions_ != nullptr; }
  // Index in the object list of the frame-th ShowFrame (frames from 0).
  int FrameIndex(int frame);
  void MoveResource(int target, int first, int last);
  int FrameTagIndex(int frame) const override;
  void BuildBody() override { MakeData(); }
  void MoveResourcesToFrame(int target, int first, int last) override { MoveResource(target, first, last); }

  // --- drawing: metafiles and recorded drawing turned into shapes, made on first use
  TFlashCanvas& Canvas();

  // --- fonts and texts (builder/fonts.cpp)
  // A device font "Arial" of 12 units.
  TFlashFont* AddFont();
  // A font of that description; `device` keeps its outlines out unless a static text needs them.
  TFlashFont* AddFont(const TLogFont& font, bool device);
  // A static text (8-bit) without a font yet.
  TFlashText* AddText(const std::string& text);
  // Auto bounds at (x, y) by the alignment; colour 0xAABBGGRR.
  TFlashText* AddText(const std::u16string& text, TFlashFont* font, uint32_t rgba, uint8_t align, int32_t x,
                      int32_t y);
  TFlashText* AddText(const std::u16string& text, TFlashFont* font, uint32_t rgba, const TRectLTRB& bounds);
  // An edit field bound to `variable`.
  TFlashText* AddDynamicText(const std::string& variable, const std::u16string& text, TFlashFont* font,
                             uint32_t rgba, const TRectLTRB& bounds);

  // --- media
  TFlashImage* AddImage(const std::string& fileName = "");
  // The image of a file, added and loaded when the movie has none yet.
  TFlashImage* ImageForFile(const std::string& fileName);
  TFlashSound* AddSound(const std::string& fileName);
  TFlashVideo* AddVideo(const std::string& fileName);
  // The movie's stream sound, made on first use (which turns streaming on).
  TFlashSound& BackgroundSound();
  bool HasBackgroundSound() const { return backgroundSound_ != nullptr; }
  // Called before an image file is loaded; clearing `proceed` leaves the
  // loading to the hook.
  std::function<void(TFlashImage& image, const std::string& fileName, bool& proceed)> OnLoadImage;
  // Loads image files of kinds the image itself does not read.
  std::function<void(TFlashImage& image, const std::string& fileName)> ImageLoader;

  // --- movie-wide
  TSWFRGB& BackgroundColor();
  TSWFFileAttributes& FileAttributes();
  bool HasMetadata();
  std::string& CompileMessages() { return compileMessages_; }
  // The compiler's context, made on first use; null when no compiler is linked in.
  TBaseCompileContext* GetCompileContext();

  // --- imports
  TFlashExternalMovie* AddExternalMovie(const std::string& fileName, int importMode, bool renumber);
  TFlashExternalMovie* AddExternalMovie(std::unique_ptr<TFlashExternalMovie> external, int importMode, bool renumber);
  TFlashExternalMovie* AddExternalMovieObject(std::unique_ptr<TFlashExternalMovie> external, bool assignId);
  // Renumbers an import's ids from `start`; the next id moves past them.
  void RenumberExternal(TFlashExternalMovie& external, uint16_t start);
  // The numeric prefix of renamed fonts of the next import.
  std::string NextFontPrefix();

  // --- building
  // Builds the body; returns the version the movie needs.
  int MakeData();

  // --- the extended document
  bool ReadXMLDocument(pugi::xml_document& doc, bool readHeader) override;
  // Reads a document file (root "Flash" or "SWF").
  bool ReadFromFile(const std::string& fileName, bool readHeader = true);
  // Loads code for an object that carries actions (see the reader).
  void LoadActions(TBasedSWFObject& target, XmlNode node, TXMLReadWriteSettings& settings);
  // The names of the document: id in the low 16 bits, depth in the high ones.
  std::unordered_map<std::string, uint32_t>* NameTable() { return names_.get(); }
  void RegisterName(const std::string& name, uint16_t id);
  // The id registered under a name; throws when there is none.
  uint32_t NameValue(const std::string& name) const;
  int IDByName(const std::string& name) const;
  // Elements the last read left out, with a warning each.
  int SkippedElements() const { return skipped_; }
  // The document read last (for messages and the font prefix seed).
  const std::string& DocumentFile() const { return documentFile_; }
  // The line of an element of the document being read; 0 when unknown.
  size_t ElementLine(XmlNode el) const { return lineOf_ ? lineOf_(el) : 0; }

private:
  friend class TExtendedXmlReader;
  bool IsShowFrame(size_t index) const { return IsPlainTag(*objects_[index], 1); }
  // Appends past any insert position, keeping the ShowFrame positions.
  void AppendObject(TFlashObjectPtr obj);
  void ReserveImportedIds(const std::vector<uint16_t>& ids, const std::string& what);
  void RebuildFramePositions();
  void FlushPendingFrame();
  int ComputeVersion();

  std::vector<TFlashObjectPtr> objects_;
  std::vector<uint8_t> idUsed_;
  TFlashButtonList buttons_;
  TFlashFontList fonts_;
  TFlashImageList images_;
  TFlashMorphShapeList morphs_;
  TFlashShapeList shapes_;
  TFlashSoundList sounds_;
  TFlashSpriteList sprites_;
  TFlashTextList texts_;
  TFlashVideoList videos_;
  std::unique_ptr<TFlashActionScript> frameActions_;
  std::unique_ptr<TSWFRGB> backgroundColor_;
  std::unique_ptr<TFlashSound> backgroundSound_;
  std::vector<std::unique_ptr<TFlashPlaceVideo>> placeVideos_;
  std::unique_ptr<TSWFFileAttributes> fileAttributes_;
  std::unique_ptr<TBaseCompileContext> compileContext_;
  std::unique_ptr<TFlashCanvas> canvas_;
  std::string compileMessages_;
  std::unique_ptr<std::unordered_map<std::string, uint32_t>> names_;
  // Positions of the ShowFrame tags in the object list, kept while objects
  // are only appended; rebuilt after an insert.
  std::vector<size_t> framePos_;
  bool framePosValid_ = true;
  uint64_t prefixState_ = 0;
  bool prefixSeeded_ = false;
  int skipped_ = 0;
  std::string documentFile_;
  std::function<size_t(XmlNode)> lineOf_;
  std::unordered_map<uint16_t, TFlashSprite*> spriteIds_;
  // Object positions, checked on use and rebuilt when stale.
  std::unordered_map<const TBasedSWFObject*, size_t> positions_;
  size_t positionsScanned_ = 0;
};

// An imported movie, written into the host movie in one of four modes.
class TFlashExternalMovie : public TFlashIDObject {
public:
  enum : uint8_t { ROOT = 0, RESOURCE = 1, NOFRAMEROOT = 2, SPRITE = 3 };
  using TagFilterFn = std::function<void(TSWFObject& tag, bool& include)>;

  TFlashExternalMovie(TFlashMovie* movie, const std::string& fileName);
  ~TFlashExternalMovie() override;

  uint8_t ImportMode = ROOT;
  TagFilterFn OnTagFilter;
  bool RenameFonts = true;

  TSWFStreamReader& Reader() { return *reader_; }
  TFlashSprite* Sprite() { return sprite_.get(); }
  void OwnSprite(std::unique_ptr<TFlashSprite> sprite);
  const std::string& FileName() const { return fileName_; }

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void SetCharacterId(uint16_t id) override;
  void WriteToStream(TBitsEngine& be) override;
  // ShowFrame tags the last write put into the host's timeline.
  uint32_t FramesWritten() const { return framesWritten_; }
  // Ids the file defines, after any renumbering.
  std::vector<uint16_t> DefinedIds();

private:
  std::string fileName_;
  std::unique_ptr<TSWFStreamReader> reader_;
  std::unique_ptr<TFlashSprite> sprite_;  // SPRITE mode: receives the imported timeline
  uint32_t framesWritten_ = 0;
};

// Puts `prefix` before the face names of `renamed` fonts inside <font> tags of HTML text.
std::string PrefixHtmlFontFaces(const std::string& html, const std::string& prefix,
                                const std::vector<std::string>& renamed);

}  // namespace quorral

// The extended document: builder elements and plain tag elements, read in
// document order into the movie.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/actions.h"
#include "builder/canvas.h"
#include "builder/display.h"
#include "builder/fonts.h"
#include "builder/morph.h"
#include "builder/media.h"
#include "builder/movie.h"
#include "builder/shapes.h"
#include "swf/buttons.h"
#include "swf/registry.h"
#include "swf/sounds.h"

namespace fs = std::filesystem;

namespace quorral {

namespace {

// Kinds of the builder's own elements. Plain has no entry in kKinds, so FindKind never returns it,
// and names outside the table go to the tag lookup in Element instead.
enum class EKind {
  Frame, Place, Remove, Actions, InitActions, StartSound, ExternalSWF,
  Shape, MorphShape, Image, Sound, BackgroundSound, Video, Font, Text, Sprite, Button, PlaceVideo, Metafile,
  Plain,
};

struct TKindName {
  const char* Name;
  EKind Kind;
};

// The names in this table are distinct, so the order of the entries changes no result of FindKind.
const TKindName kKinds[] = {
    {"Frame", EKind::Frame},
    {"Place", EKind::Place},
    {"Remove", EKind::Remove},
    {"Actions", EKind::Actions},
    {"InitActions", EKind::InitActions},
    {"StartSound", EKind::StartSound},
    {"ExternalSWF", EKind::ExternalSWF},
    {"Shape", EKind::Shape},
    {"MorphShape", EKind::MorphShape},
    {"Image", EKind::Image},
    {"Sound", EKind::Sound},
    {"BackgroundSound", EKind::BackgroundSound},
    {"Video", EKind::Video},
    {"Font", EKind::Font},
    {"Text", EKind::Text},
    {"Sprite", EKind::Sprite},
    {"Button", EKind::Button},
    {"PlaceVideo", EKind::PlaceVideo},
    {"Metafile", EKind::Metafile},
};

// Compares names with SameText and returns the first matching entry, or nullptr, which Element
// takes as the cue to look the name up among plain tags.
const TKindName* FindKind(std::string_view name) {
  for (auto& k : kKinds)
    if (SameText(name, k.Name)) return &k;
  return nullptr;
}

// The code kind of an action-bearing element.
enum class ECode { AC, AS, ByteCode };

// FileType wins over CodeType when both are present, and no attribute at all means AC. The value
// bytecode is accepted only under FileType: CodeType="bytecode" reaches ThrowAttrError, as does
// any value other than AC, XML, AS or bytecode.
ECode CodeKind(XmlNode node) {
  const char* attr = HasAttr(node, "FileType") ? "FileType" : HasAttr(node, "CodeType") ? "CodeType" : nullptr;
  if (!attr) return ECode::AC;
  std::string v = GetAttrText(node, attr);
  if (SameText(v, "AC") || SameText(v, "XML")) return ECode::AC;
  if (SameText(v, "AS")) return ECode::AS;
  if (SameText(v, "bytecode") && std::strcmp(attr, "FileType") == 0) return ECode::ByteCode;
  ThrowAttrError(node, attr, "names no kind of code (AC, AS, bytecode or XML)");
}

// The regular-file test comes first, so a directory and a missing path both give an EFileError
// naming `what` and the path. The stream is binary so the bytes come back unchanged, and an empty
// file yields an empty string.
std::string ReadWholeFile(const std::string& path, const char* what) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw EFileError("cannot open the " + std::string(what) + " " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFileError("cannot open the " + std::string(what) + " " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The root element of an external action document.
XmlNode LoadActionDocument(pugi::xml_document& doc, const std::string& path) {
  std::string text = ReadWholeFile(path, "action file");
  try {
    // Parse errors are wrapped into EConvertError so that the message names the action file.
    LoadXmlString(doc, text);
  } catch (const std::exception& e) {
    throw EConvertError("the action file " + path + " is not an XML document: " + e.what());
  }
  // The returned node is a handle into doc, so each caller keeps its own pugi::xml_document alive
  // for as long as it reads from that node.
  XmlNode root = doc.document_element();
  if (!root) throw EConvertError("the action file " + path + " has no root element");
  return root;
}

// Sets Context().CoordUnit for its lifetime and restores the old value in its destructor, so an
// exception cannot leave the unit changed. Nested scopes unwind in reverse order.
struct TCoordScope {
  int old;
  explicit TCoordScope(int unit) : old(Context().CoordUnit) { Context().CoordUnit = unit; }
  ~TCoordScope() { Context().CoordUnit = old; }
};

}  // namespace

// ---------------------------------------------------------------- names

void TFlashMovie::RegisterName(const std::string& name, uint16_t id) {
  // Outside ReadXMLDocument there is no table and names are ignored. Inside a read, an empty name
  // is refused, and emplace never overwrites, so a second definition of a name throws instead of
  // replacing the first.
  if (!names_) return;
  if (name.empty()) throw EConvertError("an empty IDStr names nothing");
  if (!names_->emplace(name, id).second) throw EConvertError("the name \"" + name + "\" is defined twice");
}

// Returns the whole 32-bit value. TFlashText stores depth << 16 | id here, so the upper half can
// carry a placement depth.
uint32_t TFlashMovie::NameValue(const std::string& name) const {
  if (names_) {
    auto it = names_->find(name);
    if (it != names_->end()) return it->second;
  }
  throw EConvertError("IDStr \"" + name + "\" names nothing defined before it");
}

// Keeps only the low 16 bits, which hold the character id: a stored value of (3 << 16) | 7 gives
// 7. Unknown names, and any lookup outside a read, give -1.
int TFlashMovie::IDByName(const std::string& name) const {
  if (!names_) return -1;
  auto it = names_->find(name);
  return it == names_->end() ? -1 : int(it->second & 0xFFFF);
}

// ---------------------------------------------------------------- the action loader

static void LoadActionList(TFlashMovie& movie, TSWFActionList& list, XmlNode node, TXMLReadWriteSettings& settings) {
  ECode kind = CodeKind(node);
  bool hasFile = HasAttr(node, "File");
  // The File path is resolved through the settings only when the attribute exists; otherwise the
  // code comes from the element itself.
  std::string path = hasFile ? settings.GetFullFileName(GetAttrText(node, "File")) : "";
  switch (kind) {
    case ECode::AC:
    {
      // appended: a frame's blocks of actions add up
      TSWFActionList read;
      // doc must live while ReadActionListXML walks the root taken from it.
      pugi::xml_document doc;
      ReadActionListXML(hasFile ? LoadActionDocument(doc, path) : node, read, settings);
      for (auto& a : read.Items) list.Add(std::move(a));
      list.Irregular = list.Irregular || read.Irregular;
      return;
    }
    case ECode::ByteCode: {
      // the named file's bytes, or the element's hexadecimal text
      auto bc = std::make_unique<TSWFActionByteCode>();
      ReadExternalData(node, settings, bc->Data, true);
      list.Add(std::move(bc));
      return;
    }
    case ECode::AS: {
      // The compiler is built on the movie and on this list, so compiled actions land in the same
      // list that the other kinds append to.
      if (!TFlashMovie::CompilerFactory)
        throw EConvertError("ActionScript source (\"AS\") cannot be compiled yet: the compiler is not available");
      TFlashActionScript as(&movie, &list);
      if (hasFile) as.CompileFile(path);
      else as.Compile(NodeText(node));
      return;
    }
  }
}

// Dispatches on the target's dynamic type, trying the casts in this order. The first cast that
// matches decides the handling, and a target of none of these types throws.
void TFlashMovie::LoadActions(TBasedSWFObject& target, XmlNode node, TXMLReadWriteSettings& settings) {
  if (auto* as = dynamic_cast<TFlashActionScript*>(&target)) {
    LoadActionList(*this, as->Actions(), node, settings);
  } else if (auto* da = dynamic_cast<TSWFDoAction*>(&target)) {
    LoadActionList(*this, da->Actions, node, settings);
  } else if (auto* b1 = dynamic_cast<TSWFDefineButton*>(&target)) {
    LoadActionList(*this, b1->Actions, node, settings);
  } else if (auto* b2 = dynamic_cast<TSWFDefineButton2*>(&target)) {
    // An <Actions> element for a button that already has conditions goes into the last condition's
    // action list. Otherwise the element is taken as a whole set of conditions.
    if (std::strcmp(node.name(), "Actions") == 0 && !b2->CondActions.empty()) {
      LoadActionList(*this, b2->CondActions.back(), node, settings);
      return;
    }
    ECode kind = CodeKind(node);
    if (kind == ECode::AS) {
      if (!CompilerFactory)
        throw EConvertError("ActionScript button handlers cannot be compiled yet: the compiler is not available");
      // on(...) handlers compiled for a button of their own, then taken over
      TFlashButton handlers(this, true, false);
      handlers.CompileActions(HasAttr(node, "File")
                                  ? ReadWholeFile(settings.GetFullFileName(GetAttrText(node, "File")), "script")
                                  : NodeText(node));
      // The cast takes the temporary button's tag to be a TSWFDefineButton2.
      auto& from = static_cast<TSWFDefineButton2&>(handlers.Tag()).CondActions;
      for (auto& c : from) b2->CondActions.push_back(std::move(c));
      return;
    }
    if (kind == ECode::ByteCode) ThrowAttrError(node, "FileType", "bytecode cannot give button conditions");
    // conditions in the XML form, from the element or from the root of a file
    pugi::xml_document doc;
    // As with action files, doc keeps a file's root alive while ReadEventActionsXML reads it.
    XmlNode from = HasAttr(node, "File")
                       ? LoadActionDocument(doc, settings.GetFullFileName(GetAttrText(node, "File")))
                       : node;
    b2->ReadEventActionsXML(from, settings);
  } else if (auto* po = dynamic_cast<TSWFPlaceObject2*>(&target)) {
    ECode kind = CodeKind(node);
    // Any element name other than EventActions carries the code of one clip-action record. That is
    // the last record, or a new one when there is none yet, so the code always has a record to go
    // into.
    if (std::strcmp(node.name(), "EventActions") != 0) {
      // one clip-action record's code
      auto& recs = po->ClipActions().Records;
      if (recs.empty()) recs.push_back(std::make_unique<TSWFClipActionRecord>());
      LoadActionList(*this, *recs.back(), node, settings);
      return;
    }
    if (kind == ECode::AS) {
      if (!CompilerFactory)
        throw EConvertError("ActionScript clip handlers cannot be compiled yet: the compiler is not available");
      // onClipEvent(...) handlers compiled for a placement of their own, then taken over
      TFlashPlaceObject handlers(this, nullptr, 0);
      handlers.CompileActions(HasAttr(node, "File")
                                  ? ReadWholeFile(settings.GetFullFileName(GetAttrText(node, "File")), "script")
                                  : NodeText(node));
      auto& ca = po->ClipActions();
      for (auto& r : handlers.Tag().ClipActions().Records) ca.Records.push_back(std::move(r));
      // The summary flags are OR-ed with the events of all records, the moved ones included, so
      // they cover every handler the placement now has.
      ca.AllEventFlags |= ca.RecordEvents();
      return;
    }
    if (kind == ECode::ByteCode) ThrowAttrError(node, "FileType", "bytecode cannot give clip actions");
    pugi::xml_document doc;
    XmlNode from = HasAttr(node, "File")
                       ? LoadActionDocument(doc, settings.GetFullFileName(GetAttrText(node, "File")))
                       : node;
    po->ReadClipActionRecordsXML(from, settings);
  } else {
    throw EConvertError(std::string("element <") + node.name() + "> carries no actions here");
  }
}

// ---------------------------------------------------------------- the reader

class TExtendedXmlReader {
public:
  // Holds a reference to the movie, so the reader must not outlive it.
  TExtendedXmlReader(TFlashMovie& movie, XmlNode root) : m_(movie), root_(root) {}

  bool Read(bool readHeader, bool flash);

private:
  std::string Where(size_t index, XmlNode el);
  size_t LineOf(XmlNode el);
  void Warn(const std::string& text) { m_.Warn(text); }
  // Counts the element in skipped_, so Read returns false, but lets the build go on with the next
  // element.
  void Skip(size_t index, XmlNode el, const std::string& why) {
    ++m_.skipped_;
    Warn(Where(index, el) + ": " + why + "; the element was skipped");
  }
  void Element(size_t index, XmlNode el);
  void Frame(XmlNode el);
  void Place(XmlNode el);
  void Remove(XmlNode el);
  void StartSound(XmlNode el);
  void ExternalSWF(XmlNode el);
  void BackgroundSound(XmlNode el);
  void Video(XmlNode el);
  void Metafile(XmlNode el);
  void PlainTag(size_t index, XmlNode el, int code, bool numeric);
  void Drawing(size_t index, XmlNode el, bool morph);
  void Append(TFlashObjectPtr obj);

  TFlashMovie& m_;
  XmlNode root_;
  // Passed to every plain tag before it reads and updated by that tag afterwards, so each tag sees
  // the state left by the tags before it.
  TTagContext ctx_;
  // Byte offsets of every '\n'. They are ascending because they are collected in one scan from the
  // start of the file.
  std::vector<size_t> newlines_;  // of the document file, read again for messages
  size_t textSize_ = 0;
  bool textRead_ = false;
};

// An element's offset comes from the text runs while ReadFromFile has them in use, and from
// pugixml otherwise. A negative offset means unknown and gives 0, which Where leaves out.
size_t TExtendedXmlReader::LineOf(XmlNode el) {
  ptrdiff_t off = Context().Runs ? Context().Runs->TextOffset(el) : el.offset_debug();
  if (off < 0) return 0;
  // The document file is read at most once, at the first message that needs a line. A movie read
  // without a file name gets no newlines and a text size of 0.
  if (!textRead_) {
    // the document once more, for where its lines start
    textRead_ = true;
    if (!m_.documentFile_.empty()) {
      std::ifstream in(m_.documentFile_, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') newlines_.push_back(i);
      textSize_ = text.size();
    }
  }
  // An offset beyond the text read here gives 0 rather than a wrong line.
  if (size_t(off) > textSize_) return 0;
  return size_t(std::lower_bound(newlines_.begin(), newlines_.end(), size_t(off)) - newlines_.begin()) + 1;
}

std::string TExtendedXmlReader::Where(size_t index, XmlNode el) {
  std::string s = "element " + std::to_string(index) + " <" + el.name() + ">";
  if (size_t line = LineOf(el)) s += " (line " + std::to_string(line) + ")";
  return s;
}

bool TExtendedXmlReader::Read(bool readHeader, bool flash) {
  TFlashMovie& m = m_;
  // Movie code can ask for a node's line while the read runs. The Lines guard clears the hook on
  // every exit, exceptions included, so the movie never calls into a reader that is gone.
  m.lineOf_ = [this](XmlNode n) { return LineOf(n); };
  struct Lines {
    TFlashMovie& m;
    ~Lines() { m.lineOf_ = nullptr; }
  } lines{m};
  // Any value but Twips, including an absent attribute, means pixels.
  bool pixels = !SameText(root_.attribute("SystemCoord").value(), "Twips");
  m.SetSystemCoord(pixels);
  int unit = m.CoordUnit();
  // Header attributes are read in the movie's unit; Element switches to a unit of 1 for each
  // builder element.
  TCoordScope scope(unit);
  if (readHeader) {
    // the stage is given in the document's unit
    if (HasAttr(root_, "XMax") || HasAttr(root_, "YMax")) {
      TRectLTRB r = GetRectAttrs(root_);
      m.SetMovieRect(r.Left, r.Top, r.Right, r.Bottom);
    }
    if (HasAttr(root_, "FPS")) {
      double fps = GetAttrFloat(root_, "FPS");
      // The test is written as a negated range check so that NaN fails it too.
      if (!(fps >= 0 && fps < 256)) ThrowAttrError(root_, "FPS", "is not a frame rate from 0 to 255");
      m.SetFrameRate(fps);
    }
    if (HasAttr(root_, "Version")) m.SetVersion(int(GetAttrInt(root_, "Version", 1, 255)));
    m.SetCompressedFromText(root_, "Compressed", flash);
    m.Clear();
  }
  // The background colour is applied even when the header is not read.
  if (HasAttr(root_, "BgColor")) m.BackgroundColor().SetRGB(GetRGBAttr(root_, "BgColor"));
  // ctx_ starts from the version the header may just have set.
  ctx_.Version = m.Version;
  ctx_.ParseActions = true;

  size_t count = 0;
  // Counting first turns progress into a percentage: the 3rd of 4 elements reports 75. The
  // division below runs only after an element was found, so count is never 0 there.
  for (XmlNode c = root_.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++count;
  size_t index = 0;
  for (XmlNode el = root_.first_child(); el; el = el.next_sibling()) {
    if (el.type() != pugi::node_element) continue;
    ++index;
    if (m.OnProgress) m.Progress(int(index * 100 / count), pkParsingXML);
    bool accept = true;
    // The handler may veto an element. A vetoed element is not counted as skipped but still takes
    // its index, so messages keep the document's numbering.
    if (m.OnReadXMLNode) m.OnReadXMLNode(m, el, accept);
    if (!accept) continue;
    Element(index, el);
  }
  return m.skipped_ == 0;
}

void TExtendedXmlReader::Element(size_t index, XmlNode el) {
  const TKindName* kind = FindKind(el.name());
  if (!kind) {
    bool numeric = false;
    // A name that is not a builder element may still name a tag. TagCodeByName sets numeric, which
    // chooses raw creation in PlainTag.
    int code = TagCodeByName(el.name(), &numeric);
    if (code < 0) return Skip(index, el, "no element or tag has this name");
    return PlainTag(index, el, code, numeric);
  }
  // Shapes and morph shapes have their own recovery in Drawing.
  if (kind->Kind == EKind::Shape || kind->Kind == EKind::MorphShape)
    return Drawing(index, el, kind->Kind == EKind::MorphShape);
  if (kind->Kind == EKind::Metafile) {
    // an unreadable metafile is this element's failure only
    try {
      TCoordScope builderScale(1);
      Metafile(el);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // A failed metafile may have left drawing on the canvas; Discard drops it so that none of it
      // is placed later.
      m_.Canvas().Discard();
      Skip(index, el, e.what());
    }
    return;
  }
  // the builder's own elements: a failure ends the build
  try {
    // Builder elements are read with a unit of 1, while Read keeps the document's unit for the
    // header.
    TCoordScope builderScale(1);
    switch (kind->Kind) {
      case EKind::Frame: Frame(el); break;
      case EKind::Place: Place(el); break;
      case EKind::Remove: Remove(el); break;
      case EKind::Actions: m_.FrameActions().ReadFromXML(el, m_.Settings()); break;
      case EKind::InitActions: break;  // sprites have them, a movie not
      case EKind::StartSound: StartSound(el); break;
      case EKind::ExternalSWF: ExternalSWF(el); break;
      case EKind::Sprite: m_.AddSprite()->ReadFromXML(el, m_.Settings()); break;
      case EKind::Button:
        m_.AddButton(GetAttrBool(el, "TrackAsMenu", false), GetAttrBool(el, "Advance", true))
            ->ReadFromXML(el, m_.Settings());
        break;
      case EKind::Image: m_.AddImage()->ReadFromXML(el, m_.Settings()); break;
      case EKind::Sound:
        if (GetAttrBool(el, "AsBackground", false)) BackgroundSound(el);
        else m_.AddSound("")->ReadFromXML(el, m_.Settings());
        break;
      case EKind::BackgroundSound: BackgroundSound(el); break;
      case EKind::Video: Video(el); break;
      case EKind::Font: m_.AddFont()->ReadFromXML(el, m_.Settings()); break;
      case EKind::Text: {
        // The text is added to the movie before it reads, so a failed read removes it again before
        // the error travels on.
        TFlashText* text = m_.AddText(std::string());
        try {
          text->ReadFromXML(el, m_.Settings());
        } catch (...) {
          m_.Discard(text);
          throw;
        }
        break;
      }
      case EKind::PlaceVideo: m_.PlaceVideo(nullptr, 0)->ReadFromXML(el, m_.Settings()); break;
      default: break;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The error is rethrown with the element's place in front. Read does not catch it, so the
    // build stops here.
    throw EConvertError(Where(index, el) + ": " + e.what());
  }
}

void TExtendedXmlReader::Frame(XmlNode el) {
  // ReadFrameElement returns how many frames to show, and that count is passed on to ShowFrame.
  uint32_t count = ReadFrameElement(el, double(m_.FrameRate()), m_.FrameLabel);
  m_.ShowFrame(count);
}

void TExtendedXmlReader::Place(XmlNode el) { ReadPlaceElement(m_, nullptr, el, m_.Settings()); }

void TExtendedXmlReader::Remove(XmlNode el) { m_.RemoveObject(RemoveElementDepth(m_, el)); }

void TExtendedXmlReader::StartSound(XmlNode el) { ReadStartSoundElement(m_, el, *m_.StartSound(0)); }

void TExtendedXmlReader::ExternalSWF(XmlNode el) {
  bool renum = GetAttrBool(el, "Renum", true);
  std::string type = GetAttrDefault(el, "Type", "ROOT");
  // mode is the name's position in this table and is compared with TFlashExternalMovie::SPRITE, so
  // the order here has to match that numbering. A type that matches no name leaves -1.
  static const char* const kModes[] = {"ROOT", "RESOURCE", "NOFRAMEROOT", "SPRITE"};
  int mode = -1;
  for (int i = 0; i < 4; ++i)
    if (SameText(type, kModes[i])) mode = i;
  if (mode < 0) ThrowAttrError(el, "Type", "is none of ROOT, RESOURCE, NOFRAMEROOT and SPRITE");
  if (!HasAttr(el, "File")) ThrowAttrError(el, "File", "is missing");
  std::string file = m_.Settings().GetFullFileName(GetAttrText(el, "File"));
  TFlashExternalMovie* ext = m_.AddExternalMovie(file, mode, renum);
  // Only the SPRITE mode reads further attributes of the element.
  if (mode == TFlashExternalMovie::SPRITE) ext->ReadFromXML(el, m_.Settings());
  // Renumbering from Start happens only when Renum is on and Start is given; Start lies from 1 to
  // 65535.
  if (renum && HasAttr(el, "Start")) m_.RenumberExternal(*ext, uint16_t(GetAttrInt(el, "Start", 1, 0xFFFF)));
}

// The movie's stream sound, from the frame the element stands in.
void TExtendedXmlReader::BackgroundSound(XmlNode el) {
  if (!HasAttr(el, "File")) ThrowAttrError(el, "File", "is missing");
  // Replacing a sound that is already loaded is allowed, but a warning is issued.
  if (m_.HasBackgroundSound() && m_.BackgroundSound().Loaded())
    Warn("the background sound " + m_.BackgroundSound().FileName + " is replaced by " + GetAttrText(el, "File"));
  // The stream sound is tied to the movie's current frame count.
  ReadStreamSoundElement(m_, el, m_.BackgroundSound(), m_.FrameCount);
}

// A metafile drawn into shapes: fitted into the rectangle when it has a
// size, else at its own size with its corner at XMin, YMin; placed at Depth.
void TExtendedXmlReader::Metafile(XmlNode el) {
  if (!HasAttr(el, "File")) ThrowAttrError(el, "File", "is missing");
  std::string file = m_.Settings().GetFullFileName(GetAttrText(el, "File"));
  // With a CoordUnit of 20 the factor is 1, so an XMin of 30 stays 30.
  double unit = m_.CoordUnit() / 20.0;  // document units to pixels
  // A missing coordinate counts as 0.
  auto coord = [&](const char* name) { return HasAttr(el, name) ? GetFiniteAttr(el, name) * unit : 0.0; };
  double l = coord("XMin"), t = coord("YMin"), r = coord("XMax"), b = coord("YMax");
  TFlashCanvas& canvas = m_.Canvas();
  // The fit flag needs both XMax and YMax; with only one of them the drawing keeps its own size.
  canvas.DrawMetafileFile(l, t, r, b, file, HasAttr(el, "XMax") && HasAttr(el, "YMax"));
  // Without Depth the result is placed one above the movie's deepest placement.
  uint16_t depth = HasAttr(el, "Depth") ? uint16_t(GetAttrInt(el, "Depth", 1, 0xFFFF)) : uint16_t(m_.MaxDepth + 1);
  canvas.PlaceResult(depth, true);
}

void TExtendedXmlReader::Video(XmlNode el) {
  if (!HasAttr(el, "File")) ThrowAttrError(el, "File", "is missing");
  m_.AddVideo(m_.Settings().GetFullFileName(GetAttrText(el, "File")))->ReadFromXML(el, m_.Settings());
}

void TExtendedXmlReader::Append(TFlashObjectPtr obj) {
  // A tag that IsPlainTag matches with code 1 counts as a frame. The 65535 check runs before the
  // append, so a refused frame leaves the movie unchanged.
  bool frame = IsPlainTag(*obj, 1);
  if (frame && m_.FrameCount == 0xFFFF) throw EConvertError("the movie would have more than 65535 frames");
  m_.AppendObject(std::move(obj));
  if (frame) {
    ++m_.FrameCount;
    // CurrentFrame is zero-based: after the first frame tag, FrameCount is 1 and CurrentFrame is
    // 0.
    m_.CurrentFrame = int32_t(m_.FrameCount) - 1;
  }
}

void TExtendedXmlReader::PlainTag(size_t index, XmlNode el, int code, bool numeric) {
  TFlashMovie& m = m_;
  TXMLReadWriteSettings& settings = m.Settings();
  // Ids the tag defines, kept so that a failure can release them again.
  std::vector<uint16_t> reserved;
  try {
    std::unique_ptr<TSWFObject> obj = numeric ? std::unique_ptr<TSWFObject>(CreateRawTag(code)) : CreateTag(code);
    // The version is refreshed for each tag because earlier elements can raise the movie's
    // version.
    ctx_.Version = m.Version;
    obj->SetContext(ctx_);
    if (auto* da = dynamic_cast<TSWFDoAction*>(obj.get())) {
      // The hooks send nested action elements through the movie's LoadActions, so plain tags
      // accept the same AS, bytecode and File forms as builder elements.
      da->OnReadActions = [&m](TSWFDoAction& t, XmlNode n, TXMLReadWriteSettings& s) { m.LoadActions(t, n, s); };
    } else if (auto* b = dynamic_cast<TSWFBasedButton*>(obj.get())) {
      b->OnReadActions = [&m](TSWFBasedButton& t, XmlNode n, TXMLReadWriteSettings& s) { m.LoadActions(t, n, s); };
    } else if (auto* po = dynamic_cast<TSWFPlaceObject2*>(obj.get())) {
      po->OnReadClipActionsXML = [&m, &settings](TSWFPlaceObject2& t, XmlNode n, TSWFClipActionRecord* rec) {
        // A record pointer means the code of that one record; a null pointer means a whole set of
        // event actions.
        if (rec) {
          // the record's own code, in whatever kind it is given
          TSWFActionList& list = *rec;
          LoadActionList(m, list, n, settings);
        } else {
          m.LoadActions(t, n, settings);
        }
      };
    }
    obj->ReadFromXML(el, settings);
    obj->UpdateContext(ctx_);
    // HeaderForm is set only when LongHeader is present: 1 for true, 0 for false.
    if (HasAttr(el, "LongHeader")) obj->HeaderForm = GetAttrBool(el, "LongHeader") ? 1 : 0;
    // hooks refer to this reader: the tag outlives it
    if (auto* da = dynamic_cast<TSWFDoAction*>(obj.get())) da->OnReadActions = nullptr;
    if (auto* b = dynamic_cast<TSWFBasedButton*>(obj.get())) b->OnReadActions = nullptr;
    if (auto* po = dynamic_cast<TSWFPlaceObject2*>(obj.get())) po->OnReadClipActionsXML = nullptr;
    std::string what = "<" + std::string(el.name()) + ">";
    // Every id the tag defines is reserved under the element's name, which is used in messages,
    // and noted so it can be released.
    obj->VisitDefinedIds([&](uint16_t& id) {
      m.ReserveCharacterId(id, what);
      reserved.push_back(id);
    });
    Append(std::move(obj));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // Ids reserved before the failure are released so later tags can take them. The tag itself is
    // dropped along with obj.
    for (uint16_t id : reserved) m.ReleaseCharacterId(id);
    ++m.skipped_;
    std::string xml = NodeXmlText(el);
    // The quoted XML is cut at 2000 characters so the warning stays readable.
    if (xml.size() > 2000) xml = xml.substr(0, 2000) + "...";
    std::string line;
    if (size_t l = LineOf(el)) line = " (line " + std::to_string(l) + ")";
    Warn("Error reading node: " + std::to_string(index) + "\r " + xml + "\r<" + el.name() + ">" + line + ": " +
         e.what());
  }
}

// A shape or morph shape; one that fails is reported and left out, as a
// plain tag is, with its id and name free again.
void TExtendedXmlReader::Drawing(size_t index, XmlNode el, bool morph) {
  TFlashMovie& m = m_;
  TCoordScope builderScale(1);
  std::string name = GetAttrText(el, "IDStr");
  // Records whether the IDStr was already in the table before this shape reads. On failure only a
  // name this shape added is erased, so an earlier definition keeps its name.
  bool named = HasAttr(el, "IDStr") && m.NameTable() && m.NameTable()->count(name);
  TFlashVisualObject* obj = morph ? static_cast<TFlashVisualObject*>(m.AddMorphShape())
                                  : static_cast<TFlashVisualObject*>(m.AddShape());
  // Lets messages raised while the shape reads carry this element's place. Each path out below
  // clears the hook so it cannot outlive this element.
  m.ElementContext = [this, index, el] { return Where(index, el) + ": "; };
  try {
    obj->ReadFromXML(el, m.Settings());
    m.ElementContext = nullptr;
    // nothing draws in it after its element: it costs its bytes from now on
    if (!morph) static_cast<TFlashShape*>(obj)->Freeze();
  } catch (const std::bad_alloc&) {
    m.ElementContext = nullptr;
    throw;
  } catch (const std::exception& e) {
    m.ElementContext = nullptr;
    if (HasAttr(el, "IDStr") && !named && m.NameTable()) m.NameTable()->erase(name);
    // The half-read shape is removed from the movie, so a failed shape leaves nothing behind.
    m.Discard(obj);
    Skip(index, el, e.what());
  }
}

bool TFlashMovie::ReadXMLDocument(pugi::xml_document& doc, bool readHeader) {
  // A <Flash> root is preferred to <SWF>, and which one was found is passed on as flash for
  // reading Compressed. When neither root exists, the method returns false without reading
  // anything.
  XmlNode root = doc.child("Flash");
  bool flash = bool(root);
  if (!root) root = doc.child("SWF");
  if (!root) return false;
  skipped_ = 0;
  // The name table lives only for this read. The Names guard resets it on every exit, so
  // RegisterName and IDByName outside a read see no table.
  names_ = std::make_unique<std::unordered_map<std::string, uint32_t>>();
  struct Names {
    TFlashMovie& m;
    ~Names() { m.names_.reset(); }
  } names{*this};
  TExtendedXmlReader reader(*this, root);
  return reader.Read(readHeader, flash);
}

bool TFlashMovie::ReadFromFile(const std::string& fileName, bool readHeader) {
  // Kept for LineOf, which reads the file again to number its lines.
  documentFile_ = fileName;
  auto doc = std::make_unique<pugi::xml_document>();
  Progress(0, pkLoadingXML);
  // Relative file names in the document resolve against the document's own folder.
  settings_.SetBaseFolder(fs::absolute(fs::path(fileName)).lexically_normal().parent_path().string());
  // With SingleFolder, an unset media folder becomes that same folder.
  if (settings_.MediaFolder.empty() && settings_.SingleFolder) settings_.MediaFolder = settings_.BaseFolder;
  // the edges of big shapes stay out of the tree (a node for each would cost
  // several times their text); messages find their lines through the runs
  TTextRuns runs({"Edges"}, {}, SkipWrittenEdges);
  // Load states are scaled by 100 / 4, so state 2 reports 50.
  LoadXmlDocument(*doc, fileName, [&](int state) { Progress(state * 100 / 4, pkLoadingXML); }, &runs);
  // Makes the runs visible through Context().Runs during the read, where LineOf takes element
  // offsets from them.
  TRunsInUse scope(&runs);
  bool ok = ReadXMLDocument(*doc, readHeader);
  // Checked after reading, so a file cut short throws even when reading it succeeded.
  if (!runs.Intact()) throw EFileError("the file was cut short while it was read");
  return ok;
}

}  // namespace quorral

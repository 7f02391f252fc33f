/*
 * Converts an SWF movie to an XML document and back, and keeps binary media either as hex text
 * inside elements or as numbered files beside the document. Folder and file names come from
 * TXMLReadWriteSettings, resolved against BaseFolder. Saving writes a root "SWF" element and then
 * one element per tag, either as a whole tree or tag by tag straight to the file. Loading either
 * fills the tag list from a parsed tree or streams root children and encodes each tag into the
 * body at once, with file data going to a TDataArena. Small scopes set flags in Context() for the
 * length of a save or load and restore the old values afterwards.
 */
#include "swf/xml_mapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "swf/actions.h"
#include "swf/native_media.h"
#include "swf/registry.h"
#include "swf/shapes.h"
#include "swf/stream.h"
#include "swf/text.h"

namespace fs = std::filesystem;

namespace quorral {

// ---------------------------------------------------------------- paths

std::string NormalizePath(const std::string& path) {
  std::string p = path;
  // Backslashes become forward slashes, so later checks only look for '/'; e.g. "a\b" gives "a/b".
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Works on the normalized form, so "C:\x" also passes the drive-letter check below.
bool IsAbsolutePath(const std::string& path) {
  std::string p = NormalizePath(path);
  if (!p.empty() && p[0] == '/') return true;
  // "C:/..." from documents written on Windows
  return p.size() >= 3 && std::isalpha(uint8_t(p[0])) && p[1] == ':' && p[2] == '/';
}

static std::string WithSlash(std::string p) {
  // An empty path stays empty, which GetFolder and WriteExternalData test for as "no folder".
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

static std::string WithoutSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// ---------------------------------------------------------------- settings

void TXMLReadWriteSettings::SetBaseFolder(const std::string& path) { BaseFolder = WithSlash(NormalizePath(path)); }

static const char* KindWord(int kind) {
  static const char* words[] = {"", "image", "sound", "video", "font", "actions", "notident"};
  // Kinds outside 0..6 get the empty word, so their names carry only prefix, counter and
  // extension.
  return kind >= 0 && kind <= 6 ? words[kind] : "";
}

std::string TXMLReadWriteSettings::GenerateFileName(int kind) {
  // Each call uses up one counter value, so names differ within one save until ResetSave sets it
  // back to 0; e.g. prefix "m", word "image", counter 3 and FileExt ".bin" give "mimage3.bin".
  return FilePrefix + KindWord(kind) + std::to_string(FileCounter++) + FileExt;
}

std::string TXMLReadWriteSettings::GenerateFileName(int kind, const std::string& ext) {
  // Same numbering as the other overload, with the caller's extension in place of FileExt.
  return FilePrefix + KindWord(kind) + std::to_string(FileCounter++) + ext;
}

std::string TXMLReadWriteSettings::GetFolder(int kind) const {
  std::string f;
  // With SingleFolder every kind shares MediaFolder; otherwise a kind not listed below gets an
  // empty folder.
  if (SingleFolder) {
    f = MediaFolder;
  } else {
    switch (kind) {
      case mkImage: f = ImageFolder; break;
      case mkSound: f = SoundFolder; break;
      case mkVideo: f = VideoFolder; break;
      case mkFont: f = FontFolder; break;
      case mkActions: f = ActionsFolder; break;
      default: break;
    }
  }
  f = NormalizePath(f);
  // A relative folder is joined to BaseFolder, which already ends in '/'; e.g. BaseFolder "/out/"
  // and ImageFolder "img" give "/out/img/".
  if (!f.empty() && !IsAbsolutePath(f)) f = BaseFolder + f;
  return WithSlash(f);
}

std::string TXMLReadWriteSettings::GetRelativeFolder(int kind) const {
  std::string f = GetFolder(kind);
  std::string base = WithoutSlash(BaseFolder);
  std::string media = WithoutSlash(NormalizePath(MediaFolder));
  // The shortened form is given only when BaseFolder is set, MediaFolder starts with it and the
  // full folder lies under it; then "/out/img/" with base "/out/" yields "img/", and otherwise the
  // full folder is returned.
  if (!base.empty() && media.compare(0, base.size(), base) == 0 && f.compare(0, BaseFolder.size(), BaseFolder) == 0)
    return f.substr(BaseFolder.size());
  return f;
}

std::string TXMLReadWriteSettings::GetFullFileName(const std::string& name) const {
  std::string n = NormalizePath(name);
  // Absolute names are used as they are; others are taken relative to BaseFolder.
  if (IsAbsolutePath(n)) return n;
  return BaseFolder + n;
}

void TXMLReadWriteSettings::EnsureFolder(int kind) {
  // checkedFolders_ holds one bit per kind, so a kind's folder is created at most once until
  // ResetSave; kinds outside 0..7 do nothing.
  if (kind < 0 || kind > 7 || (checkedFolders_ & (1u << kind))) return;
  std::string f = GetFolder(kind);
  if (!f.empty()) {
    std::error_code ec;
    fs::create_directories(f, ec);
    // An error counts only when no directory is there afterwards.
    if (ec && !fs::is_directory(f)) throw EFileError("cannot create folder " + f + ": " + ec.message());
  }
  // The bit is set for an empty folder too, so that kind is not looked at again.
  checkedFolders_ |= uint8_t(1u << kind);
}

void TXMLReadWriteSettings::ResetSave() {
  FileCounter = 0;
  checkedFolders_ = 0;
  // Dropping the streams object makes MediaStreams create a fresh one on its next use.
  Streams.reset();
}

TMediaStreams& TXMLReadWriteSettings::MediaStreams() {
  // Created only on first use, so Streams stays null unless some code asked for media streams,
  // which SaveToXMLDocument and EndXMLRead test.
  if (!Streams) Streams = std::make_shared<TMediaStreams>();
  return *Streams;
}

// ---------------------------------------------------------------- external data

void WriteExternalData(XmlNode node, TXMLReadWriteSettings& settings, int kind, const uint8_t* data, size_t size,
                       const std::string& nameSuffix, bool stable, const std::string& ext) {
  if (!settings.IsExternal(kind)) {
    // Blocks of 256 bytes or more go to the deferred text when a TDeferredInUse scope is active,
    // and the element holds only what AddHex returns; empty data writes no text.
    if (stable && Context().Deferred && size >= 256) {
      node.append_child(pugi::node_pcdata).set_value(Context().Deferred->AddHex(data, size).c_str());
    } else if (size) {
      std::string hex = BinToHex(data, size);
      node.append_child(pugi::node_pcdata).set_value(hex.data(), hex.size());  // no length scan of megabytes
    }
    return;
  }
  std::string name = ext.empty() ? settings.GenerateFileName(kind) : settings.GenerateFileName(kind, ext);
  if (!nameSuffix.empty()) {
    const std::string& ext = settings.FileExt;
    size_t at = (!ext.empty() && name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
                    ? name.size() - ext.size()
                    : name.size();
    // The suffix goes before FileExt when the name ends with it, else at the very end; e.g.
    // "mimage3.bin" with suffix "_a" becomes "mimage3_a.bin".
    name.insert(at, nameSuffix);
  }
  settings.EnsureFolder(kind);
  std::string folder = settings.GetFolder(kind);
  // A kind with no folder writes its file straight into BaseFolder.
  if (folder.empty()) folder = settings.BaseFolder;
  std::string path = folder + name;
  // OnCreateFile may change the path on disk; the "File" attribute still records the generated
  // name under GetRelativeFolder.
  if (settings.OnCreateFile) path = settings.OnCreateFile(path);
  SetAttrText(node, "File", settings.GetRelativeFolder(kind) + name);
  // a new name is created outright; an existing file is removed first, never written through
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    std::remove(path.c_str());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) throw EFileError("cannot create " + path + ": " + std::strerror(errno));
  bool ok = true;
  // write may take fewer bytes than asked, so the loop goes on from done; a call cut by a signal
  // (EINTR) is retried, while a zero return or other error ends with failure.
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) done += size_t(n);
    else ok = n < 0 && errno == EINTR;
  }
  // A failing close also counts as a failed write.
  ok = (::close(fd) == 0) && ok;
  if (!ok) throw EFileError("cannot write " + path);
}

bool FileHasExtension(XmlNode node, const char* ext) {
  std::string_view f = node.attribute("File").value();
  size_t n = std::strlen(ext);
  // The name must be strictly longer than the extension and case is ignored through SameText; e.g.
  // "x.PNG" matches ".png", but ".png" alone does not.
  return f.size() > n && SameText(f.substr(f.size() - n), ext);
}

void NoteKeptAsIs(XmlNode node, const std::string& why) {
  // The note becomes the element's previous sibling, padded with a space on each side.
  node.parent().insert_child_before(pugi::node_comment, node).set_value((" " + why + " ").c_str());
}

void ReadExternalData(XmlNode node, const TXMLReadWriteSettings& settings, std::vector<uint8_t>& out,
                      bool missingIsError) {
  // Emptied first, so a missing file with missingIsError false leaves out empty.
  out.clear();
  if (HasAttr(node, "File")) {
    std::string path = settings.GetFullFileName(GetAttrText(node, "File"));
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    // devices and pipes would never end
    if (exists && !S_ISREG(st.st_mode)) throw EFileError(path + " is not a regular file");
    // A file that does not exist is handled like one that fails to open.
    int fd = exists ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
      if (missingIsError) throw EFileError("cannot open " + path);
      return;
    }
    // sized by the file; read on to the end in case it grew meanwhile
    out.resize(size_t(st.st_size) + 1);
    size_t have = 0;
    bool ok = true;
    while (true) {
      // The extra byte keeps the buffer nonzero, so doubling always grows it; e.g. a 1000-byte
      // file gets 1001 bytes, reads 1000, then reads 0 and ends without any doubling.
      if (have == out.size()) out.resize(have * 2);
      ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n > 0) have += size_t(n);
      else if (n == 0) break;
      else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
    ::close(fd);
    out.resize(have);
    // out keeps the bytes read so far even when this throws.
    if (!ok) throw EFileError("cannot read " + path);
    return;
  }
  // Without a File attribute the bytes come from the element's hex text.
  ReadHexText(node, out);
}

uint8_t* TDataArena::Take(size_t size) {
  // A request larger than what is left opens a new chunk; the rest of the old chunk is never used.
  if (size > left_) {
    // chunks double from 8 MiB (big enough for huge pages) to 64 MiB; the
    // tail of the last one stays unused, and pages never touched cost nothing
    const size_t huge = size_t(2) << 20;
    // The first four chunks get 8, 16, 32 and 64 MiB, later ones 64 MiB; a bigger request is
    // rounded up to a multiple of 2 MiB, e.g. 71.5 MiB becomes 72 MiB, so the size stays a
    // multiple of the alignment as aligned_alloc requires.
    size_t chunk = std::max(size_t(8) << (20 + std::min<size_t>(chunks_.size(), 3)), (size + huge - 1) & ~(huge - 1));
    void* p = std::aligned_alloc(huge, chunk);  // aligned, so that huge pages cover it all
    if (!p) throw std::bad_alloc();
    chunks_.emplace_back(static_cast<uint8_t*>(p));
    next_ = chunks_.back().get();
    // chunk_ keeps the size of the newest chunk, which Rewind uses to reopen it.
    left_ = chunk_ = chunk;
    AdviseHugePages(next_, chunk);
  }
  // Pointers handed out stay valid until Clear, or until Rewind drops or reuses their chunk.
  uint8_t* p = next_;
  next_ += size;
  left_ -= size;
  return p;
}

void TDataArena::Clear() {
  // With chunks_ empty, the next Take starts again at 8 MiB.
  chunks_.clear();
  next_ = nullptr;
  left_ = 0;
}

void TDataArena::Rewind() {
  if (chunks_.empty()) return;
  // Only the newest chunk is kept and starts over from its beginning, so later Takes overwrite
  // data handed out earlier.
  chunks_.erase(chunks_.begin(), chunks_.end() - 1);
  next_ = chunks_.back().get();
  left_ = chunk_;
}

const uint8_t* ReadDataIntoArena(XmlNode node, TXMLReadWriteSettings& settings, size_t& size) {
  TDataArena* arena = settings.DataArena;
  // nullptr means the data was not read here, and size is set only on success.
  if (!arena) return nullptr;
  if (HasAttr(node, "File")) {
    std::string path = settings.GetFullFileName(GetAttrText(node, "File"));
    struct stat st;
    // Missing, non-regular or unopenable files give nullptr rather than an error.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // one byte more than the file: a file that grew meanwhile is read the other way
    size_t want = size_t(st.st_size) + 1;
    uint8_t* p = arena->Take(want);
    size_t have = 0;
    bool ok = true;
    while (have < want) {
      ssize_t n = ::read(fd, p + have, want - have);
      if (n > 0) have += size_t(n);
      else if (n == 0) break;
      else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
    ::close(fd);
    // Filling all of want means the file is bigger than stat said, so the space is handed back
    // with GiveBack and nullptr returned; e.g. stat says 100, want is 101, reading 100 then 0
    // keeps 100 bytes and gives back 1.
    if (!ok || have == want) {
      arena->GiveBack(want);
      return nullptr;
    }
    arena->GiveBack(want - have);
    size = have;
    return p;
  }
  XmlNode c = node.first_child();
  // Only a single plain text child is decoded here; no child, several children or any other node
  // type give nullptr.
  if (!c || c.next_sibling() || c.type() != pugi::node_pcdata) return nullptr;
  std::string_view text = c.value();
  // Two hex digits make one byte, so text.size()/2 bounds the output; e.g. 10 characters reserve 5
  // bytes, and the unused tail is given back.
  uint8_t* p = arena->Take(text.size() / 2);
  try {
    size = HexToBin(text, p);
  } catch (...) {
    // A failed decode gives back the whole reservation before the exception moves on.
    arena->GiveBack(text.size() / 2);
    throw;
  }
  arena->GiveBack(text.size() / 2 - size);
  return p;
}

// ---------------------------------------------------------------- stream driver

bool TBasedSWFStream::LoadFromXML(const std::string& fileName, bool readHeader) {
  auto doc = std::make_unique<pugi::xml_document>();
  Progress(0, pkLoadingXML);
  // BaseFolder becomes the document's own folder, so relative "File" names resolve next to it.
  settings_.SetBaseFolder(fs::absolute(fs::path(fileName)).lexically_normal().parent_path().string());
  // With SingleFolder and no MediaFolder set, media is looked for in that same folder.
  if (settings_.MediaFolder.empty() && settings_.SingleFolder) settings_.MediaFolder = settings_.BaseFolder;
  // shape edges, read by ReadShapeRecordsXML, ABC trees, read by
  // TSWFDoABC::ReadStructureXML, and action lists, read by
  // ReadActionListXML, are most of a big document
  TTextRuns runs({"Edges"}, {"DoABC"}, SkipWrittenEdges, ActionListElements());
  // Each load state moves progress by a quarter; e.g. state 2 reports 50.
  LoadXmlDocument(*doc, fileName, [&](int state) { Progress(state * 100 / 4, pkLoadingXML); }, &runs);
  TRunsInUse scope(&runs);
  bool ok = ReadXMLDocument(*doc, readHeader);
  // Checked only after the tree is read, so a cut-short document fails even when ReadXMLDocument
  // returned true.
  if (!runs.Intact()) throw EFileError("the file was cut short while it was read");
  return ok;
}

namespace {
// Set while tags are written as soon as they are read (see ActionsPassThrough).
struct TPassThroughInUse {
  bool old;
  // The old value is restored on destruction, so nested scopes hand back the outer setting.
  TPassThroughInUse() : old(Context().ActionsPassThrough) { Context().ActionsPassThrough = true; }
  ~TPassThroughInUse() { Context().ActionsPassThrough = old; }
};

// Makes `d` the deferred parts of the document being saved, for as long as it lives.
struct TDeferredInUse {
  TDeferredText* old;
  // Like TPassThroughInUse, the previous pointer comes back when the scope ends.
  explicit TDeferredInUse(TDeferredText* d) : old(Context().Deferred) { Context().Deferred = d; }
  ~TDeferredInUse() { Context().Deferred = old; }
};
}  // namespace

void TSWFStreamReader::SaveToXML(const std::string& fileName) {
  // A base folder set earlier is kept; only an empty one is taken from the output file's folder.
  if (settings_.BaseFolder.empty())
    settings_.SetBaseFolder(fs::absolute(fs::path(fileName)).lexically_normal().parent_path().string());
  // native media files are made when the last block of a stream is seen, and
  // name themselves in the stream's first element: those need the whole tree
  if (tags_.empty() && !body_.empty() && !settings_.NativeMedia) return StreamToXML(fileName);
  auto doc = NewXmlDocument();
  TDeferredText deferred;
  // While this scope lives, WriteExternalData may put large hex blocks into deferred, which
  // SaveXmlDocument receives with the tree.
  TDeferredInUse scope(&deferred);
  SaveToXMLDocument(*doc);
  SaveXmlDocument(*doc, fileName, &deferred);
}

void TSWFStreamReader::StreamToXML(const std::string& fileName) {
  // Each tag is read, written into a tree of its own, printed and dropped:
  // memory holds the body and one tag, whatever the size of the movie.
  uint32_t showFrames = 0;
  // A first quiet walk counts ShowFrame tags (ID 1), since the root element and its frame count
  // are written before any tag.
  for (TTagWalk w; w.pos < body_.size();) {
    w.quiet = true;
    if (NextTag(w, false)->TagID == 1) ++showFrames;
  }
  TTreeReuse reuse;
  auto doc = NewXmlDocument();
  XmlNode root = WriteRootElement(*doc, showFrames);
  TXmlFileWriter out(fileName);
  out.Begin(*doc, root);
  TDeferredText deferred;
  TDeferredInUse scope(&deferred);
  TPassThroughInUse passThrough;
  pugi::xml_document piece;
  TTagWalk w;
  w.ctx = ContextFor(!settings_.ActionsAsByteCode);
  while (w.pos < body_.size()) {
    // Progress follows the byte position in body_; e.g. 2500 of 10000 bytes reports 25.
    Progress(int(std::lround(double(w.pos) * 100.0 / double(body_.size()))), pkSavingXML);
    std::unique_ptr<TSWFTagInfo> info = NextTag(w, true);
    TSWFObject* obj = info->TagObject();
    if (!obj) continue;
    piece.reset();
    XmlNode holder = piece.append_child(root.name());  // the tag's element at the depth it has in the document
    WriteTagElement(holder, *obj, settings_);
    out.WriteChildren(holder, &deferred);
    // Deferred hex is written with its tag and then cleared, so it never builds up across tags.
    deferred.Clear();
  }
  Progress(100, pkSavingXML);
  out.Commit();
}

std::string TagElementName(const TSWFObject& obj) {
  // Raw tags are named by their kept ID, e.g. 240 gives "tag240"; ReadTagElement makes a raw tag
  // when TagCodeByName flags the name as numeric.
  if (obj.IsRaw()) return "tag" + std::to_string(static_cast<const TSWFByteCodeTag&>(obj).KeptTagID);
  return TagName(obj.TagID);
}

XmlNode WriteTagElement(XmlNode parent, TSWFObject& obj, TXMLReadWriteSettings& settings) {
  XmlNode el = parent.append_child(TagElementName(obj).c_str());
  obj.WriteToXML(el, settings);
  // A HeaderForm below 0 writes no attribute; 1 writes true and 0 false, which ReadTagElement
  // turns back into the same value.
  if (obj.HeaderForm >= 0) SetAttrBool(el, "LongHeader", obj.HeaderForm == 1);
  return el;
}

std::unique_ptr<TSWFObject> ReadTagElement(XmlNode el, TXMLReadWriteSettings& settings, TTagContext& ctx) {
  bool numeric = false;
  int code = TagCodeByName(el.name(), &numeric);
  // Unknown names give nullptr, which ReadElement reports only for names that start with "tag".
  if (code < 0) return nullptr;
  std::unique_ptr<TSWFObject> obj = numeric ? std::unique_ptr<TSWFObject>(CreateRawTag(code)) : CreateTag(code);
  // The context goes in before reading and is updated after, so each tag sees what earlier tags
  // left in ctx; the order of elements therefore matters.
  obj->SetContext(ctx);
  obj->ReadFromXML(el, settings);
  obj->UpdateContext(ctx);
  if (HasAttr(el, "LongHeader")) obj->HeaderForm = GetAttrBool(el, "LongHeader") ? 1 : 0;
  return obj;
}

void TSWFStreamReader::SaveToXMLDocument(pugi::xml_document& doc) {
  // A body not yet parsed is split into tags first.
  if (!body_.empty() && tags_.empty()) ParseTags(true, !settings_.ActionsAsByteCode);
  uint32_t showFrames = 0;
  for (auto& t : tags_)
    if (t->TagID == 1) ++showFrames;
  XmlNode root = WriteRootElement(doc, showFrames);

  size_t count = tags_.size();
  for (size_t i = 0; i < count; ++i) {
    TSWFObject* obj = tags_[i]->TagObject();
    if (!obj) continue;
    // Progress runs by tag index; e.g. 4 tags report 25, 50, 75 and 100.
    Progress(int((i + 1) * 100 / count), pkSavingXML);
    WriteTagElement(root, *obj, settings_);
  }
  if (settings_.Streams) settings_.Streams->FinishSave(settings_);
}

XmlNode TSWFStreamReader::WriteRootElement(pugi::xml_document& doc, uint32_t showFrames) {
  Context().CoordUnit = CoordUnit();
  // Every save, by tree or tag by tag, restarts file numbering at 0 and checks folders again.
  settings_.ResetSave();
  if (settings_.NativeMedia) settings_.MediaStreams().FrameRate = double(Fixed8ToFloat(FrameRateRaw));

  XmlNode root = doc.append_child("SWF");
  SetRectAttrs(root, FrameRect);
  SetAttrFloat(root, "FPS", double(Fixed8ToFloat(FrameRateRaw)));
  SetAttr(root, "Version", Version);
  SetAttrRaw(root, "SystemCoord", SystemCoord ? "Pix" : "Twips");
  if (Compressed && Lzma) SetAttrRaw(root, "Compressed", "lzma");
  else if (Compressed) SetAttrBool(root, "Compressed", true);
  // header values that the tags alone would not give back
  if (showFrames != FrameCount) SetAttr(root, "FrameCount", FrameCount);
  // RectBits is written only when FrameRectBits holds a value, i.e. is not negative.
  if (FrameRectBits >= 0) SetAttr(root, "RectBits", FrameRectBits);
  return root;
}

static std::string ShortXml(XmlNode node) {
  std::string s = NodeXmlText(node);
  const size_t kMax = 2000;
  // Messages quote at most 2000 characters of the element, followed by "...".
  if (s.size() > kMax) s = s.substr(0, kMax) + "...";
  return s;
}

// While a document is read: elements left out are counted and reported,
// and its data goes to the reader's arena.
struct TSWFStreamReader::TXMLRead {
  TSWFStreamReader& r;
  explicit TXMLRead(TSWFStreamReader& reader) : r(reader) {
    r.dropped_ = 0;
    // The callback counts each drop in dropped_, which the read methods turn into their result.
    r.settings_.OnDroppedElement = [this](const std::string& message) {
      r.Warn(message);
      ++r.dropped_;
    };
    // Streams left from an earlier save or load are dropped before reading starts.
    r.settings_.Streams.reset();
  }
  ~TXMLRead() {
    r.settings_.OnDroppedElement = nullptr;
    r.settings_.DataArena = nullptr;
  }
  // The callback and destructor refer to this object and its reader, so copies are not allowed.
  TXMLRead(const TXMLRead&) = delete;
  TXMLRead& operator=(const TXMLRead&) = delete;
};

void TSWFStreamReader::ReadRootElement(XmlNode root, bool readHeader) {
  // Twips is chosen only when IndexOfText gives 0, the index of "Twips"; any other result means
  // pixels.
  bool pixels = IndexOfText(root.attribute("SystemCoord").value(), {"Twips", "Pix"}) != 0;
  SetSystemCoord(pixels);
  if (readHeader) {
    TRectLTRB r = GetRectAttrs(root);
    SetMovieRect(r.Left, r.Top, r.Right, r.Bottom);
    SetFrameRate(GetAttrFloat(root, "FPS"));
    SetVersion(int(GetAttrInt(root, "Version", 0, 255)));
    SetCompressedFromText(root, "Compressed", false);
    // A missing RectBits gives -1, which WriteRootElement treats as not to be written.
    FrameRectBits = int8_t(GetAttrInt(root, "RectBits", -1, 0, 31));
    // FrameCount restarts at 0 and is counted from ShowFrame tags as they are read.
    FrameCount = 0;
    tags_.clear();
    xmlData_.Clear();
    // The arena is cleared and lent to settings_; TXMLRead's destructor takes the pointer back.
    settings_.DataArena = &xmlData_;
  }
}

std::unique_ptr<TSWFObject> TSWFStreamReader::ReadElement(XmlNode el, size_t index, TTagContext& ctx) {
  try {
    std::unique_ptr<TSWFObject> obj = ReadTagElement(el, settings_, ctx);
    if (!obj) {
      std::string_view name = el.name();
      // Unknown names not starting with "tag" are skipped without a message.
      if (name.size() > 3 && name.substr(0, 3) == "tag") {
        // "tag240" lost its code in older documents; numbers past 1023 cannot be written
        settings_.OnDroppedElement("Element " + std::to_string(index) + " <" + std::string(name) +
                                   "> names no tag code and was skipped");
      }
    }
    return obj;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const EFileError&) {
    throw;  // missing or unreadable media files end the load
  } catch (const std::exception& e) {
    settings_.OnDroppedElement("Error reading node: " + std::to_string(index) + "\r " + ShortXml(el) + "\r" +
                               e.what());
  }
  return nullptr;
}

void TSWFStreamReader::EndXMLRead(XmlNode root, bool readHeader) {
  if (settings_.Streams)
    for (const std::string& w : settings_.Streams->FinishRead()) Warn(w);
  // A FrameCount attribute replaces the counted ShowFrames, giving back a header that did not
  // match the tags.
  if (readHeader && HasAttr(root, "FrameCount")) FrameCount = uint16_t(GetAttrInt(root, "FrameCount", 0, 0xFFFF));
}

bool TSWFStreamReader::ReadXMLDocument(pugi::xml_document& doc, bool readHeader) {
  XmlNode root = doc.child("SWF");
  if (!root) return false;
  TXMLRead scope(*this);
  ReadRootElement(root, readHeader);
  TTagContext ctx = ContextFor(!settings_.ActionsAsByteCode);

  size_t count = 0;
  // Elements are counted first so progress can be a percentage; count is at least 1 whenever the
  // loop below divides by it.
  for (XmlNode c = root.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) ++count;

  size_t i = 0;
  for (XmlNode el = root.first_child(); el; el = el.next_sibling()) {
    if (el.type() != pugi::node_element) continue;
    size_t index = i++;
    Progress(int((index + 1) * 100 / count), pkParsingXML);
    std::unique_ptr<TSWFObject> obj = ReadElement(el, index, ctx);
    if (!obj) continue;
    uint16_t code = FileTagCode(*obj);
    auto info = std::make_unique<TSWFTagInfo>(code, false);
    // ShowFrame tags are counted into FrameCount, which ReadRootElement set to 0.
    if (code == 1) ++FrameCount;
    info->SetObject(std::move(obj));
    FillSubTags(*info);
    tags_.push_back(std::move(info));
  }
  EndXMLRead(root, readHeader);
  return dropped_ == 0;  // also elements left out inside sprites
}

bool TSWFStreamReader::BuildFromXML(const std::string& fileName) {
  Progress(0, pkLoadingXML);
  settings_.SetBaseFolder(fs::absolute(fs::path(fileName)).lexically_normal().parent_path().string());
  if (settings_.MediaFolder.empty() && settings_.SingleFolder) settings_.MediaFolder = settings_.BaseFolder;
  TTextRuns runs({"Edges"}, {"DoABC"}, SkipWrittenEdges, ActionListElements());
  TRunsInUse runsScope(&runs);
  TPassThroughInUse passThrough;
  // Optional because TXMLRead can only be built once a root element is seen.
  std::optional<TXMLRead> scope;
  bool isSwf = false;
  size_t index = 0;
  pugi::xml_document rootCopy;  // the root's values, for the end of the read
  // Reading and writing keep separate contexts: readCtx follows ReadFromXML and writeCtx follows
  // WriteToStream.
  TTagContext readCtx, writeCtx;
  std::vector<uint8_t> out;
  std::unique_ptr<TBitsEngine> be;

  TRootChildReader reader;
  reader.RootName = "SWF";  // as the tree reader finds it
  reader.Root = [&](XmlNode root) {
    // Each root resets the read state; a root not named "SWF" leaves isSwf false, so its children
    // are ignored.
    scope.reset();
    rootCopy.reset();
    isSwf = std::string_view(root.name()) == "SWF";
    if (!isSwf) return;
    scope.emplace(*this);
    ReadRootElement(root, true);
    XmlNode copy = rootCopy.append_child("SWF");
    // EndXMLRead runs after the reader is done, so it reads the header attributes from this copy.
    for (pugi::xml_attribute a : root.attributes()) copy.append_attribute(a.name()).set_value(a.value());
    readCtx = writeCtx = ContextFor(!settings_.ActionsAsByteCode);
    index = 0;
    out.clear();
    // Reserves half the XML file's size, at least 64 KiB; e.g. a 10 MB document reserves 5 MB.
    ReserveLarge(out, std::max<size_t>(fs::file_size(fileName) / 2, 1 << 16));
    be = std::make_unique<TBitsEngine>(out);
  };
  reader.Child = [&](XmlNode el) {
    if (!isSwf) return;
    std::unique_ptr<TSWFObject> obj = ReadElement(el, index++, readCtx);
    if (obj) {
      // written as soon as read: the body grows, the tags are not kept
      if (FileTagCode(*obj) == 1) ++FrameCount;
      obj->SetContext(writeCtx);
      obj->WriteToStream(*be);
      obj->UpdateContext(writeCtx);
    }
    // native media streams view their files in the arena to the end
    if (!settings_.Streams) xmlData_.Rewind();
  };
  // max(size, 1) keeps an empty file from dividing by zero.
  reader.Progress = [&](size_t done, size_t size) { Progress(int(done * 100 / std::max<size_t>(size, 1)), pkParsingXML); };
  ReadXmlByRootChildren(fileName, runs, reader);
  if (!isSwf) return false;
  EndXMLRead(rootCopy.document_element(), true);
  // The engine writing into out is released before out is moved into body_.
  be.reset();
  body_ = std::move(out);
  return dropped_ == 0;
}

}  // namespace quorral

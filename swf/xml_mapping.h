// How a movie maps to an XML document: the export settings, where external
// media files go and how they are named, found and read back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "swf/xml.h"

namespace quorral {

enum TMediaKind : int {
  mkNone = 0,
  mkImage = 1,
  mkSound = 2,
  mkVideo = 3,
  mkFont = 4,
  mkActions = 5,
  mkNotIdent = 6,
};

// Blocks read from a document (hexadecimal text, media files) go into large
// buffers that never move, so that tags can view them instead of owning a
// copy each; the buffers grow by chunks and are not cleared first.
class TDataArena {
public:
  // Room for `size` bytes that stays where it is while the arena lives.
  uint8_t* Take(size_t size);
  // Gives back the end of the block taken last.
  void GiveBack(size_t size) { left_ += size, next_ -= size; }
  void Clear();
  // Everything taken is given back; the newest chunk stays for what comes next.
  void Rewind();

private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<uint8_t, Free>> chunks_;
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
  size_t chunk_ = 0;  // size of the newest chunk
};

class TMediaStreams;

class TXMLReadWriteSettings {
public:
  bool ActionsAsByteCode = false;
  int32_t PlaceReadMode = 0;
  uint32_t FileCounter = 0;  // wider than 16 bits so that long movies never reuse a name
  uint8_t ExternalKinds = 14;  // bit k for kind k
  std::string BaseFolder;
  std::string MediaFolder;
  std::string ImageFolder, SoundFolder, FontFolder, ActionsFolder, VideoFolder;
  std::string FilePrefix;
  std::string FileExt = ".dat";
  bool FontAsByteCode = false;
  // Media blocks as files that viewers open (.jpg, .png, .mp3, .wav ...)
  // wherever the tag comes back exactly from them; else as they are.
  bool NativeMedia = false;
  // Native media that one file holds for many tags, for the document being
  // written or read (made when first asked for).
  std::shared_ptr<TMediaStreams> Streams;
  TMediaStreams& MediaStreams();
  bool SingleFolder = true;
  // Elements left out while a document is read (inside sprites); the reader
  // of the document reports them with its own.
  std::function<void(const std::string& message)> OnDroppedElement;
  // Set while a document is read: blocks are read into it instead of one
  // buffer each.
  TDataArena* DataArena = nullptr;
  // Set while a conversion writes media files: given the path of each, it
  // gives the path to create (so that a failed conversion can undo them).
  std::function<std::string(const std::string& path)> OnCreateFile;

  bool IsExternal(int kind) const { return kind > 0 && kind < 8 && (ExternalKinds & (1u << kind)); }
  void SetBaseFolder(const std::string& path);
  std::string GenerateFileName(int kind);
  std::string GenerateFileName(int kind, const std::string& ext);
  std::string GetFolder(int kind) const;
  std::string GetRelativeFolder(int kind) const;
  std::string GetFullFileName(const std::string& name) const;
  // Creates the kind's folder once per save when it does not exist yet.
  void EnsureFolder(int kind);
  void ResetSave();

private:
  uint8_t checkedFolders_ = 0;
};

// Turns "\" into "/" (documents written on Windows) and tells absolute paths.
std::string NormalizePath(const std::string& path);
bool IsAbsolutePath(const std::string& path);

// The external-data pattern of every media-carrying tag: attribute "File" and
// a file, or the element's text as hexadecimal. `nameSuffix` goes before the
// extension of the generated name (raw tags add "_" and their code).
// `stable`: the block outlives the document, so its text may be deferred.
// `ext` replaces the settings' extension (a standard file's own).
void WriteExternalData(XmlNode node, TXMLReadWriteSettings& settings, int kind, const uint8_t* data, size_t size,
                       const std::string& nameSuffix = "", bool stable = false, const std::string& ext = "");
// Native media: true when the element's "File" ends in `ext` (any letter case).
bool FileHasExtension(XmlNode node, const char* ext);
// Native media: says in the document why a block stays in its own bytes.
void NoteKeptAsIs(XmlNode node, const std::string& why);
// Reads the element's file or hexadecimal text into the settings' arena;
// returns the bytes there, or nullptr (then nothing was read: read it with
// ReadExternalData).
const uint8_t* ReadDataIntoArena(XmlNode node, TXMLReadWriteSettings& settings, size_t& size);
// Reads "File" (when the file is missing: `missingIsError` decides) or the hex text.
void ReadExternalData(XmlNode node, const TXMLReadWriteSettings& settings, std::vector<uint8_t>& out,
                      bool missingIsError = false);

}  // namespace quorral

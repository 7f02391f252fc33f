// How a movie maps to an XML document: the export settings, where external
// media files go and how they are named, found and read back.
#pragma once

#include <cstdint>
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
  bool SingleFolder = true;
  // Set while a document is read: inline blocks are decoded into this one
  // buffer (reserved big enough, never moved) instead of one block each.
  std::vector<uint8_t>* DataArena = nullptr;

  bool IsExternal(int kind) const { return kind > 0 && kind < 8 && (ExternalKinds & (1u << kind)); }
  void SetBaseFolder(const std::string& path);
  std::string GenerateFileName(int kind);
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
void WriteExternalData(XmlNode node, TXMLReadWriteSettings& settings, int kind, const uint8_t* data, size_t size,
                       const std::string& nameSuffix = "", bool stable = false);
// Decodes the element's hex text into the settings' arena when there is room;
// returns the decoded bytes there, or nullptr (then nothing was read).
const uint8_t* ReadHexIntoArena(XmlNode node, TXMLReadWriteSettings& settings, size_t& size);
// Reads "File" (when the file is missing: `missingIsError` decides) or the hex text.
void ReadExternalData(XmlNode node, const TXMLReadWriteSettings& settings, std::vector<uint8_t>& out,
                      bool missingIsError = false);

}  // namespace quorral

// The two conversions that the window and the command line offer, with the
// export options mapped to settings in one place.
#pragma once

#include <string>
#include <vector>

#include "swf/stream.h"

namespace quorral {

struct TConvertOptions {
  bool MediaExternal = true;     // "Media resource as external"
  bool MediaNative = false;      // "Media as standard files" (with MediaExternal)
  bool FontExternal = false;     // "Font as external"
  bool FontByteCode = false;     // "Font as bytecode"
  bool ActionsExternal = false;  // "Actions as external"
  bool ActionsByteCode = true;   // "Actions as bytecode"
  bool SubFolder = false;        // "Store in subfolder"
  bool SomeFolder = true;        // "Some folder"
  bool Pixels = false;           // coordinates in pixels
};

struct TConvertCallbacks {
  TBasedSWFStream::ProgressFn Progress;
  TBasedSWFStream::WarningFn Warning;
};

struct TConvertResult {
  std::string OutputFile;
  int DroppedElements = 0;  // XML elements left out with a warning
};

// Fills the settings for writing the XML of `swfFile` (folders are created
// here; those that did not exist are added to `madeFolders`).
void ApplyExportOptions(TXMLReadWriteSettings& settings, const TConvertOptions& options, const std::string& swfFile,
                        std::vector<std::string>* madeFolders = nullptr);

std::string XmlNameFor(const std::string& swfFile);   // movie.swf -> movie.xml
std::string SwfNameFor(const std::string& xmlFile);   // movie.xml -> movie_new.swf

// The message for a file that does not start with an SWF signature.
std::string NotSWFMessage(const std::string& file);

// `outputFile` empty: the output goes beside the input (XmlNameFor, SwfNameFor).
TConvertResult MakeXML(const std::string& swfFile, const TConvertOptions& options, const TConvertCallbacks& cb = {},
                       const std::string& outputFile = "");
// From the plain tag elements ("Only SWF tags"); the movie builder reads extended documents.
TConvertResult MakeSWF(const std::string& xmlFile, const TConvertCallbacks& cb = {}, const std::string& outputFile = "");

}  // namespace quorral

// The conversion of an extended document into a movie, as the window and the
// command line offer it.
#pragma once

#include <string>

#include "swf/converter.h"

namespace quorral {

// True when the document's root element is "Flash" (read from its start only).
bool IsExtendedDocument(const std::string& xmlFile);

// Builds FILE_new.swf from an extended document ("Flash" or "SWF" root).
// Elements that cannot be read are reported through the warning callback
// and counted; a failing builder element ends the build and leaves no file.
TConvertResult MakeExtendedSWF(const std::string& xmlFile, const TConvertCallbacks& cb = {},
                               const std::string& outputFile = "");

// Either conversion: the builder when asked for or when the root is "Flash".
TConvertResult MakeAnySWF(const std::string& xmlFile, bool extended, const TConvertCallbacks& cb = {},
                          const std::string& outputFile = "");

}  // namespace quorral

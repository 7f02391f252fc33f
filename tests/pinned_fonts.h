// The tests see only the fonts of tests/fixtures/fonts/fonts.conf, whatever
// the machine has installed: fontconfig reads the file on its first use.
#pragma once

#include <cstdlib>

namespace quorral::testing {

inline const bool kFontsPinned = [] {
  setenv("FONTCONFIG_FILE", QUORRAL_FIXTURES "/fonts/fonts.conf", 1);
  return true;
}();

}  // namespace quorral::testing

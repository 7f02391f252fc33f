// A scratch folder for tests that need files, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quorral::testing {

class TTempFolder {
public:
  TTempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "quorral-as-XXXXXX").string();
    Path = mkdtemp(t.data()) ? t : std::string();
  }
  ~TTempFolder() {
    std::error_code ec;
    // unreadable folders made by a test must become removable again
    for (auto it = std::filesystem::recursive_directory_iterator(
             Path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Path, ec);
  }
  // Writes a file below the folder, making its folders; returns its path.
  std::string Write(const std::string& rel, const std::string& text) const {
    std::filesystem::path p = std::filesystem::path(Path) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string operator/(const std::string& rel) const { return Path + "/" + rel; }
  std::string Path;
};

}  // namespace quorral::testing

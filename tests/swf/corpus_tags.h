// Walks the tags of every movie of the shared corpus beside the checkout, so a
// family's tests can check that real files decode.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "swf/registry.h"
#include "swf/stream.h"

namespace quorral::testing {

inline std::vector<std::filesystem::path> CorpusFiles() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  fs::path root = fs::path(QUORRAL_FIXTURES) / ".." / ".." / ".." / "shared" / "corpus";
  if (!fs::exists(root)) return files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".swf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

struct CorpusTag {
  const std::filesystem::path& file;
  size_t index;  // position in the movie's tag list
  int code;
  TSWFObject* object;
  std::string nested = "";  // position inside the sprite(s) at `index`: "/3", "/3/0"
  std::string Where() const { return file.filename().string() + " tag " + std::to_string(index) + nested; }
};

// The tags of a decoded sprite, and of the sprites inside it.
inline void ForEachNestedTag(TSWFTagInfo& info, const std::string& path,
                             const std::function<void(TSWFTagInfo&, const std::string&)>& fn) {
  for (size_t k = 0; k < info.SubTags.size(); ++k) {
    std::string at = path + "/" + std::to_string(k);
    fn(*info.SubTags[k], at);
    ForEachNestedTag(*info.SubTags[k], at, fn);
  }
}

// Calls `fn` for every tag whose code is in `codes`, with the movie's tags
// decoded; the tags inside decoded sprites count too. Movies that do not load
// are passed over. False when there is no corpus.
inline bool ForEachCorpusTag(const std::vector<int>& codes, bool parseActions,
                             const std::function<void(const CorpusTag&)>& fn) {
  auto files = CorpusFiles();
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TSWFStreamReader r;
    try {
      r.LoadFromStream(data.data(), data.size());
    } catch (const std::exception&) {
      continue;
    }
    if (!r.IsValid) continue;
    r.ParseTags(true, parseActions);
    auto wanted = [&](const TSWFTagInfo& info) {
      return info.TagObject() && std::find(codes.begin(), codes.end(), int(info.TagID)) != codes.end();
    };
    for (size_t i = 0; i < r.TagCount(); ++i) {
      auto& info = r.TagInfo(i);
      if (wanted(info)) fn(CorpusTag{f, i, info.TagID, info.TagObject()});
      ForEachNestedTag(info, "", [&](TSWFTagInfo& sub, const std::string& at) {
        if (wanted(sub)) fn(CorpusTag{f, i, sub.TagID, sub.TagObject(), at});
      });
    }
  }
  return !files.empty();
}

// Which tags of the given codes decoded and which stayed raw (with the
// decoder's message). A fragment cut off at the end of a movie is the
// stream's doing, not a decoder's, and is not counted.
struct CorpusDecodeReport {
  bool HasCorpus = false;
  std::map<int, int> Decoded;
  std::vector<std::string> Raw;

  std::string Text() const {
    std::string text;
    for (auto& [code, n] : Decoded) text += "  " + TagName(code) + ": " + std::to_string(n) + " decoded\n";
    text += "  " + std::to_string(Raw.size()) + " kept raw\n";
    for (auto& s : Raw) text += "    " + s + "\n";
    return text;
  }
};

inline CorpusDecodeReport DecodeCorpusTags(const std::vector<int>& codes, bool parseActions = true) {
  CorpusDecodeReport report;
  report.HasCorpus = ForEachCorpusTag(codes, parseActions, [&](const CorpusTag& t) {
    auto* raw = dynamic_cast<TSWFByteCodeTag*>(t.object);
    if (!raw)
      ++report.Decoded[t.code];
    else if (!raw->Verbatim)
      report.Raw.push_back(t.Where() + " (" + TagName(t.code) + "): " +
                           (raw->FromError ? raw->Description : std::string("not decoded")));
  });
  return report;
}

}  // namespace quorral::testing

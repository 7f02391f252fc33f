// What the fuzz targets do with one input; the regression test replays
// fixed crashes through the same paths.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile.h"
#include "compiler/context.h"
#include "swf/stream.h"

namespace quorral {

// Any bytes as an SWF file: load, split, to XML, back, rebuild, save.
inline void FuzzSwfInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorral-fuzz-swf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto fileText = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // the document written tag by tag as the movie is read (action blocks
  // passing as their bytes) is the one written from the whole tree
  std::string streamed;
  try {
    TSWFStreamReader s;
    s.Settings().ExternalKinds = 0;
    s.LoadFromStream(data, size);
    if (s.IsValid) {
      s.SaveToXML((dir / "streamed.xml").string());
      streamed = fileText(dir / "streamed.xml");
    }
  } catch (const ESWFError&) {
    streamed.clear();
  }
  try {
    TSWFStreamReader r;
    r.Settings().ExternalKinds = 0;  // nothing written beside the document
    r.LoadFromStream(data, size);
    if (!r.IsValid) return;
    r.ParseTags(true, true);
    auto doc = NewXmlDocument();
    r.SaveToXMLDocument(*doc);
    if (!streamed.empty()) {
      SaveXmlDocument(*doc, (dir / "tree.xml").string());
      if (fileText(dir / "tree.xml") != streamed) std::abort();
    }
    std::string text = NodeXmlText(*doc);
    TSWFStreamReader back;
    back.Settings().ExternalKinds = 0;
    pugi::xml_document doc2;
    LoadXmlString(doc2, text);
    back.ReadXMLDocument(doc2, true);
    back.BuildBody();
    std::vector<uint8_t> out;
    back.SaveToStream(out);
  } catch (const ESWFError&) {
  }
}

// Any bytes as an XML document: read the tags, build the movie, save it.
inline void FuzzXmlInput(const uint8_t* data, size_t size) {
  try {
    TSWFStreamReader r;
    r.Settings().SetBaseFolder("/nonexistent-quorral-fuzz");
    pugi::xml_document doc;
    LoadXmlString(doc, std::string_view(reinterpret_cast<const char*>(data), size));
    r.ReadXMLDocument(doc, true);
    r.BuildBody();
    std::vector<uint8_t> out;
    r.SaveToStream(out);
  } catch (const ESWFError&) {
  }
}

// Any bytes as a document file: loaded as the command line loads one, where
// shape edges and ABC trees are read from the text rather than the tree.
inline void FuzzXmlFileInput(const uint8_t* data, size_t size) {
  // a folder of its own: files the document names are looked for beside it
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorral-fuzz-" + std::to_string(::getpid()));
  static const std::string file = (dir / "movie.xml").string();
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  // the tree of the whole document and the reader of pieces must agree
  std::vector<uint8_t> whole, pieces;
  bool wholeRead = false, piecesRead = false;
  int wholeDropped = 0, piecesDropped = 0;
  // (the reader of pieces writes each tag as it reads it: a tag that cannot
  // be written fails the read there, the whole tree fails when it is built)
  try {
    TSWFStreamReader r;
    bool read = r.LoadFromXML(file, true) || r.DroppedElements();
    r.BuildBody();
    r.SaveToStream(whole);
    wholeRead = read;
    wholeDropped = r.DroppedElements();
  } catch (const ESWFError&) {
    whole.clear();
  }
  try {
    TSWFStreamReader r;
    bool read = r.BuildFromXML(file) || r.DroppedElements();
    r.SaveToStream(pieces);
    piecesRead = read;
    piecesDropped = r.DroppedElements();
  } catch (const ESWFError&) {
    pieces.clear();
  }
  // and the tree that keeps nothing out of it (edges, action lists) as well
  std::vector<uint8_t> plain;
  bool plainRead = false;
  int plainDropped = 0;
  try {
    TSWFStreamReader r;
    r.Settings().SetBaseFolder(dir.string());
    if (r.Settings().MediaFolder.empty() && r.Settings().SingleFolder) r.Settings().MediaFolder = dir.string();
    pugi::xml_document doc;
    LoadXmlDocument(doc, file);
    bool read = r.ReadXMLDocument(doc, true) || r.DroppedElements();
    r.BuildBody();
    r.SaveToStream(plain);
    plainRead = read;
    plainDropped = r.DroppedElements();
  } catch (const ESWFError&) {
    plain.clear();
  }
  // a ProductInfo without a readable date takes the time of the conversion
  bool clock = std::string_view(reinterpret_cast<const char*>(data), size).find("ProductInfo") != std::string_view::npos;
  // (a document that fails gives no movie: what a failed reader left behind does not count)
  if (wholeRead != piecesRead || wholeDropped != piecesDropped || (wholeRead && whole != pieces && !clock)) std::abort();
  if (wholeRead != plainRead || wholeDropped != plainDropped || (wholeRead && whole != plain && !clock)) std::abort();
  std::filesystem::remove_all(dir);
}

// Any bytes as ActionScript source. Includes are confined to a scratch
// folder holding a valid file, files that include themselves or each other,
// and the input itself (so that it can include itself); the folder is also
// the class path, with a few classes that extend and implement each other.
inline const std::string& FuzzAsFolder() {
  static const std::string folder = [] {
    std::string t = (std::filesystem::temp_directory_path() / "quorral-fuzz-as-XXXXXX").string();
    if (!mkdtemp(t.data())) return std::string("/nonexistent-quorral-fuzz");
    std::ofstream(t + "/a.as") << "var a = 1;\nfunction f(x) { return x + a; }\n";
    std::ofstream(t + "/self.as") << "#include \"self.as\"\n";
    std::ofstream(t + "/p.as") << "#include \"q.as\"\n";
    std::ofstream(t + "/q.as") << "#include \"p.as\"\n";
    std::ofstream(t + "/A.as") << "class A { var n:Number = 1; static var s = 2; function A(v) { n = v; }\n"
                                  "  function get v() { return n; } function set v(x) { n = x; } }\n";
    std::ofstream(t + "/I.as") << "interface I { function f(); }\n";
    std::ofstream(t + "/B.as") << "class B extends A implements I { function f() { return super.v + C.k; } }\n";
    std::filesystem::create_directories(t + "/pk");
    std::ofstream(t + "/pk/C.as") << "class pk.C { static var k = 3; }\n";
    std::ofstream(t + "/Loop.as") << "class Loop extends Loop { }\n";
    std::filesystem::create_directories(t + "/dir.as");
    return t;
  }();
  return folder;
}

// Compiled code must come back from our own reader as the same actions:
// written, read (any undecodable record would turn the list into byte
// code) and written again, the bytes are equal.
inline void CheckActionsDecode(TSWFActionList& list) {
  std::vector<uint8_t> bytes;
  TBitsEngine out(bytes);
  WriteActionList(out, list);
  out.WriteByte(0);
  TSWFActionList back;
  TBitsEngine in(bytes.data(), bytes.size());
  if (!ReadActionBlock(in, back, true)) abort();
  for (auto& a : back.Items)
    if (a->ActionCode == 0 || dynamic_cast<TSWFActionByteCode*>(a.get())) abort();
  std::vector<uint8_t> again;
  TBitsEngine out2(again);
  WriteActionList(out2, back);
  out2.WriteByte(0);
  if (again != bytes) abort();
}

inline void FuzzAsInput(const uint8_t* data, size_t size) {
  const std::string& folder = FuzzAsFolder();
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream(folder + "/input.as", std::ios::binary) << text;
  }
  try {
    TCompileContext ctx(int(size % 4) + 6);
    ctx.Parser.IncludeRoot = folder;
    ctx.Parser.Options.Scanner.SlashSyntax = size % 2 == 1;
    ctx.AddIncludePath(folder);
    ctx.AddClassPath(folder);
    const std::string main = folder + "/main.as";
    // frame code, or the handlers of a button or a placed clip
    switch (size % 3) {
      case 0: {
        TSWFActionList frame;
        ctx.CompileActions(text, frame, main);
        CheckActionsDecode(frame);
        break;
      }
      case 1: {
        std::vector<std::unique_ptr<TSWFButtonCondAction>> conds;
        ctx.CompileButtonActions(text, conds, main);
        for (auto& c : conds) CheckActionsDecode(*c);
        break;
      }
      default: {
        std::vector<std::unique_ptr<TSWFClipActionRecord>> records;
        ctx.CompileClipActions(text, records, main);
        for (auto& r : records) CheckActionsDecode(*r);
        break;
      }
    }
    for (auto& b : ctx.ClassBlocks) CheckActionsDecode(b->Actions);
  } catch (const EActionCompileError&) {
  }
}

}  // namespace quorral

#include "swf/converter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace quorral {

static std::string Folder(const std::string& file) {
  // absolute, as a file dialog gives it, so that relative "File" values come out clean
  return fs::absolute(fs::path(file)).lexically_normal().parent_path().string();
}

std::string XmlNameFor(const std::string& swfFile) { return fs::path(swfFile).replace_extension(".xml").string(); }

std::string SwfNameFor(const std::string& xmlFile) {
  fs::path p(xmlFile);
  p.replace_extension();
  return p.string() + "_new.swf";
}

void ApplyExportOptions(TXMLReadWriteSettings& s, const TConvertOptions& o, const std::string& swfFile,
                        std::vector<std::string>* madeFolders) {
  s.SetBaseFolder(Folder(swfFile));
  s.ExternalKinds = o.MediaExternal ? 78 : 0;
  if (o.FontExternal) s.ExternalKinds |= 0x10;
  if (o.ActionsExternal) s.ExternalKinds |= 0x20;
  s.NativeMedia = o.MediaExternal && o.MediaNative;
  s.FontAsByteCode = o.FontByteCode;
  s.ActionsAsByteCode = o.ActionsByteCode;
  std::string name = fs::path(swfFile).filename().string();
  if (o.SubFolder) {
    std::string f = s.BaseFolder + fs::path(name).stem().string() + ".files";
    s.SingleFolder = o.SomeFolder;
    std::error_code ec;
    // an existing folder is fine, a failure shows later
    auto make = [&](const std::string& d) {
      if (fs::create_directory(d, ec) && madeFolders) madeFolders->push_back(d);
    };
    if (s.SingleFolder) {
      s.MediaFolder = f;
      make(f);
    } else {
      s.ImageFolder = f + "_I";
      s.SoundFolder = f + "_S";
      s.VideoFolder = f + "_V";
      s.FontFolder = f + "_F";
      s.ActionsFolder = f + "_A";
      for (auto* d : {&s.ImageFolder, &s.SoundFolder, &s.VideoFolder, &s.FontFolder, &s.ActionsFolder}) make(*d);
    }
  } else {
    s.FilePrefix = fs::path(name).stem().string() + "_";
  }
}

// Names what the file starts with, so that a renamed file is told apart.
std::string NotSWFMessage(const std::string& file) {
  char sig[3] = {0, 0, 0};
  std::FILE* f = std::fopen(file.c_str(), "rb");
  size_t n = f ? std::fread(sig, 1, 3, f) : 0;
  if (f) std::fclose(f);
  std::string shown;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(sig[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      shown += buf;
    }
  }
  return "not an SWF file (it starts with \"" + shown + "\", not \"FWS\", \"CWS\" or \"ZWS\")";
}

static void Install(TBasedSWFStream& st, const TConvertCallbacks& cb) {
  st.OnProgress = cb.Progress;
  st.OnWarning = cb.Warning;
}

namespace {

// The media files of one conversion. A new name is created at once and
// removed again if the conversion fails; a file already there is written
// beside it and put in its place only once the conversion is whole, so that
// a failed conversion leaves the folders as it found them.
class TMediaFilesWritten {
public:
  // `folders`: those made for this conversion, removed with the files when empty
  TMediaFilesWritten(TXMLReadWriteSettings& settings, std::vector<std::string> folders)
      : settings_(settings), folders_(std::move(folders)) {
    settings.OnCreateFile = [this](const std::string& path) { return Take(path); };
  }
  ~TMediaFilesWritten() {
    settings_.OnCreateFile = nullptr;
    std::error_code ec;
    for (const std::string& f : created_) fs::remove(f, ec);
    for (const std::string& f : replacing_) fs::remove(Beside(f), ec);
    for (const std::string& f : folders_) fs::remove(f, ec);  // fails on what holds files
  }
  TMediaFilesWritten(const TMediaFilesWritten&) = delete;
  TMediaFilesWritten& operator=(const TMediaFilesWritten&) = delete;

  void Commit() {
    settings_.OnCreateFile = nullptr;
    created_.clear();
    folders_.clear();
    while (!replacing_.empty()) {
      std::error_code ec;
      fs::rename(Beside(replacing_.back()), replacing_.back(), ec);
      if (ec) throw EFileError("cannot replace " + replacing_.back() + ": " + ec.message());
      replacing_.pop_back();
    }
  }

private:
  static std::string Beside(const std::string& path) { return path + ".new~"; }
  std::string Take(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
      created_.push_back(path);
      return path;
    }
    replacing_.push_back(path);
    return Beside(path);
  }

  TXMLReadWriteSettings& settings_;
  std::vector<std::string> created_, replacing_, folders_;
};

}  // namespace

TConvertResult MakeXML(const std::string& swfFile, const TConvertOptions& options, const TConvertCallbacks& cb,
                       const std::string& outputFile) {
  TSWFStreamReader reader;
  Install(reader, cb);
  TConvertResult r;
  r.OutputFile = outputFile.empty() ? XmlNameFor(swfFile) : outputFile;
  // external files go beside the document, named after it
  std::vector<std::string> folders;
  ApplyExportOptions(reader.Settings(), options, r.OutputFile, &folders);
  TMediaFilesWritten files(reader.Settings(), std::move(folders));
  reader.LoadFromFile(swfFile);
  if (!reader.IsValid) throw EDecodeError(NotSWFMessage(swfFile));
  reader.SetSystemCoord(options.Pixels);
  reader.SaveToXML(r.OutputFile);
  files.Commit();
  return r;
}

TConvertResult MakeSWF(const std::string& xmlFile, const TConvertCallbacks& cb, const std::string& outputFile) {
  TSWFStreamReader reader;
  Install(reader, cb);
  bool ok = reader.BuildFromXML(xmlFile);
  if (!ok && reader.DroppedElements() == 0) throw ESWFError("no SWF root element");
  TConvertResult r;
  r.OutputFile = outputFile.empty() ? SwfNameFor(xmlFile) : outputFile;
  r.DroppedElements = reader.DroppedElements();
  reader.SaveToFile(r.OutputFile);
  return r;
}

}  // namespace quorral

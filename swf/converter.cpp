#include "swf/converter.h"

#include <filesystem>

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

void ApplyExportOptions(TXMLReadWriteSettings& s, const TConvertOptions& o, const std::string& swfFile) {
  s.SetBaseFolder(Folder(swfFile));
  s.ExternalKinds = o.MediaExternal ? 78 : 0;
  if (o.FontExternal) s.ExternalKinds |= 0x10;
  if (o.ActionsExternal) s.ExternalKinds |= 0x20;
  s.FontAsByteCode = o.FontByteCode;
  s.ActionsAsByteCode = o.ActionsByteCode;
  std::string name = fs::path(swfFile).filename().string();
  if (o.SubFolder) {
    std::string f = s.BaseFolder + fs::path(name).stem().string() + ".files";
    s.SingleFolder = o.SomeFolder;
    std::error_code ec;
    if (s.SingleFolder) {
      s.MediaFolder = f;
      fs::create_directory(f, ec);
    } else {
      s.ImageFolder = f + "_I";
      s.SoundFolder = f + "_S";
      s.VideoFolder = f + "_V";
      s.FontFolder = f + "_F";
      s.ActionsFolder = f + "_A";
      for (auto* d : {&s.ImageFolder, &s.SoundFolder, &s.VideoFolder, &s.FontFolder, &s.ActionsFolder})
        fs::create_directory(*d, ec);  // an existing folder is fine, a failure shows later
    }
  } else {
    s.FilePrefix = fs::path(name).stem().string() + "_";
  }
}

static void Install(TBasedSWFStream& st, const TConvertCallbacks& cb) {
  st.OnProgress = cb.Progress;
  st.OnWarning = cb.Warning;
}

TConvertResult MakeXML(const std::string& swfFile, const TConvertOptions& options, const TConvertCallbacks& cb) {
  TSWFStreamReader reader;
  Install(reader, cb);
  ApplyExportOptions(reader.Settings(), options, swfFile);
  reader.LoadFromFile(swfFile);
  if (!reader.IsValid) throw EDecodeError("not an SWF file (it does not start with \"FWS\" or \"CWS\")");
  reader.SetSystemCoord(options.Pixels);
  TConvertResult r;
  r.OutputFile = XmlNameFor(swfFile);
  reader.SaveToXML(r.OutputFile);
  return r;
}

TConvertResult MakeSWF(const std::string& xmlFile, bool extended, const TConvertCallbacks& cb) {
  if (extended) throw ESWFError("the extended (movie builder) reader is not available yet");
  TSWFStreamReader reader;
  Install(reader, cb);
  bool ok = reader.LoadFromXML(xmlFile, true);
  if (!ok && reader.DroppedElements() == 0) throw ESWFError("no SWF root element");
  reader.BuildBody();
  TConvertResult r;
  r.OutputFile = SwfNameFor(xmlFile);
  r.DroppedElements = reader.DroppedElements();
  reader.SaveToFile(r.OutputFile);
  return r;
}

}  // namespace quorral

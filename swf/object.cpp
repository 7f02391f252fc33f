/*
 * Writes tags in binary and carries their data blocks between binary and XML. WriteToStream builds
 * a tag's body in a scratch buffer through WriteTagBody, stores its length in BodySize, then
 * writes a header chosen by UseLongHeader and WriteTagHeader, then the body. TSWFDataObject holds
 * its block either in Data or as a view of outside bytes, and an OnDataWrite callback, when set,
 * supplies the block instead for both binary and XML output. TSWFByteCodeTag writes its kept body
 * under KeptTagID, or its exact bytes when Verbatim, and its id visitors patch little-endian words
 * in place.
 */
#include "swf/object.h"

#include "swf/registry.h"
#include "swf/xml_mapping.h"

namespace quorral {

void TBasedSWFObject::ReadFromXML(XmlNode, TXMLReadWriteSettings&) {}

void TSWFObject::Assign(const TBasedSWFObject& source) {
  // AssignSource throws std::invalid_argument when the source is not a TSWFObject; only the header
  // fields are copied here.
  auto& s = AssignSource<TSWFObject>(source);
  BodySize = s.BodySize;
  HeaderForm = s.HeaderForm;
}

void TSWFObject::ReadFromStream(TBitsEngine&) {}
void TSWFObject::WriteTagBody(TBitsEngine&) {}
void TSWFObject::WriteToXML(XmlNode, TXMLReadWriteSettings&) {}

// A body of 63 bytes or more always takes the long form, because 63 in the short form's length
// bits marks a long header; below that the file's own form wins, and with none the codes 19, 20,
// 36 and 60 still go long: code 20 with a 10-byte body is long, code 26 short.
bool TSWFObject::UseLongHeader(uint16_t code, size_t bodySize) const {
  if (bodySize >= 63) return true;
  if (HeaderForm >= 0) return HeaderForm == 1;
  return code == 19 || code == 20 || code == 36 || code == 60;
}

// The code fills the upper 10 bits of the header word and the length the lower 6, so codes above
// 1023 cannot be written; in the short form bodySize must be below 63, which UseLongHeader
// ensures. Code 26 with a 10-byte body gives 26*64+10 = 1674.
void WriteTagHeader(TBitsEngine& be, uint16_t code, size_t bodySize, bool longForm) {
  if (code > 1023) throw EConvertError("tag code " + std::to_string(code) + " does not fit the tag header");
  if (bodySize > 0xFFFFFFFFu) throw EConvertError("tag body larger than 4 GiB");
  // The long form puts 63 in the length bits and the real length in the 32-bit word after them.
  if (longForm) {
    be.WriteWord(uint16_t(code * 64 + 63));
    be.WriteDWord(uint32_t(bodySize));
  } else {
    be.WriteWord(uint16_t(code * 64 + bodySize));
  }
}

void TSWFObject::WriteToStream(TBitsEngine& be) {
  // Codes 0 and 1 go out as a bare 2-byte header with length 0, and WriteTagBody is not called,
  // unless the file had used the long form for them.
  if ((TagID == 0 || TagID == 1) && HeaderForm != 1) {
    be.WriteWord(uint16_t(TagID * 64));
    BodySize = 0;
    return;
  }
  // The body goes into a scratch buffer first because its length must be known before the header;
  // pending bits are flushed so that they reach `body` before it is measured.
  std::vector<uint8_t> body;
  TBitsEngine tmp(body);
  WriteTagBody(tmp);
  tmp.FlushBits(true);
  BodySize = uint32_t(body.size());
  WriteTagHeader(be, TagID, body.size(), UseLongHeader(TagID, body.size()));
  be.WriteBytes(body.data(), body.size());
}

// ---------------------------------------------------------------- data objects

void TSWFDataObject::Assign(const TBasedSWFObject& source) {
  TSWFObject::Assign(source);
  auto& s = AssignSource<TSWFDataObject>(source);
  // A callback source is copied as the callback and Data is cleared because the callback will
  // produce the block; otherwise the bytes are copied whether the source owned or viewed them, so
  // the copy always owns its block.
  if (s.OnDataWrite) {
    OnDataWrite = s.OnDataWrite;
    Data.clear();
  } else {
    OnDataWrite = nullptr;
    Data.assign(s.DataPtr(), s.DataPtr() + s.DataSize());
  }
  OwnsData = true;
  view_ = nullptr;
  viewSize_ = 0;
}

void TSWFDataObject::SetDataView(const uint8_t* data, size_t size) {
  // Owned bytes are dropped so that DataPtr and DataSize read only the view.
  Data.clear();
  view_ = data;
  viewSize_ = size;
  OwnsData = false;
}

void TSWFDataObject::ReadDataRest(TBitsEngine& be) {
  // The callback is cleared so that the viewed bytes, not a producer, are written back.
  OnDataWrite = nullptr;
  size_t n = be.Remaining();
  SetDataView(be.ReadBytes(n), n);
}

void TSWFDataObject::TakeOwnership() {
  if (OwnsData) return;
  Data.assign(view_, view_ + viewSize_);
  OwnsData = true;
  view_ = nullptr;
  viewSize_ = 0;
}

void TSWFDataObject::WriteDataXML(XmlNode node, TXMLReadWriteSettings& settings, int kind,
                                  const std::string& nameSuffix, const std::string& ext) {
  if (OnDataWrite) {
    std::vector<uint8_t> produced;
    TBitsEngine tmp(produced);
    OnDataWrite(*this, tmp);
    tmp.FlushBits(true);
    // `produced` lives only for this call, so it is passed with the flag false, unlike the stored
    // block below; an empty result writes nothing.
    if (!produced.empty()) WriteExternalData(node, settings, kind, produced.data(), produced.size(), nameSuffix, false, ext);
    return;
  }
  // An empty block leaves the element without File or text.
  if (DataSize() == 0) return;
  // the block outlives the document, so its text may be written when the file is
  WriteExternalData(node, settings, kind, DataPtr(), DataSize(), nameSuffix, true, ext);
}

void TSWFDataObject::ReadDataXML(XmlNode node, TXMLReadWriteSettings& settings) {
  // Resetting to an empty owned block first means a missing file leaves the tag empty, and
  // ReadExternalData then fills Data as the owned block.
  SetData(nullptr, 0);
  OnDataWrite = nullptr;
  size_t n = 0;
  if (const uint8_t* p = ReadDataIntoArena(node, settings, n)) SetDataView(p, n);
  else ReadExternalData(node, settings, Data);
}

void TSWFDataObject::WriteData(TBitsEngine& be) {
  if (OnDataWrite) OnDataWrite(*this, be);
  else be.WriteChars(DataPtr(), DataSize());
}

// ---------------------------------------------------------------- raw tags

void TSWFByteCodeTag::Assign(const TBasedSWFObject& source) {
  TSWFDataObject::Assign(source);
  // The base Assign has already required a data object; the raw-tag fields are copied only when
  // the source is itself a raw tag, otherwise they keep their values.
  if (auto* s = dynamic_cast<const TSWFByteCodeTag*>(&source)) {
    KeptTagID = s->KeptTagID;
    Description = s->Description;
    FromError = s->FromError;
    Verbatim = s->Verbatim;
  }
}

void TSWFByteCodeTag::WriteToStream(TBitsEngine& be) {
  if (Verbatim) {  // a fragment from the end of a damaged movie goes back as it was
    // Data already starts with the fragment's header bytes, so no header is added and BodySize
    // counts them too.
    be.WriteBytes(DataPtr(), DataSize());
    BodySize = uint32_t(DataSize());
    return;
  }
  std::vector<uint8_t> body;
  const uint8_t* p = DataPtr();
  size_t n = DataSize();
  if (OnDataWrite) {
    TBitsEngine tmp(body);
    OnDataWrite(*this, tmp);
    tmp.FlushBits(true);
    p = body.data();
    n = body.size();
  }
  BodySize = uint32_t(n);
  // The header carries KeptTagID, the code the file had, not TagID, which the constructor sets to
  // kErrorTagID.
  WriteTagHeader(be, KeptTagID, n, UseLongHeader(KeptTagID, n));
  be.WriteBytes(p, n);
}

void TSWFByteCodeTag::ReadFromStream(TBitsEngine& be) {
  // BodySize is clipped to what the reader still holds, so a body cut short by the end of the
  // movie reads only the bytes present; they are copied, not viewed.
  size_t n = std::min<size_t>(BodySize, be.Remaining());
  const uint8_t* p = be.ReadBytes(n);
  Data.assign(p, p + n);
  OwnsData = true;
}

void TSWFByteCodeTag::WriteTagBody(TBitsEngine& be) { WriteData(be); }

void TSWFByteCodeTag::WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) {
  if (FromError) SetAttrText(node, "Error", Description);
  if (Verbatim) SetAttrBool(node, "Verbatim", true);
  // The file name gets the kept code as a suffix, such as "_26".
  WriteDataXML(node, settings, mkNotIdent, "_" + std::to_string(KeptTagID));
}

void TSWFByteCodeTag::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  ReadDataXML(node, settings);
  Verbatim = GetAttrBool(node, "Verbatim", false);
  FromError = HasAttr(node, "Error");
  // Without an Error attribute the description falls back to kUnknownText.
  Description = FromError ? GetAttrText(node, "Error") : kUnknownText;
}

namespace {

// Where a raw body keeps a character id it refers to, for the codes whose
// layout is simple enough to patch without decoding; -1 when none.
long RefOffset(uint16_t code, const uint8_t* d, size_t size) {
  // For these codes the referred id is the first word of the body.
  switch (code) {
    case 4: case 5: case 13: case 62: case 15: case 17: case 23: case 59:
    case 61: case 73: case 74: case 78: case 88:
      return 0;
    case 26:  // flags, depth, then the id when flag 0x02 is set
      // Offset 3 skips the flag byte and the 2-byte depth.
      return (size > 0 && (d[0] & 0x02)) ? 3 : -1;
    case 70: {  // two flag bytes, depth, optional class name, then the id
      if (size < 4 || !(d[0] & 0x02)) return -1;
      // a class name stands there only when flagged (images placed by id have none)
      if (!(d[1] & 0x08)) return 4;
      // The class name ends at its first zero byte and the id follows it: a name "A" at offsets 4
      // and 5 puts the id at 6; a name with no terminator gives -1.
      for (size_t i = 4; i < size; ++i)
        if (d[i] == 0) return long(i + 1);
      return -1;
    }
    default:
      return -1;
  }
}

// A viewed block is copied only when its id really changes.
void PatchWord(TSWFDataObject& obj, size_t at, const IdVisitor& fn) {
  // A body too short for the word is left alone, which also covers offsets RefOffset returned
  // without checking room for two bytes.
  if (obj.DataSize() < at + 2) return;
  const uint8_t* d = obj.DataPtr();
  // Ids are little-endian: bytes 0x34 0x12 read as 0x1234.
  uint16_t old = uint16_t(d[at] | (d[at + 1] << 8));
  uint16_t id = old;
  fn(id);
  if (id == old) return;
  // Only a changed id makes a viewed block owned, so visiting ids without changing them keeps
  // views shared.
  obj.TakeOwnership();
  obj.Data[at] = uint8_t(id);
  obj.Data[at + 1] = uint8_t(id >> 8);
}

}  // namespace

void TSWFByteCodeTag::VisitDefinedIds(const IdVisitor& fn) {
  // A Verbatim block starts with its header, so its first word is no id; for other raw tags whose
  // code IsDefinerCode accepts, the defined id is the body's first word.
  if (Verbatim || !IsDefinerCode(KeptTagID)) return;
  PatchWord(*this, 0, fn);
}

void TSWFByteCodeTag::VisitIdRefs(const IdVisitor& fn) {
  if (Verbatim) return;
  long at = RefOffset(KeptTagID, DataPtr(), DataSize());
  if (at >= 0) PatchWord(*this, size_t(at), fn);
}

void WriteTagFromStream(std::vector<uint8_t>& out, uint16_t code, const std::vector<uint8_t>& data, size_t size) {
  // A size of 0, or one past the end of `data`, writes the whole block.
  if (size == 0 || size > data.size()) size = data.size();
  TBitsEngine be(out);
  // Long for bodies over 62 bytes and for codes 20, 36 and 60; unlike UseLongHeader, code 19 and
  // HeaderForm play no part here.
  bool longForm = size > 62 || code == 20 || code == 36 || code == 60;
  WriteTagHeader(be, code, size, longForm);
  be.WriteBytes(data.data(), size);
}

}  // namespace quorral

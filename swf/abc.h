// AS3 byte code: the DoABC tag and the tree of its ABC block (constant pools,
// method signatures, metadata, instances, classes, scripts, method bodies).
// Every table keeps its entries as stored, indices included, so that a block
// read and written again gives the same bytes; code stays bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "swf/object.h"

namespace quorral {

using TSWFIntegerList = std::vector<uint32_t>;
class TABCOut;

struct TSWFNameSpaceObject {
  uint8_t Kind = 0;
  uint32_t Name = 0;  // string index
  bool operator==(const TSWFNameSpaceObject&) const = default;
};

// One multiname of any kind; the kind tells which fields it stores.
struct TSWFBasedMultiNameObject {
  uint8_t Kind = 0;
  uint32_t NameSpace = 0;     // QName, QNameA
  uint32_t NameSpaceSET = 0;  // Multiname(A), MultinameL(A)
  uint32_t Name = 0;          // QName, RTQName, Multiname; TypeName: the generic type
  TSWFIntegerList Params;     // TypeName: the type parameters
  bool operator==(const TSWFBasedMultiNameObject&) const = default;
};

// Multiname kinds.
enum : uint8_t {
  mnQName = 0x07, mnQNameA = 0x0D, mnRTQName = 0x0F, mnRTQNameA = 0x10, mnRTQNameL = 0x11,
  mnRTQNameLA = 0x12, mnMultiname = 0x09, mnMultinameA = 0x0E, mnMultinameL = 0x1B,
  mnMultinameLA = 0x1C, mnTypeName = 0x1D,
};

class TSWFAS3ConstantPool {
public:
  std::vector<int32_t> Integers;
  std::vector<uint32_t> UIntegers;
  std::vector<double> Doubles;
  std::vector<std::string> Strings;
  std::vector<TSWFNameSpaceObject> NameSpaces;
  std::vector<TSWFIntegerList> NameSpaceSets;
  std::vector<TSWFBasedMultiNameObject> Multinames;
  // Lists stored empty with the count 1 instead of 0 (bit k for list k).
  uint8_t OneCounts = 0;

  void Read(TBitsEngine& be);
  void Write(TBitsEngine& be) const;
  void Write(TABCOut& out) const;
  void WriteText(TElementText& x) const;
  void ReadXML(XmlNode node);
  bool operator==(const TSWFAS3ConstantPool&) const;
};

struct TSWFAS3MethodOptions {
  uint32_t Value = 0;
  uint8_t Kind = 0;
  bool operator==(const TSWFAS3MethodOptions&) const = default;
};

struct TSWFAS3Method {
  static constexpr uint8_t NeedArguments = 0x01, NeedActivation = 0x02, NeedRest = 0x04, HasOptional = 0x08,
                           SetDxns = 0x40, HasParamNames = 0x80;
  TSWFIntegerList ParamTypes;
  uint32_t ReturnType = 0;
  uint32_t Name = 0;
  uint8_t Flags = 0;  // the whole byte, bits without an attribute of their own included
  std::vector<TSWFAS3MethodOptions> Options;
  TSWFIntegerList ParamNames;  // one per parameter while HasParamNames is set
  bool operator==(const TSWFAS3Method&) const = default;
};

struct TSWFAS3MetadataItem {
  uint32_t Key = 0, Value = 0;
  bool operator==(const TSWFAS3MetadataItem&) const = default;
};
struct TSWFAS3MetadataInfo {
  uint32_t Name = 0;
  std::vector<TSWFAS3MetadataItem> Items;
  bool operator==(const TSWFAS3MetadataInfo&) const = default;
};

struct TSWFAS3Trait {
  uint32_t Name = 0;
  uint8_t TraitType = 0;  // 0 slot, 1 method, 2 getter, 3 setter, 4 class, 5 function, 6 const
  bool IsFinal = false, IsOverride = false, HasMetadata = false;
  uint32_t ID = 0, SpecID = 0;
  uint32_t VIndex = 0;
  uint8_t VKind = 0;
  TSWFIntegerList Metadata;
  bool HasValue() const { return TraitType == 0 || TraitType == 6; }
  bool operator==(const TSWFAS3Trait&) const = default;
};

struct TSWFAS3Traits {
  std::vector<TSWFAS3Trait> Traits;
  bool operator==(const TSWFAS3Traits&) const = default;
};

struct TSWFAS3InstanceItem : TSWFAS3Traits {
  static constexpr uint8_t ClassSealed = 0x01, ClassFinal = 0x02, ClassInterface = 0x04, HasProtectedNs = 0x08;
  uint32_t Name = 0, SuperName = 0, Iinit = 0;
  uint8_t Flags = 0;
  uint32_t ProtectedNs = 0;
  TSWFIntegerList Interfaces;
  bool operator==(const TSWFAS3InstanceItem&) const = default;
};

// Class infos and script infos.
struct TSWFAS3ClassInfo : TSWFAS3Traits {
  uint32_t Init = 0;
  bool operator==(const TSWFAS3ClassInfo&) const = default;
};

struct TSWFAS3Exception {
  uint32_t From = 0, To = 0, Target = 0, ExcType = 0, VarName = 0;
  bool operator==(const TSWFAS3Exception&) const = default;
};

struct TSWFAS3MethodBodyInfo : TSWFAS3Traits {
  uint32_t Method = 0, MaxStack = 0, LocalCount = 0, InitScopeDepth = 0, MaxScopeDepth = 0;
  std::vector<uint8_t> Code;
  std::vector<TSWFAS3Exception> Exceptions;
  bool operator==(const TSWFAS3MethodBodyInfo&) const = default;
};

using TSWFAS3Methods = std::vector<TSWFAS3Method>;
using TSWFAS3Metadata = std::vector<TSWFAS3MetadataInfo>;
using TSWFAS3Instance = std::vector<TSWFAS3InstanceItem>;
using TSWFAS3Classes = std::vector<TSWFAS3ClassInfo>;
using TSWFAS3Scripts = std::vector<TSWFAS3ClassInfo>;
using TSWFAS3MethodBodies = std::vector<TSWFAS3MethodBodyInfo>;

class TSWFDoABC : public TSWFObject {
public:
  bool LazyInitializeFlag = false;
  uint32_t OtherFlags = 0;  // flag bits besides the lazy one, kept as read
  std::string Name;
  uint16_t MinorVersion = 16;
  uint16_t MajorVersion = 46;  // only the low byte is written
  bool ParseABC = true;        // decode the block when reading; off keeps it as bytes
  // The undecoded block: the ABC from the high byte of the major version on.
  std::vector<uint8_t> Data;
  bool Undecoded = false;

  TSWFAS3ConstantPool ConstantPool;
  TSWFAS3Methods Methods;
  TSWFAS3Metadata Metadata;
  TSWFAS3Instance Instances;
  TSWFAS3Classes Classes;
  TSWFAS3Scripts Scripts;
  TSWFAS3MethodBodies MethodBodies;

  TSWFDoABC() { TagID = 82; }
  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override { return 9; }
  void SetContext(const TTagContext& c) override { ParseABC = c.ParseActions; }
  void ReadFromStream(TBitsEngine& be) override;
  void WriteTagBody(TBitsEngine& be) override;
  void WriteToXML(XmlNode node, TXMLReadWriteSettings& settings) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

  // The decoded parts as ABC bytes from the high byte of the major version on.
  void WriteABC(TBitsEngine& be) const;
  void ReadABC(TBitsEngine& be);
  // The seven structure children.
  void WriteStructureXML(XmlNode node, TXMLReadWriteSettings& settings) const;
  void WriteStructureText(TElementText& x) const;
  void ReadStructureXML(XmlNode node);
  // One of them (`list` indexes the seven), or a part of its children.
  void ReadStructureList(int list, XmlNode node);
};

}  // namespace quorral

// The action builder: a block of AVM1 code that the document reader and the
// compiler append to, written as a DoAction tag.
#pragma once

#include <memory>
#include <string>

#include "builder/movie.h"
#include "swf/actions.h"
#include "swf/emitter.h"

namespace quorral {

// Holds a list made for the builder, ahead of the emitter that refers to it.
struct TOwnedActionList {
  std::unique_ptr<TSWFActionList> owned_;
};

// Every appending operation of the emitter (Push, Jump, DefineFunction2 ...)
// works on the block's list.
class TFlashActionScript : private TOwnedActionList, public TFlashObject, public TSWFActionEmitter {
public:
  // Without a list, one is made and owned; a given list is only borrowed.
  explicit TFlashActionScript(TFlashMovie* movie, TSWFActionList* list = nullptr);

  TSWFActionList& Actions() { return *actions_; }
  bool OwnsActions() const { return owned_ != nullptr; }

  void Assign(const TBasedSWFObject& source) override;
  uint8_t MinVersion() const override;
  void WriteToStream(TBitsEngine& be) override;
  void ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) override;

  // Compilation never throws: a failure leaves its text in the movie's
  // compile messages and gives false.
  bool Compile(const std::string& source);
  bool CompileFile(const std::string& fileName);
  bool CompileStream(const std::string& source);

private:
  TSWFActionList* actions_;
};

}  // namespace quorral

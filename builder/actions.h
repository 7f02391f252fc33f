// The action builder: a block of AVM1 code that the document reader and the
// compiler append to, written as a DoAction tag.
#pragma once

#include <memory>
#include <string>

#include "builder/movie.h"
#include "swf/actions.h"

namespace quorral {

class TFlashActionScript : public TFlashObject {
public:
  // Without a list, one is made and owned; a given list is only borrowed.
  explicit TFlashActionScript(TFlashMovie* movie, TSWFActionList* list = nullptr);

  TSWFActionList& Actions() { return *actions_; }
  bool OwnsActions() const { return owned_ != nullptr; }
  TSWFAction& Action(size_t index) { return (*actions_)[index]; }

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
  std::unique_ptr<TSWFActionList> owned_;
  TSWFActionList* actions_;
};

}  // namespace quorral

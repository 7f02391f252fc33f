/*
 * Holds a block of action-script code that either owns its action list or borrows one given to it.
 * Assign copies another block's list, and WriteToStream writes the list as a DoAction tag.
 * Compilation passes the source text to the movie's compile context and records any failure as
 * compile messages.
 */
#include "builder/actions.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorral {

// TOwnedActionList is the first base, so owned_ is built before the emitter takes its reference.
// With a null list, the emitter and actions_ both use the owned list; otherwise owned_ stays null.
TFlashActionScript::TFlashActionScript(TFlashMovie* movie, TSWFActionList* list)
    : TOwnedActionList{list ? nullptr : std::make_unique<TSWFActionList>()},
      TFlashObject(movie),
      TSWFActionEmitter(list ? *list : *owned_),
      actions_(list ? list : owned_.get()) {}

void TFlashActionScript::Assign(const TBasedSWFObject& source) {
  auto& s = AssignSource<TFlashActionScript>(source);
  if (!movie_) movie_ = s.movie_;
  actions_->Clear();
  CopyActionList(*s.actions_, *actions_);
}

uint8_t TFlashActionScript::MinVersion() const { return TSWFActionEmitter::MinVersion(); }

void TFlashActionScript::WriteToStream(TBitsEngine& be) {
  // a DoAction that borrows the list for the write
  TSWFDoAction tag;
  // The list's items move into the tag, and Back's destructor moves them back, so the list is
  // restored even when writing throws.
  std::swap(tag.Actions.Items, actions_->Items);
  struct Back {
    TSWFActionList& a;
    TSWFDoAction& t;
    ~Back() { std::swap(t.Actions.Items, a.Items); }
  } back{*actions_, tag};
  tag.WriteToStream(be);
}

void TFlashActionScript::ReadFromXML(XmlNode node, TXMLReadWriteSettings& settings) {
  if (movie_) movie_->LoadActions(*this, node, settings);
  else ReadActionListXML(node, *actions_, settings);
}

bool TFlashActionScript::Compile(const std::string& source) { return CompileStream(source); }

bool TFlashActionScript::CompileFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    if (movie_) movie_->CompileMessages() += "cannot open " + fileName + "\n";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return CompileStream(ss.str());
}

bool TFlashActionScript::CompileStream(const std::string& source) {
  try {
    TBaseCompileContext* ctx = movie_ ? movie_->GetCompileContext() : nullptr;
    // With no movie or no context, this throw lands in the catch below and gives false; without a
    // movie the message is lost.
    if (!ctx) throw EConvertError("ActionScript source cannot be compiled yet: the compiler is not available");
    ctx->CompileActions(source, *this);
    return true;
  } catch (const std::exception& e) {
    if (movie_) movie_->CompileMessages() += e.what();
    return false;
  }
}

}  // namespace quorral

#include "builder/compile.h"

#include "builder/actions.h"
#include "builder/display.h"
#include "compiler/compile.h"
#include "swf/buttons.h"

namespace quorral {

namespace {

class TBuilderCompileContext : public TBaseCompileContext {
public:
  explicit TBuilderCompileContext(TFlashMovie& movie) : TBaseCompileContext(&movie), ctx_(movie.Version) {}

  void AddClassPath(const std::string& path) override { ctx_.AddClassPath(path); }
  void AddIncludePath(const std::string& path) override { ctx_.AddIncludePath(path); }

  void CompileActions(const std::string& source, TFlashActionScript& target) override {
    ctx_.CompileActions(source, target.Actions());
    CheckClasses();
  }

  void CompileButtonActions(const std::string& source, TFlashButton& target) override {
    auto* b2 = dynamic_cast<TSWFDefineButton2*>(&target.Tag());
    if (!b2) throw EConvertError("on(...) handlers need a button with conditions");
    std::vector<std::unique_ptr<TSWFButtonCondAction>> conds;
    ctx_.CompileButtonActions(source, conds);
    CheckClasses();
    for (auto& c : conds) b2->CondActions.push_back(std::move(*c));
  }

  void CompileClipActions(const std::string& source, TFlashPlaceObject& target) override {
    std::vector<std::unique_ptr<TSWFClipActionRecord>> records;
    ctx_.CompileClipActions(source, records);
    CheckClasses();
    auto& ca = target.Tag().ClipActions();
    for (auto& r : records) {
      ca.AllEventFlags |= r->EventFlags;
      ca.Records.push_back(std::move(r));
    }
  }

private:
  // Class code goes into sprites of its own, which the builder does not make yet:
  // code that uses classes would not run as written.
  void CheckClasses() {
    if (!ctx_.ClassBlocks.empty())
      throw EConvertError("code using ActionScript 2 classes (" + ctx_.ClassBlocks.front()->Name +
                          ") cannot be built into an extended document yet; use quorral compile");
  }

  TCompileContext ctx_;
};

}  // namespace

std::unique_ptr<TBaseCompileContext> MakeBuilderCompileContext(TFlashMovie& movie) {
  return std::make_unique<TBuilderCompileContext>(movie);
}

}  // namespace quorral

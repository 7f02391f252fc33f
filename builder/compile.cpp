#include "builder/compile.h"

#include "builder/actions.h"
#include "builder/display.h"
#include "compiler/compile.h"
#include "compiler/context.h"
#include "swf/buttons.h"

namespace quorral {

namespace {

class TBuilderCompileContext : public TBaseCompileContext {
public:
  explicit TBuilderCompileContext(TFlashMovie& movie) : TBaseCompileContext(&movie), ctx_(movie.Version) {}

  void AddClassPath(const std::string& path) override { ctx_.AddClassPath(path); }
  void AddIncludePath(const std::string& path) override { ctx_.AddIncludePath(path); }

  void CompileActions(const std::string& source, TFlashActionScript& target) override {
    Run([&] { ctx_.CompileActions(source, target.Actions()); });
  }

  void CompileButtonActions(const std::string& source, TFlashButton& target) override {
    auto* b2 = dynamic_cast<TSWFDefineButton2*>(&target.Tag());
    if (!b2) throw EConvertError("on(...) handlers need a button with conditions");
    std::vector<std::unique_ptr<TSWFButtonCondAction>> conds;
    Run([&] { ctx_.CompileButtonActions(source, conds); });
    for (auto& c : conds) b2->CondActions.push_back(std::move(*c));
  }

  void CompileClipActions(const std::string& source, TFlashPlaceObject& target) override {
    std::vector<std::unique_ptr<TSWFClipActionRecord>> records;
    Run([&] { ctx_.CompileClipActions(source, records); });
    auto& ca = target.Tag().ClipActions();
    for (auto& r : records) {
      ca.AllEventFlags |= r->EventFlags;
      ca.Records.push_back(std::move(r));
    }
  }

private:
  // The shipped class declarations come after the movie's own class paths.
  template <class F>
  void Run(F&& compile) {
    if (!shipped_) {
      shipped_ = true;
      ctx_.AddClassPath(DefaultClassPath());
    }
    try {
      compile();
    } catch (...) {
      PlaceBlocks();
      throw;
    }
    PlaceBlocks();
  }

  // Class code and "#initclip" code go into the init actions of an empty
  // sprite each, in the order they must run, ahead of the frame code that
  // uses them; also those of a compilation that failed later on, as their
  // classes are not made again.
  void PlaceBlocks() {
    auto& blocks = ctx_.ClassBlocks;
    for (; placed_ < blocks.size(); ++placed_) {
      TSWFActionList& from = blocks[placed_]->Actions;
      TSWFActionList& to = movie_->AddSprite()->InitActions().Actions();
      for (auto& a : from.Items) to.Items.push_back(std::move(a));
      from.Items.clear();
    }
  }

  TCompileContext ctx_;
  bool shipped_ = false;
  size_t placed_ = 0;
};

}  // namespace

std::unique_ptr<TBaseCompileContext> MakeBuilderCompileContext(TFlashMovie& movie) {
  return std::make_unique<TBuilderCompileContext>(movie);
}

}  // namespace quorral

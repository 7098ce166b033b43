// The screen nobody sees, with or without a script of input events.
#include <deque>

#include "platform/console/backend.h"

namespace quentar::console {
namespace {

// A backend that draws nothing and answers input from a queue of events given at creation.
class OffscreenBackend : public Backend {
 public:
  OffscreenBackend(int rows, int cols, std::vector<KeyEvent> script)
      : rows_(rows), cols_(cols), script_(script.begin(), script.end()) {}

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  void present(std::span<const CellRun>, Position) override {}
  bool presents() const override { return false; }

  // Hands out the script's events in order, one a call; nullopt once the script is used up.
  std::optional<KeyEvent> poll() override {
    if (script_.empty()) return std::nullopt;
    const KeyEvent event = script_.front();
    script_.pop_front();
    return event;
  }
  // Never blocks: a used-up script reads as EndOfInput, so a waiting caller ends instead of
  // hanging.
  KeyEvent wait() override { return poll().value_or(KeyEvent::special(Key::EndOfInput)); }
  // Interactive only while scripted events remain, so the backend with no script never is.
  bool interactive() const override { return !script_.empty(); }
  void restore() override {}

 private:
  int rows_, cols_;
  std::deque<KeyEvent> script_;
};

}  // namespace

std::unique_ptr<Backend> make_offscreen_backend(int rows, int cols) {
  return std::make_unique<OffscreenBackend>(rows, cols, std::vector<KeyEvent>{});
}

std::unique_ptr<Backend> make_scripted_backend(int rows, int cols, std::vector<KeyEvent> script) {
  return std::make_unique<OffscreenBackend>(rows, cols, std::move(script));
}

}  // namespace quentar::console

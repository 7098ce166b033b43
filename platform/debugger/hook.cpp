// The hook that the executor tells of every announcement, and the state of the debugger behind it.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "platform/console/console.h"
#include "platform/debugger/debugger.h"
#include "platform/debugger/init_file.h"
#include "platform/debugger/stop_screen.h"
#include "platform/operations.h"
#include "platform/vm/executor.h"
#include "platform/vm/symbols.h"

namespace quentar::debugger {
namespace {

class Hook final : public vm::DebugHook {
 public:
  void module(std::string_view announced) override {
    const auto colon = announced.rfind(':');
    StackEntry entry;
    entry.module = without_folder(colon == std::string_view::npos ? announced : announced.substr(0, colon));
    if (colon != std::string_view::npos) entry.procedure = std::string(announced.substr(colon + 1));
    stack_.push_back(std::move(entry));
    line_map_function_.push_back(vm::procname(0).starts_with("(_INITLINES"));
  }

  // Reached only while lines are wanted: while recording, or while some line may stop.
  void line(std::uint16_t line) override {
    if (stack_.empty()) return;
    stack_.back().line = line;
    if (recording_) record(line);
    if (attention_) reached(line);
  }

  void local_name(std::uint16_t index, std::string_view name) override {
    if (!stack_.empty()) stack_.back().locals.emplace_back(index, std::string(name));
  }

  void procedure_end(const vm::Value& result) override {
    if (stack_.empty()) return;
    if (line_map_function_.back()) maps_.take(result);
    stack_.pop_back();
    line_map_function_.pop_back();
  }

  // An Alt+D request that a keyboard look found: the debugger opens at the next line.
  void request() {
    requested_ = true;
    attention_ = true;
    want_lines();
  }

  void set_recording(bool on) {
    recording_ = on;
    want_lines();
  }

  // The lines of the stack entries, from the frames of the calls that announce lines (the
  // executor keeps them there while the hook does not want each line).
  const std::vector<StackEntry>& stack() {
    const std::span<const vm::Frame> frames = vm::frames();
    auto entry = stack_.rbegin();
    for (auto frame = frames.rbegin(); frame != frames.rend() && entry != stack_.rend(); ++frame) {
      if (frame->line_reporting) (entry++)->line = frame->line;
    }
    return stack_;
  }

  void reset() {
    maps_.clear();
    stack_.clear();
    line_map_function_.clear();
    breakpoints_.clear();
    run_to_.reset();
    run_ = false;
    requested_ = false;
    created_ = false;
    attention_ = true;
    want_lines();
  }

  LineMaps maps_;
  std::vector<StackEntry> stack_;
  std::vector<Breakpoint> breakpoints_;
  bool recording_ = false;
  std::vector<std::uint16_t> lines_;
  std::function<void()> observer_;

 private:
  [[gnu::noinline]] void record(std::uint16_t line) { lines_.push_back(line); }
  void want_lines() { set_wants_lines(recording_ || attention_); }

  // A line at which the debugger may have to stop: the run flag is off, an Alt+D request came,
  // or a breakpoint or run-to line is set.
  [[gnu::noinline]] void reached(std::uint16_t line) {
    const std::string& module = stack_.back().module;
    const auto here = [&](const Breakpoint& b) { return b.line == line && same_module(b.module, module); };
    if (std::exchange(requested_, false) || std::any_of(breakpoints_.begin(), breakpoints_.end(), here) ||
        (run_to_ && here(*run_to_))) {
      run_ = false;
    }
    if (!run_) {
      run_to_.reset();
      if (!created_) {  // the first activation
        created_ = true;
        run_ = read_init_file().run_at_startup;
      }
      if (!run_) stop();
    }
    attention_ = !run_ || requested_ || !breakpoints_.empty() || run_to_.has_value();
    want_lines();
  }

  void stop() {
    if (!console::interactive()) {  // nobody could ever answer: never stop
      run_ = true;
      return;
    }
    const std::string module = stack_.back().module;
    StopControls controls;
    controls.valid_stop_line = [&](std::uint16_t line) { return maps_.valid_stop_line(module, line); };
    controls.toggle_breakpoint = [&](std::uint16_t line) { return toggle_breakpoint(module, line); };
    controls.drawn = observer_;
    const Decision decision =
        run_stop_screen(StopView{stack(), vm::current_locals(), breakpoints_}, controls);
    switch (decision.resume) {
      case Resume::Step: run_ = false; break;
      case Resume::Run: run_ = true; break;
      case Resume::RunToLine:
        run_ = true;
        run_to_ = Breakpoint{module, decision.line};
        break;
      case Resume::Leave:
        run_ = true;
        breakpoints_.clear();
        break;
    }
  }

  bool toggle_breakpoint(const std::string& module, std::uint16_t line) {
    const auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) {
      return b.line == line && same_module(b.module, module);
    });
    if (found != breakpoints_.end()) {
      breakpoints_.erase(found);
      return true;
    }
    if (!maps_.valid_stop_line(module, line)) return false;
    breakpoints_.push_back(Breakpoint{module, line});
    return true;
  }

  std::vector<bool> line_map_function_;  // per stack entry: a line-map function is running
  std::optional<Breakpoint> run_to_;
  bool run_ = false;        // the debugger lets the program run without stopping
  bool requested_ = false;  // Alt+D was pressed
  bool created_ = false;    // the first activation has happened
  // Some line may stop: the run flag is off, or a request, a breakpoint or a run-to line waits.
  bool attention_ = true;
};

Hook& hook() {
  static Hook instance;
  return instance;
}

vm::SymbolEntry debugger_symbols[] = {
    {"__DBGENTRY", vm::scope::kPublic | vm::scope::kDefinedHere, ops::dbgentry, nullptr},
};

}  // namespace

void register_module() {
  vm::register_module(debugger_symbols, 1, "(debugger)", vm::kCodeVersion, nullptr);
}

const std::vector<LineMap>& line_maps() { return hook().maps_.all(); }
bool valid_stop_line(std::string_view module, std::uint16_t line) {
  return hook().maps_.valid_stop_line(module, line);
}

const std::vector<StackEntry>& call_stack() { return hook().stack(); }
const std::vector<Breakpoint>& breakpoints() { return hook().breakpoints_; }

void record_lines(bool on) {
  if (on) hook().lines_.clear();
  hook().set_recording(on);
}
const std::vector<std::uint16_t>& recorded_lines() { return hook().lines_; }

void set_stop_observer(std::function<void()> observer) { hook().observer_ = std::move(observer); }

void run_ends() {
  if (vm::debug_hook() == &hook()) vm::install_debug_hook(nullptr);
  hook().reset();
}

}  // namespace quentar::debugger

namespace quentar::ops {

// The debugger's entry: the run-time calls it once at start-up, before the static initialisers,
// to arm the hook.
void dbgentry(vm::Call&) {
  vm::install_debug_hook(&debugger::hook());
  // The keyboard look hands an Alt+D request over at once, so that a line need not ask for one.
  vm::set_instruction_poll([] {
    console::keyboard_look();
    if (console::take_debugger_request()) debugger::hook().request();
  });
}

}  // namespace quentar::ops

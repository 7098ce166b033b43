/*
 * Wraps another Services so that file calls pass through one shared State before they are
 * forwarded. State::record counts each call by kind, appends a trace entry carrying the current
 * operation name, and returns an action only when the kind and count match the armed Stop. Open,
 * create_temp and write_file are recorded here, and every read, write, truncate, size, flush and
 * close goes through a ProbeFile that holds the same State, so counts and trace run across the
 * services and all files. find, remove, empty_if_exists, now, host_facts and message_box are
 * forwarded without being counted. When an action comes back, State::act kills the process or
 * holds it at the gate before the forwarded call runs.
 */
#include "tests/faults/probe/probe_services.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>

namespace quentar::faults {

// Held through a shared_ptr by the services and by every ProbeFile they create, so a file that
// outlives the services still records into the same counters and trace.
struct ProbeServices::State {
  std::function<std::string()> operation;
  std::vector<TraceEntry> trace;
  // Indexed by the Kind value cast to size_t, so kKinds must exceed every Kind value that is
  // recorded.
  std::array<std::uint64_t, os::FaultInjectingServices::kKinds> counts{};
  std::optional<Stop> stop;
  std::filesystem::path gate;

  // Records the call; returns the action when this call is the one to stop at.
  std::optional<Action> record(Kind kind, const std::string& path, std::uint64_t offset = 0,
                               std::uint64_t size = 0) {
    // Pre-increment makes nth 1-based: the first write gets 1 and the twelfth gets 12, which
    // matches parse_stop refusing 0. A call that stops is still counted and traced first.
    const std::uint64_t nth = ++counts[static_cast<std::size_t>(kind)];
    trace.push_back({kind, nth, offset, size, operation(), path});
    // Only an exact kind and count match fires. With "write:12" armed, writes 11 and 13 return
    // nothing, and because counts only grow a stop fires at most once per process.
    if (!stop || stop->kind != kind || stop->nth != nth) return std::nullopt;
    return stop->action;
  }

  // Kills the process, or waits at the gate; returns when the call is to be made.
  void act(Action action) const {
    // kKill and kKillHalfway both end here. SIGKILL cannot be caught, so no destructor or flush
    // runs and the files stay as a crash would leave them.
    if (action != Action::kPause) {
      ::kill(::getpid(), SIGKILL);
      // Keeps act from ever returning into the call if the signal has not yet been delivered.
      for (;;) ::pause();
    }
    // The marker tells the test that the process is now held at this call; it sits next to the
    // gate, named by the gate path plus ".reached".
    std::ofstream(gate.string() + ".reached").put('\n');
    // The wait is bounded. It polls every 10 ms, and after two minutes it returns and the call is
    // made even if the gate never appeared.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(gate) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

namespace {

using State = ProbeServices::State;
using Action = ProbeServices::Action;

class ProbeFile final : public os::File {
 public:
  ProbeFile(std::unique_ptr<os::File> target, std::string path, std::shared_ptr<State> state)
      : target_(std::move(target)), path_(std::move(path)), state_(std::move(state)) {}

  os::IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out,
                       std::size_t& got) override {
    // The offset and the requested size go into the trace, so a sweep can see where each read
    // landed.
    if (const auto action = state_->record(Kind::kRead, path_, offset, out.size())) {
      state_->act(*action);
    }
    return target_->read_at(offset, out, got);
  }

  os::IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (const auto action = state_->record(Kind::kWrite, path_, offset, data.size())) {
      // Only writes split their data: a 9-byte write puts its first 4 bytes, a 1-byte write puts
      // none. The partial write's status is not checked, and act then kills the process.
      if (*action == Action::kKillHalfway) target_->write_at(offset, data.first(data.size() / 2));
      state_->act(*action);
    }
    // Reached when no stop matched, or after a pause has released the call.
    return target_->write_at(offset, data);
  }

  os::IoStatus truncate(std::uint64_t size) override {
    // The new size goes into the entry's offset slot and the size slot stays 0, matching
    // TraceEntry's field rules.
    if (const auto action = state_->record(Kind::kTruncate, path_, size)) state_->act(*action);
    return target_->truncate(size);
  }

  os::IoStatus size(std::uint64_t& out) override {
    if (const auto action = state_->record(Kind::kSize, path_)) state_->act(*action);
    return target_->size(out);
  }

  os::IoStatus flush() override {
    if (const auto action = state_->record(Kind::kFlush, path_)) state_->act(*action);
    return target_->flush();
  }

  os::IoStatus close() override {
    if (const auto action = state_->record(Kind::kClose, path_)) state_->act(*action);
    return target_->close();
  }

 private:
  std::unique_ptr<os::File> target_;
  std::string path_;
  std::shared_ptr<State> state_;
};

}  // namespace

ProbeServices::ProbeServices(os::Services& target, std::function<std::string()> operation)
    : target_(target), state_(std::make_shared<State>()) {
  state_->operation = std::move(operation);
}

// Replaces any earlier stop. For kPause the gate names the file that act waits for.
void ProbeServices::stop_at(Stop stop, std::filesystem::path gate) {
  state_->stop = stop;
  state_->gate = std::move(gate);
}

// A reference into the shared State; it grows as further calls are recorded.
const std::vector<TraceEntry>& ProbeServices::trace() const { return state_->trace; }

os::IoStatus ProbeServices::open_exclusive(const std::string& path,
                                           std::unique_ptr<os::File>& out) {
  // Recorded before the open, so a stop on open fires before the file exists.
  if (const auto action = state_->record(Kind::kOpen, path)) state_->act(*action);
  std::unique_ptr<os::File> opened;
  const os::IoStatus status = target_.open_exclusive(path, opened);
  // On failure the caller gets null and no ProbeFile is made, but the call was still counted.
  out = status ? std::make_unique<ProbeFile>(std::move(opened), path, state_) : nullptr;
  return status;
}

std::optional<std::string> ProbeServices::find(const std::string& folder,
                                               const std::string& name) {
  return target_.find(folder, name);
}

os::IoStatus ProbeServices::create_temp(os::TempFile& out) {
  // Recorded after the call, which gives the path; nothing else runs in between.
  os::TempFile made;
  const os::IoStatus status = target_.create_temp(made);
  // Counted whether or not the call succeeded, using whatever path the target filled in.
  const auto action = state_->record(Kind::kCreateTemp, made.path);
  out = {};
  if (status) {
    out.file = std::make_unique<ProbeFile>(std::move(made.file), made.path, state_);
    out.path = std::move(made.path);
  }
  // Acting after the wrapper exists means a kill here leaves the new temp file in TMPDIR.
  if (action) state_->act(*action);
  return status;
}

os::IoStatus ProbeServices::remove(const std::string& path) { return target_.remove(path); }

os::IoStatus ProbeServices::write_file(const std::string& path,
                                       std::span<const std::uint8_t> data, bool append) {
  // Shares the write counter with ProbeFile::write_at and traces offset 0. No half of the data is
  // written first, so kKillHalfway here kills before any data.
  if (const auto action = state_->record(Kind::kWrite, path, 0, data.size())) {
    state_->act(*action);
  }
  return target_.write_file(path, data, append);
}

void ProbeServices::empty_if_exists(const std::string& path) { target_.empty_if_exists(path); }

os::LocalDateTime ProbeServices::now() { return target_.now(); }

os::HostFacts ProbeServices::host_facts() { return target_.host_facts(); }

void ProbeServices::message_box(const std::string& caption, const std::string& text) {
  target_.message_box(caption, text);
}

// Splits "kind:nth:action" at its first two colons. For "write:12:half", first is 5 and second is
// 8, giving "write", "12" and "half".
std::optional<ProbeServices::Stop> parse_stop(std::string_view text) {
  const auto first = text.find(':');
  // With no first colon the search starts at npos and finds nothing, so the text is refused.
  const auto second = text.find(':', first == std::string_view::npos ? first : first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto kind = kind_from_name(text.substr(0, first));
  const std::string_view nth_text = text.substr(first + 1, second - first - 1);
  const std::string_view action = text.substr(second + 1);
  std::uint64_t nth = 0;
  const char* const last = nth_text.data() + nth_text.size();
  const auto [end, error] = std::from_chars(nth_text.data(), last, nth);
  // Refuses an unknown kind, an empty or non-numeric count such as "write::kill", trailing
  // characters such as "12x", and 0, since counts start at 1.
  if (!kind || error != std::errc{} || end != last || nth == 0) {
    return std::nullopt;
  }
  // Starts as kill and changes only on an exact, case-sensitive "half" or "pause"; any other word
  // refuses the whole stop.
  ProbeServices::Stop stop{*kind, nth, Action::kKill};
  if (action == "half") {
    stop.action = Action::kKillHalfway;
  } else if (action == "pause") {
    stop.action = Action::kPause;
  } else if (action != "kill") {
    return std::nullopt;
  }
  return stop;
}

}  // namespace quentar::faults

// Services for the fault and crash sweeps: forward every call to other Services (the fault
// injector), record each call in a trace, and can stop the process at the N-th call of a kind:
// killed with SIGKILL before the call or, for a write, after half of its data; or held until a
// gate file exists (for contention tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/services.h"
#include "tests/faults/probe/trace.h"

namespace quentar::faults {

class ProbeServices final : public os::Services {
 public:
  enum class Action {
    kKill,         // SIGKILL before the call
    kKillHalfway,  // write: half of the data written, then SIGKILL; other kinds as kKill
    kPause,        // creates gate + ".reached", waits until gate exists, then makes the call
  };
  struct Stop {
    Kind kind = Kind::kWrite;
    std::uint64_t nth = 1;
    Action action = Action::kKill;
  };

  // operation names the run-time operation under way, for the trace.
  ProbeServices(os::Services& target, std::function<std::string()> operation);

  void stop_at(Stop stop, std::filesystem::path gate = {});
  // Every call so far, in order.
  const std::vector<TraceEntry>& trace() const;

  os::IoStatus open_exclusive(const std::string& path, std::unique_ptr<os::File>& out) override;
  std::optional<std::string> find(const std::string& folder, const std::string& name) override;
  os::IoStatus create_temp(os::TempFile& out) override;
  os::IoStatus remove(const std::string& path) override;
  os::IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                          bool append) override;
  void empty_if_exists(const std::string& path) override;
  os::LocalDateTime now() override;
  os::HostFacts host_facts() override;
  void message_box(const std::string& caption, const std::string& text) override;

  // The trace and the stop, shared with the files handed out.
  struct State;

 private:
  os::Services& target_;
  std::shared_ptr<State> state_;
};

// Reads a stop from text such as "write:12:kill", "write:12:half" or "write:1:pause".
std::optional<ProbeServices::Stop> parse_stop(std::string_view text);

}  // namespace quentar::faults

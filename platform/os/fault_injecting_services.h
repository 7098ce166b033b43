// Services that forward every call to other Services and can make the N-th call of one kind fail,
// for tests of the layers above against I/O errors. Files it hands out are wrapped the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/os/services.h"

namespace quentar::os {

class FaultInjectingServices : public Services {
 public:
  // The calls that can be made to fail. kOpen is open_exclusive (a refused hold is code 32);
  // kWrite counts File::write_at and Services::write_file alike.
  enum class Kind { kOpen, kRead, kWrite, kTruncate, kFlush, kClose, kCreateTemp, kSize };
  static constexpr std::size_t kKinds = 8;

  enum class Mode {
    kError,       // the call fails with the fault's code and does nothing
    kShortRead,   // read_at: reads half of what was asked and reports success
    kShortWrite,  // write_at, write_file: writes half of the data, then fails with 112
  };

  struct Fault {
    Kind kind = Kind::kWrite;
    std::uint64_t nth = 1;  // 1-based, in the count of that kind
    Mode mode = Mode::kError;
    OsCode code = 31;       // for kError
  };

  explicit FaultInjectingServices(Services& target);

  // Makes the call of fault.kind whose count reaches fault.nth fail, once. Replaces an armed
  // fault. Counts go on from where they stand: reset_counts() first to count from 0.
  void arm(Fault fault);
  void disarm();
  // Whether the armed fault has struck since arm().
  bool fired() const;

  // Calls of each kind since construction or the last reset_counts(), failed ones included.
  std::uint64_t count(Kind kind) const;
  void reset_counts();

  IoStatus open_exclusive(const std::string& path, std::unique_ptr<File>& out) override;
  std::optional<std::string> find(const std::string& folder, const std::string& name) override;
  IoStatus create_temp(TempFile& out) override;
  IoStatus remove(const std::string& path) override;
  IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                      bool append) override;
  void empty_if_exists(const std::string& path) override;
  LocalDateTime now() override;
  HostFacts host_facts() override;
  void message_box(const std::string& caption, const std::string& text) override;

  // Counts and the armed fault, shared with the files handed out (which may outlive this).
  struct State;

 private:
  Services& target_;
  std::shared_ptr<State> state_;
};

// Reads a fault from text such as "write:3:short", "read:1:short" or "open:2:32":
// kind:nth:mode, kind one of open read write truncate flush close create_temp size, nth from 1,
// mode "short" (read and write only) or an error code. nullopt when the text is not one.
std::optional<FaultInjectingServices::Fault> parse_fault(std::string_view text);

}  // namespace quentar::os

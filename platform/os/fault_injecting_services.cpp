/*
 * Wraps another Services so that one chosen call fails once. A shared State counts calls per Kind;
 * each counted operation asks State::next before forwarding and gets the armed fault back when its
 * kind's count reaches nth. Files from open_exclusive and create_temp are wrapped in
 * FaultInjectingFile holding the same State, so their calls count alongside the service's own, and
 * a file's write_at and the service's write_file share the kWrite count. find, remove,
 * empty_if_exists, now, host_facts and message_box forward uncounted. parse_fault turns
 * "kind:nth:mode" text into a Fault for arm.
 */
#include "platform/os/fault_injecting_services.h"

#include <array>
#include <charconv>
#include <string>

namespace quentar::os {

using Kind = FaultInjectingServices::Kind;
using Mode = FaultInjectingServices::Mode;
using Fault = FaultInjectingServices::Fault;

struct FaultInjectingServices::State {
  std::array<std::uint64_t, kKinds> counts{};
  std::optional<Fault> armed;
  bool fired = false;

  // Counts one call of kind; returns the armed fault when this call is the one to fail.
  std::optional<Fault> next(Kind kind) {
    // The count goes up before the test, so a failing call is counted too. With counts at 0 and
    // {write, nth 3} armed, the third write makes n 3 and fails; the fourth forwards.
    const std::uint64_t n = ++counts[static_cast<std::size_t>(kind)];
    if (!armed || armed->kind != kind || armed->nth != n) return std::nullopt;
    Fault strike = *armed;
    // Cleared so the fault strikes only once; fired stays true until the next arm.
    armed.reset();
    fired = true;
    return strike;
  }
};

namespace {

constexpr OsCode kDiskFull = 112;

IoStatus fail(const Fault& fault) {
  // A short write always reports 112, whatever code the fault carries.
  return IoStatus::failure(fault.mode == Mode::kShortWrite ? kDiskFull : fault.code);
}

class FaultInjectingFile final : public File {
 public:
  FaultInjectingFile(std::unique_ptr<File> target,
                     std::shared_ptr<FaultInjectingServices::State> state)
      : target_(std::move(target)), state_(std::move(state)) {}

  IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    if (const auto fault = state_->next(Kind::kRead)) {
      if (fault->mode == Mode::kShortRead) {
        // Only the first half of the buffer goes to the target: asked for 512 bytes it reads at
        // most 256, and the target's own status, normally success, comes back.
        return target_->read_at(offset, out.first(out.size() / 2), got);
      }
      // got is zeroed so that the caller sees no bytes from a failed read.
      got = 0;
      return fail(*fault);
    }
    return target_->read_at(offset, out, got);
  }

  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (const auto fault = state_->next(Kind::kWrite)) {
      if (fault->mode == Mode::kShortWrite) {
        // Half the data is written first (50 of 100 bytes); if even that half fails, the target's
        // real status is returned instead of 112.
        if (IoStatus part = target_->write_at(offset, data.first(data.size() / 2)); !part) {
          return part;
        }
      }
      return fail(*fault);
    }
    return target_->write_at(offset, data);
  }

  IoStatus truncate(std::uint64_t size) override {
    if (const auto fault = state_->next(Kind::kTruncate)) return fail(*fault);
    return target_->truncate(size);
  }

  IoStatus size(std::uint64_t& out) override {
    if (const auto fault = state_->next(Kind::kSize)) {
      out = 0;
      return fail(*fault);
    }
    return target_->size(out);
  }

  IoStatus flush() override {
    if (const auto fault = state_->next(Kind::kFlush)) return fail(*fault);
    return target_->flush();
  }

  // A failed close still releases the file, as a failed close does on the systems we run on.
  IoStatus close() override {
    if (const auto fault = state_->next(Kind::kClose)) {
      // The target is closed anyway and its status discarded, so the fault's code is what the
      // caller sees.
      target_->close();
      return fail(*fault);
    }
    return target_->close();
  }

 private:
  std::unique_ptr<File> target_;
  std::shared_ptr<FaultInjectingServices::State> state_;
};

}  // namespace

FaultInjectingServices::FaultInjectingServices(Services& target)
    : target_(target), state_(std::make_shared<State>()) {}

// Counts are left as they stand; only fired is cleared.
void FaultInjectingServices::arm(Fault fault) {
  state_->armed = fault;
  state_->fired = false;
}

// fired keeps its value, so a test can still ask whether the fault struck.
void FaultInjectingServices::disarm() { state_->armed.reset(); }

bool FaultInjectingServices::fired() const { return state_->fired; }

std::uint64_t FaultInjectingServices::count(Kind kind) const {
  return state_->counts[static_cast<std::size_t>(kind)];
}

// The armed fault stays armed.
void FaultInjectingServices::reset_counts() { state_->counts = {}; }

IoStatus FaultInjectingServices::open_exclusive(const std::string& path,
                                                std::unique_ptr<File>& out) {
  // out is emptied first, so on any failure the caller holds no file.
  out.reset();
  // The fault strikes before the target is touched: the file is never opened.
  if (const auto fault = state_->next(Kind::kOpen)) return fail(*fault);
  std::unique_ptr<File> opened;
  IoStatus status = target_.open_exclusive(path, opened);
  // Only a file that opened is wrapped, and it shares state_ with this service.
  if (status) out = std::make_unique<FaultInjectingFile>(std::move(opened), state_);
  return status;
}

std::optional<std::string> FaultInjectingServices::find(const std::string& folder,
                                                        const std::string& name) {
  return target_.find(folder, name);
}

IoStatus FaultInjectingServices::create_temp(TempFile& out) {
  out = {};
  if (const auto fault = state_->next(Kind::kCreateTemp)) return fail(*fault);
  TempFile made;
  IoStatus status = target_.create_temp(made);
  if (status) {
    out.file = std::make_unique<FaultInjectingFile>(std::move(made.file), state_);
    out.path = std::move(made.path);
  }
  return status;
}

IoStatus FaultInjectingServices::remove(const std::string& path) { return target_.remove(path); }

IoStatus FaultInjectingServices::write_file(const std::string& path,
                                            std::span<const std::uint8_t> data, bool append) {
  // Counted as kWrite, the same count as File::write_at.
  if (const auto fault = state_->next(Kind::kWrite)) {
    if (fault->mode == Mode::kShortWrite) {
      if (IoStatus part = target_.write_file(path, data.first(data.size() / 2), append); !part) {
        return part;
      }
    }
    return fail(*fault);
  }
  return target_.write_file(path, data, append);
}

void FaultInjectingServices::empty_if_exists(const std::string& path) {
  target_.empty_if_exists(path);
}

LocalDateTime FaultInjectingServices::now() { return target_.now(); }

HostFacts FaultInjectingServices::host_facts() { return target_.host_facts(); }

void FaultInjectingServices::message_box(const std::string& caption, const std::string& text) {
  target_.message_box(caption, text);
}

namespace {

struct KindName {
  std::string_view name;
  Kind kind;
};

// The kind names that parse_fault accepts, matched exactly.
constexpr KindName kKindNames[] = {
    {"open", Kind::kOpen},         {"read", Kind::kRead},   {"write", Kind::kWrite},
    {"truncate", Kind::kTruncate}, {"flush", Kind::kFlush}, {"close", Kind::kClose},
    {"create_temp", Kind::kCreateTemp}, {"size", Kind::kSize},
};

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "3x" and "" are both refused.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Fault> parse_fault(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view kind_text = text.substr(0, first);
  const std::string_view nth_text = text.substr(first + 1, second - first - 1);
  // The mode is everything after the second colon, so "write:3:short:x" yields "short:x" and is
  // refused.
  const std::string_view mode_text = text.substr(second + 1);

  Fault fault;
  const KindName* named = nullptr;
  for (const KindName& entry : kKindNames) {
    if (entry.name == kind_text) named = &entry;
  }
  if (named == nullptr) return std::nullopt;
  fault.kind = named->kind;

  const auto nth = parse_number<std::uint64_t>(nth_text);
  // nth 0 is refused because counts reach 1 on the first call.
  if (!nth || *nth == 0) return std::nullopt;
  fault.nth = *nth;

  // "short" is allowed for read and write only: "close:1:short" gives nullopt.
  if (mode_text == "short") {
    if (fault.kind == Kind::kRead) {
      fault.mode = Mode::kShortRead;
    } else if (fault.kind == Kind::kWrite) {
      fault.mode = Mode::kShortWrite;
      fault.code = kDiskFull;
    } else {
      return std::nullopt;
    }
    return fault;
  }
  const auto code = parse_number<OsCode>(mode_text);
  // Code 0 is refused; "open:2:32" makes the second open fail with code 32.
  if (!code || *code == 0) return std::nullopt;
  fault.mode = Mode::kError;
  fault.code = *code;
  return fault;
}

}  // namespace quentar::os

// Shared by the error handler's tests: a console backend that records the screen each time the
// alert box waits for a key, OS services with a fixed clock and host, and a fresh working folder
// for "error.log".
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/backend.h"
#include "platform/console/console.h"
#include "platform/operations.h"
#include "platform/os/services.h"
#include "platform/settings/settings.h"
#include "platform/tables/tables.h"
#include "platform/vm/error.h"
#include "platform/vm/executor.h"

namespace quentar::errors::testing {

using console::Colour;
using console::Key;
using console::KeyEvent;
using console::Position;

// Shorthand for a special key and for a typed character.
inline KeyEvent key(Key k) { return KeyEvent::special(k); }
inline KeyEvent letter(char32_t c) { return KeyEvent::character(c); }

// Encodes each code point in one, two or three bytes by its range; for example, U+2500 becomes E2
// 94 80.
inline std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else if (ch < 0x800) {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (ch >> 12));
      out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// The whole screen as the run-time holds it.
struct Snapshot {
  // One vector of cells per row, read from the console, not from the backend.
  std::vector<std::vector<console::Cell>> cells;
  Position cursor;

  // A negative count means to the end of the row; at() throws for a column or row outside the
  // screen, which fails the test.
  std::string text(int row, int col = 0, int count = -1) const {
    const auto& line = cells.at(static_cast<std::size_t>(row));
    const int end = count < 0 ? static_cast<int>(line.size()) : col + count;
    std::u32string chars;
    for (int c = col; c < end; ++c) chars += line.at(static_cast<std::size_t>(c)).ch;
    return utf8(chars);
  }
  Colour colour(int row, int col) const {
    return cells.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(col)).colour;
  }
  // The defaulted comparison covers every cell and the cursor.
  bool operator==(const Snapshot&) const = default;
};

// The run-time's own cells are read, since present() draws nothing.
inline Snapshot snapshot() {
  Snapshot shot;
  for (int r = 0; r < console::rows(); ++r) {
    shot.cells.emplace_back();
    for (int c = 0; c < console::cols(); ++c) shot.cells.back().push_back(console::cell(r, c));
  }
  shot.cursor = console::cursor();
  return shot;
}

// Keys answer the alert box from a script; each wait records the screen first. poll() hands out
// the pending events (what a keyboard look would find).
class RecordingBackend final : public console::Backend {
 public:
  // The scripted keys are copied into a deque so that wait can take them from the front.
  RecordingBackend(int rows, int cols, std::vector<KeyEvent> keys, bool interactive, bool unicode)
      : rows_(rows), cols_(cols), keys_(keys.begin(), keys.end()), interactive_(interactive),
        unicode_(unicode) {}

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  void present(std::span<const console::CellRun>, Position) override {}
  // poll serves keyboard looks from pending and never touches the script that wait uses.
  std::optional<KeyEvent> poll() override {
    if (pending.empty()) return std::nullopt;
    const KeyEvent event = pending.front();
    pending.pop_front();
    return event;
  }
  // The screen is recorded before the key is taken; once the script is empty, each wait returns
  // EndOfInput.
  KeyEvent wait() override {
    waits.push_back(snapshot());
    if (keys_.empty()) return key(Key::EndOfInput);
    const KeyEvent event = keys_.front();
    keys_.pop_front();
    return event;
  }
  // Records that a discard happened and empties pending; the scripted keys are left in place.
  void discard_input() override {
    discarded = true;
    pending.clear();
  }
  bool interactive() const override { return interactive_; }
  bool unicode() const override { return unicode_; }
  void restore() override {}

  // The tests count these snapshots to know how many times a box waited for a key.
  std::vector<Snapshot> waits;     // the screen at each wait for a key
  std::deque<KeyEvent> pending;
  bool discarded = false;

 private:
  int rows_, cols_;
  std::deque<KeyEvent> keys_;
  bool interactive_, unicode_;
};

// The platform's services with a fixed clock and fixed host facts.
class FixedServices final : public os::Services {
 public:
  // This gives the log its fixed date and its time of 14:07:09.
  os::LocalDateTime time{2024, 3, 5, 14, 7, 9};
  // These give the Application, Workstation, Free memory, Drive, Folder and Operating system lines
  // of the log head.
  os::HostFacts host{"/opt/quentar/quentar", "station7", 123456, "", "/data/work", "TestOS 1.2"};

  // File operations go to the real platform services, so error.log is really written in the test
  // folder.
  os::IoStatus open_exclusive(const std::string& path, std::unique_ptr<os::File>& out) override {
    return os::platform_services().open_exclusive(path, out);
  }
  std::optional<std::string> find(const std::string& folder, const std::string& name) override {
    return os::platform_services().find(folder, name);
  }
  os::IoStatus create_temp(os::TempFile& out) override {
    return os::platform_services().create_temp(out);
  }
  os::IoStatus remove(const std::string& path) override {
    return os::platform_services().remove(path);
  }
  os::IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                          bool append) override {
    return os::platform_services().write_file(path, data, append);
  }
  void empty_if_exists(const std::string& path) override {
    os::platform_services().empty_if_exists(path);
  }
  os::LocalDateTime now() override { return time; }
  os::HostFacts host_facts() override { return host; }
  // Does nothing, so no message box is shown during tests.
  void message_box(const std::string&, const std::string&) override {}
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Lines of a text whose lines end in CR LF; a bare LF fails the test.
inline std::vector<std::string> crlf_lines(const std::string& text) {
  // Empty text gives no lines; a last piece without CR LF fails the test and is dropped.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "last line without CR LF";
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    // A bare LF inside a line fails the test, but the line is kept.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

// Calls a run-time operation as procedure code does.
inline vm::Value call(vm::Routine op, std::vector<vm::Value> args = {}) {
  // The span points into args, which lives until the call returns; the result is read from the
  // call afterwards.
  vm::Call c{std::span<vm::Value>(args), vm::Value()};
  op(c);
  return c.result;
}
inline void set(int number, vm::Value value) {
  call(ops::set, {vm::Value::integer(number), std::move(value)});
}

class ErrorsTest : public ::testing::Test {
 protected:
  // Every piece of global state is reset before the services are installed; the working folder
  // then moves to a new random folder, so each test's error.log starts out absent.
  void SetUp() override {
    vm::reset_executor_for_tests();
    vm::set_error_level(0);
    settings::reset_defaults(true);
    tables::reset_for_tests();
    tables::register_drivers();
    os::install_services(&services);
    std::random_device random;
    // Two random numbers in the name make a clash with a folder from another run unlikely.
    folder_ = std::filesystem::temp_directory_path() /
              ("quentar-errors-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  // The working folder is restored before the test folder is removed, and a failed removal is
  // ignored rather than thrown.
  void TearDown() override {
    tables::reset_for_tests();
    console::release();
    vm::install_error_handler(nullptr);
    os::install_services(nullptr);
    vm::reset_executor_for_tests();
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Opens the console on a recording backend; the console owns it.
  RecordingBackend& open_console(std::vector<KeyEvent> keys, int rows = 25, int cols = 80,
                                 bool interactive = true, bool unicode = true) {
    // The reference is kept before ownership moves to the console, so tests can read the recorded
    // screens.
    auto backend = std::make_unique<RecordingBackend>(rows, cols, std::move(keys), interactive, unicode);
    RecordingBackend& recording = *backend;
    console::open_with(std::move(backend));
    return recording;
  }

  const std::filesystem::path& folder() const { return folder_; }

  // SetUp installs it by address, and TearDown removes it before the fixture is destroyed.
  FixedServices services;

 private:
  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

}  // namespace quentar::errors::testing

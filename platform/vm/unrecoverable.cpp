/*
 * Ends the process on an error that cannot be handled. It runs the registered restore callbacks,
 * writes the error with its call stack to standard error, appends it to "error.log" when asked,
 * shows a message box and exits at once.
 */
#include "platform/vm/unrecoverable.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/services.h"
#include "platform/vm/executor.h"

namespace quentar::vm {
namespace {

std::vector<std::function<void()>>& restores() {
  static std::vector<std::function<void()>> list;
  return list;
}

}  // namespace

void add_emergency_restore(std::function<void()> restore) {
  restores().push_back(std::move(restore));
}

void unrecoverable(std::uint32_t number, const std::string& text, bool own_text) {
  // Restores run first, in registration order, so the terminal is back to normal before anything
  // is shown.
  for (auto& restore : restores()) restore();
  const std::string caption = "Unrecoverable error " + std::to_string(number) + ": ";
  std::string report = "\n" + caption + text + "\n";
  for (std::size_t level = 0; level < frames().size(); ++level) {
    report += "Called from " + procname(level) + "(" + std::to_string(procline(level)) + ")\n";
  }
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  if (own_text) {
    // The log line has no leading newline and ends in CR LF; write_file is told to append.
    const std::string line = caption + text + "\r\n";
    os::services().write_file(
        "error.log",
        std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), true);
  }
  os::services().message_box(caption, text);
  // _Exit skips atexit handlers and static destructors.
  std::_Exit(1);
}

}  // namespace quentar::vm

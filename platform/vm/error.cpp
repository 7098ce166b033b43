/*
 * Raises errors through one installed handler, stamping each with the innermost call's place, and
 * keeps the error level.
 */
#include "platform/vm/error.h"

#include "platform/vm/executor.h"

namespace quentar::vm {
namespace {

ErrorHandler& handler() {
  static ErrorHandler installed;
  return installed;
}

int& level() {
  static int value = 0;
  return value;
}

}  // namespace

Answer raise(Error error) {
  // Level 0 is the innermost active frame; with no frame, names are empty and line is 0.
  error.procedure = procname(0);
  error.line = procline(0);
  error.module = procmodule(0);
  const Answer answer = handler() ? handler()(error) : Answer::Quit;
  if (answer == Answer::Quit) request_quit();
  return answer;
}

void install_error_handler(ErrorHandler replacement) { handler() = std::move(replacement); }

void set_error_level(int value) { level() = value; }
int error_level() { return level(); }

}  // namespace quentar::vm

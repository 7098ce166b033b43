// Error objects and the raise call. A failing operation builds an Error and raises it; the
// installed handler answers, and the operation repeats its step (Retry), gives up in its own way
// (Default), or gives up with a quit pending (Quit).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vm/value.h"

namespace quentar::vm {

struct Error {
  std::uint16_t severity = 2;
  std::string subsystem;          // "BASE", "DBFNTX", ...
  std::uint32_t general_code = 0;
  std::uint32_t subcode = 0;
  std::string description;
  std::string operation;
  std::string file_name;
  std::uint32_t os_code = 0;      // 0 when the system gave none
  bool can_retry = false;
  bool can_default = false;
  std::vector<Value> args;
  // Where it arose, filled in by raise(): the innermost call.
  std::string procedure;
  std::uint16_t line = 0;
  std::string module;
};

enum class Answer { Retry, Default, Quit };

// General codes.
namespace general {
constexpr std::uint32_t kArgument = 1;
constexpr std::uint32_t kNoVariable = 14;
constexpr std::uint32_t kNoAlias = 15;
constexpr std::uint32_t kOpen = 21;
constexpr std::uint32_t kRead = 23;
constexpr std::uint32_t kWrite = 24;
constexpr std::uint32_t kCorruption = 32;
}  // namespace general

// Raises error through the installed handler and returns its answer. Quit also requests the
// quit. With no handler installed the answer is Quit.
Answer raise(Error error);

using ErrorHandler = std::function<Answer(const Error&)>;
void install_error_handler(ErrorHandler handler);

// The error level that becomes the exit code.
void set_error_level(int level);
int error_level();

}  // namespace quentar::vm

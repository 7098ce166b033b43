// One fuzz input run through the table engine as the purge uses it: a table file and its memo
// file taken from the input's bytes, opened, walked (every field read, records up to a bound
// marked), packed, closed and opened again, on files held in memory. Every failure is answered
// Default or Quit, as the input chooses; Retry never, since it would repeat for ever.
//
// Input layout: one options byte (bit 0: the memo file exists; bit 1: failures are answered
// Quit; bits 2-7: the bound, times 2), one fault byte (0: none; else bits 5-7 the kind of I/O
// call to fail, in the order of the fault injector's kinds, bits 0-3 its number less 1, bit 4 a
// short read or write in place of an error code), the table file's length as 3 bytes
// little-endian, the table file's bytes, then the memo file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quentar::fuzz {

struct InputOptions {
  bool memo_present = true;
  bool answer_quit = false;
  std::uint8_t bound = 6;  // records up to this number are marked (rounded down to even)
  std::uint8_t fault = 0;
};

std::vector<std::uint8_t> make_input(InputOptions options, std::string_view dbf,
                                     std::string_view memo);

// Runs the input; a broken rule of the engine (a packed table that does not open again or holds
// another number of records than the walk left, a file still held or a temporary file left
// afterwards) is returned as its description.
std::optional<std::string> run_purge_input(std::span<const std::uint8_t> input);

}  // namespace quentar::fuzz

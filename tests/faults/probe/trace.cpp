/*
 * Converts between Kind and its name, and between TraceEntry and its one-line text form.
 * format_entry writes six blank-separated fields; parse_entry reads them back with take_word and
 * number, and parse_trace splits text into lines and keeps only the entries that parse. kind_name
 * indexes the name table with the Kind value and kind_from_name casts the index back, so the
 * table's order must follow Kind's numeric order.
 */
#include "tests/faults/probe/trace.h"

#include <array>
#include <charconv>

namespace quentar::faults {
namespace {

constexpr std::array<std::string_view, os::FaultInjectingServices::kKinds> kNames = {
    "open", "read", "write", "truncate", "flush", "close", "create_temp", "size"};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Takes only plain unsigned digits filling the whole word, so "-3", "12x" and an empty word all
  // give nullopt.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The next blank-separated word of line, which loses it and the blank.
std::string_view take_word(std::string_view& line) {
  // With no blank left, the word is the whole rest and line becomes empty. Two blanks in a row
  // yield an empty word.
  const auto blank = line.find(' ');
  const std::string_view word = line.substr(0, blank);
  line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  return word;
}

}  // namespace

std::string_view kind_name(Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<Kind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// An empty operation is written as "-" so the field count stays fixed. The path goes last because
// it may hold blanks, e.g. "write 3 0 512 - work/T.DBF".
std::string format_entry(const TraceEntry& entry) {
  return std::string(kind_name(entry.kind)) + " " + std::to_string(entry.nth) + " " +
         std::to_string(entry.offset) + " " + std::to_string(entry.size) + " " +
         (entry.operation.empty() ? "-" : entry.operation) + " " + entry.path;
}

// The operation is kept exactly as read, so "-" stays "-" rather than becoming empty. The path is
// everything after it, blanks included.
std::optional<TraceEntry> parse_entry(std::string_view line) {
  TraceEntry entry;
  const auto kind = kind_from_name(take_word(line));
  const auto nth = number(take_word(line));
  const auto offset = number(take_word(line));
  const auto size = number(take_word(line));
  if (!kind || !nth || !offset || !size) return std::nullopt;
  entry.kind = *kind;
  entry.nth = *nth;
  entry.offset = *offset;
  entry.size = *size;
  entry.operation = std::string(take_word(line));
  entry.path = std::string(line);
  return entry;
}

// Lines that do not parse are dropped. A final newline adds no entry, because the loop ends once
// text is empty.
std::vector<TraceEntry> parse_trace(std::string_view text) {
  std::vector<TraceEntry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto entry = parse_entry(text.substr(0, end))) entries.push_back(std::move(*entry));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return entries;
}

}  // namespace quentar::faults

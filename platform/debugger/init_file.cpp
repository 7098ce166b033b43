/*
 * Reads the debugger's settings file, found through the OS services, and turns its lines into
 * InitOptions; parse_init_commands works on any stream, so text can be fed to it directly.
 */
#include "platform/debugger/init_file.h"

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/services.h"

namespace quentar::debugger {
namespace {

// Runs of blanks and tabs separate words, so leading, trailing or doubled ones give no empty
// words; only ASCII a to z are upper-cased.
std::vector<std::string> upper_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string word;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      const char c = line[i++];
      word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

InitOptions parse_init_commands(std::istream& commands) {
  InitOptions options;
  for (std::string line; std::getline(commands, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> words = upper_words(line);
    // This only ever sets the option false, so one matching line anywhere in the file is enough
    // and no later line undoes it.
    if (words.size() >= 2 && words[0] == "OPTIONS" && words[1] == "NORUNATSTARTUP") {
      options.run_at_startup = false;
    }
  }
  return options;
}

InitOptions read_init_file() {
  const std::optional<std::string> path = os::services().find("", "init.cld");
  if (!path) return {};
  std::ifstream file(*path, std::ios::binary);
  if (!file) return {};
  return parse_init_commands(file);
}

}  // namespace quentar::debugger

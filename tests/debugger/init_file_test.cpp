// "init.cld": which files turn running at start-up off.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/debugger/init_file.h"

namespace quentar::debugger {
namespace {

TEST(InitFile, OnlyOptionsNoRunAtStartupInAnyCaseTurnsRunningAtStartUpOff) {
  struct Case {
    std::string text;
    bool run_at_startup;
  } cases[] = {
      {"", true},
      {"OPTIONS NORUNATSTARTUP", false},
      {"options NoRunAtStartup\n", false},
      {"bp 40\r\n\t Options \t norunatstartup  extra words\r\nbp 57\r\n", false},
      {"BP QUENTAR 40\nBP 57\n", true},                  // breakpoints alone
      {"OPTIONS NORUNATSTARTUPX", true},                 // words compare whole
      {"OPTIONSNORUNATSTARTUP", true},
      {"NORUNATSTARTUP OPTIONS", true},
      {"OPTIONS COLORS NORUNATSTARTUP", true},           // the parameter is the second word
      {"REM OPTIONS NORUNATSTARTUP", true},
      {"OPTIONS\nNORUNATSTARTUP", true},                 // one command a line
      {"OPTIONS\rNORUNATSTARTUP", true},                 // a lone CR ends no line
      {std::string("OPTIONS\0NORUNATSTARTUP", 22), true},
  };
  for (const Case& c : cases) {
    std::istringstream text(c.text);
    EXPECT_EQ(parse_init_commands(text).run_at_startup, c.run_at_startup) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quentar::debugger

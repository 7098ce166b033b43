#include "tests/windows/wine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "wine_paths.h"

namespace quentar::testing {
namespace {

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// An environment variable of that name when it is set, else the configured value.
std::string setting(const char* name, const char* configured) {
  const char* given = std::getenv(name);
  return given != nullptr ? given : configured;
}

std::filesystem::path prefix() { return setting("QUENTAR_WINE_PREFIX", kConfiguredWinePrefix); }

// The environment of every wine command: no display, no notes, no installers of add-ons.
std::string wine_environment() {
  return "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + quoted(prefix().string()) +
         " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='";
}

int run_quietly(const std::string& command) {
  return std::system((wine_environment() + " " + command + " </dev/null >/dev/null 2>&1").c_str());
}

// Once per test process, under a lock shared by every test process of the build: makes the
// prefix when it is missing, keeps its wineserver up for a while after the last program, and
// starts the system processes (they inherit the output of the program that starts them, and
// would hold a test's pipes open).
void prepare_wine() {
  static const bool prepared = [] {
    const std::filesystem::path folder = prefix();
    std::filesystem::create_directories(folder.parent_path());
    const int lock = ::open((folder.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the wine prefix");
    const bool made = std::filesystem::exists(folder / "system.reg") || run_quietly("wineboot --init") == 0;
    run_quietly("wineserver -p300");  // refused when one runs already
    const bool warm = made && run_quietly("wine cmd /c exit") == 0;
    ::close(lock);
    return warm;
  }();
  if (!prepared) throw std::runtime_error("wine prefix " + prefix().string() + " could not be prepared");
}

}  // namespace

std::filesystem::path windows_build_folder() {
  return setting("QUENTAR_WINDOWS_BUILD_DIR", kConfiguredWindowsBuild);
}

std::string wine_command(const std::string& program, const std::string& args) {
  std::string command = wine_environment() + " wine " + quoted((windows_build_folder() / program).string());
  if (!args.empty()) command += " " + args;
  return command;
}

std::filesystem::path wine_temp_folder() {
  const passwd* user = ::getpwuid(::getuid());
  return prefix() / "drive_c" / "users" / (user != nullptr ? user->pw_name : "root") / "Temp";
}

void WineTest::SetUp() {
  if (windows_build_folder().empty()) {
    GTEST_SKIP() << "no Windows build given (QUENTAR_WINDOWS_BUILD_DIR)";
  }
  prepare_wine();
}

}  // namespace quentar::testing

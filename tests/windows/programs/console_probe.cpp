// Sizes the console, runs a program in it and reports the console's sizes before and after.
// Usage: quentar_console_probe COLS ROWS TOP HEIGHT REPORT PROGRAM [ARGS...]: the buffer becomes
// COLS x ROWS and the window HEIGHT rows from row TOP (as wide as the console allows); REPORT
// receives "before: ...", "after: ..." and "exit: N" lines, sizes as
// "buffer CxR window L,T-R,B".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string sizes(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out, &info)) return "unknown";
  char text[96];
  std::snprintf(text, sizeof text, "buffer %dx%d window %d,%d-%d,%d", info.dwSize.X, info.dwSize.Y,
                info.srWindow.Left, info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom);
  return text;
}

std::string quoted(const char* argument) { return std::string("\"") + argument + "\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const SHORT cols = static_cast<SHORT>(std::atoi(argv[1]));
  const SHORT rows = static_cast<SHORT>(std::atoi(argv[2]));
  const SHORT top = static_cast<SHORT>(std::atoi(argv[3]));
  const SHORT height = static_cast<SHORT>(std::atoi(argv[4]));
  FILE* report = std::fopen(argv[5], "wb");
  if (report == nullptr) return 2;

  const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(out, &info)) return 2;
  // The window must fit the buffer at every step.
  const SMALL_RECT small{0, 0, 0, 0};
  ::SetConsoleWindowInfo(out, TRUE, &small);
  if (!::SetConsoleScreenBufferSize(out, {cols, rows})) return 2;
  const SHORT width = std::min(cols, info.dwMaximumWindowSize.X);
  const SMALL_RECT window{0, top, static_cast<SHORT>(width - 1), static_cast<SHORT>(top + height - 1)};
  if (!::SetConsoleWindowInfo(out, TRUE, &window)) return 2;
  std::fprintf(report, "before: %s\n", sizes(out).c_str());

  std::string command = quoted(argv[6]);
  for (int i = 7; i < argc; ++i) command += " " + quoted(argv[i]);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 2;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  std::fprintf(report, "after: %s\nexit: %lu\n", sizes(out).c_str(), static_cast<unsigned long>(code));
  std::fclose(report);
  return 0;
}

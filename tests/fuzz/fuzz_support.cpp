/*
 * Gives the fuzz targets scratch files in one folder per process, and ends the run when a checked
 * property fails. The first request for a path makes the folder and registers its removal at exit;
 * later requests reuse it. Both writers get their path that way, while the reader takes a full
 * path.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quel_fuzz {
namespace {

std::string MakeScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quel-fuzz-" +
                       std::to_string(static_cast<long>(getpid()));
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Static because std::atexit takes a plain function, so the lambda cannot capture the folder.
  // Being constructed before the registration, the string is destroyed only after the handler has
  // run.
  static const std::string removeAtExit = folder;
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(removeAtExit, e);
  });
  return folder;
}

}  // namespace

void Violated(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  // abort() skips the atexit handlers, so the scratch folder stays on disk after a violation.
  std::abort();
}

std::string ScratchPath(const std::string& name) {
  static const std::string folder = MakeScratchFolder();
  return folder + "/" + name;
}

std::string WriteScratch(const std::string& name, const std::string& text) {
  const std::string path = ScratchPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

std::string WriteScratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
  return WriteScratch(name, std::string(reinterpret_cast<const char*>(data), size));
}

std::string ReadScratch(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Split SplitAt(const std::uint8_t* data, std::size_t size, char separator) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::size_t at = all.find(separator);
  if (at == std::string::npos) return {all, std::string()};
  return {all.substr(0, at), all.substr(at + 1)};
}

}  // namespace quel_fuzz

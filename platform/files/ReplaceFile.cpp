#include "platform/files/ReplaceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

bool ReplaceFile(const fs::path& target, std::string_view text, unsigned mode,
                 std::string* error) {
  std::string sink;
  if (!error) error = &sink;
  fs::path temp = target;
  temp += ".tmp" + std::to_string(::getpid());
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      *error = "cannot write " + temp.string();
      fs::remove(temp, ec);
      return false;
    }
  }
  ::chmod(temp.c_str(), static_cast<mode_t>(mode));
  fs::rename(temp, target, ec);
  if (ec) {
    *error = "cannot replace " + target.string() + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace platform::files

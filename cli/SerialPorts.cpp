// SPDX-License-Identifier: MIT
#include "cli/SerialPorts.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>

#include "platform/files/RegularFile.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The group of the line, when its members may read and write it.
std::string GroupGivingAccess(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 060) != 060) return {};
  if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
  return std::to_string(st.st_gid);
}

// A ttyS line with no port behind it exists all the same; the kernel calls its type 0.
bool NoPortBehind(const fs::path& root, const std::string& name) {
  std::ifstream type(root / "sys/class/tty" / name / "type");
  int value = -1;
  return type >> value && value == 0;
}

// Whether the line is there and what this user can do with it; false for nothing to list.
bool Probe(const fs::path& root, const fs::path& file, bool uart, SerialPort* port) {
  const std::string name = file.filename().string();
  if (uart && NoPortBehind(root, name)) return false;
  if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    if (errno == ENOENT) return false;  // a stable name left behind by a line unplugged
    port->access = SerialPort::Access::Denied;
    port->group = GroupGivingAccess(file);
    return true;
  }
  // Opened without waiting for the carrier and without becoming its controlling terminal;
  // closed at once.
  const int fd = ::open(file.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case EBUSY:
        port->access = SerialPort::Access::Busy;
        return true;
      case EACCES:
      case EPERM:
        port->access = SerialPort::Access::Denied;
        port->group = GroupGivingAccess(file);
        return true;
      default:
        return false;  // no device answers there (EIO, ENXIO, ENODEV, ...)
    }
  }
  bool answers = true;
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) answers = false;  // no terminal line at all
  serial_struct serial{};
  if (answers && uart && ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN)
    answers = false;
  ::close(fd);
  return answers;
}

// The path as the user names it: without the root a test put in front.
std::string Shown(const fs::path& root, const fs::path& file) {
  const fs::path relative = file.lexically_relative(root);
  return (fs::path("/") / relative).string();
}

std::vector<fs::path> Matching(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (prefix.empty() || (name.starts_with(prefix) && name.size() > prefix.size())) {
      found.push_back(entry.path());
    }
  }
  // ttyS2 before ttyS10.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.filename().string(), y = b.filename().string();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  return found;
}

}  // namespace

std::vector<SerialPort> FindSerialPorts(const fs::path& given) {
  std::error_code ec;
  const fs::path root = fs::absolute(given, ec).lexically_normal();
  std::vector<SerialPort> ports;
  std::set<fs::path> reached;  // the lines stable names lead to
  const fs::path dev = root / "dev";
  for (const fs::path& link : Matching(dev / "serial/by-id", "")) {
    // One step along the link, as udev makes them ("../../ttyUSB0"): the line's own name.
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    const fs::path line = target.is_absolute() ? root / target.relative_path()
                                               : (link.parent_path() / target).lexically_normal();
    SerialPort port;
    port.path = Shown(root, link);
    port.line = Shown(root, line);
    const bool uart = line.filename().string().starts_with("ttyS");
    if (!Probe(root, link, uart, &port)) continue;
    reached.insert(line);
    ports.push_back(port);
  }
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    for (const fs::path& file : Matching(dev, prefix)) {
      if (reached.count(file.lexically_normal())) continue;
      SerialPort port;
      port.path = Shown(root, file);
      if (Probe(root, file, std::string(prefix) == "ttyS", &port)) ports.push_back(port);
    }
  }
  return ports;
}

int ListSerialPorts(std::ostream& out, std::ostream& err) {
  const char* root = std::getenv(kPortsRootEnvVar);
  const std::vector<SerialPort> ports = FindSerialPorts(root && *root ? root : "/");
  std::set<std::string> groups;
  bool denied = false;
  for (const SerialPort& p : ports) {
    out << p.path;
    if (!p.line.empty()) out << " (" << p.line << ")";
    switch (p.access) {
      case SerialPort::Access::Open:
        out << ": можно открыть";
        break;
      case SerialPort::Access::Busy:
        out << ": занят другой программой";
        break;
      case SerialPort::Access::Denied:
        denied = true;
        out << ": нет доступа";
        if (!p.group.empty()) {
          out << " (доступ у группы " << p.group << ")";
          groups.insert(p.group);
        }
        break;
    }
    out << "\n";
  }
  if (ports.empty()) {
    err << "zorvel-cli: последовательные порты не найдены\n";
    return 0;
  }
  for (const std::string& g : groups)
    err << "zorvel-cli: чтобы открыть порт группы " << g << ", добавьте пользователя в группу " << g
        << " (sudo usermod -aG " << g << " $USER) и войдите снова\n";
  if (denied && groups.empty())
    err << "zorvel-cli: доступ к порту дает его владелец или администратор\n";
  err << "zorvel-cli: адрес порта для --device: serial:ПУТЬ, например serial:" << ports.front().path
      << "?baud=115200\n";
  return 0;
}

}  // namespace cli

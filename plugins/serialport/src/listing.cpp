/*
 * Lists serial ports by walking <root>/class/tty, resolving each tty's device link inside the
 * sysfs tree, skipping serial-core placeholders and classifying each port by the nearest ancestor
 * device that is Bluetooth, USB or PCI. sysfs_ports sorts the names with natural_less before
 * building the PortInfo entries. list_ports then appends the ports named in the environment that
 * are not listed yet, and ports_to_json turns the list into the page's JSON shape. Port names and
 * USB texts pass through valid_utf8 before they are stored.
 */
#include "listing.hpp"

#include "korbi/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace velantor::serial {
namespace {

namespace fs = std::filesystem;

// An attribute file's text without the line feed the kernel ends it with;
// nothing when the file is missing or cannot be read.
std::optional<std::string> read_attribute(const fs::path& file) {
  // These flags keep the open from blocking and keep any terminal it opens from becoming the
  // controlling one.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  bool failed = false;
  // sysfs attributes are at most a page; more than a few pages is not one.
  while (text.size() < 4 * sizeof buf) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error discards any partial text; a read of 0 ends the loop normally.
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (failed) return std::nullopt;
  // Only one trailing line feed goes, so "a\n\n" becomes "a\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// An all-blank string gives an empty view; "  ab \n" gives b = 2, last = 3, so substr(2, 2) is
// "ab".
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// idVendor and idProduct hold four hexadecimal digits ("1a86").
std::optional<uint16_t> hex_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = trimmed(*text);
  // At most four digits always fit in 16 bits, so the loop cannot overflow; "1a86" builds 1, 26,
  // 424, 6790.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  uint16_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = static_cast<uint16_t>(value * 16 + d);
  }
  return value;
}

// A missing file gives nothing, while bytes that are not UTF-8 are replaced rather than dropping
// the text.
std::optional<std::string> usb_text(const fs::path& file) {
  auto text = read_attribute(file);
  if (!text) return std::nullopt;
  return valid_utf8(*text);
}

// The link's last component names the subsystem, e.g. a target ending in "bus/usb" gives "usb"; a
// missing link gives an empty string, which classify matches to nothing.
std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  fs::path link = fs::read_symlink(dir / "subsystem", ec);
  return ec ? std::string() : link.filename().string();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Whether `p` lies strictly below `dir` (both canonical).
bool below(const fs::path& p, const fs::path& dir) {
  auto [d, q] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
  return d == dir.end() && q != p.end();
}

// The kind of the port whose device is `device`, looking at the device and
// its ancestors up to the top of the device tree; the nearest one that tells
// decides (an rfcomm port of a USB Bluetooth adapter is a Bluetooth port).
PortKind classify(const fs::path& device, const fs::path& devices_root, UsbIdentity& usb) {
  // The walk stops before devices_root itself; a device outside that tree is never examined and
  // stays Unknown.
  for (fs::path p = device; below(p, devices_root); p = p.parent_path()) {
    std::string subsystem = subsystem_of(p);
    if (subsystem == "bluetooth") return PortKind::Bluetooth;
    // At one level, a Bluetooth subsystem wins over USB attributes, and USB wins over PCI. An
    // unreadable or malformed id is stored as 0.
    if (is_file(p / "idVendor") && is_file(p / "idProduct")) {
      usb.vid = hex_id(read_attribute(p / "idVendor")).value_or(0);
      usb.pid = hex_id(read_attribute(p / "idProduct")).value_or(0);
      usb.serial_number = usb_text(p / "serial");
      usb.manufacturer = usb_text(p / "manufacturer");
      usb.product = usb_text(p / "product");
      return PortKind::Usb;
    }
    if (subsystem == "pci") return PortKind::Pci;
  }
  return PortKind::Unknown;
}

// A serial-core port reports its UART type; 0 means no UART was found there.
bool placeholder(const fs::path& tty) {
  auto type = read_attribute(tty / "type");
  return type && trimmed(*type) == "0";
}

// Names in the order a person expects: digit runs compare by value.
bool natural_less(const std::string& a, const std::string& b) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t i0 = i, j0 = j;
      while (i < a.size() && is_digit(a[i])) ++i;
      while (j < b.size() && is_digit(b[j])) ++j;
      std::string_view x(a.data() + i0, i - i0), y(b.data() + j0, j - j0);
      // An all-zero run becomes empty, so "00" and "0" compare equal by value.
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
      // Without leading zeros, a longer run is the larger number: ttyS2 against ttyS10 compares
      // "2" with "10" and puts ttyS2 first.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
    } else {
      // Other characters compare as unsigned bytes.
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // When one name ran out first, the shorter remainder sorts first, so "ttyS" comes before
  // "ttyS0". Names that are still equal, such as "ttyS07" and "ttyS7", fall back to plain string
  // order.
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;
}

}  // namespace

std::vector<PortInfo> sysfs_ports(const fs::path& sysfs_root) {
  std::error_code ec;
  // The root is made canonical so below() compares it with canonical device paths.
  fs::path root = fs::canonical(sysfs_root, ec);
  if (ec) return {};
  fs::path devices_root = root / "devices";
  std::vector<std::string> names;
  fs::directory_iterator it(root / "class" / "tty", ec), end;
  if (ec) return {};
  // Any error while listing the directory gives no ports at all, not a partial list.
  for (; it != end; it.increment(ec)) {
    if (ec) return {};
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
  }
  if (ec) return {};
  std::sort(names.begin(), names.end(), natural_less);

  std::vector<PortInfo> out;
  for (auto& name : names) {
    fs::path tty = root / "class" / "tty" / name;
    // Ttys with no device link fail here and are skipped, as are links that resolve outside the
    // sysfs tree.
    fs::path device = fs::canonical(tty / "device", ec);
    if (ec || !below(device, root) || placeholder(tty)) continue;
    PortInfo info;
    // The kernel writes a "/" in a device name as "!" in sysfs.
    std::string dev_name = name;
    // For example, a sysfs name "a!b" gives "/dev/a/b".
    std::replace(dev_name.begin(), dev_name.end(), '!', '/');
    info.port_name = valid_utf8("/dev/" + dev_name);
    info.kind = classify(device, devices_root, info.usb);
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

// Splitting "x::y:" gives "x", "", "y" and "", and the empty fields are skipped. The loop runs
// while start <= size so that a final field is read; after it, start is size + 1.
void list_extra_ports(std::vector<PortInfo>& out) {
  const char* env = std::getenv(kExtraPortsVariable);
  if (env == nullptr) return;
  std::string all = env;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string path = valid_utf8(all.substr(start, end - start));
    start = end + 1;
    if (path.empty()) continue;
    bool listed = false;
    // The check also covers extras appended earlier, so a path given twice is listed once.
    for (auto& p : out) listed = listed || p.port_name == path;
    if (!listed) out.push_back(PortInfo{path, PortKind::Unknown, {}});
  }
}

// An absent text becomes JSON null, not an empty string.
korbi::Json optional_text(const std::optional<std::string>& s) { return s ? korbi::Json(*s) : korbi::Json(nullptr); }

}  // namespace

std::vector<PortInfo> list_ports(const fs::path& sysfs_root) {
  std::vector<PortInfo> out = sysfs_ports(sysfs_root);
  list_extra_ports(out);
  return out;
}

// A USB port becomes {"port_type":{"UsbPort":{"vid":…,"pid":…,…}}}; the other kinds become a bare
// string.
korbi::Json ports_to_json(const std::vector<PortInfo>& ports) {
  korbi::Json list = korbi::Json::array();
  for (auto& p : ports) {
    korbi::Json item = korbi::Json::object();
    item["port_name"] = p.port_name;
    switch (p.kind) {
      case PortKind::Usb: {
        korbi::Json usb = korbi::Json::object();
        usb["vid"] = p.usb.vid;
        usb["pid"] = p.usb.pid;
        usb["serial_number"] = optional_text(p.usb.serial_number);
        usb["manufacturer"] = optional_text(p.usb.manufacturer);
        usb["product"] = optional_text(p.usb.product);
        korbi::Json type = korbi::Json::object();
        type["UsbPort"] = std::move(usb);
        item["port_type"] = std::move(type);
        break;
      }
      case PortKind::Pci: item["port_type"] = "PciPort"; break;
      case PortKind::Bluetooth: item["port_type"] = "BluetoothPort"; break;
      case PortKind::Unknown: item["port_type"] = "Unknown"; break;
    }
    list.push_back(std::move(item));
  }
  return list;
}

std::string valid_utf8(const std::string& text) { return korbi::utf8_lossy(text); }

}  // namespace velantor::serial

#include "listing.hpp"

#include <libserialport.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velantor::serial {
namespace {

std::optional<std::string> text_or_null(const char* s) {
  if (s == nullptr) return std::nullopt;
  return valid_utf8(s);
}

// A native port sits on a PCI card when one of its device's ancestors in
// sysfs belongs to the pci bus.
bool on_pci_bus(const std::string& port_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string base = fs::path(port_name).filename().string();
  fs::path dev = fs::canonical(fs::path("/sys/class/tty") / base / "device", ec);
  if (ec) return false;
  for (fs::path p = dev; p.has_relative_path() && p != "/sys/devices"; p = p.parent_path()) {
    fs::path subsystem = fs::read_symlink(p / "subsystem", ec);
    if (!ec && subsystem.filename() == "pci") return true;
  }
  return false;
}

void list_system_ports(std::vector<PortInfo>& out) {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return;
  for (size_t i = 0; ports[i] != nullptr; ++i) {
    sp_port* port = ports[i];
    const char* name = sp_get_port_name(port);
    if (name == nullptr) continue;
    PortInfo info;
    info.port_name = valid_utf8(name);
    switch (sp_get_port_transport(port)) {
      case SP_TRANSPORT_USB: {
        info.kind = PortKind::Usb;
        int vid = 0, pid = 0;
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
          info.usb.vid = static_cast<uint16_t>(vid);
          info.usb.pid = static_cast<uint16_t>(pid);
        }
        info.usb.serial_number = text_or_null(sp_get_port_usb_serial(port));
        info.usb.manufacturer = text_or_null(sp_get_port_usb_manufacturer(port));
        info.usb.product = text_or_null(sp_get_port_usb_product(port));
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        info.kind = PortKind::Bluetooth;
        break;
      case SP_TRANSPORT_NATIVE:
      default:
        info.kind = on_pci_bus(info.port_name) ? PortKind::Pci : PortKind::Unknown;
        break;
    }
    out.push_back(std::move(info));
  }
  sp_free_port_list(ports);
}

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
    for (auto& p : out) listed = listed || p.port_name == path;
    if (!listed) out.push_back(PortInfo{path, PortKind::Unknown, {}});
  }
}

korbi::Json optional_text(const std::optional<std::string>& s) { return s ? korbi::Json(*s) : korbi::Json(nullptr); }

}  // namespace

std::vector<PortInfo> list_ports() {
  std::vector<PortInfo> out;
  list_system_ports(out);
  list_extra_ports(out);
  return out;
}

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

std::string valid_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Reject overlong forms, surrogates and values above U+10FFFF.
      uint32_t cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
      ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
           (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace velantor::serial

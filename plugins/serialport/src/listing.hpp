// Enumeration of the machine's serial ports with their kind and USB identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korbi/core.hpp"

namespace velantor::serial {

struct UsbIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

enum class PortKind { Usb, Pci, Bluetooth, Unknown };

struct PortInfo {
  std::string port_name;
  PortKind kind = PortKind::Unknown;
  UsbIdentity usb;  // meaningful for PortKind::Usb
};

// Extra ports named by the environment variable (colon-separated paths),
// listed after the system's as ports of unknown kind.
inline constexpr const char* kExtraPortsVariable = "VELANTOR_EXTRA_SERIAL_PORTS";

// Where the kernel's sysfs is mounted.
inline constexpr const char* kSysfsRoot = "/sys";

// The system's serial ports as sysfs shows them under <sysfs_root>/class/tty:
// every tty that has a device behind it (virtual terminals, pseudo-terminals
// and the console have none), except serial-core ports whose UART type is
// unknown (the 8250 driver's placeholders for ports that are not there).
// Each is named /dev/<name>; its kind comes from its device's nearest
// ancestor that is a Bluetooth connection, a USB device (idVendor and
// idProduct, plus serial, manufacturer and product when present) or a PCI
// function; anything else is of unknown kind. Ordered by name, numbers in
// names compared by value (ttyS2 before ttyS10). A tree that cannot be read
// gives no ports.
std::vector<PortInfo> sysfs_ports(const std::filesystem::path& sysfs_root = kSysfsRoot);

// The system's serial ports, then the extra ones.
std::vector<PortInfo> list_ports(const std::filesystem::path& sysfs_root = kSysfsRoot);

// The page's form: [{"port_name":…,"port_type":{"UsbPort":{…}}|"PciPort"|…}].
korbi::Json ports_to_json(const std::vector<PortInfo>& ports);

// Replaces bytes that are not UTF-8 with U+FFFD, so any system text can go
// into JSON.
std::string valid_utf8(const std::string& text);

}  // namespace velantor::serial

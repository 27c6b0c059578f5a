// Enumeration of the machine's serial ports with their kind and USB identity.
#pragma once

#include <cstdint>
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

// The system's serial ports in enumeration order, then the extra ones. An
// enumeration that fails gives no system ports.
std::vector<PortInfo> list_ports();

// The page's form: [{"port_name":…,"port_type":{"UsbPort":{…}}|"PciPort"|…}].
korbi::Json ports_to_json(const std::vector<PortInfo>& ports);

// Replaces bytes that are not UTF-8 with U+FFFD, so any system text can go
// into JSON.
std::string valid_utf8(const std::string& text);

}  // namespace velantor::serial

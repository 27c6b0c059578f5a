// Port listing over a small sysfs tree laid out as the kernel does it: class
// links into the device tree, subsystem links, USB identities in the USB
// device's directory.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "listing.hpp"
#include "serial_fixture.hpp"

namespace serial_test {
namespace {

namespace fs = std::filesystem;
using velantor::serial::PortKind;

// A sysfs tree in a temporary directory, removed with the object.
class FakeSysfs {
 public:
  FakeSysfs() {
    std::string tmpl = (fs::temp_directory_path() / "velantor-sysfs-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    fs::create_directories(root_ / "class" / "tty");
    for (const char* bus : {"pci", "usb", "pnp", "platform", "serial-base"})
      fs::create_directories(root_ / "bus" / bus);
    fs::create_directories(root_ / "class" / "bluetooth");
  }
  ~FakeSysfs() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const fs::path& root() const { return root_; }

  // A device directory (relative to the root, "devices/…"), with a
  // subsystem link when `subsystem` is given ("bus/usb", "class/bluetooth").
  fs::path device(const std::string& rel, const std::string& subsystem = "") {
    fs::path dir = root_ / rel;
    fs::create_directories(dir);
    if (!subsystem.empty()) fs::create_directory_symlink(up_to_root(rel) / subsystem, dir / "subsystem");
    return dir;
  }
  void file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  // The class entry of tty `name`: /class/tty/<name> -> ../../<tty_dir>, and
  // in <tty_dir> a device link to `device_rel` when it is given.
  fs::path tty(const std::string& name, const std::string& tty_dir_rel, const std::string& device_rel = "") {
    fs::path dir = device(tty_dir_rel, "class/tty");
    if (!device_rel.empty()) fs::create_directory_symlink(relative(root_ / device_rel, dir), dir / "device");
    fs::create_directory_symlink(fs::path("../..") / tty_dir_rel, root_ / "class" / "tty" / name);
    return dir;
  }
  // A USB device directory with its identity files; an absent text gets no file.
  void usb_identity(const std::string& rel, const std::string& vid, const std::string& pid,
                    const char* serial, const char* manufacturer, const char* product) {
    fs::path dir = device(rel, "bus/usb");
    file(dir / "idVendor", vid);
    file(dir / "idProduct", pid);
    file(dir / "busnum", "1\n");
    file(dir / "devnum", "4\n");
    if (serial) file(dir / "serial", serial);
    if (manufacturer) file(dir / "manufacturer", manufacturer);
    if (product) file(dir / "product", product);
  }

 private:
  static fs::path up_to_root(const std::string& rel) {
    fs::path up;
    for (auto& part : fs::path(rel)) {
      (void)part;
      up /= "..";
    }
    return up;
  }
  static fs::path relative(const fs::path& target, const fs::path& from) { return target.lexically_relative(from); }

  fs::path root_;
};

// The machine most tests look at: a USB adapter with a CH340 (no serial
// number), a CDC ACM modem with a name that is not UTF-8, a UART on a PCI
// card, a legacy port, an 8250 placeholder with no UART, an rfcomm port of a
// Bluetooth adapter that itself sits on USB, and virtual terminals.
void build_machine(FakeSysfs& s) {
  const std::string hub = "devices/pci0000:00/0000:00:14.0";
  s.device(hub, "bus/pci");
  s.device(hub + "/usb1", "bus/usb");
  s.file(s.root() / hub / "usb1" / "idVendor", "1d6b\n");  // the root hub is a USB device too
  s.file(s.root() / hub / "usb1" / "idProduct", "0002\n");

  s.usb_identity(hub + "/usb1/1-1", "1a86\n", "7523\n", nullptr, "QinHeng Electronics\n", "USB Serial\n");
  s.device(hub + "/usb1/1-1/1-1:1.0", "bus/usb");
  s.device(hub + "/usb1/1-1/1-1:1.0/ttyUSB0", "bus/usb-serial");
  s.tty("ttyUSB0", hub + "/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", hub + "/usb1/1-1/1-1:1.0/ttyUSB0");

  s.usb_identity(hub + "/usb1/1-2", "2341\n", "0043\n", "SN\xFF" "01\n", "Fa\xC3\xA7tory \xE4\xB8\n",
                 "Modem\n");
  s.device(hub + "/usb1/1-2/1-2:1.0", "bus/usb");
  s.tty("ttyACM0", hub + "/usb1/1-2/1-2:1.0/tty/ttyACM0", hub + "/usb1/1-2/1-2:1.0");

  // Bluetooth: the rfcomm port's device is the connection below hci0.
  s.usb_identity(hub + "/usb1/1-7", "8087\n", "0a2b\n", nullptr, nullptr, nullptr);
  s.device(hub + "/usb1/1-7/1-7:1.0", "bus/usb");
  s.device(hub + "/usb1/1-7/1-7:1.0/bluetooth/hci0", "class/bluetooth");
  s.device(hub + "/usb1/1-7/1-7:1.0/bluetooth/hci0/hci0:256", "class/bluetooth");
  s.tty("rfcomm0", hub + "/usb1/1-7/1-7:1.0/bluetooth/hci0/hci0:256/tty/rfcomm0",
        hub + "/usb1/1-7/1-7:1.0/bluetooth/hci0/hci0:256");

  // A UART on a PCI card, through the serial core's port devices.
  const std::string card = "devices/pci0000:00/0000:00:16.3";
  s.device(card, "bus/pci");
  s.device(card + "/0000:00:16.3:0", "bus/serial-base");
  s.device(card + "/0000:00:16.3:0/0000:00:16.3:0.0", "bus/serial-base");
  fs::path ttyS4 = s.tty("ttyS4", card + "/0000:00:16.3:0/0000:00:16.3:0.0/tty/ttyS4",
                         card + "/0000:00:16.3:0/0000:00:16.3:0.0");
  s.file(ttyS4 / "type", "4\n");

  // The legacy port on the motherboard, and a placeholder of the 8250 driver.
  s.device("devices/pnp0/00:04", "bus/pnp");
  s.device("devices/pnp0/00:04/00:04:0/00:04:0.0", "bus/serial-base");
  fs::path ttyS0 = s.tty("ttyS0", "devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0", "devices/pnp0/00:04/00:04:0/00:04:0.0");
  s.file(ttyS0 / "type", "4\n");
  s.device("devices/platform/serial8250", "bus/platform");
  s.device("devices/platform/serial8250/serial8250:0/serial8250:0.10", "bus/serial-base");
  fs::path ttyS10 = s.tty("ttyS10", "devices/platform/serial8250/serial8250:0/serial8250:0.10/tty/ttyS10",
                          "devices/platform/serial8250/serial8250:0/serial8250:0.10");
  s.file(ttyS10 / "type", "0\n");

  // Terminals without a device behind them.
  for (const char* name : {"tty0", "console", "ptmx"}) s.tty(name, std::string("devices/virtual/tty/") + name);
}

TEST(SysfsListing, FindsThePortsWithTheirKindsAndUsbIdentities) {
  FakeSysfs sysfs;
  build_machine(sysfs);
  auto ports = velantor::serial::sysfs_ports(sysfs.root());
  EXPECT_EQ(velantor::serial::ports_to_json(ports).dump(),
            R"([{"port_name":"/dev/rfcomm0","port_type":"BluetoothPort"},)"
            R"({"port_name":"/dev/ttyACM0","port_type":{"UsbPort":{"vid":9025,"pid":67,)"
            R"("serial_number":"SN)" "\xEF\xBF\xBD" R"(01","manufacturer":"Fa)" "\xC3\xA7" R"(tory )"
            "\xEF\xBF\xBD" R"(","product":"Modem"}}},)"  // one cut character, one U+FFFD
            R"({"port_name":"/dev/ttyS0","port_type":"Unknown"},)"
            R"({"port_name":"/dev/ttyS4","port_type":"PciPort"},)"
            R"({"port_name":"/dev/ttyUSB0","port_type":{"UsbPort":{"vid":6790,"pid":29987,"serial_number":null,)"
            R"("manufacturer":"QinHeng Electronics","product":"USB Serial"}}}])");
}

TEST(SysfsListing, NamesAreOrderedWithNumbersByValue) {
  FakeSysfs sysfs;
  sysfs.device("devices/platform/uart", "bus/platform");
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyS1", "ttyUSB0", "ttyAMA0"})
    sysfs.tty(name, std::string("devices/platform/uart/tty/") + name, "devices/platform/uart");
  std::vector<std::string> names;
  for (auto& p : velantor::serial::sysfs_ports(sysfs.root())) names.push_back(p.port_name);
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyAMA0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyUSB2",
                                             "/dev/ttyUSB10"}));
}

TEST(SysfsListing, OddIdentityFilesAndDeviceNames) {
  FakeSysfs sysfs;
  const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1";
  sysfs.device("devices/pci0000:00/0000:00:14.0", "bus/pci");
  // Upper-case digits without a line feed, empty texts, and ids that are
  // not hexadecimal numbers of at most four digits (listed as 0).
  sysfs.usb_identity(hub + "/1-1", "ABCD", "00ff", "", "\n", "x");
  sysfs.tty("ttyUSB0", hub + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", hub + "/1-1");
  sysfs.usb_identity(hub + "/1-2", "12345\n", "zz\n", nullptr, nullptr, nullptr);
  sysfs.tty("ttyUSB1", hub + "/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1", hub + "/1-2");
  // A device whose sysfs name holds "!" lives in a subfolder of /dev.
  sysfs.tty("ttyX!1", hub + "/1-2/1-2:1.1/tty/ttyX!1", hub + "/1-2");
  // A device link that leads nowhere is no device.
  fs::path dangling = sysfs.tty("ttyGONE", "devices/platform/gone/tty/ttyGONE");
  fs::create_directory_symlink("../../../nothing-here", dangling / "device");

  EXPECT_EQ(velantor::serial::ports_to_json(velantor::serial::sysfs_ports(sysfs.root())).dump(),
            R"([{"port_name":"/dev/ttyUSB0","port_type":{"UsbPort":{"vid":43981,"pid":255,)"
            R"("serial_number":"","manufacturer":"","product":"x"}}},)"
            R"({"port_name":"/dev/ttyUSB1","port_type":{"UsbPort":{"vid":0,"pid":0,)"
            R"("serial_number":null,"manufacturer":null,"product":null}}},)"
            R"({"port_name":"/dev/ttyX/1","port_type":{"UsbPort":{"vid":0,"pid":0,)"
            R"("serial_number":null,"manufacturer":null,"product":null}}}])");
}

TEST(SysfsListing, AnUnreadableTreeListsNoPorts) {
  FakeSysfs sysfs;
  EXPECT_TRUE(velantor::serial::sysfs_ports(sysfs.root()).empty());  // no tty at all
  EXPECT_TRUE(velantor::serial::sysfs_ports(sysfs.root() / "missing").empty());
  fs::remove_all(sysfs.root() / "class");
  EXPECT_TRUE(velantor::serial::sysfs_ports(sysfs.root()).empty());
}

// The command itself, over the fake tree, with extra ports after the system's.
class SysfsCommandTest : public SerialTest {
 protected:
  void SetUp() override {
    build_machine(sysfs);
    velantor::serial::Config config;
    config.print = [l = lines](const std::string& line) { l->push(line); };
    config.sysfs_root = sysfs.root().string();
    plugin = velantor::serial::make_plugin(std::move(config));
    plugin->setup(app);
  }
  void TearDown() override { ::unsetenv(velantor::serial::kExtraPortsVariable); }

  FakeSysfs sysfs;
};

TEST_F(SysfsCommandTest, AvailablePortsListsTheTreeThenTheExtraPorts) {
  Pty pty;
  ::setenv(velantor::serial::kExtraPortsVariable, (pty.path + ":/dev/ttyS4").c_str(), 1);
  open(pty.path);
  Answer a = call("available_ports");
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> names;
  for (auto& p : a.value) names.push_back(p["port_name"].get<std::string>());
  // /dev/ttyS4 is already listed as a PCI port; the open pty is listed all the same.
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/rfcomm0", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS4",
                                             "/dev/ttyUSB0", pty.path}));
  EXPECT_EQ(a.value[3]["port_type"], "PciPort");
  EXPECT_EQ(a.value.back()["port_type"], "Unknown");
  EXPECT_EQ(a.value[4]["port_type"]["UsbPort"]["pid"], 29987);
}

}  // namespace
}  // namespace serial_test

// Command dispatch, argument decoding, port listing and event names.
#include <cstdlib>

#include "listing.hpp"
#include "serial_fixture.hpp"

namespace serial_test {
namespace {

// The name is read from a fresh plugin made by make_serialport_plugin, not from the fixture's
// configured instance, so no setup or app is needed.
TEST(SerialPortPlugin, IsRegisteredAsSerialport) {
  EXPECT_EQ(velantor::make_serialport_plugin()->name(), "serialport");
}

// Event names end with this id (see read_event and error_event in the fixture), so clients depend
// on the mapping. The cases show that dots, hyphens, slashes and colons each become one
// underscore, while underscores, letters, digits, spaces and non-ASCII text pass through
// unchanged.
TEST(SerialPortEventId, ReplacesSeparatorsWithUnderscores) {
  struct Case {
    const char* path;
    const char* id;
  } cases[] = {
      {"COM3", "COM3"},
      {"a.b_c-d", "a_b_c_d"},
      {"/dev/tty.usb-1", "_dev_tty_usb_1"},
      {"/dev/ttyUSB0", "_dev_ttyUSB0"},
      {"x:y", "x_y"},
      {"端口 1", "端口 1"},
  };
  // The path is streamed on failure so the failing case is named in the output.
  for (auto& c : cases) EXPECT_EQ(velantor::serialport_event_id(c.path), c.id) << c.path;
}

// Each name differs from a real command only by case, a typo, a trailing space or a hyphen in
// place of an underscore. Matching is exact, so every one reaches the not-found answer, which
// quotes the full prefixed command.
TEST_F(SerialTest, UnknownCommandNamesAreNotHandled) {
  for (const char* cmd : {"Open", "opne", "available_ports ", "close-all"}) {
    Answer a = call(cmd, {{"path", "/dev/null"}, {"baudRate", 9600}});
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.value, Json(std::string("Command plugin:serialport|") + cmd + " not found"));
  }
  // Dispatch fails before any command body runs, so no progress line may appear.
  EXPECT_TRUE(lines->all().empty());
}

// Each expected text names the first failing key and the decoder's reason, so the test pins the
// wording clients see. The cases cover a missing key, a wrong JSON type, integers outside u32 (-1,
// and 4294967296, which is one past the largest u32), an enum name in the wrong case, and a
// fractional timeout.
TEST_F(SerialTest, BadArgumentsFailBeforeTheCommandRuns) {
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"open", {{"baudRate", 9600}},
       "invalid args `path` for command `open`: command open missing required key path"},
      {"open", {{"path", "/dev/x"}},
       "invalid args `baudRate` for command `open`: command open missing required key baudRate"},
      {"open", {{"path", "/dev/x"}, {"baudRate", "115200"}},
       "invalid args `baudRate` for command `open`: invalid type: string \"115200\", expected u32"},
      {"open", {{"path", "/dev/x"}, {"baudRate", -1}},
       "invalid args `baudRate` for command `open`: invalid value: integer `-1`, expected u32"},
      {"open", {{"path", "/dev/x"}, {"baudRate", 4294967296}},
       "invalid args `baudRate` for command `open`: invalid value: integer `4294967296`, expected u32"},
      {"open", {{"path", "/dev/x"}, {"baudRate", 9600}, {"dataBits", "eight"}},
       "invalid args `dataBits` for command `open`: unknown variant `eight`, expected one of `Five`, `Six`, "
       "`Seven`, `Eight`"},
      {"open", {{"path", "/dev/x"}, {"baudRate", 9600}, {"parity", 1}},
       "invalid args `parity` for command `open`: invalid type: integer `1`, expected enum Parity"},
      {"open", {{"path", "/dev/x"}, {"baudRate", 9600}, {"dtr", "yes"}},
       "invalid args `dtr` for command `open`: invalid type: string \"yes\", expected a boolean"},
      {"open", {{"path", 5}, {"baudRate", 9600}},
       "invalid args `path` for command `open`: invalid type: integer `5`, expected a string"},
      {"read", {{"path", "/dev/x"}, {"timeout", 1.5}},
       "invalid args `timeout` for command `read`: invalid type: floating point `1.5`, expected u64"},
      {"write", {{"path", "/dev/x"}, {"value", Json::array({1, 2})}},
       "invalid args `value` for command `write`: invalid type: sequence, expected a string"},
      {"write_binary", {{"path", "/dev/x"}, {"value", Json::array({1, 256})}},
       "invalid args `value` for command `write_binary`: invalid value: integer `256`, expected u8"},
      {"write_binary", {{"path", "/dev/x"}, {"value", "abc"}},
       "invalid args `value` for command `write_binary`: invalid type: string \"abc\", expected a sequence"},
      {"close", Json::object(), "invalid args `path` for command `close`: command close missing required key path"},
      {"cancel_read", {{"path", nullptr}},
       "invalid args `path` for command `cancel_read`: invalid type: null, expected a string"},
  };
  // Every case goes through the same call path as a real client, so decoding is tested as
  // dispatched, not in isolation.
  for (auto& c : cases) {
    Answer a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(a.value, Json(c.error)) << c.args.dump();
  }
  // Since no command body ran for any case, nothing was printed.
  EXPECT_TRUE(lines->all().empty());
}

// Besides a plain string, an enum may come as an object whose single key is the variant with a
// null value. Parity is also accepted as null.
TEST_F(SerialTest, EnumeratedArgumentsAcceptTheUnitObjectFormAndNull) {
  Pty pty;
  open(pty.path, {{"flowControl", {{"Hardware", nullptr}}}, {"parity", nullptr}, {"stopBits", {{"One", nullptr}}}});
  termios t = pty.line();
  // Hardware flow control given in the object form sets RTS/CTS on the terminal side.
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  // One stop bit given in the object form clears CSTOPB, which the defaults otherwise set.
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

// The extra-ports variable is process-wide, so it is unset after each listing test to keep it out
// of later tests.
class ListingTest : public SerialTest {
 protected:
  void TearDown() override { ::unsetenv(velantor::serial::kExtraPortsVariable); }
};

TEST_F(ListingTest, ExtraPortsFromTheEnvironmentAreListedAsUnknown) {
  Pty a, b;
  // The pieces a, "", b, a and the missing path show the expected handling. The empty piece from
  // "::" is skipped, the repeated a.path is listed once, and a nonexistent path is still listed,
  // giving three extra entries.
  std::string extra = a.path + "::" + b.path + ":" + a.path + ":/dev/does-not-exist";
  ::setenv(velantor::serial::kExtraPortsVariable, extra.c_str(), 1);
  Answer answer = call("available_ports");
  ASSERT_TRUE(answer.ok);
  ASSERT_TRUE(answer.value.is_array());
  // The extra ports come last, once each, in their order.
  auto& list = answer.value;
  ASSERT_GE(list.size(), 3u);
  // Only the last three entries are checked, because the system's own ports come first and vary by
  // machine.
  std::vector<Json> tail(list.end() - 3, list.end());
  EXPECT_EQ(tail[0].dump(), R"({"port_name":")" + a.path + R"(","port_type":"Unknown"})");
  EXPECT_EQ(tail[1].dump(), R"({"port_name":")" + b.path + R"(","port_type":"Unknown"})");
  EXPECT_EQ(tail[2].dump(), R"({"port_name":"/dev/does-not-exist","port_type":"Unknown"})");
  for (auto& port : list) {
    ASSERT_TRUE(port.is_object());
    // The first key of every record must be port_name, since key order is part of the output
    // shape.
    EXPECT_EQ(port.begin().key(), "port_name");
    // port_type is either a bare name string or an object that holds a UsbPort record.
    EXPECT_TRUE(port["port_type"].is_string() || port["port_type"].contains("UsbPort"));
  }
}

TEST_F(ListingTest, AnOpenPortIsStillListed) {
  Pty a;
  ::setenv(velantor::serial::kExtraPortsVariable, a.path.c_str(), 1);
  open(a.path);
  Answer answer = call("available_ports");
  ASSERT_TRUE(answer.ok);
  ASSERT_FALSE(answer.value.empty());
  // The port named by the variable stays last in the list while the service holds it open.
  EXPECT_EQ(answer.value.back()["port_name"], a.path);
}

// ports_to_json is called directly. Each kind maps to a name ending in Port, and a default kind
// maps to Unknown. The USB record prints vid and pid in decimal (0x1a86 is 6790, 0x7523 is 29987),
// and the unset serial number becomes null.
TEST(PortListJson, KeepsTheRecordShapeAndKeyOrder) {
  using velantor::serial::PortInfo;
  using velantor::serial::PortKind;
  std::vector<PortInfo> ports(4);
  ports[0].port_name = "/dev/ttyUSB0";
  ports[0].kind = PortKind::Usb;
  ports[0].usb.vid = 0x1a86;
  ports[0].usb.pid = 0x7523;
  ports[0].usb.manufacturer = "QinHeng Electronics";
  ports[0].usb.product = "USB Serial";
  ports[1].port_name = "/dev/ttyS4";
  ports[1].kind = PortKind::Pci;
  ports[2].port_name = "/dev/rfcomm0";
  ports[2].kind = PortKind::Bluetooth;
  ports[3].port_name = "/dev/ttyS0";
  EXPECT_EQ(velantor::serial::ports_to_json(ports).dump(),
            R"([{"port_name":"/dev/ttyUSB0","port_type":{"UsbPort":{"vid":6790,"pid":29987,"serial_number":null,)"
            R"("manufacturer":"QinHeng Electronics","product":"USB Serial"}}},)"
            R"({"port_name":"/dev/ttyS4","port_type":"PciPort"},)"
            R"({"port_name":"/dev/rfcomm0","port_type":"BluetoothPort"},)"
            R"({"port_name":"/dev/ttyS0","port_type":"Unknown"}])");
  // An empty port list gives an empty JSON array.
  EXPECT_EQ(velantor::serial::ports_to_json({}).dump(), "[]");
}

TEST(PortListJson, SystemTextsThatAreNotUtf8AreMendedNotRejected) {
  // Valid text comes back unchanged.
  EXPECT_EQ(velantor::serial::valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  // A lone invalid byte becomes one replacement sequence, and the text around it is kept.
  EXPECT_EQ(velantor::serial::valid_utf8("bad \xFF!"), "bad \xEF\xBF\xBD!");
  // A multi-byte sequence cut off at the end becomes a single replacement, not one per leftover
  // byte.
  EXPECT_EQ(velantor::serial::valid_utf8("cut \xE4\xB8"), "cut \xEF\xBF\xBD");  // one cut character
  // Both bytes of an overlong encoding are rejected separately, giving two replacements.
  EXPECT_EQ(velantor::serial::valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
}

}  // namespace
}  // namespace serial_test

/*
 * Adapts the serial Service to korbi::Plugin. setup gives the service the app, drop passes through
 * to the service, and invoke finds the command in a table of member functions. Each member decodes
 * the arguments its command needs and calls the matching Service method. Results go through
 * korbi::settle, where a failed CommandResult is thrown as korbi::Failure. The free
 * make_serialport_plugin functions build a Config from the public options.
 */
#include "plugin.hpp"

#include "korbi/args.hpp"
#include "velantor/serialport.hpp"

namespace velantor {
namespace serial {
namespace {

using korbi::Args;
using korbi::Json;

class SerialPortPlugin final : public korbi::Plugin {
 public:
  explicit SerialPortPlugin(Config config) : service_(std::move(config)) {}

  std::string name() const override { return "serialport"; }

  void setup(korbi::App& app) override { service_.attach(app); }

  // These names must match the table in invoke.
  std::vector<std::string> command_names() const override {
    return {"available_ports", "cancel_read", "close", "close_all", "force_close",
            "open",            "read",        "write", "write_binary"};
  }

  // Port I/O blocks (a write waits up to the port's time limit, a close
  // for queued output to leave): the service's commands run on threads of
  // its own, never on the shared workers.
  unsigned own_threads() const override { return 8; }

  void invoke(const std::string& cmd, korbi::Invoke call) override {
    using Body = CommandResult (SerialPortPlugin::*)(const Args&);
    static const std::pair<const char*, Body> commands[] = {
        {"available_ports", &SerialPortPlugin::available_ports},
        {"cancel_read", &SerialPortPlugin::cancel_read},
        {"close", &SerialPortPlugin::close},
        {"close_all", &SerialPortPlugin::close_all},
        {"force_close", &SerialPortPlugin::force_close},
        {"open", &SerialPortPlugin::open},
        {"read", &SerialPortPlugin::read},
        {"write", &SerialPortPlugin::write},
        {"write_binary", &SerialPortPlugin::write_binary},
    };
    for (auto& [command, body] : commands) {
      if (cmd != command) continue;
      // The table entry is copied into the lambda through an init-capture. A failed result becomes
      // a thrown korbi::Failure carrying its error; a successful one yields its JSON value.
      korbi::settle(call.reply, cmd, [&, body = body]() -> Json {
        CommandResult out = (this->*body)(Args(call.args, cmd));
        if (!out.ok()) throw korbi::Failure(out.error());
        return std::move(out.value());
      });
      return;
    }
    // Names that are not in the table go to the base class.
    korbi::Plugin::invoke(cmd, std::move(call));
  }

  void drop() override { service_.drop(); }

 private:
  CommandResult available_ports(const Args&) { return service_.available_ports(); }

  CommandResult open(const Args& a) {
    OpenRequest req;
    req.path = a.text("path");
    req.settings.baud_rate = a.u32("baudRate");
    // The index of the matching name is cast to the enum, so the listed names must stay in the
    // enum's order. Omitted settings keep the LineSettings defaults: eight data bits, no parity,
    // no flow control, two stop bits.
    if (auto v = a.optional_variant("dataBits", "DataBits", {"Five", "Six", "Seven", "Eight"}))
      req.settings.data_bits = static_cast<DataBits>(*v);
    if (auto v = a.optional_variant("flowControl", "FlowControl", {"None", "Software", "Hardware"}))
      req.settings.flow_control = static_cast<FlowControl>(*v);
    if (auto v = a.optional_variant("parity", "Parity", {"None", "Odd", "Even"}))
      req.settings.parity = static_cast<Parity>(*v);
    if (auto v = a.optional_variant("stopBits", "StopBits", {"One", "Two"}))
      req.settings.stop_bits = static_cast<StopBits>(*v);
    req.dtr = a.optional_bool("dtr").value_or(false);
    // This is the limit of each write, 1000 ms when not given.
    req.settings.timeout_ms = a.optional_u64("timeout").value_or(1000);
    return service_.open(req);
  }

  CommandResult read(const Args& a) {
    std::string path = a.text("path");
    // An absent timeout lets the service use its 10 ms idle default.
    auto idle = a.optional_u64("timeout");
    return service_.read(path, idle);
  }

  CommandResult cancel_read(const Args& a) { return service_.cancel_read(a.text("path")); }

  CommandResult write(const Args& a) {
    std::string path = a.text("path");
    std::string value = a.text("value");
    // The text's bytes go out as they are; no progress line is printed for them.
    return service_.write(path, reinterpret_cast<const uint8_t*>(value.data()), value.size(), false);
  }

  CommandResult write_binary(const Args& a) {
    std::string path = a.text("path");
    std::vector<uint8_t> value = a.bytes("value");
    // Binary writes print a progress line with the byte count.
    return service_.write(path, value.data(), value.size(), true);
  }

  CommandResult close(const Args& a) { return service_.close(a.text("path")); }
  CommandResult force_close(const Args& a) { return service_.force_close(a.text("path")); }
  CommandResult close_all(const Args&) { return service_.close_all(); }

  Service service_;
};

}  // namespace

std::unique_ptr<korbi::Plugin> make_plugin(Config config) {
  return std::make_unique<SerialPortPlugin>(std::move(config));
}

}  // namespace serial

// Empty options leave the output unset, so the service falls back to process_output.
std::unique_ptr<korbi::Plugin> make_serialport_plugin() { return make_serialport_plugin({}); }

std::unique_ptr<korbi::Plugin> make_serialport_plugin(SerialportOptions options) {
  serial::Config config;
  config.print = std::move(options.output);
  return serial::make_plugin(std::move(config));
}

// Characters - / : _ . become "_", so "/dev/ttyUSB0" gives "_dev_ttyUSB0".
std::string serialport_event_id(const std::string& path) { return serial::port_event_id(path); }

}  // namespace velantor

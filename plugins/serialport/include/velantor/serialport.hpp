// The serial port service, registered with the shell as "serialport".
//
// Page commands ("plugin:serialport|<command>"): available_ports, open, read,
// write, write_binary, close, close_all, force_close, cancel_read.
// Events: "plugin-serialport-read-<port_event_id>" (received bytes as an array
// of numbers) and "plugin-serialport-error-<port_event_id>" ({code, message}).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korbi/core.hpp"

namespace velantor {

// Receives one progress line of the service, without its line feed. Read
// threads call it too, so it must be safe to call from several threads.
using SerialOutput = std::function<void(const std::string& line)>;

// Where every serial service without an output of its own writes its progress
// lines. The default (also after passing an empty function) is standard
// output; the headless harness points it at standard error.
void set_serialport_output(SerialOutput output);

struct SerialportOptions {
  // Progress lines of this service instance; empty: the process-wide output.
  SerialOutput output;
};

// The service. Call setup(app) before the first command; drop() at exit
// stops every read thread (waiting up to 2 s for them to end) and closes
// every port.
std::unique_ptr<korbi::Plugin> make_serialport_plugin();
std::unique_ptr<korbi::Plugin> make_serialport_plugin(SerialportOptions options);

// The identifier a port's events are named with: the path with every "-",
// "/", ":", "_" and "." replaced by "_".
std::string serialport_event_id(const std::string& path);

}  // namespace velantor

// The TCP client service, registered with the shell as "socket".
//
// Page commands ("plugin:socket|" + name): create_tcp_client {payload},
// connect_tcp_client, disconnect_tcp_client {immediate}, emit_tcp_client
// {data}, get_tcp_client_status, destroy_tcp_client. Every answer is a coded
// record {code, message, data}; failures reject with that record. Events:
// "socket://connect", "socket://data" {data: [bytes]}, "socket://error"
// {error}, "socket://close" {close}, "socket://destroyed".
#pragma once

#include <memory>
#include <string>

#include "korbi/core.hpp"

namespace velantor {

// The service's configuration as the application hands it over.
struct SocketConfig {
  std::string name = "socket";          // kept with the configuration
  std::string event_prefix = "socket";  // copied into every client's configuration
};

std::unique_ptr<korbi::Plugin> make_socket_plugin();
std::unique_ptr<korbi::Plugin> make_socket_plugin(SocketConfig config);

}  // namespace velantor

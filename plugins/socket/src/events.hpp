// The TCP client service's events: what the client reports, their page
// payloads and log texts, and their delivery to the windows. No Asio here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "korbi/core.hpp"
#include "texts.hpp"

namespace velantor::socket_detail {

struct TcpEvent {
  struct Connect {};
  struct Data {
    std::vector<uint8_t> bytes;
  };
  struct Error {
    std::string text;
  };
  struct Close {
    bool immediate;
  };
  struct Destroyed {};
  struct Status {
    ConnectionState state;
  };
  std::variant<Connect, Data, Error, Close, Destroyed, Status> value;
};

struct SocketEvent {
  std::string name;  // "connect", "data", ...
  TcpEvent payload;
};

using EventCallback = std::function<void(SocketEvent)>;
using SharedCallback = std::shared_ptr<const EventCallback>;

SocketEvent build_socket_event(TcpEvent event);
// The page's JSON payload of an event.
korbi::Json tcp_event_payload(const TcpEvent& event);
// The event as the log shows it. Received and sent bytes are never written:
// a data event shows its byte count only.
std::string tcp_event_log_text(const TcpEvent& event);
// Calls the callback (if any) with the built event, on this thread.
void emit_socket_event(const SharedCallback& callback, TcpEvent event);
// The callback the service installs: delivers an event to every window,
// named "socket://" and its kind.
EventCallback make_socket_event_emitter(korbi::App& app);
// The name of the data events: the reader waits while every page that
// listens to it is behind.
inline constexpr const char* kDataEvent = "socket://data";

}  // namespace velantor::socket_detail

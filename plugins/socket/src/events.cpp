/*
 * Turns a TcpEvent into its named SocketEvent, its page JSON payload and its log text, and builds
 * the callback that hands each event to the app's event hub. Each conversion visits the event's
 * variant with an Overload holding one lambda per alternative, so a new TcpEvent alternative needs
 * a lambda in each visit and a name in build_socket_event. The emitter logs first, then emits, and
 * catches any std::exception the emit throws, so a failed delivery leaves only an error line.
 */
#include "events.hpp"

#include <exception>

#include "socket_log.hpp"

namespace velantor::socket_detail {

namespace {
// Merges the lambdas into one callable that has every lambda's operator() as an overload, which is
// the shape std::visit needs.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

SocketEvent build_socket_event(TcpEvent event) {
  // The names are read by the variant's index, so they must keep the order of the alternatives in
  // TcpEvent: index 1, Data, gives "data".
  static constexpr const char* names[] = {"connect", "data", "error", "close", "destroyed", "status"};
  std::string name = names[event.value.index()];
  return SocketEvent{std::move(name), std::move(event)};
}

korbi::Json tcp_event_payload(const TcpEvent& event) {
  using korbi::Json;
  return std::visit(Overload{
                        [](const TcpEvent::Connect&) { return Json("connect"); },
                        [](const TcpEvent::Data& d) {
                          // Bytes go out as a JSON array of numbers, so a 4096-byte read becomes
                          // {"data": [4096 numbers]}; reserving first avoids regrowing the array
                          // for large chunks.
                          Json arr = Json::array();
                          arr.get_ref<Json::array_t&>().reserve(d.bytes.size());
                          for (uint8_t b : d.bytes) arr.push_back(b);
                          return Json{{"data", std::move(arr)}};
                        },
                        [](const TcpEvent::Error& e) { return Json{{"error", e.text}}; },
                        [](const TcpEvent::Close& c) { return Json{{"close", c.immediate}}; },
                        [](const TcpEvent::Destroyed&) { return Json("destroyed"); },
                        [](const TcpEvent::Status& s) {
                          return Json{{"status", std::string(connection_state_name(s.state))}};
                        },
                    },
                    event.value);
}

std::string tcp_event_log_text(const TcpEvent& event) {
  return std::visit(Overload{
                        [](const TcpEvent::Connect&) { return std::string("Connect"); },
                        [](const TcpEvent::Data& d) {
                          return "Data(" + std::to_string(d.bytes.size()) + " bytes)";
                        },
                        [](const TcpEvent::Error& e) { return "Error(" + debug_quote(e.text) + ")"; },
                        [](const TcpEvent::Close& c) {
                          return std::string(c.immediate ? "Close(true)" : "Close(false)");
                        },
                        [](const TcpEvent::Destroyed&) { return std::string("Destroyed"); },
                        [](const TcpEvent::Status& s) {
                          return "Status(" + std::string(connection_state_member(s.state)) + ")";
                        },
                    },
                    event.value);
}

void emit_socket_event(const SharedCallback& callback, TcpEvent event) {
  if (callback && *callback) (*callback)(build_socket_event(std::move(event)));
}

EventCallback make_socket_event_emitter(korbi::App& app) {
  korbi::App* handle = &app;
  // Only the app pointer is captured, so the callback must not outlive the app.
  return [handle](SocketEvent ev) {
    const std::string name = "socket://" + ev.name;
    // data points into ev, so the log line below is built before the bytes are moved out and still
    // shows the real byte count.
    auto* data = std::get_if<TcpEvent::Data>(&ev.payload.value);
    // One line per received chunk would bury the log under a busy peer:
    // data events are told at debug level, the others at info.
    if (data)
      VELANTOR_SOCKET_LOG(Debug, "socket_event",
                          "Emitting event: " + name + " with data: " + tcp_event_log_text(ev.payload));
    else
      VELANTOR_SOCKET_LOG(Info, "socket_event",
                          "Emitting event: " + name + " with data: " + tcp_event_log_text(ev.payload));
    try {
      // Device data may be joined with the chunks before it while the page is behind.
      if (data)
        handle->events().emit_data(name, std::move(data->bytes), "data");
      else
        handle->events().emit(name, tcp_event_payload(ev.payload));
      VELANTOR_SOCKET_LOG(Debug, "socket_event", "Successfully emitted event: " + name);
    } catch (const std::exception& e) {
      log_error("socket_event", "Failed to emit TCP event " + name + ": " + e.what());
    }
  };
}

}  // namespace velantor::socket_detail

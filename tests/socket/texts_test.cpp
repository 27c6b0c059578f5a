// Records and texts of the TCP client service: durations, errors, states,
// addresses, argument decoding and event payloads.
#include <cerrno>

#include <gtest/gtest.h>

#include "address.hpp"
#include "args.hpp"
#include "events.hpp"
#include "socket_log.hpp"
#include "state.hpp"
#include "support.hpp"
#include "texts.hpp"

using namespace velantor::socket_detail;
using korbi::Json;
using std::chrono::nanoseconds;

// Each case pairs a nanosecond count with the exact text format_duration must give. The unit is
// the largest of ns, µs, ms and s that the value reaches. The fraction keeps every significant
// digit and drops trailing zeros: 12'340 ns gives 12.34µs, and 1'000'001 ns gives 1.000001ms. A
// negative duration prints as 0ns.
TEST(SocketTexts, DurationsUseTheShortestFittingUnit) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {12'340, "12.34µs"},
      {1'000'001, "1.000001ms"},
      {250'300'000, "250.3ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {2'000'000'000, "2s"},
      {3'000'000'007, "3.000000007s"},
      {-5, "0ns"},
  };
  // Streaming c.ns after the expectation names the failing case in the gtest message.
  for (auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text) << c.ns;
}

// Each error kind is checked four ways: its numeric status, its display text, the JSON api
// response built from it, and the shell failure that to_failure produces.
TEST(SocketTexts, ErrorsCarryTheirStatusAndDisplayText) {
  using K = TcpClientError::Kind;
  struct Case {
    TcpClientError e;
    int32_t status;
    std::string display;
  } cases[] = {
      {TcpClientError::io(OsError::from_errno(ECONNRESET)), 500, "Connection reset by peer (os error 104)"},
      {TcpClientError::text(K::InvalidAddress, "x"), 400, "Invalid address: x"},
      {TcpClientError::text(K::ConnectionFailed, "x"), 502, "Connection failed: x"},
      {TcpClientError::connection_timeout(5000, "r"), 504, "Connection timeout after 5000ms: r"},
      {TcpClientError::text(K::NotConnected, "x"), 409, "Not connected: x"},
      {TcpClientError::text(K::SendFailed, "x"), 500, "Send failed: x"},
      {TcpClientError::invalid_state("closed", "connecting", "r"), 409,
       "Invalid state transition from closed to connecting: r"},
      {TcpClientError::text(K::ReconnectDisabled, "x"), 403, "Reconnect disabled: x"},
      {TcpClientError::max_reconnect_attempts(5, "r"), 503, "Max reconnect attempts (5) reached: r"},
      {TcpClientError::client_not_found(), 404,
       "Client not found: No TCP client found. Please create a client first."},
      {TcpClientError::text(K::InternalError, "x"), 500, "Internal error: x"},
      {TcpClientError::text(K::ConfigurationError, "x"), 400, "Configuration error: x"},
      {TcpClientError::text(K::NetworkError, "x"), 502, "Network error: x"},
      {TcpClientError::text(K::ProtocolError, "x"), 422, "Protocol error: x"},
      {TcpClientError::text(K::ResourceExhausted, "x"), 429, "Resource exhausted: x"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.e.status(), c.status) << c.display;
    EXPECT_EQ(c.e.display(), c.display);
    // The api response carries exactly the keys code, message and data, with data null. Comparing
    // dump() strings also pins key order and escaping, not just equal values.
    Json answer = api_response_serialize(api_response_from_error(c.e));
    EXPECT_EQ(answer.dump(), Json({{"code", c.status}, {"message", c.display}, {"data", nullptr}}).dump());
    // The failure the shell answers with is that same record, byte for byte.
    const korbi::Error failure = to_failure(c.e);
    // failure_answer on the converted failure must give the same bytes as the api response, so
    // both routes to the page produce one identical record.
    EXPECT_EQ(korbi::failure_answer(failure).dump(), answer.dump()) << c.display;
    EXPECT_EQ(failure.message, c.display);
  }
  // Only the io kind is shown to carry its errno into os_error, and only client_not_found is shown
  // to map to ErrorKind::NotFound.
  EXPECT_EQ(to_failure(TcpClientError::io(OsError::from_errno(ECONNRESET))).os_error, ECONNRESET);
  EXPECT_EQ(to_failure(TcpClientError::client_not_found()).kind, korbi::ErrorKind::NotFound);
  // debug() renders a struct-like form in which the quote inside the reason is escaped as \"
  // inside the quoted field.
  EXPECT_EQ(TcpClientError::invalid_state("a", "b", "c\"d").debug(),
            "InvalidState { from: \"a\", to: \"b\", reason: \"c\\\"d\" }");
  // Kinds built with text() render as Name("text") rather than as the struct form.
  EXPECT_EQ(TcpClientError::text(K::NotConnected, "x").debug(), "NotConnected(\"x\")");
}

// EPROTO is an errno with no named kind here, so it must fall back to "Uncategorized".
TEST(SocketTexts, OsErrorsGetTheirKindName) {
  struct Case {
    int err;
    const char* kind;
  } cases[] = {{ECONNREFUSED, "ConnectionRefused"}, {ETIMEDOUT, "TimedOut"},     {EHOSTUNREACH, "HostUnreachable"},
               {EPIPE, "BrokenPipe"},               {ECONNRESET, "ConnectionReset"}, {ENETUNREACH, "NetworkUnreachable"},
               {EPROTO, "Uncategorized"}};
  for (auto& c : cases) EXPECT_EQ(OsError::from_errno(c.err).kind, c.kind);
  // The text is the system message followed by "(os error N)". The expected 111 and the 104 above
  // assume Linux errno numbering.
  EXPECT_EQ(OsError::from_errno(ECONNREFUSED).text, "Connection refused (os error 111)");
}

// All 16 from/to pairs are run against the accepted table. An accepted move changes the state and
// logs one Debug line. A refused move keeps the old state, logs nothing and returns a 409 error
// whose reason repeats the transition phrase.
TEST(SocketTexts, StateTransitionTableAndItsLogLines) {
  using S = ConnectionState;
  // The table is indexed with static_cast<int>, so this order must match the enum's values 0 to 3.
  const S all[] = {S::Disconnected, S::Connecting, S::Connected, S::Closed};
  // accepted[to][from]
  const bool accepted[4][4] = {
      {true, true, true, true},     // -> disconnected
      {true, true, false, false},   // -> connecting
      {false, true, true, false},   // -> connected
      {true, true, true, true},     // -> closed
  };
  // Cleared before each transition so that only the lines written by that one move are counted.
  sockettest::LogCapture logs;
  for (S to : all)
    for (S from : all) {
      // A fresh cell is forced into from with set_for_tests for each pair, so no result depends on
      // an earlier move.
      StateCell cell;
      cell.set_for_tests(from);
      logs.clear();
      const auto moved = cell.transition(to);
      const std::string f(connection_state_name(from)), t(connection_state_name(to));
      // For example, from connected to connecting reads row 1, column 2, which is false, so that
      // move must be refused.
      if (accepted[static_cast<int>(to)][static_cast<int>(from)]) {
        EXPECT_TRUE(moved.ok()) << f << " -> " << t;
        EXPECT_EQ(cell.get(), to);
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].message, "[state_manager] State transition: " + f + " -> " + t);
        EXPECT_EQ(logs.lines()[0].level, korbi::log::Level::Debug);
        // The target is the logger's fixed name; the component tag appears only as the bracketed
        // message prefix.
        EXPECT_EQ(logs.lines()[0].target, "korbi_plugin_socket::logger");
      } else {
        ASSERT_FALSE(moved.ok()) << f << " -> " << t;
        EXPECT_EQ(cell.get(), from);
        EXPECT_TRUE(logs.lines().empty());
        EXPECT_EQ(moved.error().status(), 409);
        // The reason text is the transition phrase itself, so the display shows it twice.
        EXPECT_EQ(moved.error().display(),
                  "Invalid state transition from " + f + " to " + t + ": Invalid state transition from " + f +
                      " to " + t);
      }
    }
  // force_closed does not consult the table. From Connected it ends in Closed and logs at Warn
  // rather than Debug.
  StateCell cell;
  cell.set_for_tests(S::Connected);
  logs.clear();
  cell.force_closed();
  EXPECT_EQ(cell.get(), S::Closed);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].level, korbi::log::Level::Warn);
  EXPECT_EQ(logs.lines()[0].message, "[state_manager] Forced state transition: connected -> closed");
}

// With the maximum at Info, the debug and trace calls are dropped and the info and warn calls
// kept, which gives two lines. Off then drops even an error.
TEST(SocketTexts, LoggerHonoursTheMaximumLevel) {
  sockettest::LogCapture logs;
  korbi::log::set_max_level(korbi::log::Level::Info);
  log_debug("commands", "d");
  log_trace("commands", "t");
  log_info("commands", "i");
  log_warn("connection_manager", "Cannot send empty data");
  ASSERT_EQ(logs.lines().size(), 2u);
  // Index 1 is the warn line and index 0 the info one. Each message gets its component in brackets
  // as a prefix.
  EXPECT_EQ(logs.lines()[1].message, "[connection_manager] Cannot send empty data");
  EXPECT_EQ(logs.lines()[1].level, korbi::log::Level::Warn);
  korbi::log::set_max_level(korbi::log::Level::Off);
  log_error("commands", "e");
  EXPECT_EQ(logs.lines().size(), 2u);
}

// Only numeric IP literals with a port parse. Host names, unbracketed IPv6, a leading blank, three
// or zero-padded or out-of-range octets, a second port, a named scope id and an empty host are all
// refused. A numeric scope id such as %2 is kept in the text.
TEST(SocketTexts, OnlyLiteralSocketAddressesParse) {
  struct Case {
    const char* text;
    const char* parsed;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1:9000", "127.0.0.1:9000"},
      {"[::1]:9000", "[::1]:9000"},
      {"[fe80::1%2]:80", "[fe80::1%2]:80"},
      {"[::ffff:127.0.0.1]:1", "[::ffff:127.0.0.1]:1"},
      {"localhost:9000", nullptr},
      {"::1:9000", nullptr},
      {" 10.0.0.1:9000", nullptr},
      {"10.0.0:9000", nullptr},
      {"10.0.0.01:9000", nullptr},
      {"256.0.0.1:9000", nullptr},
      {"1.2.3.4:80:9000", nullptr},
      {"[::1%eth0]:80", nullptr},
      {":9000", nullptr},
  };
  for (auto& c : cases) {
    auto a = parse_socket_address(c.text);
    if (c.parsed) {
      ASSERT_TRUE(a) << c.text;
      // text() gives the address back in its printed form, which here equals the input for every
      // accepted case.
      EXPECT_EQ(a->text(), c.parsed);
    } else {
      EXPECT_FALSE(a) << c.text;
    }
  }
}

// The refusal text of a decoder, or "" when it decoded.
template <class Fn>
std::string refusal(Fn fn) {
  // Only korbi::Failure is turned into text. Any other exception escapes and fails the test
  // instead of counting as a refusal.
  try {
    fn();
  } catch (const korbi::Failure& e) {
    return e.what();
  }
  return "";
}

TEST(SocketTexts, CreateRequestDecoding) {
  const std::string cmd = "create_tcp_client";
  // The payload holds both readTimeout (5) and read_timeout (0). The decoded value is 0, so the
  // camelCase key does not win.
  const Json args = Json::parse(
      R"({"payload":{"host":"h","port":9000,"connect_timeout":null,"readTimeout":5,"read_timeout":0,
                     "auto_reconnect":true,"reconnect_interval":3000,"max_reconnect_attempts":5}})");
  auto r = decode_create_request(korbi::Args(args, cmd));
  EXPECT_EQ(r.host, "h");
  EXPECT_EQ(r.port, 9000);
  // A null connect_timeout decodes as absent rather than as zero.
  EXPECT_FALSE(r.connect_timeout);
  EXPECT_EQ(r.read_timeout, 0u);
  EXPECT_EQ(r.max_reconnect_attempts, 5u);

  // Every refusal starts with the argument name and the command name, then gives the decoder's own
  // message.
  const std::string pre = "invalid args `payload` for command `create_tcp_client`: ";
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({})", pre + "command create_tcp_client missing required key payload"},
      {R"({"payload":null})", pre + "invalid type: null, expected struct CreateTcpClientRequest"},
      {R"({"payload":{"port":1}})", pre + "missing field `host`"},
      {R"({"payload":{"host":"h"}})", pre + "missing field `port`"},
      {R"({"payload":{"host":"h","port":70000}})", pre + "invalid value: integer `70000`, expected u16"},
      {R"({"payload":{"host":"h","port":-1}})", pre + "invalid value: integer `-1`, expected u16"},
      {R"({"payload":{"host":"h","port":"80"}})", pre + "invalid type: string \"80\", expected u16"},
      {R"({"payload":{"host":5,"port":80}})", pre + "invalid type: integer `5`, expected a string"},
      {R"({"payload":{"host":"h","port":80,"max_reconnect_attempts":4294967296}})",
       pre + "invalid value: integer `4294967296`, expected u32"},
  };
  for (auto& c : cases) {
    const Json a = Json::parse(c.args);
    // A case that decodes yields "" and so fails against its expected text.
    EXPECT_EQ(refusal([&] { decode_create_request(korbi::Args(a, cmd)); }), c.error) << c.args;
  }
}

// bytes() takes only a JSON array of integers from 0 to 255. 256 is refused as not u8, a missing
// key is refused with the key named, and a string is refused rather than being taken as its
// characters.
TEST(SocketTexts, BytesAndFlagDecoding) {
  const Json ok = Json::parse(R"({"data":[0,1,255]})");
  EXPECT_EQ(korbi::Args(ok, "emit_tcp_client").bytes("data"), (std::vector<uint8_t>{0, 1, 255}));
  const Json big = Json::parse(R"({"data":[256]})");
  EXPECT_EQ(refusal([&] { korbi::Args(big, "emit_tcp_client").bytes("data"); }),
            "invalid args `data` for command `emit_tcp_client`: invalid value: integer `256`, expected u8");
  const Json none = Json::object();
  EXPECT_EQ(refusal([&] { korbi::Args(none, "emit_tcp_client").bytes("data"); }),
            "invalid args `data` for command `emit_tcp_client`: command emit_tcp_client missing required key data");
  const Json text = Json::parse(R"({"data":"ab"})");
  EXPECT_NE(refusal([&] { korbi::Args(text, "x").bytes("data"); }), "");

  // optional_bool treats a missing key and null both as absent, which value_or turns into false.
  // The integer 1 is refused rather than coerced to true.
  auto flag = [](const char* args) {
    const Json a = Json::parse(args);
    return korbi::Args(a, "x").optional_bool("immediate").value_or(false);
  };
  EXPECT_EQ(flag("{}"), false);
  EXPECT_EQ(flag(R"({"immediate":null})"), false);
  EXPECT_EQ(flag(R"({"immediate":true})"), true);
  EXPECT_NE(refusal([&] { flag(R"({"immediate":1})"); }), "");
}

// Unit events serialize as bare strings, and the others as one-key objects named after the event.
// The log text for Data gives only a byte count, so payload bytes never reach the log.
TEST(SocketTexts, EventPayloadsAndTheirLogTextWithoutBytes) {
  struct Case {
    TcpEvent event;
    const char* name;
    const char* payload;
    const char* log;
  } cases[] = {
      {{TcpEvent::Connect{}}, "connect", R"("connect")", "Connect"},
      {{TcpEvent::Data{{104, 105}}}, "data", R"({"data":[104,105]})", "Data(2 bytes)"},
      {{TcpEvent::Error{"no \"way\"\n"}}, "error", R"({"error":"no \"way\"\n"})", R"(Error("no \"way\"\n"))"},
      {{TcpEvent::Close{false}}, "close", R"({"close":false})", "Close(false)"},
      {{TcpEvent::Destroyed{}}, "destroyed", R"("destroyed")", "Destroyed"},
      {{TcpEvent::Status{ConnectionState::Connected}}, "status", R"({"status":"connected"})", "Status(Connected)"},
  };
  for (auto& c : cases) {
    auto ev = build_socket_event(c.event);
    EXPECT_EQ(ev.name, c.name);
    EXPECT_EQ(tcp_event_payload(ev.payload).dump(), c.payload);
    // The error text appears in the log text quoted and escaped, as its JSON payload does.
    EXPECT_EQ(tcp_event_log_text(ev.payload), c.log);
  }
}

// The TCP client service through its page commands, against loopback peers.
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "cannot_run.hpp"
#include "korbi/testing/fake_app.hpp"
#include "support.hpp"
#include "velantor/socket.hpp"

using namespace sockettest;
using korbi::testing::RecordedEvent;

namespace {

// The status answer when the slot holds no client. It is compared as a dumped string, so key
// order, the nulls and the zero count must all match.
const char* const kNoClientStatus =
    R"({"code":0,"message":"Success","data":{"exists":false,"state":"disconnected","server_address":null,)"
    R"("reconnect_count":0,"config":null}})";

// The body of a refusal is a nonzero code, the message and a null data field.
Json rejection(int code, const std::string& message) {
  return Json{{"code", code}, {"message", message}, {"data", nullptr}};
}
// The body of a success is code 0, the message and data, which is null by default.
Json resolved(const std::string& message, Json data = nullptr) {
  return Json{{"code", 0}, {"message", message}, {"data", std::move(data)}};
}

// Polls pred every 2 ms until it holds or the limit passes. pred is tried at least once, so a
// condition that already holds returns at once. false comes only from a check made after the
// deadline.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 15s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class SocketService : public ::testing::Test {
 protected:
  LogCapture logs;  // first in, last out: the service logs until it is gone
  korbi::testing::FakeApp app;
  std::unique_ptr<korbi::Plugin> plugin;

  // Every test starts from a default config; tests that need another config call stop and then
  // start.
  void SetUp() override { start(velantor::SocketConfig{}); }
  void TearDown() override { stop(); }

  void start(velantor::SocketConfig config) {
    plugin = velantor::make_socket_plugin(std::move(config));
    plugin->setup(app);
  }
  // The null check lets a test stop early and TearDown call stop again without effect.
  void stop() {
    if (!plugin) return;
    plugin->drop();
    plugin.reset();
  }

  Answer run(const std::string& cmd, Json args = Json::object()) { return call(*plugin, cmd, std::move(args)); }

  // update merges extra over host and port, so extra adds options and could also replace those two
  // keys.
  Answer create(const std::string& host, uint16_t port, Json extra = Json::object()) {
    Json payload = {{"host", host}, {"port", port}};
    payload.update(extra);
    return run("create_tcp_client", {{"payload", payload}});
  }
  Answer emit(const std::vector<uint8_t>& data) { return run("emit_tcp_client", {{"data", bytes_json(data)}}); }
  Json status() { return run("get_tcp_client_status").value; }

  // An empty name returns every recorded event, in recorded order.
  std::vector<RecordedEvent> events(const std::string& name = "") {
    std::vector<RecordedEvent> out;
    for (auto& e : app.recorded().snapshot())
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  // Waits up to 15 s and returns an empty optional if no event of that name came.
  std::optional<RecordedEvent> wait_event(const std::string& name) {
    return app.recorded().wait_for([&](const RecordedEvent& e) { return e.name == name; }, 15s);
  }
  // The bytes of every data event so far, in order.
  std::vector<uint8_t> received() {
    std::vector<uint8_t> out;
    for (auto& e : events("socket://data"))
      for (auto& b : e.payload.at("data")) out.push_back(b.get<uint8_t>());
    return out;
  }

  // A created and connected client, and the peer's end of its connection.
  Fd connected(Listener& listener, Json extra = Json::object()) {
    // These checks are EXPECTs, so the test goes on after a failure and may get an empty Fd back.
    EXPECT_EQ(create("127.0.0.1", listener.port(), std::move(extra)).value.at("code"), 0);
    auto a = run("connect_tcp_client");
    EXPECT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, resolved("TCP client connected successfully"));
    // accept runs after connect has resolved and takes the connection from the listener's queue.
    Fd peer = listener.accept();
    EXPECT_TRUE(peer);
    // Waiting for the connect event makes later event counts start after it.
    EXPECT_TRUE(wait_event("socket://connect"));
    return peer;
  }

  // True when the capture holds the line at least once.
  bool logged(const std::string& line) { return logs.count(line) > 0; }
};

// ---- without a client ---------------------------------------------------------------

TEST_F(SocketService, StatusWithoutClientIsByteExact) {
  auto a = run("get_tcp_client_status");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), kNoClientStatus);

  // Port 9 is only stored, because create does not connect, so nothing needs to listen there.
  ASSERT_EQ(create("127.0.0.1", 9).value.at("code"), 0);
  ASSERT_EQ(run("destroy_tcp_client").value, resolved("TCP client destroyed successfully"));
  // After destroy the status is byte for byte what it was before any create.
  EXPECT_EQ(run("get_tcp_client_status").value.dump(), kNoClientStatus);
}

TEST_F(SocketService, CommandsWithoutClient) {
  // Connect, disconnect and emit without a client reject (ok false) with a 404 body.
  const Json not_found = rejection(404, "Client not found: No TCP client found. Please create a client first.");
  for (auto [cmd, args] : {std::pair<const char*, Json>{"connect_tcp_client", Json::object()},
                           {"disconnect_tcp_client", Json{{"immediate", true}}},
                           {"emit_tcp_client", Json{{"data", {1, 2}}}}}) {
    auto a = run(cmd, args);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.value, not_found) << cmd;
  }
  // The size checks come before the client is looked up.
  EXPECT_EQ(emit({}).value, rejection(400, "Data cannot be empty"));
  // A size refusal still resolves: ok is true and the 400 is in the body, unlike the not-found
  // rejections above.
  EXPECT_TRUE(emit({}).ok);
  // 1048577 bytes is one more than 1 MiB, the command's limit.
  auto big = emit(std::vector<uint8_t>(1048577, 7));
  EXPECT_TRUE(big.ok);
  EXPECT_EQ(big.value, rejection(400, "Data size (1048577 bytes) exceeds maximum allowed size (1048576 bytes)"));

  auto d = run("destroy_tcp_client");
  EXPECT_TRUE(d.ok);
  // Destroy with nothing to destroy resolves with a message of its own.
  EXPECT_EQ(d.value, resolved("No TCP client found to destroy"));
  EXPECT_TRUE(events().empty());
}

TEST_F(SocketService, UnknownCommandsAndBadArgumentsAreRefusedByTheShellRules) {
  // Command names are matched case-sensitively, and the refusal names the plugin and the command.
  auto unknown = run("Connect_tcp_client");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Command plugin:socket|Connect_tcp_client not found");

  auto missing = run("emit_tcp_client");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `data` for command `emit_tcp_client`: command emit_tcp_client missing required key data");
  auto no_payload = run("create_tcp_client");
  EXPECT_EQ(no_payload.value,
            "invalid args `payload` for command `create_tcp_client`: command create_tcp_client missing required key "
            "payload");
  EXPECT_EQ(status().dump(), kNoClientStatus) << "a refused call runs nothing";
}

// ---- create -------------------------------------------------------------------------

TEST_F(SocketService, CreateValidatesItsRequest) {
  struct Case {
    Json payload;
    std::string refusal;  // empty: created
    // These are the timeouts the status should report. The camelCase keys of the second case are
    // not read, so that case reports the defaults 5000 and 30000.
    uint64_t connect_timeout = 5000, read_timeout = 30000;
  } cases[] = {
      {{{"host", "192.168.1.10"}, {"port", 9000}}, ""},
      {{{"host", "192.168.1.10"}, {"port", 9000}, {"connectTimeout", 50}, {"readTimeout", 1000}}, ""},
      {{{"host", "h"}, {"port", 1}, {"connect_timeout", 50}},
       "Connect timeout must be at least 100ms or 0 for no timeout"},
      {{{"host", "h"}, {"port", 1}, {"connect_timeout", 1}},
       "Connect timeout must be at least 100ms or 0 for no timeout"},
      {{{"host", "h"}, {"port", 1}, {"connect_timeout", 100}}, "", 100},
      {{{"host", "h"}, {"port", 1}, {"connect_timeout", 0}, {"read_timeout", 0}}, "", 0, 0},
      {{{"host", "   "}, {"port", 1}}, "Host cannot be empty"},
      {{{"host", "\u3000\t"}, {"port", 1}}, "Host cannot be empty"},
      {{{"host", " 10.0.0.1"}, {"port", 1}}, ""},
      {{{"host", "h"}, {"port", 0}}, "Port must be between 1 and 65535"},
      {{{"host", ""}, {"port", 0}}, "Host cannot be empty"},
      {{{"host", "h"}, {"port", 1}, {"max_reconnect_attempts", 100}}, ""},
      {{{"host", "h"}, {"port", 1}, {"max_reconnect_attempts", 101}}, "Max reconnect attempts cannot exceed 100"},
      {{{"host", "h"}, {"port", 1}, {"auto_reconnect", true}, {"reconnect_interval", 3000},
        {"max_reconnect_attempts", 5}},
       ""},
  };
  // 100 ms is the lowest nonzero connect timeout, and 0 passes create. Blank hosts, including tabs
  // and an ideographic space, are refused, but a leading space is kept. With host "" and port 0
  // the host error wins. 100 reconnect attempts pass and 101 do not.
  for (auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    // Each case starts from an empty slot and an empty log, so its checks see only its own create.
    run("destroy_tcp_client");
    logs.clear();
    auto a = run("create_tcp_client", {{"payload", c.payload}});
    ASSERT_TRUE(a.ok) << "create always resolves";
    if (!c.refusal.empty()) {
      EXPECT_EQ(a.value, rejection(400, c.refusal));
      // Each refusal is also logged with a "[commands] " prefix.
      EXPECT_TRUE(logged("[commands] " + c.refusal));
      EXPECT_EQ(status().dump(), kNoClientStatus);
      continue;
    }
    EXPECT_EQ(a.value, resolved("TCP client created successfully", "tcp_client"));
    Json s = status().at("data");
    EXPECT_EQ(s.at("exists"), true);
    EXPECT_EQ(s.at("state"), "disconnected");
    EXPECT_EQ(s.at("server_address"), nullptr);
    // Host and port are echoed as sent, but the reconnect fields read false and 0 even when the
    // request set them, as the last case does.
    EXPECT_EQ(s.at("config"), (Json{{"host", c.payload.at("host")},
                                    {"port", c.payload.at("port")},
                                    {"connect_timeout", c.connect_timeout},
                                    {"read_timeout", c.read_timeout},
                                    {"auto_reconnect", false},
                                    {"reconnect_interval", 0},
                                    {"max_reconnect_attempts", 0}}));
    // The timeout log line appears exactly when the snake_case connect_timeout key was sent.
    EXPECT_EQ(logs.has_prefix("[socket] Set connect timeout: "), c.payload.contains("connect_timeout"));
  }
}

TEST_F(SocketService, CreateReplacesAndDestroysTheClientItHolds) {
  Listener listener;
  Fd peer = connected(listener);
  logs.clear();
  // Creating over a connected client first destroys it, which logs, emits one destroyed event and
  // gives the old peer end of stream.
  ASSERT_EQ(create("127.0.0.2", 4000).value.at("code"), 0);
  EXPECT_TRUE(logged("[socket] Found existing TCP client, destroying it before creating new one"));
  EXPECT_TRUE(logged("[tcp_client] TcpClient dropping, setting destroy flag"));
  EXPECT_EQ(events("socket://destroyed").size(), 1u);
  EXPECT_TRUE(sees_eof(peer.get()));
  Json s = status().at("data");
  EXPECT_EQ(s.at("state"), "disconnected");
  EXPECT_EQ(s.at("config").at("host"), "127.0.0.2");

  // A closed (disconnected) old client goes without a destroyed event.
  Listener second;
  Fd peer2 = connected(second);  // replaces the never-connected client: destroyed event
  ASSERT_EQ(events("socket://destroyed").size(), 2u);
  // After disconnect the client is in the closed state.
  ASSERT_EQ(run("disconnect_tcp_client").value.at("code"), 0);
  ASSERT_EQ(create("127.0.0.3", 4000).value.at("code"), 0);
  // Replacing a closed client emits no destroyed event, so the count stays at 2.
  EXPECT_EQ(events("socket://destroyed").size(), 2u);
}

// ---- connect and receive --------------------------------------------------------------

TEST_F(SocketService, ConnectThenReceiveChunksOfAtMost4096Bytes) {
  Listener listener;
  Fd peer = connected(listener);

  Json s = status().at("data");
  EXPECT_EQ(s.at("state"), "connected");
  EXPECT_EQ(s.at("server_address"), "127.0.0.1:" + std::to_string(listener.port()));
  EXPECT_EQ(events("socket://connect").at(0).payload, "connect");

  const auto sent = pattern(10000);
  write_all(peer.get(), sent);
  // Data events come from the read task asynchronously, so the test polls until all 10000 bytes
  // are in.
  ASSERT_TRUE(eventually([&] { return received().size() >= sent.size(); }));
  EXPECT_EQ(received(), sent);
  auto chunks = events("socket://data");
  // 10000 bytes are more than two 4096-byte reads (8192), so at least three data events are
  // needed.
  EXPECT_GE(chunks.size(), 3u);
  for (auto& c : chunks) {
    EXPECT_LE(c.payload.at("data").size(), 4096u);
    EXPECT_EQ(c.target, "") << "to every window";
  }
  auto all = events();
  EXPECT_EQ(all.front().name, "socket://connect") << "connect comes before any data";

  // Payload bytes never reach the log; the data events show their size.
  write_all(peer.get(), {104, 105});
  ASSERT_TRUE(eventually([&] { return received().size() == sent.size() + 2; }));
  // The data log shows only the size, here 2 bytes. The loop then checks that no line lists the
  // bytes 104 and 105 or an array of data.
  ASSERT_TRUE(logs.wait_for("[socket_event] Emitting event: socket://data with data: Data(2 bytes)"));
  for (auto& l : logs.lines()) {
    EXPECT_EQ(l.message.find("104, 105"), std::string::npos) << l.message;
    EXPECT_EQ(l.message.find("Data(["), std::string::npos) << l.message;
  }

  // A second connect on a connected client changes nothing.
  logs.clear();
  auto again = run("connect_tcp_client");
  EXPECT_EQ(again.value, resolved("TCP client connected successfully"));
  EXPECT_TRUE(logged("[tcp_client] Already connected to 127.0.0.1:" + std::to_string(listener.port())));
  EXPECT_EQ(events("socket://connect").size(), 1u);
  // Waiting 200 ms with no accepted connection shows no second connection was opened.
  EXPECT_FALSE(listener.accept(200ms)) << "no second connection";
}

TEST_F(SocketService, PeerClosingSendsNothingAndTheClientStaysConnected) {
  Listener listener;
  Fd peer = connected(listener);
  const auto before = events().size();
  // Closing the peer makes the client's read task see end of stream.
  peer.reset();
  ASSERT_TRUE(logs.wait_for("[connection_manager] Connection closed by remote"));
  ASSERT_TRUE(logs.wait_for("[connection_manager] Read task ended"));
  // A remote close emits no event.
  EXPECT_EQ(events().size(), before);
  Json s = status().at("data");
  EXPECT_EQ(s.at("state"), "connected");
  EXPECT_EQ(s.at("server_address"), "127.0.0.1:" + std::to_string(listener.port()));
  // The client still counts as connected, so connect resolves and opens no new connection.
  EXPECT_EQ(run("connect_tcp_client").value.at("code"), 0);
  EXPECT_FALSE(listener.accept(200ms)) << "no reconnect";
}

TEST_F(SocketService, SilenceLongerThanTheReadTimeoutKeepsTheConnection) {
  Listener listener;
  Fd peer = connected(listener, {{"read_timeout", 100}});
  // With a 100 ms read timeout, two timeout lines mean at least two quiet periods passed without
  // dropping the connection.
  ASSERT_TRUE(eventually([&] { return logs.count("[connection_manager] Read timeout, continuing") >= 2; }));
  EXPECT_EQ(events().size(), 1u) << "only the connect event";
  EXPECT_EQ(status().at("data").at("state"), "connected");
  // Data sent after the timeouts still arrives.
  write_all(peer.get(), {1, 2, 3});
  ASSERT_TRUE(wait_event("socket://data"));
  EXPECT_EQ(received(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SocketService, ConnectRefusedByThePeer) {
  // Each connect to this port is expected to be refused.
  const uint16_t port = closed_port();
  ASSERT_EQ(create("127.0.0.1", port).value.at("code"), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed connect leaves the client usable
    auto a = run("connect_tcp_client");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.at("code"), 502);
    const std::string msg = a.value.at("message");
    const std::string head = "Connection failed: Connection failed to 127.0.0.1:" + std::to_string(port) + " after ";
    // The middle of the message varies from run to run, so only its start and end are compared.
    EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
    const std::string tail = ": Connection refused (os error 111) (kind: ConnectionRefused)";
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
    auto errors = events("socket://error");
    // Each failed attempt adds exactly one error event.
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(attempt + 1));
    // The error event carries the answer's message without its "Connection failed: " prefix.
    EXPECT_EQ(errors.back().payload, (Json{{"error", msg.substr(std::string("Connection failed: ").size())}}));
    EXPECT_EQ(status().at("data").at("state"), "disconnected");
  }
  EXPECT_TRUE(events("socket://connect").empty());
}

TEST_F(SocketService, ConnectTimesOutAgainstAFullBacklog) {
  FullBacklog full;
  // If the accept queue cannot be filled, a connect would not hang, so the test cannot run.
  if (!full.fill()) VELANTOR_CANNOT_RUN("could not fill the listener's accept queue");
  ASSERT_EQ(create("127.0.0.1", full.listener.port(), {{"connect_timeout", 300}}).value.at("code"), 0);
  auto a = run("connect_tcp_client");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value.at("code"), 504);
  const std::string msg = a.value.at("message");
  const std::string reason_head = "Connection timeout to 127.0.0.1:" + std::to_string(full.listener.port()) + " after ";
  // The answer puts "Connection timeout after 300ms: " in front of a reason that names the address
  // and, further on, the configured timeout.
  EXPECT_EQ(msg.rfind("Connection timeout after 300ms: " + reason_head, 0), 0u) << msg;
  EXPECT_NE(msg.find(" (configured timeout: 300ms)"), std::string::npos) << msg;
  auto err = wait_event("socket://error");
  ASSERT_TRUE(err);
  // The error event carries only the reason.
  EXPECT_EQ(err->payload.at("error"), msg.substr(std::string("Connection timeout after 300ms: ").size()));
  EXPECT_EQ(status().at("data").at("state"), "disconnected");
  // The failed client still accepts connect, which times out again.
  EXPECT_EQ(run("connect_tcp_client").value.at("code"), 504) << "a second connect is accepted";
}

TEST_F(SocketService, OnlyOneConnectRunsAtATimeAndStatusShowsConnecting) {
  FullBacklog full;
  if (!full.fill()) VELANTOR_CANNOT_RUN("could not fill the listener's accept queue");
  const uint16_t port = full.listener.port();
  // A 3000 ms timeout leaves time to inspect the connecting state while the connect hangs.
  ASSERT_EQ(create("127.0.0.1", port, {{"connect_timeout", 3000}}).value.at("code"), 0);
  auto first = call_async(*plugin, "connect_tcp_client");
  // Waiting for this log line ensures the status below is read after the state changed.
  ASSERT_TRUE(logs.wait_for("[tcp_client] State changed to Connecting"));

  Json s = status().at("data");
  EXPECT_EQ(s.at("state"), "connecting");
  // The address is already reported while connecting.
  EXPECT_EQ(s.at("server_address"), "127.0.0.1:" + std::to_string(port));

  auto second = run("connect_tcp_client");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, rejection(409,
                                    "Invalid state transition from Connecting to Connecting: Another connection "
                                    "attempt is already in progress"));

  // A create (writer of the slot) waits for the connect that holds it.
  auto replace = call_async(*plugin, "create_tcp_client", {{"payload", {{"host", "127.0.0.1"}, {"port", 9}}}});
  // The create stays blocked for at least 300 ms while the connect runs.
  EXPECT_EQ(replace.wait_for(300ms), std::future_status::timeout);
  // Once the first connect times out with 504, the blocked create finishes and its config replaces
  // the old one.
  EXPECT_EQ(wait_answer(first).value.at("code"), 504);
  EXPECT_EQ(wait_answer(replace).value.at("code"), 0);
  EXPECT_EQ(status().at("data").at("config").at("port"), 9);
}

TEST_F(SocketService, ConnectRefusesWhatIsNotALiteralAddressOrAUsableConfiguration) {
  const uint16_t port = closed_port();
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    Json extra;
    std::string message;
  } cases[] = {
      {"localhost", Json::object(), "Invalid address: Invalid address localhost:" + p + ": invalid socket address syntax"},
      {"::1", Json::object(), "Invalid address: Invalid address ::1:" + p + ": invalid socket address syntax"},
      {" 127.0.0.1", Json::object(),
       "Invalid address: Invalid address  127.0.0.1:" + p + ": invalid socket address syntax"},
      {"127.0.0.1", {{"connect_timeout", 0}}, "Invalid address: Connect timeout cannot be zero"},
      {"127.0.0.1", {{"read_timeout", 0}}, "Invalid address: Read timeout cannot be zero"},
  };
  // Create accepts each of these, but connect refuses them with 400. A name, an unbracketed IPv6
  // address or a leading space is not a literal host and port, and zero timeouts that pass create
  // are refused here.
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(create(c.host, port, c.extra).value.at("code"), 0) << "accepted at create";
    auto a = run("connect_tcp_client");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, rejection(400, c.message));
    EXPECT_EQ(status().at("data").at("state"), "disconnected");
  }
  // Unlike refused or timed-out connects, these refusals emit no error event.
  EXPECT_TRUE(events("socket://error").empty());
  EXPECT_TRUE(events("socket://connect").empty());
}

TEST_F(SocketService, EventPrefixOnlyGuardsConnect) {
  stop();
  start(velantor::SocketConfig{"socket", ""});
  ASSERT_EQ(create("127.0.0.1", closed_port()).value.at("code"), 0);
  // With an empty second config field, connect is refused with 400.
  EXPECT_EQ(run("connect_tcp_client").value, rejection(400, "Invalid address: Event prefix cannot be empty"));

  stop();
  start(velantor::SocketConfig{"socket", "elsewhere"});
  Listener listener;
  Fd peer = connected(listener);  // waits for "socket://connect"
  EXPECT_EQ(events("socket://connect").size(), 1u);
}

TEST_F(SocketService, BracketedIpv6LoopbackConnects) {
  Fd fd(::socket(AF_INET6, SOCK_STREAM, 0));
  // A zeroed address has port 0, so bind lets the system pick a free port, which getsockname reads
  // back.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4) != 0)
    VELANTOR_CANNOT_RUN("no IPv6 loopback");
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin6_port);
  // The bracketed form connects, the log shows the default 5000 ms timeout, and the status keeps
  // the brackets.
  ASSERT_EQ(create("[::1]", port).value.at("code"), 0);
  EXPECT_EQ(run("connect_tcp_client").value.at("code"), 0);
  EXPECT_TRUE(logged("[connection_manager] Connecting to address: [::1]:" + std::to_string(port) +
                     " with timeout: 5000ms"));
  EXPECT_EQ(status().at("data").at("server_address"), "[::1]:" + std::to_string(port));
}

// ---- send -----------------------------------------------------------------------------

TEST_F(SocketService, SendLimits) {
  Listener listener;
  Fd peer = connected(listener);
  const std::size_t MiB = 1048576;
  // Two limits are tested. Over 65536 bytes the send fails inside the connection (ok false, 500).
  // Over 1048576 the command refuses first with a resolved 400, so MiB fails the 65536 check and
  // MiB + 1 the other. Empty data is refused with 400.
  struct Case {
    std::size_t size;
    bool ok;
    Json answer;
    bool arrives;
  } cases[] = {
      {0, true, rejection(400, "Data cannot be empty"), false},
      {65536, true, resolved("Data sent to TCP client successfully"), true},
      {65537, false,
       rejection(500, "Internal error: Data size (65537 bytes) exceeds maximum allowed size (65536 bytes)"), false},
      {MiB, false,
       rejection(500, "Internal error: Data size (1048576 bytes) exceeds maximum allowed size (65536 bytes)"), false},
      {MiB + 1, true, rejection(400, "Data size (1048577 bytes) exceeds maximum allowed size (1048576 bytes)"),
       false},
  };
  // The seed goes up with each case, so each case sends different bytes.
  uint32_t seed = 1;
  for (auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto data = pattern(c.size, seed++);
    auto a = emit(data);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.value, c.answer);
    // A marker byte after each call shows exactly what reached the peer.
    ASSERT_EQ(emit({0xAB}).value.at("code"), 0);
    // Reads the case's bytes plus the marker when they should arrive, or else only the marker.
    // Getting exactly that shows nothing else was written.
    auto got = read_n(peer.get(), (c.arrives ? c.size : 0) + 1);
    std::vector<uint8_t> want = c.arrives ? data : std::vector<uint8_t>{};
    want.push_back(0xAB);
    EXPECT_TRUE(got == want) << "peer got " << got.size() << " bytes";
  }
  EXPECT_EQ(status().at("data").at("state"), "connected") << "failed sends change nothing";
  EXPECT_EQ(events().size(), 1u) << "and send no event";
}

TEST_F(SocketService, SendBeforeConnectIsRefused) {
  ASSERT_EQ(create("127.0.0.1", 9).value.at("code"), 0);
  auto a = emit({1});
  EXPECT_FALSE(a.ok);
  // A created but unconnected client has no write stream, so emit is refused with 409.
  EXPECT_EQ(a.value, rejection(409, "Not connected: No active write stream available"));
  EXPECT_EQ(status().at("data").at("state"), "disconnected");
}

TEST_F(SocketService, ConcurrentSendsArriveWhole) {
  Listener listener;
  Fd peer = connected(listener);
  for (uint32_t round = 0; round < 5; ++round) {
    // Each payload is 60000 bytes, under the 65536 limit, so both sends are accepted.
    const auto a = pattern(60000, 100 + round), b = pattern(60000, 200 + round);
    auto fa = call_async(*plugin, "emit_tcp_client", {{"data", bytes_json(a)}});
    auto fb = call_async(*plugin, "emit_tcp_client", {{"data", bytes_json(b)}});
    EXPECT_EQ(wait_answer(fa).value.at("code"), 0);
    EXPECT_EQ(wait_answer(fb).value.at("code"), 0);
    auto got = read_n(peer.get(), a.size() + b.size());
    ASSERT_EQ(got.size(), a.size() + b.size());
    std::vector<uint8_t> ab = a, ba = b;
    ab.insert(ab.end(), b.begin(), b.end());
    ba.insert(ba.end(), a.begin(), a.end());
    // Each payload must arrive whole, one after the other, in either order.
    EXPECT_TRUE(got == ab || got == ba) << "round " << round << ": payloads interleaved";
  }
}

// ---- disconnect and destroy -------------------------------------------------------------

TEST_F(SocketService, DisconnectShutsDownInOrder) {
  // An absent immediate flag behaves like false.
  for (Json args : {Json{{"immediate", false}}, Json::object()}) {
    SCOPED_TRACE(args.dump());
    // Events are cleared between the two rounds so counts start fresh.
    app.recorded().clear();
    Listener listener;
    Fd peer = connected(listener);
    logs.clear();
    auto a = run("disconnect_tcp_client", args);
    EXPECT_EQ(a.value, resolved("TCP client disconnected successfully"));
    auto closes = events("socket://close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].payload, (Json{{"close", false}}));
    EXPECT_TRUE(logged("[connection_manager] Read task stopped"));
    EXPECT_TRUE(logged("[connection_manager] Write stream shutdown gracefully"));
    EXPECT_TRUE(sees_eof(peer.get()));

    Json s = status().at("data");
    EXPECT_EQ(s.at("exists"), true);
    // After disconnect the state is "closed", not "disconnected", and the address is cleared.
    EXPECT_EQ(s.at("state"), "closed");
    EXPECT_EQ(s.at("server_address"), nullptr);

    // A second disconnect resolves without another close event.
    EXPECT_EQ(run("disconnect_tcp_client").value, resolved("TCP client disconnected successfully"));
    EXPECT_TRUE(logged("[tcp_client] Already disconnected"));
    EXPECT_EQ(events("socket://close").size(), 1u);

    // A closed client cannot connect again and is refused with 409.
    auto again = run("connect_tcp_client");
    EXPECT_EQ(again.value, rejection(409,
                                     "Invalid state transition from closed to connecting: Invalid state transition "
                                     "from closed to connecting"));
    EXPECT_EQ(emit({1}).value, rejection(409, "Not connected: No active write stream available"));
    EXPECT_FALSE(listener.accept(100ms));
  }
}

TEST_F(SocketService, ImmediateDisconnectSkipsTheShutdownStep) {
  Listener listener;
  Fd peer = connected(listener);
  EXPECT_EQ(run("disconnect_tcp_client", {{"immediate", true}}).value.at("code"), 0);
  // The close payload reports that the disconnect was immediate.
  EXPECT_EQ(events("socket://close").at(0).payload, (Json{{"close", true}}));
  EXPECT_EQ(logs.count("[connection_manager] Write stream shutdown gracefully"), 0);
  // The graceful shutdown is skipped, and the write stream is only cleared.
  EXPECT_TRUE(logged("[connection_manager] Write stream cleared"));
  EXPECT_TRUE(sees_eof(peer.get())) << "releasing the write half still ends the stream";
  // Nothing more arrives after a disconnect.
  EXPECT_TRUE(events("socket://data").empty());
}

TEST_F(SocketService, DisconnectOfANeverConnectedClientDoesNothing) {
  Listener listener;
  ASSERT_EQ(create("127.0.0.1", listener.port()).value.at("code"), 0);
  // Disconnecting a never-connected client resolves, but emits nothing and leaves the state
  // disconnected.
  EXPECT_EQ(run("disconnect_tcp_client").value, resolved("TCP client disconnected successfully"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(status().at("data").at("state"), "disconnected");
  EXPECT_EQ(run("connect_tcp_client").value.at("code"), 0) << "connect is still accepted";
}

TEST_F(SocketService, DestroyTearsDownAndEmptiesTheSlot) {
  Listener listener;
  Fd peer = connected(listener);
  logs.clear();
  EXPECT_EQ(run("destroy_tcp_client").value, resolved("TCP client destroyed successfully"));
  auto destroyed = events("socket://destroyed");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].payload, "destroyed");
  // Destroy forces the state from connected to closed once.
  EXPECT_EQ(logs.count("[state_manager] Forced state transition: connected -> closed"), 1);
  EXPECT_EQ(status().dump(), kNoClientStatus);
  EXPECT_TRUE(sees_eof(peer.get()));
  // A second destroy finds nothing and emits no event.
  EXPECT_EQ(run("destroy_tcp_client").value, resolved("No TCP client found to destroy"));
  EXPECT_EQ(events("socket://destroyed").size(), 1u);
}

TEST_F(SocketService, DestroyByStateBefore) {
  // Never connected: destroyed event and a forced disconnected -> closed.
  ASSERT_EQ(create("127.0.0.1", 9).value.at("code"), 0);
  EXPECT_EQ(run("destroy_tcp_client").value, resolved("TCP client destroyed successfully"));
  EXPECT_EQ(events("socket://destroyed").size(), 1u);
  // A never-connected client is forced from disconnected to closed.
  EXPECT_TRUE(logged("[state_manager] Forced state transition: disconnected -> closed"));

  // Disconnected (closed): no event, but the slot is emptied all the same.
  Listener listener;
  Fd peer = connected(listener);
  ASSERT_EQ(run("disconnect_tcp_client").value.at("code"), 0);
  logs.clear();
  EXPECT_EQ(run("destroy_tcp_client").value, resolved("TCP client destroyed successfully"));
  // A closed client logs that it is already destroyed and emits nothing, so the count stays at 1
  // from the first part.
  EXPECT_TRUE(logged("[tcp_client] Client is already destroyed"));
  EXPECT_EQ(events("socket://destroyed").size(), 1u);
  EXPECT_EQ(status().dump(), kNoClientStatus);
}

TEST_F(SocketService, DropAtExitReleasesTheConnectionSilently) {
  Listener listener;
  Fd peer = connected(listener);
  const auto before = events().size();
  // stop drops the plugin as at exit; the connection ends without any event.
  stop();
  EXPECT_TRUE(logged("[tcp_client] TcpClient dropping, setting destroy flag"));
  EXPECT_TRUE(sees_eof(peer.get()));
  EXPECT_EQ(events().size(), before);
}

}  // namespace

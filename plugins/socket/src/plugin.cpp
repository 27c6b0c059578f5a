// The service: its state with the one client slot, the six commands and the
// dispatcher.
#include <array>
#include <future>
#include <mutex>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "args.hpp"
#include "client.hpp"
#include "velantor/socket.hpp"

namespace velantor {
namespace socket_detail {
namespace {

// kCommands tags the lines about a command's call and timing; kSocket tags the lines about the
// client it acts on.
constexpr const char* kCommands = "commands";
constexpr const char* kSocket = "socket";

// The service's state, shared by every command task.
struct Socket {
  // Set in setup; the congestion check given to each new client reads the app's events through it.
  korbi::App* app = nullptr;
  SocketConfig config;
  // The one client slot. Commands that only use the client take it for reading and may run
  // together; create and destroy take it for writing, so they wait for those commands and replace
  // the client while no other command can see it.
  AsyncRwLock<std::unique_ptr<TcpClient>> client;
  // Built once in setup and handed to every client created, so all clients report through the same
  // emitter.
  SharedCallback event_callback;
  asio::any_io_executor io;
};

std::string addr_text(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

// True when the text holds nothing but white space (Unicode White_Space).
bool is_blank(std::string_view s) {
  // Decodes each UTF-8 sequence by its lead byte and tests the code point; an empty text has no
  // code point to fail, so it counts as blank and an empty host is refused too.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    std::size_t len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 0x6) cp = c & 0x1f, len = 2;
    else if ((c >> 4) == 0xe) cp = c & 0x0f, len = 3;
    else if ((c >> 3) == 0x1e) cp = c & 0x07, len = 4;
    else return false;
    // A sequence cut off by the end of the text makes the text count as not blank.
    if (i + len > s.size()) return false;
    // Each further byte adds its low six bits: the bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, a
    // no-break space, so a host made only of no-break spaces is refused.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    const bool space = (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
                       cp == 0x205f || cp == 0x3000;
    if (!space) return false;
    i += len;
  }
  return true;
}

// ---- commands ----------------------------------------------------------------

asio::awaitable<CommandResult> create_tcp_client(std::shared_ptr<Socket> s, CreateTcpClientRequest req) {
  const auto start = Clock::now();
  const std::string target = addr_text(req.host, req.port);
  log_debug(kCommands, "Create TCP client command called for " + target);

  // The checks run in order and only the first failure is reported. A connect timeout of 0 passes
  // as no timeout, while 1 to 99 is refused; a blank host is refused before the port is looked at.
  const char* refusal = nullptr;
  if (is_blank(req.host)) refusal = "Host cannot be empty";
  else if (req.port == 0) refusal = "Port must be between 1 and 65535";
  else if (req.connect_timeout && *req.connect_timeout >= 1 && *req.connect_timeout <= 99)
    refusal = "Connect timeout must be at least 100ms or 0 for no timeout";
  else if (req.max_reconnect_attempts && *req.max_reconnect_attempts > 100)
    refusal = "Max reconnect attempts cannot exceed 100";
  if (refusal) {
    log_warn(kCommands, refusal);
    co_return ApiResponse::bad_request(refusal);
  }

  log_info(kSocket, "Creating TCP client for " + target);
  ClientConfig config;
  config.host = req.host;
  config.port = req.port;
  config.event_prefix = s->config.event_prefix;
  // Timeouts left unset keep the ClientConfig defaults of 5000 and 30000 ms.
  if (req.connect_timeout) {
    config.connect_timeout = *req.connect_timeout;
    log_debug(kSocket, "Set connect timeout: " + std::to_string(*req.connect_timeout) + "ms");
  }
  if (req.read_timeout) {
    config.read_timeout = *req.read_timeout;
    log_debug(kSocket, "Set read timeout: " + std::to_string(*req.read_timeout) + "ms");
  }

  {
    // The write lock is held across destroying the old client and installing the new one, so no
    // other command sees the slot empty or a client half torn down.
    auto slot = co_await s->client.write();
    // The old client is moved out and awaited through destroy() before it is freed, and the new
    // one is built only after that, so the old one is finished before the new one exists.
    if (auto old = std::move(*slot)) {
      log_info(kSocket, "Found existing TCP client, destroying it before creating new one");
      co_await old->destroy();
      log_info(kSocket, "Existing TCP client destroyed successfully");
      old.reset();
    }
    log_debug(kSocket, "Creating new TCP client instance");
    *slot = TcpClient::create(std::move(config), s->event_callback, s->io);
    (*slot)->connection().set_congestion_check([app = s->app] { return app->events().congested(kDataEvent); });
    log_info(kSocket, "TCP client created successfully for " + target);
  }
  log_info(kCommands, "TCP client created for " + target + " in " + format_duration_since(start));
  co_return ApiResponse::success("TCP client created successfully", korbi::Json("tcp_client"));
}

asio::awaitable<CommandResult> connect_tcp_client(std::shared_ptr<Socket> s) {
  log_debug(kCommands, "Connect TCP client command called");
  const auto t0 = Clock::now();
  OpResult result;
  {
    // The read lock stays held through the awaited connect, so a create or destroy that arrives
    // meanwhile waits until the connect has ended.
    auto slot = co_await s->client.read();
    if (*slot) result = co_await (*slot)->connect();
    else result = TcpClientError::client_not_found();
  }
  if (result.ok()) {
    log_info(kCommands, "TCP client connect command completed in " + format_duration_since(t0));
    co_return ApiResponse::success("TCP client connected successfully");
  }
  log_error(kCommands,
            "TCP client connect command failed after " + format_duration_since(t0) + ": " + result.error().display());
  co_return to_failure(result.error());
}

asio::awaitable<CommandResult> disconnect_tcp_client(std::shared_ptr<Socket> s, bool immediate) {
  const auto start = Clock::now();
  log_debug(kCommands,
            std::string("Disconnect TCP client command called (immediate: ") + (immediate ? "true" : "false") + ")");
  OpResult result;
  {
    auto slot = co_await s->client.read();
    // disconnect returns nothing, so result is set only when no client exists; with a client
    // present the command reports success.
    if (*slot) co_await (*slot)->disconnect(immediate);
    else result = TcpClientError::client_not_found();
  }
  if (result.ok()) {
    log_info(kCommands, "TCP client disconnect command completed in " + format_duration_since(start));
    co_return ApiResponse::success("TCP client disconnected successfully");
  }
  log_error(kCommands,
            "TCP client disconnect command failed after " + format_duration_since(start) + ": " + result.error().display());
  co_return to_failure(result.error());
}

asio::awaitable<CommandResult> emit_tcp_client(std::shared_ptr<Socket> s, std::vector<uint8_t> data) {
  const auto start = Clock::now();
  const std::string n = std::to_string(data.size());
  log_debug(kCommands, "Emit TCP client command called with " + n + " bytes");
  // Both size checks run before the slot is locked, so an empty payload or one over
  // kMaxCommandDataSize (1048576 bytes) is refused without touching the client.
  if (data.empty()) {
    log_warn(kCommands, "Data cannot be empty");
    co_return ApiResponse::bad_request("Data cannot be empty");
  }
  if (data.size() > kMaxCommandDataSize) {
    std::string msg = "Data size (" + n + " bytes) exceeds maximum allowed size (" +
                      std::to_string(kMaxCommandDataSize) + " bytes)";
    log_warn(kCommands, msg);
    co_return ApiResponse::bad_request(msg);
  }
  OpResult result;
  {
    auto slot = co_await s->client.read();
    if (*slot) result = co_await (*slot)->send(data);
    else result = TcpClientError::client_not_found();
  }
  if (result.ok()) {
    log_info(kCommands, "TCP client emit command completed (" + n + " bytes) in " + format_duration_since(start));
    co_return ApiResponse::success("Data sent to TCP client successfully");
  }
  log_error(kCommands, "TCP client emit command failed (" + n + " bytes) after " + format_duration_since(start) +
                           ": " + result.error().display());
  co_return to_failure(result.error());
}

asio::awaitable<CommandResult> get_tcp_client_status(std::shared_ptr<Socket> s) {
  const auto start = Clock::now();
  log_debug(kCommands, "Get TCP client status command called");
  korbi::Json status;
  {
    auto slot = co_await s->client.read();
    // With no client the answer is still a success, carrying the no-client status record.
    status = *slot ? (*slot)->status() : no_client_status();
  }
  log_debug(kCommands, "TCP client status command completed in " + format_duration_since(start));
  co_return ApiResponse::success("Success", std::move(status));
}

asio::awaitable<CommandResult> destroy_tcp_client(std::shared_ptr<Socket> s) {
  const auto start = Clock::now();
  log_debug(kCommands, "Destroy TCP client command called");
  log_info(kSocket, "Destroying TCP client");
  std::string message;
  {
    auto slot = co_await s->client.write();
    // Moving the client out empties the slot before destroy() is awaited, so commands that take
    // the slot after this one find no client.
    if (auto client = std::move(*slot)) {
      co_await client->destroy();
      log_info(kSocket, "TCP client destroyed successfully");
      client.reset();
      message = "TCP client destroyed successfully";
    } else {
      log_warn(kSocket, "No TCP client found to destroy");
      // Destroying when no client exists is not an error: the command still succeeds, with this
      // message.
      message = "No TCP client found to destroy";
    }
  }
  log_info(kCommands, "TCP client destroy command completed in " + format_duration_since(start));
  co_return ApiResponse::success(std::move(message));
}

// ---- dispatch ------------------------------------------------------------------

constexpr std::array<std::string_view, 6> kCommandNames = {
    "create_tcp_client",     "connect_tcp_client", "disconnect_tcp_client", "emit_tcp_client",
    "get_tcp_client_status", "destroy_tcp_client",
};

// The boundary: a response is the answer; a failure is refused with its
// coded record, as every service refuses (korbi/args.hpp).
void answer(const korbi::Reply& reply, const CommandResult& outcome) {
  // A success is sent as the serialized ApiResponse; an error as the coded record built by
  // to_failure.
  if (outcome.ok()) reply.ok(api_response_serialize(outcome.value()));
  else reply.fail(outcome.error());
}

asio::awaitable<void> run_command(std::shared_ptr<Socket> s, std::string cmd, korbi::Invoke call) {
  const korbi::Reply& reply = call.reply;
  const korbi::Args args(call.args, cmd);
  // Arguments are decoded before the command runs; a refusal ends the task.
  CreateTcpClientRequest create;
  std::vector<uint8_t> data;
  bool immediate = false;
  try {
    // Only create, disconnect and emit take arguments, and immediate defaults to false when
    // absent. Any exception while decoding is turned into the reply's refusal by answer_exception,
    // and no command runs.
    if (cmd == "create_tcp_client") create = decode_create_request(args);
    else if (cmd == "disconnect_tcp_client") immediate = args.optional_bool("immediate").value_or(false);
    else if (cmd == "emit_tcp_client") data = args.bytes("data");
  } catch (...) {
    korbi::answer_exception(reply, cmd, std::current_exception());
    co_return;
  }
  // A placeholder that every branch below replaces. The final else serves destroy_tcp_client, the
  // only name left once invoke has checked the name against kCommandNames.
  CommandResult outcome = ApiResponse{};
  if (cmd == "create_tcp_client") outcome = co_await create_tcp_client(s, std::move(create));
  else if (cmd == "connect_tcp_client") outcome = co_await connect_tcp_client(s);
  else if (cmd == "disconnect_tcp_client") outcome = co_await disconnect_tcp_client(s, immediate);
  else if (cmd == "emit_tcp_client") outcome = co_await emit_tcp_client(s, std::move(data));
  else if (cmd == "get_tcp_client_status") outcome = co_await get_tcp_client_status(s);
  else outcome = co_await destroy_tcp_client(s);
  // Reached only when the command coroutine returned; an exception thrown inside it ends the task
  // before this line.
  answer(reply, outcome);
}

class SocketPlugin final : public korbi::Plugin {
 public:
  explicit SocketPlugin(SocketConfig config) : config_(std::move(config)) {}
  ~SocketPlugin() override { drop(); }

  std::string name() const override { return "socket"; }

  std::vector<std::string> command_names() const override {
    std::vector<std::string> out;
    for (auto command : kCommandNames) out.emplace_back(command);
    return out;
  }

  void setup(korbi::App& app) override {
    auto s = std::make_shared<Socket>();
    s->app = &app;
    s->config = config_;
    s->event_callback = std::make_shared<const EventCallback>(make_socket_event_emitter(app));
    s->io = app.runtime().io().get_executor();
    std::lock_guard lk(mu_);
    state_ = std::move(s);
  }

  void invoke(const std::string& cmd, korbi::Invoke call) override {
    bool known = false;
    // A linear check against the six names; an unknown name and a call before setup or after drop
    // (state_ empty) are both refused as unknown commands.
    for (auto name : kCommandNames) known = known || cmd == name;
    std::shared_ptr<Socket> s;
    {
      std::lock_guard lk(mu_);
      s = state_;
    }
    if (!known || !s) {
      call.reply.fail(korbi::unknown_command(call.cmd));
      return;
    }
    // Each call gets its own strand, so commands may interleave at their awaits; their order on
    // the client comes from the slot's lock, not from a shared strand.
    auto strand = asio::make_strand(s->io);
    asio::co_spawn(strand, run_command(std::move(s), cmd, std::move(call)),
                   [](std::exception_ptr e) {
                     // The reply answers by itself when a task ends without an answer.
                     if (!e) return;
                     // Exceptions deriving from std::exception are logged with their text.
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       log_error(kCommands, std::string("Command task ended early: ") + ex.what());
                     }
                   });
  }

  // At exit: release the client. Its read task is stopped with it so that the
  // connection goes at once; nothing is sent to the page.
  void drop() override {
    std::shared_ptr<Socket> s;
    {
      std::lock_guard lk(mu_);
      // Clearing state_ first makes every later invoke refuse, and makes a second drop, such as
      // the one from the destructor after an explicit drop, return at once.
      s = std::exchange(state_, nullptr);
    }
    if (!s) return;
    std::unique_ptr<TcpClient> client;
    // try_write never waits, so when no command holds the slot the client is taken at once.
    if (auto slot = s->client.try_write()) {
      client = std::move(**slot);
    } else {
      // A command holds the slot: take the client once it is done, within limits.
      auto taken = std::make_shared<std::promise<std::unique_ptr<TcpClient>>>();
      auto future = taken->get_future();
      asio::co_spawn(
          asio::make_strand(s->io),
          [](std::shared_ptr<Socket> st, std::shared_ptr<std::promise<std::unique_ptr<TcpClient>>> out)
              -> asio::awaitable<void> {
            auto guard = co_await st->client.write();
            out->set_value(std::move(*guard));
          }(s, taken),
          [](std::exception_ptr) {});
      // Waits at most three seconds; if a command still holds the slot by then, client stays empty
      // and drop returns below without releasing anything.
      if (future.wait_for(std::chrono::seconds(3)) == std::future_status::ready) client = future.get();
    }
    if (!client) return;
    std::optional<TaskHandle> task;
    // The read task handle is moved out before the client is freed, so the task can still be
    // aborted afterwards; if that slot is busy, no handle is taken.
    if (auto slot = client->connection().read_task()->try_write()) task = std::move(**slot);
    client.reset();
    if (task) {
      // Abort first, then wait at most one second for the task to end.
      task->abort();
      task->wait_for_end(std::chrono::seconds(1));
    }
  }

 private:
  SocketConfig config_;
  std::mutex mu_;  // guards state_ (setup and drop against invoke)
  std::shared_ptr<Socket> state_;
};

}  // namespace
}  // namespace socket_detail

std::unique_ptr<korbi::Plugin> make_socket_plugin() { return make_socket_plugin(SocketConfig{}); }

std::unique_ptr<korbi::Plugin> make_socket_plugin(SocketConfig config) {
  return std::make_unique<socket_detail::SocketPlugin>(std::move(config));
}

}  // namespace velantor

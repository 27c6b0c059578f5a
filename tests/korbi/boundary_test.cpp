// What enters and leaves the host: JSON limits, files named from outside,
// the one atomic write, log-safe text, event names, argument decoding, the
// runtime's queues for blocking work, the bounded event queue and the
// single-instance hand-over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "korbi/args.hpp"
#include "korbi/event_queue.hpp"
#include "korbi/files.hpp"
#include "korbi/json.hpp"
#include "korbi/shell.hpp"
#include "korbi/single_instance.hpp"
#include "korbi/testing/call.hpp"
#include "korbi/testing/fake_app.hpp"
#include "korbi/text.hpp"

namespace fs = std::filesystem;
using korbi::Json;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() /
           ("korbi-edge-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// ---- JSON limits -------------------------------------------------------------

TEST(JsonLimits, DepthAndSizeAreCheckedBeforeAValueIsBuilt) {
  const korbi::JsonLimits limits{1000, 4};
  EXPECT_EQ(korbi::parse_json(nested(4), limits), Json::parse(nested(4)));
  EXPECT_EQ(korbi::parse_json(R"({"a":{"b":[[1]]}})", limits)["a"]["b"][0][0], 1);
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {nested(5), "invalid JSON: nested deeper than 4 levels"},
      {R"({"a":{"b":{"c":{"d":{}}}}})", "invalid JSON: nested deeper than 4 levels"},
      {std::string(1001, ' '), "invalid JSON: 1001 bytes exceed the limit of 1000 bytes"},
      {"{ not json", "invalid JSON: [json.exception.parse_error.101]"},
  };
  for (auto& c : cases) {
    try {
      korbi::parse_json(c.text, limits);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const korbi::Failure& e) {
      EXPECT_EQ(e.kind(), korbi::ErrorKind::InvalidInput);
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
  // A message nested 20 000 deep (the size of one that crashed the host)
  // is refused, not built.
  EXPECT_THROW(korbi::parse_json(nested(20000), korbi::kMessageLimits), korbi::Failure);
}

// ---- files -------------------------------------------------------------------

TEST(Files, OnlyRegularFilesAreReadAndNeverPastTheLimit) {
  TempDir t;
  const fs::path fifo = t.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(t.path / "small") << "hello";
  std::ofstream(t.path / "big") << std::string(100, 'x');
  EXPECT_EQ(korbi::read_regular_file(t.path / "small", 5), "hello");

  using Kind = korbi::ErrorKind;
  struct Case {
    fs::path path;
    Kind kind;
    std::string text;
  } cases[] = {
      // A FIFO nobody writes would block a reader for good; /dev/zero would
      // grow until memory runs out.
      {fifo, Kind::InvalidInput, "failed to read " + fifo.string() + ": not a regular file"},
      {"/dev/zero", Kind::InvalidInput, "failed to read /dev/zero: not a regular file"},
      {t.path, Kind::InvalidInput, "failed to read " + t.path.string() + ": not a regular file"},
      {t.path / "none", Kind::NotFound, "failed to read " + (t.path / "none").string() + ": No such file or directory"},
      {t.path / "big", Kind::TooLarge,
       "failed to read " + (t.path / "big").string() + ": the file is larger than 99 bytes"},
  };
  for (auto& c : cases) {
    try {
      korbi::read_regular_file(c.path, 99);
      ADD_FAILURE() << c.path << " was read";
    } catch (const korbi::Failure& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.path;
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST(Files, AnAtomicWriteKeepsTheModeAndWritesThroughALink) {
  TempDir t;
  const fs::path secret = t.path / "config.json";
  std::ofstream(secret) << "{}";
  ::chmod(secret.c_str(), 0600);
  fs::create_directory(t.path / "links");
  fs::create_symlink("../config.json", t.path / "links" / "config.json");

  korbi::write_file_atomically(t.path / "links" / "config.json", "{\"a\":1}");
  EXPECT_TRUE(fs::is_symlink(t.path / "links" / "config.json")) << "the link was replaced by a file";
  EXPECT_EQ(slurp(secret), "{\"a\":1}");
  EXPECT_EQ(mode_of(secret), 0600u) << "the replacement must not be readable by others";

  // A new file gets the usual mode.
  const mode_t mask = ::umask(022);
  korbi::write_file_atomically(t.path / "new", "x");
  ::umask(mask);
  EXPECT_EQ(mode_of(t.path / "new"), 0644u);

  // A FIFO or a directory in the way is refused and left alone.
  ASSERT_EQ(::mkfifo((t.path / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(korbi::write_file_atomically(t.path / "fifo", "x"), korbi::Failure);
  EXPECT_TRUE(fs::is_fifo(t.path / "fifo"));
  EXPECT_THROW(korbi::write_file_atomically(t.path / "links", "x"), korbi::Failure);
  EXPECT_TRUE(fs::is_directory(t.path / "links"));

  // Nothing temporary is left behind.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(t.path)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0u);
}

TEST(Files, DescriptorsAreMarkedCloseOnExec) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
  int copy = ::dup(fds[0]);
  korbi::mark_descriptors_cloexec();
  for (int fd : {fds[0], fds[1], copy}) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  EXPECT_FALSE(::fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC) << "standard streams stay inherited";
  for (int fd : {fds[0], fds[1], copy}) ::close(fd);
}

// ---- texts -------------------------------------------------------------------

TEST(Text, OutsideTextStaysOnOneLogLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain /dev/ttyUSB0", "plain /dev/ttyUSB0"},
      {"x\n[2025-01-01][00:00:00][ERROR][app] forged", "x\\n[2025-01-01][00:00:00][ERROR][app] forged"},
      {"a\rb\tc\x1b[31m", "a\\rb\\tc\\u{1b}[31m"},
      {"del\x7f", "del\\u{7f}"},
      {"nel\xC2\x85 ls\xE2\x80\xA8", "nel\\u{85} ls\\u{2028}"},
      {"C:\\path\\file", "C:\\path\\file"},
      {"中文 ok", "中文 ok"},
      {"bad \xff!", "bad \xEF\xBF\xBD!"},
  };
  for (auto& c : cases) EXPECT_EQ(korbi::log_safe(c.in), c.out) << c.in;
  EXPECT_FALSE(korbi::is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(korbi::is_valid_utf8("\xE4\xB8\xAD"));
  EXPECT_EQ(korbi::utf8_lossy("cut \xE4\xB8"), "cut \xEF\xBF\xBD");
}

// ---- event names ---------------------------------------------------------------

TEST(EventNames, OnlyLettersDigitsAndFourMarks) {
  for (const char* ok : {"socket://data", "plugin-serialport-read-_dev_ttyUSB0", "store://change", "a_b:c/d-e"})
    EXPECT_TRUE(korbi::is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "plugin-serialport-read-my port", "a.b", "x\ny", "é", "a\"b"})
    EXPECT_FALSE(korbi::is_valid_event_name(bad)) << bad;
  try {
    korbi::check_event_name("a b\n");
    ADD_FAILURE();
  } catch (const korbi::Failure& e) {
    EXPECT_STREQ(e.what(),
                 "invalid event name \"a b\\u{a}\": event names may only hold letters, digits, \"-\", \"/\", \":\" "
                 "and \"_\"");
  }

  korbi::testing::FakeApp app;
  korbi::Dispatcher d(app);
  d.add(korbi::make_event_service());
  d.setup_all();
  auto a = korbi::testing::call(d, "plugin:event|emit", {{"event", "two words"}, {"payload", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value.get<std::string>().rfind("invalid event name \"two words\"", 0), 0u) << a.value;
  EXPECT_TRUE(app.recorded().snapshot().empty());
}

// ---- arguments -----------------------------------------------------------------

TEST(Args, OneDecoderWithTheShellsTexts) {
  const std::string pre = "invalid args `path` for command `open`: ";
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), pre + "command open missing required key path"},
      {Json{{"path", 5}}, pre + "invalid type: integer `5`, expected a string"},
      {Json{{"path", nullptr}}, pre + "invalid type: null, expected a string"},
      {Json::array({1, 2}), pre + "command open expected a value for key path but the IPC call used a bytes payload"},
  };
  for (auto& c : cases) {
    try {
      korbi::Args(c.args, "open").text("path");
      ADD_FAILURE() << c.args;
    } catch (const korbi::Failure& e) {
      EXPECT_EQ(e.kind(), korbi::ErrorKind::InvalidInput);
      EXPECT_EQ(e.what(), c.error);
    }
  }
  const Json args{{"value", {0, 255}}, {"bad", {1, 256}}, {"n", -1}};
  korbi::Args a(args, "write_binary");
  EXPECT_EQ(a.bytes("value"), (std::vector<uint8_t>{0, 255}));
  EXPECT_THROW(a.bytes("bad"), korbi::Failure);
  EXPECT_THROW(a.u32("n"), korbi::Failure);
  const Json null;
  EXPECT_EQ(korbi::Args(null, "x").optional_text("label"), std::nullopt);

  // Every way out of a command becomes exactly one answer.
  struct Outcome {
    std::function<Json()> body;
    bool ok;
    Json value;
  } outcomes[] = {
      {[] { return Json(3); }, true, 3},
      {[]() -> Json {
         static const Json none = Json::object();
         return korbi::Args(none, "cmd").text("path");
       },
       false,
       "invalid args `path` for command `cmd`: command cmd missing required key path"},
      {[]() -> Json { throw korbi::Failure(korbi::ErrorKind::NotFound, "refused"); }, false, "refused"},
      {[]() -> Json { throw korbi::Failure(korbi::coded_record(korbi::ErrorKind::InvalidState, 409, "m")); }, false,
       Json{{"code", 409}, {"message", "m"}, {"data", nullptr}}},
      {[]() -> Json { throw std::logic_error("boom"); }, false, "Command cmd failed: boom"},
      {[]() -> Json { throw 7; }, false, "Command cmd failed"},
  };
  for (auto& o : outcomes) {
    std::optional<korbi::testing::Answer> got;
    korbi::settle(korbi::Reply([&](bool ok, Json v) { got = korbi::testing::Answer{ok, std::move(v)}; }), "cmd", o.body);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ok, o.ok);
    EXPECT_EQ(got->value, o.value);
  }
}

// ---- failures ------------------------------------------------------------------

TEST(Failures, OneConversionGivesEveryShapeOfAnswer) {
  using korbi::ErrorKind;
  struct Case {
    const char* name;
    korbi::Error error;
    Json answer;
  } cases[] = {
      {"text", {ErrorKind::Io, "failed to read /x: Permission denied", EACCES, {}},
       "failed to read /x: Permission denied"},
      {"text with ill-formed UTF-8", {ErrorKind::NotFound, "failed to read /a\xff: gone", ENOENT, {}},
       "failed to read /a\xef\xbf\xbd: gone"},
      {"coded record", korbi::coded_record(ErrorKind::NotFound, 404, "Client not found: x"),
       Json{{"code", 404}, {"message", "Client not found: x"}, {"data", nullptr}}},
      {"kind record", korbi::kind_record(ErrorKind::Timeout, "timeout", "too slow"),
       Json{{"kind", "timeout"}, {"message", "too slow"}}},
      {"unknown command", korbi::unknown_command("plugin:os|nothing"), "Command plugin:os|nothing not found"},
      {"fault", korbi::command_fault("open", "boom"), "Command open failed: boom"},
      {"fault that told nothing", korbi::command_fault("open"), "Command open failed"},
  };
  for (auto& c : cases) {
    // Records keep their key order: the page and its tests read them as text too.
    EXPECT_EQ(korbi::failure_answer(c.error).dump(), c.answer.dump()) << c.name;
    // Thrown or returned, a failure reaches the page as the same answer.
    std::optional<korbi::testing::Answer> thrown, returned;
    korbi::settle(korbi::Reply([&](bool ok, Json v) { thrown = korbi::testing::Answer{ok, std::move(v)}; }), "cmd",
                  [&]() -> Json { throw korbi::Failure(c.error); });
    korbi::Reply([&](bool ok, Json v) { returned = korbi::testing::Answer{ok, std::move(v)}; }).fail(c.error);
    ASSERT_TRUE(thrown && returned) << c.name;
    EXPECT_FALSE(thrown->ok);
    EXPECT_FALSE(returned->ok);
    EXPECT_EQ(thrown->value.dump(), c.answer.dump()) << c.name;
    EXPECT_EQ(returned->value.dump(), c.answer.dump()) << c.name;
  }
  // The thrown failure keeps what it carries.
  const korbi::Failure f(ErrorKind::Io, "no", EPIPE);
  EXPECT_STREQ(f.what(), "no");
  EXPECT_EQ(f.error().os_error, EPIPE);
}

// ---- blocking work -------------------------------------------------------------

// A service whose one command blocks until released.
class Blocking : public korbi::Plugin {
 public:
  explicit Blocking(unsigned threads) : threads_(threads) {}
  std::string name() const override { return "blocking"; }
  unsigned own_threads() const override { return threads_; }
  void invoke(const std::string&, korbi::Invoke call) override {
    started.fetch_add(1);
    release.wait();
    call.reply.ok(true);
  }
  std::atomic<int> started{0};
  std::shared_future<void> release;

 private:
  unsigned threads_;
};

TEST(Runtime, AServiceThatBlocksHoldsUpNoOtherService) {
  korbi::testing::FakeApp app;  // four shared workers
  korbi::Dispatcher d(app);
  auto blocking = std::make_shared<Blocking>(2);
  std::promise<void> release;
  blocking->release = release.get_future().share();
  d.add(blocking);
  d.add(korbi::make_os_service());
  d.setup_all();

  // Twice as many stuck calls as there are shared workers.
  std::vector<std::future<korbi::testing::Answer>> stuck;
  for (int i = 0; i < 8; ++i)
    stuck.push_back(std::async(std::launch::async, [&] { return korbi::testing::call(d, "plugin:blocking|wait"); }));
  while (blocking->started.load() < 2) std::this_thread::sleep_for(1ms);

  EXPECT_EQ(korbi::testing::call(d, "plugin:os|platform").value, "linux");
  EXPECT_EQ(blocking->started.load(), 2) << "the service runs on at most its own two threads";
  release.set_value();
  for (auto& f : stuck) EXPECT_TRUE(f.get().ok);
}

TEST(Runtime, StoppingNeverHangsOnAStuckTask) {
  auto runtime = std::make_unique<korbi::Runtime>(2);
  std::promise<void> never;
  auto wait = never.get_future().share();
  std::promise<void> started;
  runtime->spawn_on("stuck", 1, [&started, wait] {
    started.set_value();
    wait.wait();
  });
  started.get_future().wait();
  std::optional<korbi::testing::Answer> dropped;
  korbi::Reply reply([&](bool ok, Json v) { dropped = korbi::testing::Answer{ok, std::move(v)}; });
  runtime->spawn_on("stuck", 1, [reply] { reply.ok("ran"); });  // queued behind the stuck one
  reply = korbi::Reply();
  const auto t0 = std::chrono::steady_clock::now();
  runtime->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // a hang would never return at all
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->ok) << "a task dropped at exit still answers";
  never.set_value();  // lets the left-behind thread end
}

// ---- the event queue -------------------------------------------------------------

namespace {
korbi::EventQueue::Limits small_limits() {
  korbi::EventQueue::Limits l;
  l.max_log_events = 3;
  return l;
}
std::string texts(const korbi::EventQueue::Batch& b) { return b.script_argument(); }
}  // namespace

TEST(EventQueue, LogRecordsAreDroppedAndCountedButDeviceDataNever) {
  int wakes = 0;
  korbi::EventQueue q([&] { ++wakes; }, small_limits());
  q.open_window("main");
  for (int i = 0; i < 10; ++i) {
    q.push("", korbi::kLogEvent, "{\"message\":\"" + std::to_string(i) + "\"}");
    q.push("", "ev", "[" + std::to_string(i) + "]");
  }
  EXPECT_EQ(wakes, 1) << "one main-loop job per batch";
  auto batches = q.take();
  ASSERT_EQ(batches.size(), 1u);
  auto& batch = batches[0];
  EXPECT_EQ(batch.window, "main");
  EXPECT_EQ(batch.dropped_logs, 7u);
  std::vector<std::string> data, logs;
  for (auto& e : batch.events) (e.name == korbi::kLogEvent ? logs : data).push_back(e.payload_text());
  EXPECT_EQ(logs.size(), 3u);
  ASSERT_EQ(data.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(data[i], "[" + std::to_string(i) + "]");
  // The next batch starts afresh.
  q.delivered("main");
  q.push("", korbi::kLogEvent, "{}");
  EXPECT_EQ(wakes, 2);
  auto next = q.take();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].dropped_logs, 0u);
  EXPECT_EQ(next[0].events.size(), 1u);
}

TEST(EventQueue, APageThatIsBehindGetsItsDataJoinedInOrderAndTheReadersArePaused) {
  korbi::EventQueue::Limits limits;
  limits.max_in_flight = 1;
  limits.high_bytes = 3000;  // about 750 data bytes
  limits.low_bytes = 400;
  int wakes = 0;
  korbi::EventQueue q([&] { ++wakes; }, limits);
  q.open_window("main");
  q.open_window("logs");
  // Both pages listen to the log and to "other"; only the main window's to the device.
  for (const char* w : {"main", "logs"}) {
    q.listen(w, korbi::kEveryListener, false);
    q.listen(w, korbi::kLogEvent, true);
    q.listen(w, "other", true);
  }
  q.listen("main", "socket://data", true);
  q.push_data("", "socket://data", {1, 2}, "data");
  q.push("", "other", "\"first\"");
  auto first = q.take();
  ASSERT_EQ(first.size(), 2u) << "both windows take their batch";
  std::map<std::string, std::string> heard;
  for (auto& b : first) heard[b.window] = texts(b);
  EXPECT_EQ(heard["main"], "[[\"socket://data\",{\"data\":[1,2]}],[\"other\",\"first\"]]");
  EXPECT_EQ(heard["logs"], "[[\"other\",\"first\"]]") << "the log window gets no copy of device data it does not listen to";
  // Window "logs" is done, "main" is still busy with its call.
  q.delivered("logs");

  std::vector<uint8_t> sent;
  for (int i = 0; i < 300; ++i) {
    const std::vector<uint8_t> chunk = {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)};
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    q.push_data("", "socket://data", chunk, "data");
    if (i == 100) q.push("main", "other", "\"between\"");
    if (i % 50 == 7) q.push("", korbi::kLogEvent, "{}");  // log lines do not keep data apart
  }
  EXPECT_TRUE(q.congested("socket://data")) << "readers pause while the only page that listens is behind";
  EXPECT_FALSE(q.congested("plugin-serialport-read-x")) << "a device nobody listens to is read on";

  // The window that keeps up goes on getting its events; the busy one gets
  // nothing until it has finished its call.
  for (int round = 0; round < 3; ++round) {
    for (auto& b : q.take()) {
      EXPECT_EQ(b.window, "logs");
      q.delivered("logs");
    }
  }
  EXPECT_TRUE(q.congested("socket://data"));
  q.delivered("main");
  auto late = q.take();
  ASSERT_EQ(late.size(), 1u);
  ASSERT_EQ(late[0].window, "main");
  // Besides the log records, three events: the data before the other event
  // joined into one, the other event, the data after it joined into one;
  // every byte in order.
  std::vector<korbi::EventQueue::Event> kept;
  for (auto& e : late[0].events)
    if (e.name != korbi::kLogEvent) kept.push_back(e);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].payload_text(), "\"between\"");
  std::vector<uint8_t> got = kept[0].bytes;
  got.insert(got.end(), kept[2].bytes.begin(), kept[2].bytes.end());
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(q.congested("socket://data")) << "caught up: readers go on";
  EXPECT_EQ(q.queued_bytes(), 0u);

  // A window that closes takes its queue with it.
  q.push_data("", "socket://data", std::vector<uint8_t>(2000, 7), "data");
  EXPECT_TRUE(q.congested("socket://data"));
  q.close_window("main");
  EXPECT_FALSE(q.congested("socket://data"));
  q.close_window("logs");
  EXPECT_TRUE(q.take().empty());
}

namespace {
// Device data of a known pattern, from byte `from` on.
std::vector<uint8_t> pattern(std::size_t from, std::size_t n) {
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((from + i) % 251);
  return out;
}
}  // namespace

// Two pages listen to the same device; one of them (a stopped web process)
// finishes no call. The other keeps receiving every byte and the reader
// never pauses for the stopped one, whose queue stays within its cap; once
// it wakes it gets what it kept, then hears how much it lost.
TEST(EventQueue, AWindowThatTakesNothingNeverStopsAnotherWindowsDevice) {
  korbi::EventQueue::Limits limits;
  limits.high_bytes = 4000;
  limits.low_bytes = 1000;
  limits.max_window_bytes = 20000;
  limits.max_in_flight = 1;
  korbi::EventQueue q(nullptr, limits);
  q.open_window("main");
  q.open_window("logs");
  for (const char* w : {"main", "logs"}) {
    q.listen(w, korbi::kEveryListener, false);
    q.listen(w, "socket://data", true);
  }
  q.listen("main", "korbi://destroyed", true);
  q.listen("logs", "korbi://destroyed", true);

  // Both take a batch; the log window never finishes its call.
  q.push_data("", "socket://data", pattern(0, 10), "data");
  EXPECT_EQ(q.take().size(), 2u);
  q.delivered("main");
  std::size_t sent = 10, at_main = 10;
  bool paused = false;
  std::size_t most = 0;
  for (int round = 0; round < 200; ++round) {
    q.push_data("", "socket://data", pattern(sent, 97), "data");
    sent += 97;
    if (round == 150) q.push("", "korbi://destroyed", "{\"label\":\"x\"}");
    paused = paused || q.congested("socket://data");
    most = std::max(most, q.queued_bytes("logs"));
    for (auto& b : q.take()) {
      ASSERT_EQ(b.window, "main") << "the log window has its call in flight";
      for (auto& e : b.events) {
        if (!e.data) continue;
        EXPECT_EQ(e.bytes, pattern(at_main, e.bytes.size())) << "main: bytes out of order at " << at_main;
        at_main += e.bytes.size();
      }
      q.delivered("main");
    }
  }
  EXPECT_EQ(at_main, sent) << "main got every byte";
  EXPECT_FALSE(paused) << "the reader never waited for the stopped window";
  EXPECT_LE(most, limits.max_window_bytes) << "the stopped window's queue stays within its cap";

  // The log window wakes: what it kept, in order, the shell's event it got
  // past its cap, then the count of what it lost.
  q.delivered("logs");
  std::size_t kept = 10, lost_events = 0, lost_bytes = 0;
  bool destroyed = false;
  std::string notice;
  for (int round = 0; round < 10; ++round) {
    auto batches = q.take();
    if (batches.empty()) break;
    for (auto& b : batches) {
      ASSERT_EQ(b.window, "logs");
      for (auto& e : b.events) {
        if (e.data) {
          EXPECT_EQ(e.bytes, pattern(kept, e.bytes.size())) << "logs: kept bytes out of order";
          kept += e.bytes.size();
        } else if (e.name == "korbi://destroyed") {
          destroyed = true;
        } else if (e.name == korbi::kEventsDroppedEvent) {
          notice = e.payload_text();
        }
      }
      lost_events += b.lost_events;
      lost_bytes += b.lost_data_bytes;
      q.delivered("logs");
    }
  }
  EXPECT_TRUE(destroyed) << "the shell's own events are kept past the cap";
  ASSERT_GT(lost_bytes, 0u);
  EXPECT_EQ(kept + lost_bytes, sent) << "kept and lost add up to what was sent";
  EXPECT_EQ(notice, "{\"events\":" + std::to_string(lost_events) + ",\"dataBytes\":" + std::to_string(lost_bytes) + "}");
  EXPECT_EQ(q.queued_bytes(), 0u);

  // Awake again, the log window is sent everything anew.
  q.push_data("", "socket://data", pattern(sent, 5), "data");
  std::size_t copies = 0;
  for (auto& b : q.take()) copies += b.events.size();
  EXPECT_EQ(copies, 2u);
}

// Readers wait only while every window that listens to the device is
// behind, whichever windows exist.
TEST(EventQueue, ReadersWaitOnlyWhileEveryListeningWindowIsBehind) {
  korbi::EventQueue::Limits limits;
  limits.max_in_flight = 1;
  limits.high_bytes = 400;
  limits.low_bytes = 100;
  const std::vector<uint8_t> chunk(200, 1);  // 800 bytes of text: past the high mark
  struct Case {
    const char* name;
    std::vector<std::string> listeners;  // windows whose page listens to the device
    std::vector<std::string> stuck;      // windows whose page finishes no call
    bool waits;
  };
  const Case cases[] = {
      {"the only listener is behind", {"main"}, {"main"}, true},
      {"one window that does not listen is behind", {"main"}, {"logs"}, false},
      {"one of two listeners is behind", {"main", "logs"}, {"logs"}, false},
      {"both listeners are behind", {"main", "logs"}, {"main", "logs"}, true},
      {"nobody listens", {}, {"main", "logs"}, false},
  };
  for (const auto& c : cases) {
    korbi::EventQueue q(nullptr, limits);
    for (const char* w : {"main", "logs"}) {
      q.open_window(w);
      q.listen(w, korbi::kEveryListener, false);
      q.listen(w, "other", true);
    }
    for (const auto& w : c.listeners) q.listen(w, "dev", true);
    // Every window has a call in flight; the stuck ones keep it.
    q.push("", "other", "1");
    for (auto& b : q.take())
      if (std::find(c.stuck.begin(), c.stuck.end(), b.window) == c.stuck.end()) q.delivered(b.window);
    for (int i = 0; i < 3; ++i) {
      q.push_data("", "dev", chunk, "");
      q.push("", "other", std::string(300, '2'));
      for (auto& b : q.take()) q.delivered(b.window);
    }
    EXPECT_EQ(q.congested("dev"), c.waits) << c.name;
    // Once the stuck windows finish, nothing waits.
    for (const auto& w : c.stuck) q.delivered(w);
    for (int i = 0; i < 5; ++i)
      for (auto& b : q.take()) q.delivered(b.window);
    EXPECT_FALSE(q.congested("dev")) << c.name << ": caught up";
  }
}

// A window gets the events its page listens to, from the moment it says so;
// before its page says anything, every event.
TEST(EventQueue, AWindowGetsTheEventsItsPageListensTo) {
  korbi::EventQueue q(nullptr);
  q.open_window("main");
  q.open_window("logs");
  q.listen("logs", korbi::kEveryListener, false);
  q.listen("logs", "a", true);
  q.listen("logs", "b", true);
  q.listen("logs", "b", false);
  q.listen("nowhere", "a", true);  // a window that is gone: nothing happens
  for (const char* name : {"a", "b", "c"}) q.push("", name, "0");
  q.push_data("", "b", {1}, "");
  q.push("logs", "c", "1");
  std::map<std::string, std::string> got;
  for (auto& b : q.take()) got[b.window] = texts(b);
  EXPECT_EQ(got["main"], "[[\"a\",0],[\"b\",0],[\"c\",0],[\"b\",[1]]]");
  EXPECT_EQ(got["logs"], "[[\"a\",0]]");
  // A page that loads anew listens to nothing until it says so.
  q.delivered("logs");
  q.listen("logs", korbi::kEveryListener, false);
  q.push("", "a", "2");
  for (auto& b : q.take()) EXPECT_EQ(b.window, "main");
}

TEST(EventQueue, ABatchIsCutAtItsSizeAndTheRestFollows) {
  korbi::EventQueue::Limits limits;
  limits.batch_bytes = 100;
  int wakes = 0;
  korbi::EventQueue q([&] { ++wakes; }, limits);
  q.open_window("main");
  for (int i = 0; i < 10; ++i) q.push("", "ev", "\"" + std::string(40, char('a' + i)) + "\"");
  std::string all;
  int batches = 0;
  for (;;) {
    auto got = q.take();
    if (got.empty()) break;
    ++batches;
    for (auto& e : got[0].events) all += e.payload_text().substr(1, 1);
    q.delivered("main");
  }
  EXPECT_GE(batches, 4);
  EXPECT_EQ(all, "abcdefghij");
}

// ---- single instance -------------------------------------------------------------

TEST(SingleInstance, TheHandOverStaysWithinOneUser) {
  const std::string name = "velantor-peer-test-" + std::to_string(::getpid());
  const uid_t other = ::getuid() + 1;
  const fs::path folder = korbi::SingleInstance::private_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(mode_of(folder) & 077, 0u);

  std::promise<std::vector<std::string>> got;
  auto first = korbi::SingleInstance::claim(name, {"first"}, [&](std::vector<std::string> a, std::string) {
    got.set_value(std::move(a));
  });
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->holds());
  EXPECT_EQ(mode_of(folder / (name + ".sock")) & 0777, 0600u);

  // A start that finds a holder of another user hands nothing over and
  // runs on its own.
  auto wary = korbi::SingleInstance::claim(name, {"secret", "args"}, nullptr, other);
  ASSERT_NE(wary, nullptr);
  EXPECT_FALSE(wary->holds());
  EXPECT_EQ(got.get_future().wait_for(300ms), std::future_status::timeout);
  first.reset();

  // A holder hears nothing from a start of another user.
  std::promise<void> heard;
  auto strict = korbi::SingleInstance::claim(name, {}, [&](auto, auto) { heard.set_value(); }, other);
  ASSERT_TRUE(strict && strict->holds());
  EXPECT_EQ(korbi::SingleInstance::claim(name, {"x"}, nullptr), nullptr);
  EXPECT_EQ(heard.get_future().wait_for(300ms), std::future_status::timeout);
}

TEST(SingleInstance, AFolderSomeoneElseMadeIsNotUsed) {
  TempDir t;
  const char* old_tmp = std::getenv("TMPDIR");
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "", saved_runtime = old_runtime ? old_runtime : "";
  ::setenv("TMPDIR", t.path.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path planted = t.path / ("velantor-" + std::to_string(::getuid()));
  fs::create_directory(planted);
  ::chmod(planted.c_str(), 0777);
  EXPECT_TRUE(korbi::SingleInstance::private_folder().empty());
  auto alone = korbi::SingleInstance::claim("velantor-planted", {"a"}, nullptr);
  ASSERT_NE(alone, nullptr);
  EXPECT_FALSE(alone->holds());
  EXPECT_TRUE(fs::is_empty(planted));
  // Made by us, it is.
  fs::remove(planted);
  EXPECT_EQ(korbi::SingleInstance::private_folder(), planted);
  if (old_tmp) ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace

// The application's own page commands through their dispatcher, on a fake
// application whose executable lives in a temporary folder.
#include "cmds/dispatch.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "korbi/log.hpp"
#include "korbi/testing/fake_app.hpp"
#include "core/crypto.hpp"
#include "core/holders.hpp"
#include "velantor_data_key.hpp"

namespace {

namespace fs = std::filesystem;
using korbi::Json;
using velantor::Bytes;

// The outcome of one dispatched call. handled is false when the dispatcher does not take the
// command name.
struct Answer {
  bool handled = false;   // invoke_handler's result
  bool answered = false;  // an answer arrived in time
  bool ok = false;
  // On success the command's result; on failure the error answer, normally a JSON string.
  Json value;
};

struct LogLine {
  korbi::log::Level level;
  std::string message;
};

// Deterministic bytes that vary with position: byte i is (i*13+1) mod 256, so index 0 gives 1, 1
// gives 14 and 20 gives 5 (261 mod 256).
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return b;
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // istreambuf_iterator reads raw bytes without skipping whitespace. A missing file yields an
  // empty vector, because the stream never opens.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const Bytes& b) {
  // The temporary stream truncates any existing file before writing and closes at the end of the
  // statement.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Byte answers are compared as JSON arrays of numbers, the form the commands answer with.
Json bytes_json(const Bytes& b) { return Json(b); }

// Each test gets its own temporary folder holding a fake application with executable
// base_/velantor, published as the app handle, and a log sink that records every line at Trace.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place and creates the folder, so it needs the writable
    // buffer from data().
    std::string tmpl = (fs::temp_directory_path() / "velantor-cmds-XXXXXX").string();
    base_ = mkdtemp(tmpl.data());
    make_app(base_);
    // Resetting before attaching keeps sinks and levels from an earlier test out of this one.
    korbi::log::reset_for_tests();
    korbi::log::attach([this](const korbi::log::Record& r) {
      // Commands may log from worker threads, so log_ is only touched under log_mu_.
      std::lock_guard lk(log_mu_);
      log_.push_back({r.level, std::string(r.message)});
    });
    korbi::log::set_max_level(korbi::log::Level::Trace);
  }

  void TearDown() override {
    // The handle is cleared before app_ is destroyed, so nothing can reach a FakeApp that is being
    // torn down.
    velantor::store_app_handle(nullptr);
    korbi::log::reset_for_tests();
    app_.reset();
    // The error_code overload keeps a failing cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // The handle is cleared before the old app is replaced and set again only after the new one
  // exists, so the old app is never published while it is destroyed.
  void make_app(const fs::path& dir) {
    velantor::store_app_handle(nullptr);
    app_ = std::make_unique<korbi::testing::FakeApp>(dir / "velantor");
    velantor::store_app_handle(app_.get());
  }

  Answer call(const std::string& cmd, Json args = Json::object(), bool local = true) {
    // The reply closure holds the promise by shared_ptr, so a reply arriving after call has given
    // up at the timeout still has a live promise to set.
    auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
    auto future = promise->get_future();
    korbi::Invoke inv;
    inv.cmd = cmd;
    inv.args = std::move(args);
    inv.caller.local = local;
    // The reply may come from another thread after invoke_handler returns; the future is what
    // synchronizes with it.
    inv.reply = korbi::Reply([promise](bool ok, Json v) { promise->set_value({ok, std::move(v)}); });
    Answer a;
    a.handled = velantor::invoke_handler(inv);
    // An unhandled name is not waited on; answered records whether the dispatcher still replied.
    if (!a.handled) {
      a.answered = inv.reply.answered();
      return a;
    }
    // On timeout the Answer keeps handled true and answered false, which ok() and err() then
    // report as failures.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return a;
    auto [ok, v] = future.get();
    a.answered = true;
    a.ok = ok;
    a.value = std::move(v);
    return a;
  }

  // The answer of a command that must succeed.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    Answer a = call(cmd, std::move(args));
    EXPECT_TRUE(a.handled && a.answered) << cmd;
    EXPECT_TRUE(a.ok) << cmd << ": " << a.value.dump();
    return a.value;
  }

  // The error text of a command that must fail.
  std::string err(const std::string& cmd, Json args = Json::object()) {
    Answer a = call(cmd, std::move(args));
    EXPECT_TRUE(a.handled && a.answered) << cmd;
    EXPECT_FALSE(a.ok) << cmd << ": " << a.value.dump();
    // A non-string error answer is returned as its JSON dump, so the comparison still shows what
    // arrived.
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  // Returns a copy under the lock, so callers can iterate while commands keep logging.
  std::vector<LogLine> logs() {
    std::lock_guard lk(log_mu_);
    return log_;
  }
  void clear_logs() {
    std::lock_guard lk(log_mu_);
    log_.clear();
  }
  // Matches both the level and the whole message, not a substring.
  bool logged(korbi::log::Level level, const std::string& message) {
    for (auto& l : logs())
      if (l.level == level && l.message == message) return true;
    return false;
  }

  // Seals plain bytes in the same form the commands read back, for preparing input files.
  Bytes seal(const Bytes& plain) { return velantor::crypto::encrypt_data(plain).value(); }

  fs::path base_;
  std::unique_ptr<korbi::testing::FakeApp> app_;
  std::mutex log_mu_;
  std::vector<LogLine> log_;
};

// ---- dispatcher -------------------------------------------------------------

TEST_F(Commands, ArgumentErrorsFailBeforeTheCommandRuns) {
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"decrypt_file", {{"filePath", "x"}},
       "invalid args `key` for command `decrypt_file`: command decrypt_file missing required key key"},
      {"encrypt_file", Json::object(),
       "invalid args `filePath` for command `encrypt_file`: command encrypt_file missing required key filePath"},
      {"save_data_to_encrypted_file", Json::object(),
       "invalid args `data` for command `save_data_to_encrypted_file`: command save_data_to_encrypted_file "
       "missing required key data"},
      {"save_data_to_encrypted_file", {{"data", Json::array()}},
       "invalid args `filePath` for command `save_data_to_encrypted_file`: command save_data_to_encrypted_file "
       "missing required key filePath"},
      {"get_encrypted_file", {{"path", "x"}},
       "invalid args `filePath` for command `get_encrypted_file`: command get_encrypted_file missing required key "
       "filePath"},
      {"encrypt_aes_gcm", {{"data", "abc"}},
       "invalid args `data` for command `encrypt_aes_gcm`: invalid type: string \"abc\", expected a sequence"},
      {"decrypt_aes_gcm", {{"data", nullptr}},
       "invalid args `data` for command `decrypt_aes_gcm`: invalid type: null, expected a sequence"},
      {"encrypt_aes_gcm", {{"data", {1, 2, 256}}},
       "invalid args `data` for command `encrypt_aes_gcm`: invalid value: integer `256`, expected u8"},
      {"encrypt_aes_gcm", {{"data", {-1}}},
       "invalid args `data` for command `encrypt_aes_gcm`: invalid value: integer `-1`, expected u8"},
      {"encrypt_aes_gcm", {{"data", {1.5}}},
       "invalid args `data` for command `encrypt_aes_gcm`: invalid type: floating point `1.5`, expected u8"},
      {"encrypt_aes_gcm", {{"data", {"1"}}},
       "invalid args `data` for command `encrypt_aes_gcm`: invalid type: string \"1\", expected u8"},
      {"get_encrypted_file", {{"filePath", nullptr}},
       "invalid args `filePath` for command `get_encrypted_file`: invalid type: null, expected a string"},
      {"get_encrypted_file", {{"filePath", 5}},
       "invalid args `filePath` for command `get_encrypted_file`: invalid type: integer `5`, expected a string"},
      {"decrypt_file", {{"filePath", "x"}, {"key", {1}}},
       "invalid args `key` for command `decrypt_file`: invalid type: sequence, expected a string"},
      // Two bad arguments: the first in table order decides.
      {"encrypt_file", {{"filePath", true}, {"key", 2}},
       "invalid args `filePath` for command `encrypt_file`: invalid type: boolean `true`, expected a string"},
      {"save_data_to_encrypted_file", {{"filePath", 1}},
       "invalid args `data` for command `save_data_to_encrypted_file`: command save_data_to_encrypted_file "
       "missing required key data"},
      // Optional arguments still have a type.
      {"open_devtools", {{"label", 5}},
       "invalid args `label` for command `open_devtools`: invalid type: integer `5`, expected a string"},
      {"get_log_path", {{"dirname", {{"a", 1}}}},
       "invalid args `dirname` for command `get_log_path`: invalid type: map, expected a string"},
      {"get_encrypt_logo", {{"filename", false}},
       "invalid args `filename` for command `get_encrypt_logo`: invalid type: boolean `false`, expected a string"},
      // A raw-bytes payload instead of named arguments.
      {"encrypt_aes_gcm", Json::binary({1, 2, 3}),
       "invalid args `data` for command `encrypt_aes_gcm`: command encrypt_aes_gcm expected a value for key data "
       "but the IPC call used a bytes payload"},
      {"get_log_path", Json::binary({1}),
       "invalid args `dirname` for command `get_log_path`: command get_log_path expected a value for key dirname "
       "but the IPC call used a bytes payload"},
      {"open_devtools", Json::array({1, 2}),
       "invalid args `label` for command `open_devtools`: command open_devtools expected a value for key label "
       "but the IPC call used a bytes payload"},
  };
  // Every case must be handled and answered with failure and the exact text. An empty log shows
  // the command body did not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    clear_logs();
    Answer a = call(c.cmd, c.args);
    ASSERT_TRUE(a.handled);
    ASSERT_TRUE(a.answered);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json(c.error));
    // The streamed front() is evaluated only when the expectation fails, that is, when logs() is
    // non-empty.
    EXPECT_TRUE(logs().empty()) << "the command body ran: " << logs().front().message;
  }
}

TEST_F(Commands, CommandsWithoutArgumentsIgnoreTheirPayload) {
  // These commands answer the same whether the payload is bytes, an array or null.
  EXPECT_EQ(ok("get_config_path", Json::binary({1, 2})), Json((base_ / "config.json").string()));
  EXPECT_EQ(ok("get_portable_flag", Json::array()), Json(false));
  EXPECT_EQ(ok("get_config_path", nullptr), Json((base_ / "config.json").string()));
  // Keys nobody asks for are ignored.
  EXPECT_EQ(ok("get_log_path", {{"dirname", "device"}, {"extra", 1}}), Json((base_ / "logs" / "device").string()));
}

// Names must match exactly. Changed case, surrounding blanks, a trailing newline, plugin-prefixed
// names and longer names all go unhandled and unanswered.
TEST_F(Commands, OnlyTheFourteenNamesAreTaken) {
  for (const char* name : {"Get_exe_path", "get_exe_path ", " get_exe_path", "GET_PORTABLE_FLAG", "", "nonexistent",
                           "plugin:fs|read_file", "get_exe_path\n", "encrypt_aes_gcm2"}) {
    SCOPED_TRACE(name);
    Answer a = call(name, {{"data", {1}}});
    EXPECT_FALSE(a.handled);
    EXPECT_FALSE(a.answered) << "an unknown name is left for the shell to answer";
  }
}

TEST_F(Commands, PagesThatAreNotTheApplicationsOwnAreRefused) {
  for (const char* name : {"get_portable_flag", "get_exe_path", "encrypt_aes_gcm", "save_data_to_encrypted_file"}) {
    SCOPED_TRACE(name);
    // local=false marks a caller that is not one of the application's own pages. The missing file
    // x shows the refusal comes before any command body runs.
    Answer a = call(name, {{"data", {1}}, {"filePath", (base_ / "x").string()}}, /*local=*/false);
    ASSERT_TRUE(a.handled && a.answered);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json("Command " + std::string(name) + " is only available to the application's own pages"));
  }
  EXPECT_FALSE(fs::exists(base_ / "x"));
}

// 32 concurrent calls each wait on their own future. Every answer must open back to plain, so
// sealing on many threads at once still gives valid output.
TEST_F(Commands, ManyTasksAtOnceAllAnswer) {
  const Bytes plain = pattern(100);
  std::vector<std::future<Answer>> pending;
  for (int i = 0; i < 32; ++i)
    pending.push_back(std::async(std::launch::async, [&] { return call("encrypt_aes_gcm", {{"data", plain}}); }));
  for (auto& f : pending) {
    Answer a = f.get();
    ASSERT_TRUE(a.ok) << a.value.dump();
    auto opened = velantor::crypto::decrypt_data(a.value.get<Bytes>());
    EXPECT_EQ(opened.value(), plain);
  }
}

// ---- quick commands ----------------------------------------------------------

TEST_F(Commands, PortableFlagIsFalseUntilSetAndThenStays) {
  // The flag answers false before any set, and logs that value at Info.
  EXPECT_EQ(ok("get_portable_flag"), Json(false));
  EXPECT_TRUE(logged(korbi::log::Level::Info, "Portable flag: false"));
  velantor::set_portable_flag(true);
  velantor::set_portable_flag(false);
  // After set_portable_flag(true) and then (false), it still answers true, so the later false does
  // not clear it.
  EXPECT_EQ(ok("get_portable_flag"), Json(true));
}

TEST_F(Commands, ExePathIsTheExecutablesAndInvalidUtf8IsReplaced) {
  EXPECT_EQ(ok("get_exe_path"), Json((base_ / "velantor").string()));
  EXPECT_TRUE(logged(korbi::log::Level::Info, "Executable path: " + (base_ / "velantor").string()));

  // 0xFF is not valid UTF-8, so the answered path shows U+FFFD (EF BF BD) in its place instead of
  // failing.
  const fs::path odd = base_ / "caf\xff" "e";
  make_app(odd);
  EXPECT_EQ(ok("get_exe_path"), Json((base_ / "caf\xEF\xBF\xBD" "e" / "velantor").string()));
}

// Each call toggles devtools. The first call on main opens them, and the second, with label null
// defaulting to main, closes them. An unknown label logs an Error yet the answer is still null.
TEST_F(Commands, OpenDevtoolsActsOnMainByDefaultAndAnswersNullAlways) {
  auto& windows = app_->fake_windows();
  korbi::WindowSpec main;
  main.label = "main";
  ASSERT_TRUE(windows.build(main).ok());
  korbi::WindowSpec logs;
  logs.label = "logs";
  ASSERT_TRUE(windows.build(logs).ok());

  EXPECT_EQ(ok("open_devtools"), Json(nullptr));
  EXPECT_EQ(ok("open_devtools", {{"label", nullptr}}), Json(nullptr));
  EXPECT_EQ(ok("open_devtools", {{"label", "logs"}}), Json(nullptr));
  EXPECT_EQ(ok("open_devtools", {{"label", "nowhere"}}), Json(nullptr));
  std::vector<std::string> devtools;
  for (auto& l : windows.log)
    if (l.find("devtools") != std::string::npos) devtools.push_back(l);
  // A second call on "main" closes what the first opened.
  EXPECT_EQ(devtools, (std::vector<std::string>{"devtools main", "close-devtools main", "devtools logs"}));
  EXPECT_FALSE(windows.devtools_open("main"));
  EXPECT_TRUE(windows.devtools_open("logs"));
  EXPECT_TRUE(logged(korbi::log::Level::Debug, "Closing devtools for window: main"));
  EXPECT_TRUE(logged(korbi::log::Level::Error, "Failed to toggle devtools for window: nowhere"));
}

// ---- paths -------------------------------------------------------------------

TEST_F(Commands, PathsAreBesideTheExecutableWhetherOrNotTheyExist) {
  // The config file and logs folder are placed in the executable's folder, and dirname adds one
  // subfolder.
  EXPECT_EQ(ok("get_config_path"), Json((base_ / "config.json").string()));
  EXPECT_EQ(ok("get_log_path"), Json((base_ / "logs").string()));
  EXPECT_EQ(ok("get_log_path", {{"dirname", nullptr}}), Json((base_ / "logs").string()));
  EXPECT_EQ(ok("get_log_path", {{"dirname", "device"}}), Json((base_ / "logs" / "device").string()));
  // The answer only computes the path and creates nothing on disk.
  EXPECT_FALSE(fs::exists(base_ / "logs")) << "nothing is created";
  // The log line shows the path in quotes.
  EXPECT_TRUE(logged(korbi::log::Level::Info, "Log path: \"" + (base_ / "logs" / "device").string() + "\""));
}

TEST_F(Commands, LogPathTakesOnlyAPlainFolderName) {
  // Refused names are empty, dot entries, traversal, absolute paths, nested paths, a trailing
  // separator and an embedded NUL; quote() gives the form the message shows.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../x", "/etc", "a/b", "device/",
                                                          std::string("de\0v", 4)}) {
    SCOPED_TRACE(name);
    std::string quoted = velantor::crypto::quote(name);
    EXPECT_EQ(err("get_log_path", {{"dirname", name}}),
              "Invalid log folder name " + quoted + ": expected a single folder name inside the logs folder");
  }
  // A name with a dot or a blank inside is still a plain name.
  EXPECT_EQ(ok("get_log_path", {{"dirname", "a.b c"}}), Json((base_ / "logs" / "a.b c").string()));
}

TEST_F(Commands, PathsThatAreNotUtf8CannotBeAnswered) {
  // With a non-UTF-8 executable folder, path answers fail rather than being altered. An error text
  // that contains such a path still arrives, with the bad byte replaced.
  make_app(base_ / "bad\xff");
  const std::string text = "JSON error: path contains invalid UTF-8 characters";
  EXPECT_EQ(err("get_config_path"), text);
  EXPECT_EQ(err("get_log_path", {{"dirname", "device"}}), text);
  // An error text that carries such a path still reaches the page as text.
  std::string e = err("get_encrypted_file", {{"filePath", "missing"}});
  EXPECT_EQ(e.rfind("File not found or is not a file at resolved path: \"", 0), 0u) << e;
  EXPECT_NE(e.find("bad\xEF\xBF\xBD"), std::string::npos) << e;
}

// ---- encryption of data and files --------------------------------------------

TEST_F(Commands, AesGcmRoundTripAndFailures) {
  // The seal adds 28 bytes, which matches a 12-byte AES-GCM nonce plus a 16-byte tag; 1000 plain
  // bytes give 1028.
  const Bytes plain = pattern(1000);
  Json sealed = ok("encrypt_aes_gcm", {{"data", plain}});
  ASSERT_TRUE(sealed.is_array());
  EXPECT_EQ(sealed.size(), plain.size() + 28);
  EXPECT_EQ(ok("decrypt_aes_gcm", {{"data", sealed}}), bytes_json(plain));

  Json empty = ok("encrypt_aes_gcm", {{"data", Json::array()}});
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_EQ(ok("decrypt_aes_gcm", {{"data", empty}}).dump(), "[]");

  Json tampered = sealed;
  // Flipping bit 4 of byte 500, which lies inside the ciphertext, must fail authentication with a
  // generic text.
  tampered[500] = (tampered[500].get<int>() ^ 0x10);
  EXPECT_EQ(err("decrypt_aes_gcm", {{"data", tampered}}), "Decryption failed");
  // 27 bytes is shorter than the 28-byte seal of even empty data, so it cannot be a sealed value;
  // the debug line reports that length.
  EXPECT_EQ(err("decrypt_aes_gcm", {{"data", pattern(27)}}), "Decryption failed");
  EXPECT_TRUE(logged(korbi::log::Level::Error, "Failed to decrypt data"));
  EXPECT_TRUE(logged(korbi::log::Level::Debug, "Data length: 27 bytes"));
  // 3 plain bytes give 3 + 28 = 31.
  EXPECT_EQ(ok("encrypt_aes_gcm", {{"data", {1, 2, 255}}}).size(), 31u);
}

// encrypt_file seals the file's content and answers it while leaving the file unchanged. Only the
// length of key is logged ("whatever" has 8 characters). A missing path and a folder both give the
// same generic failure.
TEST_F(Commands, EncryptFileAnswersSealedContentAndLeavesTheFile) {
  const fs::path file = base_ / "plain.bin";
  write_all(file, pattern(77));
  Json sealed = ok("encrypt_file", {{"filePath", file.string()}, {"key", "whatever"}});
  EXPECT_EQ(sealed.size(), 77u + 28);
  EXPECT_EQ(velantor::crypto::decrypt_data(sealed.get<Bytes>()).value(), pattern(77));
  EXPECT_EQ(read_all(file), pattern(77));
  EXPECT_TRUE(logged(korbi::log::Level::Info, "Encrypting file: " + file.string() + ", key length: 8"));

  EXPECT_EQ(err("encrypt_file", {{"filePath", (base_ / "none").string()}, {"key", ""}}), "File encryption failed");
  EXPECT_EQ(err("encrypt_file", {{"filePath", base_.string()}, {"key", ""}}), "File encryption failed");
  EXPECT_TRUE(logged(korbi::log::Level::Error, "Failed to encrypt file: " + (base_ / "none").string()));
}

// The content opens with the built-in key whatever key is passed. 64 unsealed bytes and a missing
// file both give the same failure text.
TEST_F(Commands, DecryptFileIgnoresTheKeyArgument) {
  const fs::path file = base_ / "sealed.dat";
  ASSERT_EQ(ok("save_data_to_encrypted_file", {{"data", pattern(10)}, {"filePath", file.string()}}), Json(nullptr));
  EXPECT_EQ(ok("decrypt_file", {{"filePath", file.string()}, {"key", "not-the-key"}}), bytes_json(pattern(10)));
  write_all(base_ / "junk", pattern(64));
  EXPECT_EQ(err("decrypt_file", {{"filePath", (base_ / "junk").string()}, {"key", ""}}), "File decryption failed");
  EXPECT_EQ(err("decrypt_file", {{"filePath", (base_ / "none").string()}, {"key", ""}}), "File decryption failed");
}

// ---- encrypted files ---------------------------------------------------------

TEST_F(Commands, SavedFileIsNonceCiphertextTagAndReadsBack) {
  const fs::path file = base_ / "branding.dat";
  const Bytes data = pattern(321);
  EXPECT_EQ(ok("save_data_to_encrypted_file", {{"data", data}, {"filePath", file.string()}}), Json(nullptr));
  const Bytes raw = read_all(file);
  // The file is exactly the sealed form, 321 + 28 = 349 bytes, and decrypt_data opens it directly.
  EXPECT_EQ(raw.size(), data.size() + 28);
  EXPECT_EQ(velantor::crypto::decrypt_data(raw).value(), data);
  EXPECT_EQ(ok("get_encrypted_file", {{"filePath", file.string()}}), bytes_json(data));
  EXPECT_TRUE(logged(korbi::log::Level::Debug, "Using absolute path: \"" + file.string() + "\""));

  // A second save replaces the content and leaves no temporary file behind.
  EXPECT_EQ(ok("save_data_to_encrypted_file", {{"data", pattern(3)}, {"filePath", file.string()}}), Json(nullptr));
  EXPECT_EQ(ok("get_encrypted_file", {{"filePath", file.string()}}), bytes_json(pattern(3)));
  // After the second save only branding.dat remains, so no temporary file is left in the folder.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(base_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"branding.dat"});
}

// A relative filePath is joined to the executable's folder base_.
TEST_F(Commands, EncryptedFileRelativePathIsTakenBesideTheExecutable) {
  fs::create_directories(base_ / "resources");
  write_all(base_ / "resources" / "customized-version.dat", seal(pattern(50)));
  EXPECT_EQ(ok("get_encrypted_file", {{"filePath", "resources/customized-version.dat"}}), bytes_json(pattern(50)));
  EXPECT_TRUE(logged(korbi::log::Level::Info, "Final file path for decryption: \"" +
                                                  (base_ / "resources" / "customized-version.dat").string() + "\""));

  // A folder or a missing file reports the resolved path, while an unsealed file reports only
  // "file decrypt failed".
  EXPECT_EQ(err("get_encrypted_file", {{"filePath", "resources"}}),
            "File not found or is not a file at resolved path: \"" + (base_ / "resources").string() + "\"");
  EXPECT_EQ(err("get_encrypted_file", {{"filePath", "resources/none.dat"}}),
            "File not found or is not a file at resolved path: \"" + (base_ / "resources" / "none.dat").string() +
                "\"");
  write_all(base_ / "resources" / "junk.dat", pattern(40));
  EXPECT_EQ(err("get_encrypted_file", {{"filePath", "resources/junk.dat"}}), "file decrypt failed");
}

TEST_F(Commands, SaveFailuresNameThePathAndKeepThePreviousFile) {
  // A path under folders that do not exist fails, names the path, and the folders are not created.
  const std::string nested = (base_ / "no" / "such" / "dir" / "f.dat").string();
  EXPECT_EQ(err("save_data_to_encrypted_file", {{"data", {1}}, {"filePath", nested}}),
            "Failed to write encrypted data to file: " + nested);
  EXPECT_FALSE(fs::exists(base_ / "no")) << "missing folders are not created";
  EXPECT_TRUE(logged(korbi::log::Level::Error, "Failed to write encrypted data to file: " + nested));

  fs::create_directories(base_ / "adir" / "inner");
  // A folder as target fails and keeps its content.
  EXPECT_EQ(err("save_data_to_encrypted_file", {{"data", {1}}, {"filePath", (base_ / "adir").string()}}),
            "Failed to write encrypted data to file: " + (base_ / "adir").string());
  EXPECT_TRUE(fs::is_directory(base_ / "adir" / "inner"));

  // A write that fails half way (a full disk, here a file-size limit) leaves
  // the previous file whole and no temporary file behind.
  const fs::path file = base_ / "keep.dat";
  ASSERT_EQ(ok("save_data_to_encrypted_file", {{"data", pattern(10)}, {"filePath", file.string()}}), Json(nullptr));
  const Bytes before = read_all(file);
  // SIGXFSZ is ignored so that going past RLIMIT_FSIZE makes the write fail instead of killing the
  // process. The 4096-byte limit is far below the 100000 + 28 bytes to be written.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string e = err("save_data_to_encrypted_file", {{"data", pattern(100000)}, {"filePath", file.string()}});
  // The limit and handler are restored before the checks, so a failed expectation cannot leave the
  // process limited.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(e, "Failed to write encrypted data to file: " + file.string());
  // The earlier content is intact, and the folder holds only adir and keep.dat.
  EXPECT_EQ(read_all(file), before);
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(base_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"adir", "keep.dat"}));
}

// Saving through a symlink writes the new seal to the file it points at and keeps the link itself
// as a link.
TEST_F(Commands, SaveThroughALinkReplacesTheFileItNames) {
  fs::create_directories(base_ / "real");
  const fs::path target = base_ / "real" / "data.dat";
  write_all(target, seal(pattern(1)));
  fs::create_symlink(target, base_ / "link.dat");
  EXPECT_EQ(ok("save_data_to_encrypted_file", {{"data", pattern(9)}, {"filePath", (base_ / "link.dat").string()}}),
            Json(nullptr));
  EXPECT_TRUE(fs::is_symlink(base_ / "link.dat"));
  EXPECT_EQ(velantor::crypto::decrypt_data(read_all(target)).value(), pattern(9));
}

// A FIFO and /dev/zero are not regular files, and all three file commands refuse them.
TEST_F(Commands, FileCommandsReadOnlyRegularFiles) {
  // A FIFO nobody writes used to hold a worker for good; /dev/zero used to
  // grow until memory ran out.
  const fs::path fifo = base_ / "fifo";
  // The FIFO is created with no writer attached.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    EXPECT_EQ(err("encrypt_file", {{"filePath", path}, {"key", "k"}}), "File encryption failed") << path;
    EXPECT_EQ(err("decrypt_file", {{"filePath", path}, {"key", "k"}}), "File decryption failed") << path;
    EXPECT_EQ(err("get_encrypted_file", {{"filePath", path}}),
              "File not found or is not a file at resolved path: \"" + path + "\"")
        << path;
  }
  // read_file names the path and "not a regular file" as the reason.
  EXPECT_EQ(velantor::crypto::read_file(fifo).error().message, "file read error: \"" + fifo.string() + "\", error: not a regular file");
}

// Replacing a file through save keeps its 0600 permissions.
TEST_F(Commands, SavingKeepsTheFilesPermissions) {
  const fs::path file = base_ / "secret.dat";
  write_all(file, seal(pattern(1)));
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(ok("save_data_to_encrypted_file", {{"data", pattern(5)}, {"filePath", file.string()}}), Json(nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 0777 compares only the permission bits, not the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(velantor::crypto::decrypt_data(read_all(file)).value(), pattern(5));
}

// The logo is read only from files directly inside resources, with logo.enc as the default. The
// filename is logged as Some("…") or None.
TEST_F(Commands, LogoIsReadFromResourcesOnly) {
  fs::create_directories(base_ / "resources");
  write_all(base_ / "resources" / "logo.enc", seal(pattern(64)));
  write_all(base_ / "resources" / "other.enc", seal(pattern(8)));
  write_all(base_ / "outside.enc", seal(pattern(4)));

  EXPECT_EQ(ok("get_encrypt_logo"), bytes_json(pattern(64)));
  EXPECT_EQ(ok("get_encrypt_logo", {{"filename", nullptr}}), bytes_json(pattern(64)));
  EXPECT_EQ(ok("get_encrypt_logo", {{"filename", "other.enc"}}), bytes_json(pattern(8)));
  EXPECT_TRUE(logged(korbi::log::Level::Info, "Getting encrypted logo, filename: Some(\"other.enc\")"));
  EXPECT_TRUE(logged(korbi::log::Level::Info, "Getting encrypted logo, filename: None"));

  // Names with separators, dot entries, empty names and absolute paths answer "logo file not
  // found".
  const std::vector<std::string> refused = {"../outside.enc", "", ".", "..", "/etc/passwd",
                                            (base_ / "outside.enc").string(), "sub/logo.enc"};
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(err("get_encrypt_logo", {{"filename", name}}), "logo file not found");
  }
  // A plain name that is missing, or a deleted default, answers "logo file decrypt failed"
  // instead.
  EXPECT_EQ(err("get_encrypt_logo", {{"filename", "missing.enc"}}), "logo file decrypt failed");
  fs::remove(base_ / "resources" / "logo.enc");
  EXPECT_EQ(err("get_encrypt_logo"), "logo file decrypt failed");
}

// ---- window commands and the key ---------------------------------------------

TEST_F(Commands, WindowCommandsAnswerNull) {
  // close_splashscreen answers null even with no such window and logs a Warn. create_log_window
  // answers null on both calls, including when the window already exists.
  EXPECT_EQ(ok("close_splashscreen"), Json(nullptr));
  EXPECT_TRUE(logged(korbi::log::Level::Warn, "Splashscreen window not found"));
  EXPECT_EQ(ok("create_log_window"), Json(nullptr));
  EXPECT_TRUE(app_->fake_windows().exists("logs"));
  EXPECT_EQ(ok("create_log_window"), Json(nullptr));
}

// Runs each command that uses the data key, then checks that no captured message contains the key
// text. The ASSERT makes sure the check is not run on an empty log.
TEST_F(Commands, TheKeyIsNeverLogged) {
  const std::string key = velantor::build::kDataEncryptionKey;
  const fs::path file = base_ / "k.dat";
  ok("save_data_to_encrypted_file", {{"data", pattern(5)}, {"filePath", file.string()}});
  ok("get_encrypted_file", {{"filePath", file.string()}});
  ok("encrypt_file", {{"filePath", file.string()}, {"key", key}});
  ok("decrypt_aes_gcm", {{"data", ok("encrypt_aes_gcm", {{"data", pattern(5)}})}});
  ASSERT_FALSE(logs().empty());
  for (auto& l : logs()) EXPECT_EQ(l.message.find(key), std::string::npos) << l.message;
}

}  // namespace

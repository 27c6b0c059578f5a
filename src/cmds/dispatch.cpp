#include "cmds/dispatch.hpp"

#include <array>
#include <exception>
#include <string_view>

#include "korbi/decode.hpp"

#include "cmds/commands.hpp"
#include "utils/help.hpp"
#include "utils/holders.hpp"
#include "utils/windows.hpp"

namespace velantor {
namespace {

using korbi::Json;
namespace fs = std::filesystem;

// A call whose arguments cannot be decoded; `text` is the page's error.
struct ArgError {
  std::string text;
};

std::string describe(const Json& v) { return korbi::describe_unexpected(v); }

// Decodes the named arguments of one call.
class Args {
 public:
  explicit Args(const korbi::Invoke& call) : call_(call) {}

  std::string text(const char* key) const {
    const Json* v = find(key, true);
    return as_text(key, *v);
  }

  std::optional<std::string> optional_text(const char* key) const {
    const Json* v = find(key, false);
    if (!v || v->is_null()) return std::nullopt;
    return as_text(key, *v);
  }

  Bytes bytes(const char* key) const {
    const Json& v = *find(key, true);
    if (!v.is_array()) fail(key, "invalid type: " + describe(v) + ", expected a sequence");
    Bytes out;
    out.reserve(v.size());
    for (const Json& e : v) {
      if (e.is_number_unsigned() || e.is_number_integer()) {
        if ((e.is_number_integer() && e.get<std::int64_t>() < 0) || e.get<std::uint64_t>() > 255)
          fail(key, "invalid value: " + describe(e) + ", expected u8");
        out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
      } else {
        fail(key, "invalid type: " + describe(e) + ", expected u8");
      }
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const char* key, const std::string& reason) const {
    throw ArgError{"invalid args `" + std::string(key) + "` for command `" + call_.cmd + "`: " + reason};
  }

  // The value under `key`; nullptr for an absent optional argument.
  const Json* find(const char* key, bool required) const {
    const Json& args = call_.args;
    if (!args.is_object() && !args.is_null())
      fail(key, "command " + call_.cmd + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) return &*it;
    }
    if (required) fail(key, "command " + call_.cmd + " missing required key " + key);
    return nullptr;
  }

  std::string as_text(const char* key, const Json& v) const {
    if (!v.is_string()) fail(key, "invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
  }

  const korbi::Invoke& call_;
};

// Error texts may carry a path from the disk; keep them valid JSON strings.
void answer_error(const korbi::Invoke& call, const std::string& text) {
  call.reply.err(Json(cmds::utf8_lossy(text)));
}

void answer_bytes(const korbi::Invoke& call, const Result<Bytes>& r) {
  if (r) call.reply.ok(Json(r.value()));
  else answer_error(call, r.error());
}

void answer_path(const korbi::Invoke& call, const Result<fs::path>& r) {
  if (!r) return answer_error(call, r.error());
  std::string text = r.value().string();
  if (!cmds::is_valid_utf8(text)) return call.reply.err(Json("JSON error: path contains invalid UTF-8 characters"));
  call.reply.ok(Json(std::move(text)));
}

void answer_status(const korbi::Invoke& call, const std::optional<std::string>& error) {
  if (error) answer_error(call, *error);
  else call.reply.ok(nullptr);
}

struct Command {
  std::string_view name;
  bool at_once;  // answered inside invoke_handler, not as a task
  void (*run)(const korbi::Invoke& call);
};

// In the order names are compared.
const std::array<Command, 14> kCommands{{
    {"close_splashscreen", false,
     [](const korbi::Invoke& c) {
       close_splashscreen();
       c.reply.ok(nullptr);
     }},
    {"get_portable_flag", true, [](const korbi::Invoke& c) { c.reply.ok(cmds::get_portable_flag()); }},
    {"get_exe_path", true,
     [](const korbi::Invoke& c) {
       auto r = cmds::get_exe_path();
       if (r) c.reply.ok(Json(r.value()));
       else answer_error(c, r.error());
     }},
    {"open_devtools", true,
     [](const korbi::Invoke& c) {
       cmds::open_devtools(Args(c).optional_text("label"));
       c.reply.ok(nullptr);
     }},
    {"get_encrypt_logo", false,
     [](const korbi::Invoke& c) { answer_bytes(c, cmds::get_encrypt_logo(Args(c).optional_text("filename"))); }},
    {"encrypt_aes_gcm", false,
     [](const korbi::Invoke& c) { answer_bytes(c, cmds::encrypt_aes_gcm(Args(c).bytes("data"))); }},
    {"decrypt_aes_gcm", false,
     [](const korbi::Invoke& c) { answer_bytes(c, cmds::decrypt_aes_gcm(Args(c).bytes("data"))); }},
    {"encrypt_file", false,
     [](const korbi::Invoke& c) {
       Args a(c);
       auto path = a.text("filePath");
       auto key = a.text("key");
       answer_bytes(c, cmds::encrypt_file(path, key));
     }},
    {"decrypt_file", false,
     [](const korbi::Invoke& c) {
       Args a(c);
       auto path = a.text("filePath");
       auto key = a.text("key");
       answer_bytes(c, cmds::decrypt_file(path, key));
     }},
    {"create_log_window", false,
     [](const korbi::Invoke& c) { answer_status(c, create_log_window()); }},
    {"get_log_path", false,
     [](const korbi::Invoke& c) { answer_path(c, cmds::get_log_path(Args(c).optional_text("dirname"))); }},
    {"get_config_path", false, [](const korbi::Invoke& c) { answer_path(c, cmds::get_config_path()); }},
    {"get_encrypted_file", false,
     [](const korbi::Invoke& c) { answer_bytes(c, cmds::get_encrypted_file(Args(c).text("filePath"))); }},
    {"save_data_to_encrypted_file", false,
     [](const korbi::Invoke& c) {
       Args a(c);
       auto data = a.bytes("data");
       auto path = a.text("filePath");
       answer_status(c, cmds::save_data_to_encrypted_file(data, path));
     }},
}};

void run(const Command& command, const korbi::Invoke& call) {
  try {
    command.run(call);
  } catch (const ArgError& e) {
    call.reply.err(Json(e.text));
  } catch (const std::exception&) {
    log_error("Failed to run command " + call.cmd);
    call.reply.err(Json("Failed to run command " + call.cmd));
  }
}

}  // namespace

bool invoke_handler(korbi::Invoke& call) {
  const Command* command = nullptr;
  for (const auto& c : kCommands)
    if (c.name == call.cmd) {
      command = &c;
      break;
    }
  if (!command) return false;

  if (!call.caller.local) {
    call.reply.err(Json("Command " + call.cmd + " is only available to the application's own pages"));
    return true;
  }
  korbi::App* app = get_app_handle();
  if (command->at_once || !app) {
    run(*command, call);
    return true;
  }
  app->runtime().spawn([command, call = std::move(call)] { run(*command, call); });
  return true;
}

}  // namespace velantor

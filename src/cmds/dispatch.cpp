/*
 * A fixed table maps each command name to whether it is answered at once and to a function that
 * decodes its arguments, calls the body in cmds and answers. invoke_handler looks the name up,
 * refuses callers that are not the application's own pages, then either runs the entry on the
 * calling thread or moves the call into a task on the "app-commands" queue. Every run goes through
 * run, which turns thrown exceptions into failure answers, so each accepted call gets one answer.
 */
#include "cmds/dispatch.hpp"

#include <array>
#include <exception>
#include <string_view>

#include "korbi/args.hpp"
#include "korbi/text.hpp"

#include "cmds/commands.hpp"
#include "core/app_log.hpp"
#include "core/holders.hpp"
#include "core/windows.hpp"

namespace velantor {
namespace {

using korbi::Json;
namespace fs = std::filesystem;

// The named arguments of a call, decoded with the shell's texts.
korbi::Args Args(const korbi::Invoke& call) { return korbi::Args(call.args, call.cmd); }

Bytes bytes_of(const korbi::Args& a, const char* key) { return a.bytes(key); }

void answer_bytes(const korbi::Invoke& call, const Result<Bytes>& r) {
  if (r) call.reply.ok(Json(r.value()));
  else call.reply.fail(r.error());
}

void answer_path(const korbi::Invoke& call, const Result<fs::path>& r) {
  // Paths that are not valid UTF-8 are refused with InvalidInput instead of being sent as JSON
  // text.
  if (!r) return call.reply.fail(r.error());
  std::string text = r.value().string();
  if (!korbi::is_valid_utf8(text))
    return call.reply.fail({ErrorKind::InvalidInput, "JSON error: path contains invalid UTF-8 characters"});
  call.reply.ok(Json(std::move(text)));
}

void answer_status(const korbi::Invoke& call, const Result<void>& r) {
  // Success answers with JSON null.
  if (!r.ok()) call.reply.fail(r.error());
  else call.reply.ok(nullptr);
}

struct Command {
  std::string_view name;
  bool at_once;  // answered inside invoke_handler, not as a task
  // A plain function pointer, so the table's lambdas cannot capture anything.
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
       else c.reply.fail(r.error());
     }},
    {"open_devtools", true,
     [](const korbi::Invoke& c) {
       // Always answered with null, even when toggling failed, because the body returns nothing.
       cmds::open_devtools(Args(c).optional_text("label"));
       c.reply.ok(nullptr);
     }},
    {"get_encrypt_logo", false,
     [](const korbi::Invoke& c) { answer_bytes(c, cmds::get_encrypt_logo(Args(c).optional_text("filename"))); }},
    {"encrypt_aes_gcm", false,
     [](const korbi::Invoke& c) { answer_bytes(c, cmds::encrypt_aes_gcm(bytes_of(Args(c), "data"))); }},
    {"decrypt_aes_gcm", false,
     [](const korbi::Invoke& c) { answer_bytes(c, cmds::decrypt_aes_gcm(bytes_of(Args(c), "data"))); }},
    {"encrypt_file", false,
     [](const korbi::Invoke& c) {
       // Both arguments are decoded before the body runs, so a refused argument stops the command
       // before any file is read.
       auto a = Args(c);
       auto path = a.text("filePath");
       auto key = a.text("key");
       answer_bytes(c, cmds::encrypt_file(path, key));
     }},
    {"decrypt_file", false,
     [](const korbi::Invoke& c) {
       auto a = Args(c);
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
       auto a = Args(c);
       auto data = bytes_of(a, "data");
       auto path = a.text("filePath");
       answer_status(c, cmds::save_data_to_encrypted_file(data, path));
     }},
}};

// Any exception still produces an answer: korbi::Failure keeps its coded record, and anything else
// goes to answer_exception with the command name.
void run(const Command& command, const korbi::Invoke& call) {
  try {
    command.run(call);
  } catch (const korbi::Failure& e) {
    // Refused arguments write no log record.
    if (e.kind() != ErrorKind::InvalidInput) log_error("Failed to run command " + call.cmd);
    call.reply.fail(e.error());
  } catch (...) {
    log_error("Failed to run command " + call.cmd);
    korbi::answer_exception(call.reply, call.cmd, std::current_exception());
  }
}

}  // namespace

bool invoke_handler(korbi::Invoke& call) {
  const Command* command = nullptr;
  // A linear search over the table; the first exact, case-sensitive match wins.
  for (const auto& c : kCommands)
    if (c.name == call.cmd) {
      command = &c;
      break;
    }
  if (!command) return false;

  // The caller check comes after the lookup, so an unknown name from any caller still falls back
  // to the shell's not-found answer.
  if (!call.caller.local) {
    call.reply.fail({ErrorKind::Denied, "Command " + call.cmd + " is only available to the application's own pages"});
    return true;
  }
  korbi::App* app = get_app_handle();
  // Without an application handle there is no runtime, so task commands also run inline.
  if (command->at_once || !app) {
    run(*command, call);
    return true;
  }
  // Their file reads and writes block: a queue of their own keeps them off
  // the shared workers.
  app->runtime().spawn_on("app-commands", 4, [command, call = std::move(call)] { run(*command, call); });
  return true;
}

}  // namespace velantor

// The dispatcher of the application's own page commands.
//
// Names (exact, case-sensitive): close_splashscreen, get_portable_flag,
// get_exe_path, open_devtools, get_encrypt_logo, encrypt_aes_gcm,
// decrypt_aes_gcm, encrypt_file, decrypt_file, create_log_window,
// get_log_path, get_config_path, get_encrypted_file,
// save_data_to_encrypted_file.
//
// Arguments: `call.args` is a JSON object of named arguments (lower camel
// case). Null counts as an empty object. Any other value that is not an
// object (a JSON binary value, an array, a string, a number, a boolean) is
// taken as a raw-bytes payload: commands with arguments refuse it, commands
// without arguments run normally. Keys no command asks for are ignored.
//
// Answers: booleans, texts and paths as JSON values, bytes as an array of
// numbers, nothing as null; failures as a JSON string with the error text.
#pragma once

#include "korbi/core.hpp"

namespace velantor {

// Returns false, leaving the call unanswered, when `call.cmd` is not one of
// the application's commands: the shell then answers "Command <name> not
// found". Otherwise the call is answered (at once for get_portable_flag,
// get_exe_path and open_devtools; by a task on the application's runtime,
// which takes the call over, for the rest) and the result is true. Before an
// application handle is stored there is no runtime: task commands then run
// on the calling thread.
//
// The application's commands are not subject to the grants, but only the
// application's own pages may call them: a call whose `caller.local` is false
// is refused with an error text.
bool invoke_handler(korbi::Invoke& call);

}  // namespace velantor

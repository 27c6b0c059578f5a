// The bodies of the application's own page commands (paths, portable flag,
// developer tools, encryption and encrypted files). Each logs its progress
// under the target "app" and gives back a value or one short error text for
// the page; the detailed cause goes to the log only. The dispatcher
// (cmds/dispatch.hpp) decodes their arguments and encodes their answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"

namespace velantor::cmds {

bool get_portable_flag();
// Invalid UTF-8 in the path becomes U+FFFD.
Result<std::string> get_exe_path();
// Toggles the developer tools of the window `label` ("main" when absent).
void open_devtools(const std::optional<std::string>& label);

// resources/<filename> (default "logo.enc"), opened. Only a plain file name
// is accepted.
Result<Bytes> get_encrypt_logo(const std::optional<std::string>& filename);
Result<Bytes> encrypt_aes_gcm(const Bytes& data);
Result<Bytes> decrypt_aes_gcm(const Bytes& data);
// `key` is only measured for the log; the application's key does the work.
Result<Bytes> encrypt_file(const std::string& file_path, const std::string& key);
Result<Bytes> decrypt_file(const std::string& file_path, const std::string& key);

// logs/, or logs/<dirname> for a plain folder name. Nothing is created.
Result<std::filesystem::path> get_log_path(const std::optional<std::string>& dirname);
Result<std::filesystem::path> get_config_path();

// A relative `file_path` is taken from the executable's directory.
Result<Bytes> get_encrypted_file(const std::string& file_path);
// Seals `data` and replaces the file atomically; the error says why not.
Result<void> save_data_to_encrypted_file(const Bytes& data, const std::string& file_path);

// A single file or folder name: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_name(std::string_view name);

}  // namespace velantor::cmds

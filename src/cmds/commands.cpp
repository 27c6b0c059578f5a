/*
 * Each page command logs its progress, calls a directory or crypto helper, and turns any failure
 * into one short text for the page while the detail goes only to the log. Names that come from the
 * page are checked with is_plain_name before they are joined to the resource or log folder. Thrown
 * exceptions from the directory lookups are caught here and become failures. Nothing is shared
 * between the commands except the application handle.
 */
#include "cmds/commands.hpp"

#include "korbi/files.hpp"
#include "korbi/text.hpp"
#include "core/dirs.hpp"
#include "core/app_log.hpp"
#include "core/holders.hpp"

namespace velantor::cmds {
namespace fs = std::filesystem;
using crypto::quote;

namespace {

// "None", or Some("text") with the text quoted.
std::string optional_text(const std::optional<std::string>& value) {
  // For example a value of logo.enc logs as Some("logo.enc"), quoted with quote's escaping, and an
  // absent value logs as None.
  return value ? "Some(" + quote(*value) + ")" : "None";
}

}  // namespace

// Keeps a page-supplied name from leaving its folder: "a/b", "..", "." and "" are refused, while
// "logo.enc" passes. The NUL test matters because a string_view may carry embedded NUL characters.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool get_portable_flag() {
  log_debug("Getting portable flag");
  // Qualified on purpose: an unqualified call inside cmds would resolve to this same function and
  // recurse.
  const bool flag = velantor::get_portable_flag();
  log_info(std::string("Portable flag: ") + (flag ? "true" : "false"));
  return flag;
}

Result<std::string> get_exe_path() {
  log_debug("Getting executable path");
  fs::path exe;
  std::error_code ec;
  // The running application's path is preferred; /proc/self/exe is read only when no handle is
  // stored, so ec can only be set by that fallback.
  if (auto* app = get_app_handle())
    exe = app->exe_path();
  else
    exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty path counts as a failure even without an error code.
  if (ec || exe.empty()) {
    log_error("Failed to get executable path");
    return Result<std::string>::failure(ErrorKind::Unavailable, "Failed to get executable path");
  }
  std::string text = korbi::utf8_lossy(exe.string());
  log_info("Executable path: " + text);
  return Result<std::string>::success(std::move(text));
}

void open_devtools(const std::optional<std::string>& label_arg) {
  const std::string label = label_arg.value_or("main");
  log_info("Attempting to toggle devtools for window: " + label);
  korbi::App* app = get_app_handle();
  // Neither a missing application nor an unknown window reaches the caller: this function returns
  // nothing, so every failure here is only logged.
  if (!app || !app->windows().exists(label)) {
    log_error("Failed to toggle devtools for window: " + label);
    return;
  }
  auto& windows = app->windows();
  // Whether devtools are open decides the direction, so repeated calls alternate between opening
  // and closing.
  if (windows.devtools_open(label)) {
    log_debug("Closing devtools for window: " + label);
    if (!windows.close_devtools(label).ok()) log_error("Failed to toggle devtools for window: " + label);
  } else {
    log_debug("Opening devtools for window: " + label);
    if (!windows.open_devtools(label).ok()) log_error("Failed to toggle devtools for window: " + label);
  }
}

Result<Bytes> get_encrypt_logo(const std::optional<std::string>& filename) {
  using R = Result<Bytes>;
  log_info("Getting encrypted logo, filename: " + optional_text(filename));
  fs::path dir;
  try {
    // resource_dir may throw; that case gives the page the same NotFound text as a refused name,
    // so the page cannot tell the two apart.
    dir = resource_dir();
  } catch (const std::exception&) {
    log_error("Failed to get logo path");
    return R::failure(ErrorKind::NotFound, "logo file not found");
  }
  const std::string name = filename.value_or("logo.enc");
  // The name comes from the page: it may only name a file inside resources.
  if (!is_plain_name(name)) {
    log_error("Failed to get logo path: refused file name " + quote(name));
    return R::failure(ErrorKind::NotFound, "logo file not found");
  }
  const fs::path path = dir / "resources" / name;
  log_debug("Logo path: " + quote(path.string()));
  auto plain = crypto::decrypt_file_contents(path);
  if (!plain) {
    log_error("Failed to decrypt logo file");
    return R::failure(ErrorKind::Crypto, "logo file decrypt failed");
  }
  log_info("Logo decrypted successfully");
  // Returned as it is, so the decrypted bytes are not copied into a new result.
  return plain;
}

namespace {

// The four texts let one body serve both directions: start and done are logged, log_failure is
// logged on error, and failure becomes the page's message.
struct AesTexts {
  const char* start;
  const char* done;
  const char* log_failure;
  const char* failure;
};

Result<Bytes> aes_gcm(const Bytes& data, bool seal, const AesTexts& t) {
  log_info(t.start);
  log_debug("Data length: " + std::to_string(data.size()) + " bytes");
  auto out = seal ? crypto::encrypt_data(data) : crypto::decrypt_data(data);
  if (!out) {
    log_error(t.log_failure);
    // The crypto error's kind is kept but its message is replaced, so the page never sees the
    // crypto helper's own text.
    return Result<Bytes>::failure(out.error().kind, t.failure);
  }
  log_info(t.done);
  return out;
}

}  // namespace

Result<Bytes> encrypt_aes_gcm(const Bytes& data) {
  return aes_gcm(data, true,
                 {"Encrypting data with AES-GCM", "Data encrypted successfully", "Failed to encrypt data",
                  "Encryption failed"});
}

Result<Bytes> decrypt_aes_gcm(const Bytes& data) {
  return aes_gcm(data, false,
                 {"Decrypting data with AES-GCM", "Data decrypted successfully", "Failed to decrypt data",
                  "Decryption failed"});
}

Result<Bytes> encrypt_file(const std::string& file_path, const std::string& key) {
  log_info("Encrypting file: " + file_path + ", key length: " + std::to_string(key.size()));
  auto content = crypto::read_file(file_path);
  // When the read fails, the read result itself is passed on as sealed, so a read error and an
  // encryption error share the one failure branch below and keep their own kind.
  auto sealed = content ? crypto::encrypt_data(content.value()) : content;
  if (!sealed) {
    log_error("Failed to encrypt file: " + file_path);
    return Result<Bytes>::failure(sealed.error().kind, "File encryption failed");
  }
  log_info("File encrypted successfully");
  return sealed;
}

Result<Bytes> decrypt_file(const std::string& file_path, const std::string& key) {
  log_info("Decrypting file: " + file_path + ", key length: " + std::to_string(key.size()));
  auto plain = crypto::decrypt_file_contents(file_path);
  if (!plain) {
    log_error("Failed to decrypt file: " + file_path);
    return Result<Bytes>::failure(plain.error().kind, "File decryption failed");
  }
  log_info("File decrypted successfully");
  return plain;
}

Result<fs::path> get_log_path(const std::optional<std::string>& dirname) {
  using R = Result<fs::path>;
  log_debug("Getting log path, dirname: " + optional_text(dirname));
  // The name comes from the page: it may only name a folder inside logs.
  if (dirname && !is_plain_name(*dirname)) {
    log_error("Failed to get log path: refused folder name " + quote(*dirname));
    return R::failure(ErrorKind::InvalidInput, "Invalid log folder name " + quote(*dirname) +
                      ": expected a single folder name inside the logs folder");
  }
  fs::path path;
  try {
    path = log_dir(dirname);
  } catch (const std::exception&) {
    log_error("Failed to get log path");
    return R::failure(ErrorKind::Io, "Failed to get log path");
  }
  log_info("Log path: " + quote(path.string()));
  return R::success(std::move(path));
}

Result<fs::path> get_config_path() {
  using R = Result<fs::path>;
  log_debug("Getting config path");
  fs::path path;
  try {
    path = config_path();
  } catch (const std::exception&) {
    log_error("Failed to get config path");
    return R::failure(ErrorKind::Io, "Failed to get config path");
  }
  log_info("Config path: " + quote(path.string()));
  return R::success(std::move(path));
}

Result<Bytes> get_encrypted_file(const std::string& file_path) {
  using R = Result<Bytes>;
  log_info("Attempting to get encrypted file with input path: " + file_path);
  fs::path path(file_path);
  // An absolute path is used as given; only a relative one is joined to the resource folder.
  if (path.is_absolute()) {
    log_debug("Using absolute path: " + quote(path.string()));
  } else {
    try {
      path = resource_dir() / path;
    } catch (const std::exception&) {
      log_error("Failed to get resource dir for file: " + file_path);
      return R::failure(ErrorKind::Io, "file decrypt failed");
    }
  }
  log_info("Final file path for decryption: " + quote(path.string()));
  std::error_code ec;
  // The error_code overload does not throw: a missing path, a directory and an unreadable path are
  // all refused here with NotFound.
  if (!fs::is_regular_file(path, ec)) {
    std::string message = "File not found or is not a file at resolved path: " + quote(path.string());
    log_error(message);
    return R::failure(ErrorKind::NotFound, std::move(message));
  }
  auto plain = crypto::decrypt_file_contents(path);
  if (!plain) {
    log_error("Failed to decrypt file");
    return R::failure(plain.error().kind, "file decrypt failed");
  }
  log_info("File decrypted successfully");
  return plain;
}

Result<void> save_data_to_encrypted_file(const Bytes& data, const std::string& file_path) {
  log_info("Attempting to save encrypted data to file: " + file_path);
  log_debug("Original data length: " + std::to_string(data.size()) + " bytes");
  auto sealed = crypto::encrypt_data(data);
  if (!sealed) {
    log_error("Failed to encrypt data for saving");
    // Unlike the other commands, this failure is always reported as Crypto, whatever kind the
    // encryption helper gave.
    return Result<void>::failure(ErrorKind::Crypto, "Data encryption failed before saving");
  }
  log_info("Data encrypted successfully");
  try {
    const auto& bytes = sealed.value();
    // The sealed bytes are viewed as chars without copying to match the writer's string_view
    // parameter.
    korbi::write_file_atomically(file_path,
                                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const korbi::Failure& e) {
    std::string message = "Failed to write encrypted data to file: " + file_path;
    log_error(message);
    // The operating-system error carried by the write failure is passed on with the new message.
    return Result<void>::failure(ErrorKind::Io, std::move(message), e.error().os_error);
  }
  log_info("Encrypted data successfully saved to file: " + file_path);
  // An empty result means success.
  return {};
}

}  // namespace velantor::cmds

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC, …) through
// libsecret. Without a session bus nothing is attempted: D-Bus would try to
// start a bus of its own for the X display, and leave it running.
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "velantor/secrets.hpp"

namespace velantor {
namespace {

// A bus counts as present when DBUS_SESSION_BUS_ADDRESS is non-empty, or when XDG_RUNTIME_DIR
// holds a socket named "bus". The error_code form turns a filesystem error into "absent" instead
// of a throw.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

// Turns a GError into the exception the service reports, and frees it.
[[noreturn]] void raise(GError* error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  // Errors in the D-Bus, GIO and libsecret domains are reported as Unavailable, and any other
  // domain as Io. The message is copied before the error is freed.
  const bool unavailable =
      error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == SECRET_ERROR);
  if (error) g_error_free(error);
  throw korbi::Failure(unavailable ? korbi::ErrorKind::Unavailable : korbi::ErrorKind::Io, text);
}

class LibsecretBackend : public SecretBackend {
 public:
  explicit LibsecretBackend(std::string schema_name) : name_(std::move(schema_name)), cancel_(g_cancellable_new()) {
    // schema_.name points into name_, which is declared before schema_ and never changed
    // afterwards.
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list.
    schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  ~LibsecretBackend() override { g_object_unref(cancel_); }

  std::optional<std::string> lookup(const std::string& key) override {
    check();
    GError* error = nullptr;
    // The trailing arguments are attribute name and value pairs, ended by nullptr.
    gchar* found = secret_password_lookup_sync(&schema_, cancel_, &error, "key", key.c_str(), nullptr);
    if (error) raise(error);
    // No error and no result means nothing is stored for this key.
    if (!found) return std::nullopt;
    std::string out(found);
    secret_password_free(found);
    return out;
  }

  void store(const std::string& key, const std::string& value) override {
    check();
    GError* error = nullptr;
    const std::string label = "Velantor: " + key;
    secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), cancel_, &error,
                               "key", key.c_str(), nullptr);
    if (error) raise(error);
  }

  bool clear(const std::string& key) override {
    check();
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(&schema_, cancel_, &error, "key", key.c_str(), nullptr);
    if (error) raise(error);
    return removed;
  }

  // Cancels the one GCancellable that every call passes. A waiting call returns with an error, and
  // the cancellable stays cancelled for later calls.
  void cancel() override { g_cancellable_cancel(cancel_); }

 private:
  // Runs before each call, so nothing reaches libsecret without a session bus.
  void check() const {
    if (!session_bus_present()) throw korbi::Failure(korbi::ErrorKind::Unavailable, "no desktop session bus");
  }

  std::string name_;
  SecretSchema schema_{};
  GCancellable* cancel_;
};

}  // namespace

std::shared_ptr<SecretBackend> make_libsecret_backend(std::string schema) {
  return std::make_shared<LibsecretBackend>(std::move(schema));
}

}  // namespace velantor

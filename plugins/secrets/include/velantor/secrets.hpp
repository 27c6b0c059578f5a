// The secret store service, registered with the shell as "secrets": keeps
// short secrets (remembered passwords) in the desktop's secret store, never
// in a file of ours.
//
// Page commands ("plugin:secrets|" + name):
//   get {key}            -> the secret as text, or null when none is stored
//   set {key, value}     -> null
//   delete {key}         -> true when a secret was removed
// Failures answer with a text; "secret store unavailable: ..." when the
// desktop offers no secret service (the page then keeps no password).
// Keys are names of our own (letters, digits, "_", "-", ".", at most 128).
// Values never reach a log.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korbi/core.hpp"

namespace velantor {

// Where secrets live. Calls may block (a D-Bus round trip, an unlock prompt):
// the service makes them on a thread of its own. Failures throw
// korbi::Failure with a text for the page: of kind Unavailable when the store
// has no service to talk to (no session bus, no Secret Service), of another
// kind when the service failed.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual std::optional<std::string> lookup(const std::string& key) = 0;
  virtual void store(const std::string& key, const std::string& value) = 0;
  virtual bool clear(const std::string& key) = 0;
  // Ends a call that is waiting (the service is going away).
  virtual void cancel() {}
};

// The desktop's Secret Service through libsecret. Entries are filed under
// `schema` with the attribute "key".
std::shared_ptr<SecretBackend> make_libsecret_backend(std::string schema = "com.quorv.velantor.Secret");

std::unique_ptr<korbi::Plugin> make_secrets_plugin(std::shared_ptr<SecretBackend> backend);
// The service on the desktop's Secret Service.
std::unique_ptr<korbi::Plugin> make_secrets_plugin();

}  // namespace velantor

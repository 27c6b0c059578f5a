/*
 * Returns the self-update's build-time host and signing key from the generated build settings.
 */
#include "release_settings.hpp"

#include "velantor_build_settings.hpp"

namespace velantor::build {

std::string_view updater_host() { return kUpdaterHost; }
std::string_view updater_pubkey() { return kUpdaterPubkey; }

}  // namespace velantor::build

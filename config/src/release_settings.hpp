// The self-update's settings fixed when the program is built. They live in a
// translation unit of their own (release_settings.cpp), so a build for the
// updater's tests can link the same program with other values.
#pragma once

#include <string_view>

namespace velantor::build {

// Host of the release manifests.
std::string_view updater_host();
// Release-signing public key (Minisign, base64); empty: the updater installs nothing.
std::string_view updater_pubkey();

}  // namespace velantor::build

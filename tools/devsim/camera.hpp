// Camera pictures of the simulated device: a profile's "camera" record names
// a picture per channel; a "camerapic#<channel>" request is answered with the
// picture's bytes, escaped, in one or more reply frames.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

struct CameraPictures {
    int frames = 1;                        // reply frames per picture
    std::map<std::string, std::string> pictures;  // channel text -> the picture's bytes
};

// Reads {"frames": N, "pictures": {"<channel>": "<Base64 of the bytes>"}}.
CameraPictures camera_from_json(const nlohmann::ordered_json& j);

// The device's escaping: 0x08 -> 0x08 0x01, "*" -> 0x08 0x02, "#" -> 0x08 0x03.
std::string camera_escape(std::string_view bytes);

// The picture check value: CRC over polynomial 0x1021 in a 32-bit register
// that is never cut to 16 bits, masked with 0x7FFFFFFF.
std::uint32_t camera_crc(std::string_view bytes);

// The reply frames (raw bytes, asterisks included) to a request for a channel:
// the escaped picture cut into `frames` pieces, each
// "*resp:OK#camerapic:<channel>,<total>,<crc>,<piece>*"; an unknown channel is
// answered "*resp:OK#camerapic:error*".
std::vector<std::string> camera_frames(const CameraPictures& cam, const std::string& channel);

// Decodes standard Base64 (padding optional); throws on other characters.
std::string base64_decode(std::string_view text);

}  // namespace devsim

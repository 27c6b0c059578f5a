/*
 * Builds the simulated device's camera pictures and its replies to picture requests.
 * camera_from_json decodes each channel's Base64 text into raw bytes once, when the profile is
 * loaded. For each request, camera_frames escapes the chosen picture and computes camera_crc over
 * the escaped bytes. It then cuts those bytes into pieces, one reply frame per piece. Every frame
 * repeats the same channel, escaped length and check value, so a receiver can tell when it has all
 * the pieces.
 */
#include "camera.hpp"

#include <algorithm>
#include <stdexcept>

namespace devsim {

// Bits are gathered six at a time, and a byte is emitted whenever eight or more are held. For
// "TWE=", T (19) and W (22) give 12 bits, so 'M' (77) is emitted. E (4) then brings the count to
// 10 bits and 'a' (97) is emitted. The last 2 bits are dropped. acc may wrap, but only its low
// bits are ever read.
std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == '\n' || c == '\r') continue;
        const int v = value(c);
        if (v < 0) throw std::runtime_error("camera picture: not Base64");
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

CameraPictures camera_from_json(const nlohmann::ordered_json& j) {
    CameraPictures cam;
    if (!j.is_object()) throw std::runtime_error("\"camera\" must be a JSON object");
    // A zero or negative count becomes 1, which keeps the division in camera_frames safe.
    if (j.contains("frames")) cam.frames = std::max(1, j["frames"].get<int>());
    if (j.contains("pictures")) {
        for (const auto& [channel, data] : j["pictures"].items()) {
            cam.pictures[channel] = base64_decode(data.get<std::string>());
        }
    }
    return cam;
}

// 0x08 itself is escaped first, so an escaped '*' or '#' stays distinguishable from a literal
// 0x08.
std::string camera_escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x08) out += "\x08\x01";
        else if (b == '*') out += "\x08\x02";
        else if (b == '#') out += "\x08\x03";
        else out.push_back(c);
    }
    return out;
}

std::uint32_t camera_crc(std::string_view bytes) {
    std::uint32_t reg = 0;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
            reg = (reg & 0x8000u) ? ((reg << 1) ^ 0x1021u) : (reg << 1);
            if (byte & bit) reg ^= 0x1021u;
        }
    }
    return reg & 0x7FFFFFFFu;
}

std::vector<std::string> camera_frames(const CameraPictures& cam, const std::string& channel) {
    auto it = cam.pictures.find(channel);
    if (it == cam.pictures.end()) return {"*resp:OK#camerapic:error*"};
    const std::string sent = camera_escape(it->second);
    const std::string head = channel + "," + std::to_string(sent.size()) + "," + std::to_string(camera_crc(sent)) + ",";
    const std::size_t parts = static_cast<std::size_t>(cam.frames);
    // The piece size is rounded up. For example, 10 escaped bytes over 3 frames gives size 4 and
    // pieces of 4, 4 and 2. Nine bytes over 4 frames gives size 3, so only 3 frames are sent.
    const std::size_t size = std::max<std::size_t>(1, (sent.size() + parts - 1) / parts);
    std::vector<std::string> frames;
    // frames.empty() makes an empty picture still get one frame with an empty piece.
    for (std::size_t off = 0; off < sent.size() || frames.empty(); off += size) {
        frames.push_back("*resp:OK#camerapic:" + head + sent.substr(std::min(off, sent.size()), size) + "*");
    }
    return frames;
}

}  // namespace devsim

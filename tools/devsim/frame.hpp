// Frame parsing of the simulated device: the host side of the text protocol,
// seen from the device. Independent of the page's codec on purpose.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// Splits a byte stream into the contents of "*...*" frames. Text outside a
// frame (a relay greeting, line noise) is skipped. A frame that grows beyond
// the cap without its closing asterisk is dropped, so a stray asterisk cannot
// make the device buffer without bound.
class FrameParser {
public:
    explicit FrameParser(std::size_t max_frame = 1u << 20) : max_frame_(max_frame) {}

    // Feeds received bytes; gives every frame completed by them, in order.
    std::vector<std::string> feed(std::string_view bytes);

    void reset();
    std::size_t dropped() const { return dropped_; }
    bool in_frame() const { return in_frame_; }

private:
    std::size_t max_frame_;
    bool in_frame_ = false;
    bool overflow_ = false;
    std::string current_;
    std::size_t dropped_ = 0;
};

struct Item {
    std::string key;    // lower case
    std::string raw_key;
    std::string value;
};

// What a frame from the host asks for.
struct Request {
    std::optional<std::string> password;  // the "pwd" item, when present
    std::vector<Item> items;
    bool answer = false;  // a "resp:" frame: the host answering a device request
};

// Reads one frame content (without the asterisks): an optional leading
// "pwd#<password>" pair, then "key#value" pairs separated by "#".
Request parse_request(std::string_view content);

std::string to_lower(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);

}  // namespace devsim

/*
 * Turns the raw byte stream into frame contents, and each content into a Request. FrameParser is a
 * small state machine over in_frame_ and overflow_: an asterisk opens a frame when none is open
 * and closes it otherwise, and bytes go into current_ only while a frame is open and under the
 * cap. parse_request then splits a content on '#' and reads it either as a host answer ("resp:")
 * or as key/value pairs with an optional leading password.
 */
#include "frame.hpp"

#include <cctype>

namespace devsim {

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Always yields at least one part, and keeps empty ones: "" gives {""}, and "a##b" gives {"a", "",
// "b"}.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::vector<std::string> FrameParser::feed(std::string_view bytes) {
    std::vector<std::string> frames;
    for (char c : bytes) {
        // The same byte opens and closes frames, so what the parser does with it depends only on
        // whether a frame is open.
        if (c == '*') {
            if (!in_frame_) {
                in_frame_ = true;
                overflow_ = false;
                current_.clear();
                continue;
            }
            if (overflow_) {
                // The tail of an oversized frame: resynchronise on the next
                // asterisk.
                in_frame_ = false;
                overflow_ = false;
                continue;
            }
            frames.push_back(std::move(current_));
            current_.clear();
            in_frame_ = false;
            continue;
        }
        if (!in_frame_ || overflow_) continue;
        // With max_frame_ 4, the fifth content byte sets overflow_, frees the buffer and counts
        // one drop. Later bytes are ignored, and the next asterisk only ends the dropped frame, so
        // the asterisk after it opens a new one.
        if (current_.size() >= max_frame_) {
            overflow_ = true;
            ++dropped_;
            current_.clear();
            current_.shrink_to_fit();
            continue;
        }
        current_.push_back(c);
    }
    return frames;
}

// dropped_ is left as it is, so the count covers every frame since construction.
void FrameParser::reset() {
    in_frame_ = false;
    overflow_ = false;
    current_.clear();
}

Request parse_request(std::string_view content) {
    Request req;
    std::vector<std::string> tokens = split(content, '#');
    std::size_t i = 0;
    // The check ignores case and looks only at the first five characters. tokens[0], which holds
    // "resp:<word>", is skipped as the loop starts at 1.
    if (to_lower(content.substr(0, 5)) == "resp:") {
        // "resp:<word>#key:value#key:value"
        req.answer = true;
        for (i = 1; i < tokens.size(); ++i) {
            const std::string& t = tokens[i];
            std::size_t colon = t.find(':');
            Item item;
            item.raw_key = colon == std::string::npos ? t : t.substr(0, colon);
            item.key = to_lower(item.raw_key);
            item.value = colon == std::string::npos ? std::string() : t.substr(colon + 1);
            req.items.push_back(std::move(item));
        }
        return req;
    }
    // A lone "pwd" with nothing after it is read as an ordinary key.
    if (tokens.size() >= 2 && to_lower(tokens[0]) == "pwd") {
        req.password = tokens[1];
        i = 2;
    }
    for (; i < tokens.size(); i += 2) {
        Item item;
        item.raw_key = tokens[i];
        item.key = to_lower(tokens[i]);
        // A key at the end with no value after it gets an empty value.
        if (i + 1 < tokens.size()) item.value = tokens[i + 1];
        // Pairs with an empty key and an empty value, such as those made by a trailing "#", are
        // dropped.
        if (item.key.empty() && item.value.empty()) continue;
        req.items.push_back(std::move(item));
    }
    return req;
}

}  // namespace devsim

/*
 * These tests cover the text side of the simulated device. A stream is split into frames between
 * asterisks, a frame's content is read into an optional password and key/value items, passwords
 * are masked for logs, and text is converted between UTF-8 and GBK. Each table-driven test runs
 * every case on a fresh parser or input and names the failing case.
 */
#include <gtest/gtest.h>

#include "device.hpp"
#include "frame.hpp"
#include "gbk.hpp"

using namespace devsim;

namespace {

// All chunks of a case are fed in order to one parser. `frames` lists every frame expected across
// all of them.
struct StreamCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
};

}  // namespace

TEST(FrameParser, SplitsStreamsIntoFrames) {
    // A frame's content is what lies between a pair of asterisks, and text outside frames is
    // skipped. "**" yields an empty frame. A frame may span any number of feed calls, so the
    // parser keeps partial state between them.
    const std::vector<StreamCase> cases = {
        {"one frame", {"*shake#*"}, {"shake#"}},
        {"two frames in one chunk", {"*shake#**tool#*"}, {"shake#", "tool#"}},
        {"frame across chunks", {"*pwd#12", "34#getinfo#par", "am*"}, {"pwd#1234#getinfo#param"}},
        {"text outside frames is skipped", {"HELLO relay\r\n*tool#*\r\nnoise"}, {"tool#"}},
        {"empty frame is reported", {"**"}, {""}},
        {"asterisks one per chunk", {"*", "a#1", "*", "*", "b#2", "*"}, {"a#1", "b#2"}},
    };
    for (const auto& c : cases) {
        // Each case gets a new parser, so a frame left unfinished by one case cannot leak into the
        // next.
        FrameParser p;
        std::vector<std::string> got;
        for (const auto& chunk : c.chunks) {
            for (auto& f : p.feed(chunk)) got.push_back(f);
        }
        EXPECT_EQ(got, c.frames) << c.name;
    }
}

TEST(FrameParser, DropsOversizedFrameAndResynchronises) {
    // The limit here is 16 bytes, and the 40 'x' bytes exceed it.
    FrameParser p(16);
    auto frames = p.feed("*" + std::string(40, 'x') + "**tool#*");
    // The oversized frame and the asterisk that closed it are dropped; the
    // following frame is read again.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], "tool#");
    EXPECT_EQ(p.dropped(), 1u);
}

TEST(ParseRequest, ReadsItemsAndPassword) {
    struct Case {
        const char* content;
        std::optional<std::string> password;
        std::vector<std::pair<std::string, std::string>> items;
        // `answer` is true for a frame that begins with "resp:", meaning a reply from the host
        // rather than a request.
        bool answer;
    };
    // The content is split at '#' into key/value pairs, and keys are lowercased. A leading "pwd#"
    // takes the next field as the password, even when that field is empty or ",", and it is not
    // kept as an item. In a reply, the key and value after "resp:OK#" are split at ':'.
    const std::vector<Case> cases = {
        {"shake#", std::nullopt, {{"shake", ""}}, false},
        {"pwd#123456#getinfo#param", "123456", {{"getinfo", "param"}}, false},
        {"pwd##login#abc", "", {{"login", "abc"}}, false},
        {"pwd#,#tool#", ",", {{"tool", ""}}, false},
        {"heart#60#gmt#8", std::nullopt, {{"heart", "60"}, {"gmt", "8"}}, false},
        {"MCUShake#", std::nullopt, {{"mcushake", ""}}, false},
        // A value that held "#" smuggles in a second command; the device sees two.
        {"heart#60#restore#", std::nullopt, {{"heart", "60"}, {"restore", ""}}, false},
        {"aipas#<adas:1,0,60+0,1,30>", std::nullopt, {{"aipas", "<adas:1,0,60+0,1,30>"}}, false},
        {"resp:OK#fileData:0,512,ab", std::nullopt, {{"filedata", "0,512,ab"}}, true},
    };
    for (const auto& c : cases) {
        Request r = parse_request(c.content);
        EXPECT_EQ(r.password, c.password) << c.content;
        EXPECT_EQ(r.answer, c.answer) << c.content;
        std::vector<std::pair<std::string, std::string>> items;
        // Items are reduced to plain pairs, so the expected table can be written as pairs.
        for (const auto& it : r.items) items.emplace_back(it.key, it.value);
        EXPECT_EQ(items, c.items) << c.content;
    }
}

TEST(MaskFrame, HidesPasswordsOnly) {
    // Whatever its length, even empty, a password becomes six asterisks. The value of login and
    // pwdset is masked as well. Every other frame, replies included, is left as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pwd#secret#getinfo#param", "pwd#******#getinfo#param"},
        {"pwd##login#abc", "pwd#******#login#******"},
        {"pwdset#newpw,newpw", "pwdset#******"},
        {"heart#60", "heart#60"},
        {"resp:OK#login:OK", "resp:OK#login:OK"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_frame(in), out) << in;
}

TEST(Gbk, RoundTripsAndFindsCharacterMiddles) {
    const std::string utf8 = "a中文b";
    const std::string gbk = utf8_to_gbk(utf8);
    EXPECT_EQ(gbk, std::string("a\xD6\xD0\xCE\xC4" "b"));
    EXPECT_EQ(gbk_to_utf8(gbk), utf8);
    // Behind 'a' at byte 0, the two characters take two bytes each, at bytes 1–2 and 3–4. So
    // offsets 2 and 4 fall inside a character.
    EXPECT_EQ(gbk_char_midpoints(gbk), (std::vector<std::size_t>{2, 4}));
    // A character without a GBK form becomes "?", a broken sequence U+FFFD.
    EXPECT_EQ(utf8_to_gbk("x\xF0\x9F\x98\x80y"), "x?y");
    EXPECT_EQ(gbk_to_utf8(std::string("x\xD6")), "x\xEF\xBF\xBD");
}

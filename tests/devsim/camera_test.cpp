/*
 * Checks the camera picture path: the checksum over fixed vectors, byte escaping and base64
 * decoding, then a device that answers camerapic with raw frames whose payload pieces join back
 * into the escaped picture.
 */
#include <gtest/gtest.h>

#include "camera.hpp"
#include "device.hpp"

using namespace devsim;

TEST(Camera, CheckValueVectors) {
    EXPECT_EQ(camera_crc("123456789"), 228209091u);
    EXPECT_EQ(camera_crc("abc"), 2104860118u);
    EXPECT_EQ(camera_crc(""), 0u);
}

TEST(Camera, EscapesAndDecodes) {
    // 0x08 is itself escaped as 0x08 0x01, '*' becomes 0x08 0x02 and '#' becomes 0x08 0x03, so no
    // frame delimiter survives in the payload.
    EXPECT_EQ(camera_escape(std::string("a\x08*#b", 5)), std::string("a\x08\x01\x08\x02\x08\x03" "b", 8));
    EXPECT_EQ(base64_decode("/9j/2Q=="), std::string("\xFF\xD8\xFF\xD9", 4));
    EXPECT_THROW(base64_decode("not base64!"), std::runtime_error);
}

TEST(Camera, AnswersInFramesOfEscapedBytes) {
    Profile p = Profile::builtin();
    p.camera = camera_from_json(nlohmann::ordered_json{{"frames", 3}, {"pictures", {{"2", "/9gIKiNBQv/Z"}}}});
    Device d(p);
    const auto replies = d.respond(parse_request("camerapic#2"));
    ASSERT_EQ(replies.size(), 3u);
    const std::string sent = camera_escape(std::string("\xFF\xD8\x08*#AB\xFF\xD9", 9));
    // Every frame repeats the same head: picture number, size of the escaped bytes and the
    // checksum taken over those escaped bytes, not the raw picture.
    const std::string head = "*resp:OK#camerapic:2," + std::to_string(sent.size()) + "," + std::to_string(camera_crc(sent)) + ",";
    std::string joined;
    for (const auto& r : replies) {
        EXPECT_TRUE(r.raw);
        ASSERT_EQ(r.text.rfind(head, 0), 0u) << r.text;
        EXPECT_EQ(r.text.back(), '*');
        const std::string piece = r.text.substr(head.size(), r.text.size() - head.size() - 1);
        EXPECT_EQ(piece.find_first_of("*#"), std::string::npos);
        joined += piece;
    }
    EXPECT_EQ(joined, sent);
    // A picture number the profile does not hold is answered with an error item.
    EXPECT_EQ(d.respond(parse_request("camerapic#5"))[0].text, "*resp:OK#camerapic:error*");
}

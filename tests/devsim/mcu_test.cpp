// The simulated device's MCU mode, frame by frame.
#include <gtest/gtest.h>

#include <cstdio>

#include "mcu.hpp"

using namespace devsim;

namespace {

std::vector<std::string> texts(const std::vector<Reply>& replies) {
    std::vector<std::string> out;
    for (const auto& r : replies) out.push_back(r.text);
    return out;
}

// Writes `n` bytes starting at `from` as lowercase hex, two digits per byte, high nibble first, so
// byte 0x3a becomes "3a". There is no bounds check, so the caller keeps `from + n` within `bytes`.
std::string hex(const std::vector<unsigned char>& bytes, std::size_t from, std::size_t n) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = from; i < from + n; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// Builds test content where byte i is (7i + 3) mod 256, so v[0] = 3, v[1] = 10 and v[37] = 262 &
// 0xff = 6. The result is never all zeros, so a wrong slice or a wrong digest shows up.
std::vector<unsigned char> image(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + 3) & 0xff);
    return v;
}

// Answers every data request of the device as a correct host would, until
// it reports a result; gives that result.
std::string serve(McuDevice& mcu, const std::vector<unsigned char>& file, std::vector<std::string> replies,
                  std::int64_t now = 0) {
    // The guard caps the exchange at 10000 rounds, so a device that never reports a result ends
    // the test instead of hanging it. Only the last reply of each round is read, because any
    // acknowledgement comes before the request. An empty reply list means the device fell silent,
    // and "" is returned.
    for (int guard = 0; guard < 10000; ++guard) {
        if (replies.empty()) return "";
        const std::string r = replies.back();
        if (r.rfind("*upgraderesult#", 0) == 0) return r;
        std::size_t off = 0, len = 0, progress = 0;
        // Every reply that is not a result must be a request of the form
        // "*filedata#offset,length,progress*". The answer echoes the offset and length and carries
        // exactly those bytes of the file as hex.
        EXPECT_EQ(std::sscanf(r.c_str(), "*filedata#%zu,%zu,%zu*", &off, &len, &progress), 3) << r;
        replies = texts(mcu.on_frame("resp:OK#fileData:" + std::to_string(off) + "," + std::to_string(len) + "," +
                                         hex(file, off, len),
                                     now));
    }
    return "";
}

}  // namespace

TEST(McuDevice, AnswersHandshakeAndHeartbeat) {
    McuOptions o;
    o.shake = {"T", "V", "P", "D", "861234567890123", "F"};
    McuDevice mcu(o);
    // The handshake answer joins the six shake fields with commas, in the order they are set.
    EXPECT_EQ(texts(mcu.on_frame("MCUShake#", 0)), std::vector<std::string>{"*resp:OK#MCUShake:T,V,P,D,861234567890123,F*"});
    EXPECT_EQ(texts(mcu.on_frame("MCUTool#", 0)), std::vector<std::string>{"*resp:OK#MCUTool:OK*"});
}

TEST(McuDevice, TakesAFileSliceBySliceAndChecksItsDigest) {
    const auto file = image(2500);
    McuOptions o;
    o.slice = 1024;
    McuDevice mcu(o);
    // The announcement carries the digest and the size. Its first reply holds two texts, and the
    // second asks for the first slice: offset 0, the configured 1024 bytes, progress 0.
    auto first = texts(mcu.on_frame("fileinfo#" + md5_hex(file) + ",2500", 0));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1], "*filedata#0,1024,0*");
    EXPECT_EQ(serve(mcu, file, first), "*upgraderesult#success,md5 ok*");
    EXPECT_EQ(mcu.received(), file);

    // A file whose bytes do not give the announced digest fails.
    McuDevice other(o);
    // The digest is that of a different 10-byte image, but the size is still 2500. The device
    // takes all 2500 bytes and only then reports the mismatch.
    auto replies = texts(other.on_frame("fileinfo#" + md5_hex(image(10)) + ",2500", 0));
    EXPECT_EQ(serve(other, file, replies), "*upgraderesult#fail,md5 mismatch*");
}

TEST(McuDevice, RefusesBadAnnouncementsAndBadAnswers) {
    McuDevice mcu({});
    // The four announcements have a digest that is not 32 characters, a size of zero, a size that
    // is not a number, and nothing after '#'. Each one gets the same error answer.
    for (const char* bad : {"fileinfo#abc,10", "fileinfo#0123456789abcdef0123456789abcdef,0",
                            "fileinfo#0123456789abcdef0123456789abcdef,x", "fileinfo#"}) {
        EXPECT_EQ(texts(mcu.on_frame(bad, 0)), std::vector<std::string>{"*resp:OK#fileinfo:error*"}) << bad;
    }
    const std::string info = "fileinfo#0123456789abcdef0123456789abcdef,4";
    // Against an announced size of 4, the answers have the wrong offset (1 instead of the
    // requested 0), 3 bytes of hex for a length of 4, non-hex digits, a length past the announced
    // size, and an offset that is not a number. Each one ends the upgrade with a single fail
    // result.
    for (const char* answer : {"resp:OK#fileData:1,4,00000000", "resp:OK#fileData:0,4,000000",
                               "resp:OK#fileData:0,4,0000zz00", "resp:OK#fileData:0,9,000000000000000000",
                               "resp:OK#fileData:x,4,00000000"}) {
        // Each answer gets a fresh device, so the failure of one case leaves no state for the
        // next.
        McuDevice d({});
        d.on_frame(info, 0);
        auto r = texts(d.on_frame(answer, 0));
        ASSERT_EQ(r.size(), 1u) << answer;
        EXPECT_EQ(r[0].rfind("*upgraderesult#fail,", 0), 0u) << answer << " " << r[0];
    }
}

TEST(McuDevice, RestartsMidwayFallsSilentAndGoesOn) {
    const auto file = image(3000);
    McuOptions o;
    o.slice = 1000;
    // With restart_at at 1000, taking the first 1000-byte slice makes the device report a restart
    // instead of asking for more.
    o.restart_at = 1000;
    o.restart_silence_ms = 4000;
    McuDevice mcu(o);
    auto r = texts(mcu.on_frame("fileinfo#" + md5_hex(file) + ",3000", 0));
    r = texts(mcu.on_frame("resp:OK#fileData:0,1000," + hex(file, 0, 1000), 10));
    EXPECT_EQ(r, std::vector<std::string>{"*upgraderesult#restart,rebooting*"});
    EXPECT_TRUE(texts(mcu.on_frame("resp:OK#upgradeResult:restart,rebooting", 20)).empty());
    // Silent while it reboots: neither the scan nor the heartbeat is answered.
    EXPECT_TRUE(mcu.on_frame("MCUShake#", 1000).empty());
    EXPECT_TRUE(mcu.on_frame("MCUTool#", 4000).empty());
    EXPECT_EQ(texts(mcu.on_frame("MCUShake#", 4100)).size(), 1u);
    // The first heartbeat after the restart: it asks for the rest.
    r = texts(mcu.on_frame("MCUTool#", 4200));
    ASSERT_EQ(r.size(), 2u);
    // The download resumes at byte 1000 rather than 0. The progress is 1000 × 100 / 3000,
    // truncated to 33.
    EXPECT_EQ(r[1], "*filedata#1000,1000,33*");
    EXPECT_EQ(serve(mcu, file, r, 4300), "*upgraderesult#success,md5 ok*");
    EXPECT_EQ(mcu.received(), file);
}

TEST(McuDevice, StopEndsTheRequests) {
    const auto file = image(4000);
    McuDevice mcu({});
    mcu.on_frame("fileinfo#" + md5_hex(file) + ",4000", 0);
    // After stop is acknowledged, further data answers get no reply and no new request.
    EXPECT_EQ(texts(mcu.on_frame("upgradeCtrl#stop", 0)), std::vector<std::string>{"*resp:OK#upgradeCtrl:stop*"});
    EXPECT_TRUE(mcu.on_frame("resp:OK#fileData:0,1024," + hex(file, 0, 1024), 0).empty());
    EXPECT_NE(mcu.state().find("stopped"), std::string::npos);
}

TEST(McuDevice, AsksBeforeAnsweringTheFileInformationLateOrNever) {
    const auto file = image(2000);
    const std::string info = md5_hex(file) + ",2000";
    {
        McuOptions o;
        o.fileinfo_late_ms = 6000;
        McuDevice mcu(o);
        // The data request goes out at once, while the answer to the announcement is held back for
        // 6000 ms. That makes it due at 100 + 6000 = 6100, which next_due reports. A tick at 6099
        // is too early, and -1 afterwards means nothing is scheduled.
        EXPECT_EQ(texts(mcu.on_frame("fileinfo#" + info, 100)), std::vector<std::string>{"*filedata#0,1024,0*"});
        EXPECT_EQ(mcu.next_due(), 6100);
        EXPECT_TRUE(mcu.on_tick(6099).empty());
        EXPECT_EQ(texts(mcu.on_tick(6100)), std::vector<std::string>{"*resp:OK#fileinfo:" + info + "*"});
        EXPECT_EQ(mcu.next_due(), -1);
    }
    {
        McuOptions o;
        // A negative fileinfo_late_ms means the announcement is never answered. So next_due shows
        // only the piece retry, at 0 + 500.
        o.fileinfo_late_ms = -2;
        o.retry_ms = 500;
        McuDevice mcu(o);
        auto r = texts(mcu.on_frame("fileinfo#" + info, 0));
        EXPECT_EQ(r, std::vector<std::string>{"*filedata#0,1024,0*"});
        // Only the retry of the piece is due, never an answer to the announcement.
        EXPECT_EQ(mcu.next_due(), 500);
        EXPECT_EQ(serve(mcu, file, r), "*upgraderesult#success,md5 ok*");
        EXPECT_EQ(mcu.received(), file);
    }
}

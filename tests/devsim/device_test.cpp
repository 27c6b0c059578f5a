/*
 * Exercises the simulated device and its output scheduler without a serial line. Frame contents
 * are parsed into requests for Device::respond, and the reply texts are compared whole. Emitter
 * turns replies into timed byte chunks, adding splits, delays, log lines, substituted bytes and
 * reordering. Each test starts from the built-in profile and changes it, or reads JSON over it.
 */
#include <gtest/gtest.h>

#include "device.hpp"
#include "gbk.hpp"

using namespace devsim;

namespace {

// Keeps only the text of each reply, so whole answers compare as string lists.
std::vector<std::string> texts(const std::vector<Reply>& replies) {
    std::vector<std::string> out;
    for (const auto& r : replies) out.push_back(r.text);
    return out;
}

// Takes frame content without the outer '*' marks; an empty result means the device sent no frame.
std::vector<std::string> ask(Device& d, const std::string& content) {
    return texts(d.respond(parse_request(content)));
}

// The handshake keys a to g come back joined by commas in that order; tcmd holds a plain string
// that getinfo sends as it stands, with no key.
Profile small_profile() {
    Profile p = Profile::builtin();
    p.shake = Json{{"a", "A1"}, {"b", "860000000000001"}, {"c", "终端"}, {"d", "x"},
                   {"e", "KY7M2227"}, {"f", "0"}, {"g", "ON"}};
    p.groups = Json{{"system", Json{{"temp", "36"}, {"runt", "120"}}},
                    {"param", Json{{"heart", "30"}}},
                    {"tcmd", "<Lamp:on,off>"}};
    return p;
}

}  // namespace

TEST(Device, AnswersHandshakeGroupsAndWrites) {
    Device d(small_profile());
    EXPECT_EQ(ask(d, "shake#"), (std::vector<std::string>{"*resp:OK#shake:A1,860000000000001,终端,x,KY7M2227,0,ON*"}));
    EXPECT_EQ(ask(d, "getinfo#system"), (std::vector<std::string>{"*getinfo:system#temp:36#runt:120*"}));
    EXPECT_EQ(ask(d, "getinfo#tcmd"), (std::vector<std::string>{"*getinfo:tcmd#<Lamp:on,off>*"}));
    // An unknown group gets no frame at all, not an error item.
    EXPECT_TRUE(ask(d, "getinfo#nosuchgroup").empty());
    // Several items in one frame get one reply frame; written values show in
    // the parameter group afterwards.
    EXPECT_EQ(ask(d, "heart#60#gmt#8"), (std::vector<std::string>{"*resp:OK#heart:60#gmt:8*"}));
    // gmt was not in the parameter group before; the write appends it after heart.
    EXPECT_EQ(ask(d, "getinfo#param"), (std::vector<std::string>{"*getinfo:param#heart:60#gmt:8*"}));
    EXPECT_EQ(ask(d, "tool#"), (std::vector<std::string>{"*resp:OK#tool:OK*"}));
    EXPECT_EQ(ask(d, "restart#"), (std::vector<std::string>{"*resp:OK#restart:OK*"}));
    // A host answer to a device request gets no reply.
    EXPECT_TRUE(ask(d, "resp:OK#fileData:0,1,00").empty());
}

TEST(Device, WrittenValuesKeepTheAllowedLists) {
    Profile p = small_profile();
    // Each channel, separated by '+', offers choices with their allowed lists in parentheses, e.g.
    // 512(256,512).
    p.groups["video"] = Json{{"videop", "CH1,512(256,512),1024(512,1024)+CH2,256(256,512),512(512,1024)"},
                             {"camsup", "2(1,2,4)"}};
    Device d(p);
    // The host writes the choices only; the device goes on offering its lists,
    // a channel the host added with the first channel's.
    ask(d, "videop#CH1,256,1024+CH2,512,512+CH3,512,1024#camsup#4");
    // Only the chosen numbers change, e.g. CH1's 512 becomes 256 while (256,512) stays; CH3 takes
    // CH1's lists, and camsup 4 keeps (1,2,4).
    EXPECT_EQ(ask(d, "getinfo#video"),
              (std::vector<std::string>{"*getinfo:video#videop:CH1,256(256,512),1024(512,1024)+CH2,512(256,512),512(512,1024)+"
                                        "CH3,512(256,512),1024(512,1024)#camsup:4(1,2,4)*"}));
    // Each written key is reported with its own group, not with the parameters too.
    EXPECT_EQ(ask(d, "getinfo#param"), (std::vector<std::string>{"*getinfo:param#heart:30*"}));
    // The first argument comes back unchanged when the second has no lists, when it already
    // carries its own lists, or when it is empty.
    EXPECT_EQ(with_allowed_lists("7,8", "1,2"), "7,8");
    EXPECT_EQ(with_allowed_lists("3(3,4)", "2(1,2)"), "3(3,4)");
    EXPECT_EQ(with_allowed_lists("", "2(1,2)"), "");
}

TEST(Device, KeepsAndReportsEmptyEntries) {
    Profile p = small_profile();
    p.groups["video"] = Json{{"avshow", "1+2+3+4"}};
    Device d(p);
    // An AV screen of six panes with only the first chosen.
    EXPECT_EQ(ask(d, "avshow#2+++++"), (std::vector<std::string>{"*resp:OK#avshow:2+++++*"}));
    // The empty '+' entries are stored as written, not collapsed.
    EXPECT_EQ(ask(d, "getinfo#video"), (std::vector<std::string>{"*getinfo:video#avshow:2+++++*"}));
}

TEST(Device, RefusesChosenKeys) {
    Profile p = small_profile();
    // Entries are plain keys, or "getinfo:" plus a group name to refuse reading just that group.
    p.refuse = {"gmt", "getinfo:param"};
    Device d(p);
    // A refused write becomes key:error while the other items in the frame still succeed.
    EXPECT_EQ(ask(d, "heart#60#gmt#8"), (std::vector<std::string>{"*resp:OK#heart:60#gmt:error*"}));
    EXPECT_EQ(ask(d, "getinfo#param"), (std::vector<std::string>{"*resp:OK#getinfo:error*"}));
    // Refusing the param group leaves other groups readable.
    EXPECT_EQ(ask(d, "getinfo#system").size(), 1u);
}

TEST(Device, PasswordFlow) {
    Profile p = small_profile();
    // With handshake field f set to 1 and a password set, requires_password reports true.
    p.shake["f"] = "1";
    p.password = "654321";
    Device d(p);
    EXPECT_TRUE(d.requires_password());
    // The handshake and the login are answered without a password item.
    EXPECT_EQ(ask(d, "pwd#,#shake#").size(), 1u);
    // A wrong password at login gives login:error rather than silence.
    EXPECT_EQ(ask(d, "pwd##login#000000"), (std::vector<std::string>{"*resp:OK#login:error*"}));
    EXPECT_EQ(ask(d, "pwd##login#654321"), (std::vector<std::string>{"*resp:OK#login:OK*"}));
    // Everything else needs the right password item.
    EXPECT_EQ(ask(d, "getinfo#system"), (std::vector<std::string>{"*resp:OK#getinfo:error*"}));
    EXPECT_EQ(ask(d, "pwd#000000#tool#"), (std::vector<std::string>{"*resp:OK#tool:error*"}));
    EXPECT_EQ(ask(d, "pwd#654321#tool#"), (std::vector<std::string>{"*resp:OK#tool:OK*"}));
    // A password change takes effect for the next frame.
    EXPECT_EQ(ask(d, "pwd#654321#pwdset#111111"), (std::vector<std::string>{"*resp:OK#pwdset:OK*"}));
    // After the change the old password no longer works.
    EXPECT_EQ(ask(d, "pwd#654321#tool#"), (std::vector<std::string>{"*resp:OK#tool:error*"}));
    EXPECT_EQ(ask(d, "pwd#111111#tool#"), (std::vector<std::string>{"*resp:OK#tool:OK*"}));

    Request r = parse_request("pwd#111111#tool#");
    // auth_state gives "ok" for a matching pwd item, "none" when the frame has no pwd item, and
    // "bad" for a wrong one.
    EXPECT_EQ(d.auth_state(r), "ok");
    EXPECT_EQ(d.auth_state(parse_request("tool#")), "none");
    EXPECT_EQ(d.auth_state(parse_request("pwd#1#tool#")), "bad");
}

TEST(Device, SilentKeysGetNoItem) {
    Profile p = small_profile();
    // A silent key is dropped from its reply frame; when it is the only item, no frame is sent.
    p.faults.silent_keys = {"heart"};
    Device d(p);
    EXPECT_TRUE(ask(d, "heart#60").empty());
    EXPECT_EQ(ask(d, "heart#60#gmt#8"), (std::vector<std::string>{"*resp:OK#gmt:8*"}));
}

// Group names, keys and refuse entries are lowercased (System to system, Temp to temp, GMT to
// gmt), numbers in shake become strings, and anything unset keeps the built-in value.
TEST(Profile, ReadsJsonOverBuiltin) {
    Json j = Json::parse(R"({
        "shake": {"e": "KX7D2227", "f": 1},
        "password": "pw",
        "groups": {"System": {"Temp": "40"}, "diykv": "Tank:<level:40>"},
        "refuse": ["GMT"],
        "faults": {"split_at": [3, 5], "delay_ms": 10, "key_delay_ms": {"getinfo": 50}}
    })");
    Profile p = Profile::from_json(j);
    EXPECT_EQ(p.shake["e"], "KX7D2227");
    EXPECT_EQ(p.shake["f"], "1");
    EXPECT_EQ(p.shake["b"], "861234567890123");  // kept from the built-in profile
    EXPECT_EQ(p.groups["system"]["temp"], "40");
    EXPECT_TRUE(p.refuse.count("gmt"));
    EXPECT_EQ(p.faults.split_at, (std::vector<std::size_t>{3, 5}));
    EXPECT_EQ(p.faults.key_delay_ms["getinfo"], 50);
    // JSON that is not an object is refused.
    EXPECT_THROW(Profile::from_json(Json::array()), std::runtime_error);
    // The wire_bytes values "f" and "+f" throw, while the two-character values in the next test
    // are accepted.
    EXPECT_THROW(Profile::from_json(Json::parse(R"({"faults": {"wire_bytes": {"~": "f"}}})")), std::runtime_error);
    EXPECT_THROW(Profile::from_json(Json::parse(R"({"faults": {"wire_bytes": {"~": "+f"}}})")), std::runtime_error);
}

TEST(Emitter, SendsChosenTextsAsOtherBytes) {
    // Each wire_bytes key is text in a reply and its value the byte sent instead: "~FF~" becomes
    // 0xFF ("fF", either case), "终" becomes 0x80, and the rest is still converted to GBK.
    Profile p = Profile::from_json(Json::parse(R"({"faults": {"wire_bytes": {"~FF~": "fF", "终": "80"}}})"));
    Emitter e(p.faults);
    // The second argument is the current time in milliseconds; each chunk carries its send time in
    // at_ms.
    const auto chunks = e.schedule({Reply{"apn", "*resp:OK#apn:cmnet,us~FF~er~FF~,终端*"}}, 0);
    std::string wire;
    for (const auto& c : chunks) wire += c.bytes;
    EXPECT_EQ(wire, "*resp:OK#apn:cmnet,us\xFF" "er\xFF,\x80" + utf8_to_gbk("端") + "*");
}

namespace {

std::string join(const std::vector<Chunk>& chunks) {
    std::string s;
    for (const auto& c : chunks) s += c.bytes;
    return s;
}

}  // namespace

TEST(Emitter, SplitsAtOffsetsAndInsideGbkCharacters) {
    Faults f;
    f.split_at = {3, 100};  // 100 lies beyond the reply and is ignored
    // The second piece leaves split_delay_ms after the first: 1000 + 7 = 1007.
    f.split_delay_ms = 7;
    Emitter e(f);
    auto chunks = e.schedule({Reply{"heart", "*resp:OK#heart:60*"}}, 1000);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes, "*re");
    EXPECT_EQ(chunks[0].at_ms, 1000);
    EXPECT_EQ(chunks[1].at_ms, 1007);
    EXPECT_EQ(join(chunks), "*resp:OK#heart:60*");

    Faults g;
    // Cuts the GBK-encoded frame inside its double-byte characters; with two such characters here,
    // that gives two cuts and three pieces.
    g.split_gbk = true;
    Emitter eg(g);
    const std::string text = "*resp:OK#shake:A,B,终端*";
    auto pieces = eg.schedule({Reply{"shake", text}}, 0);
    const std::string gbk = utf8_to_gbk(text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(join(pieces), gbk);
    // Every cut falls between the two bytes of a character.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        unsigned char last = static_cast<unsigned char>(pieces[i].bytes.back());
        // A piece ending on a byte of 0x81 or above ends on the first byte of a character, so that
        // character was cut.
        EXPECT_GE(last, 0x81) << i;
    }
}

TEST(Emitter, InterleavesLogTextAndDelays) {
    Faults f;
    f.log_text = "[LOG] gps ok\r\n";
    f.delay_ms = 100;
    // The getinfo entry applies to the reply keyed getinfo:system; a log chunk goes before each
    // reply, giving four chunks.
    f.key_delay_ms = {{"getinfo", 300}};
    Emitter e(f);
    auto chunks = e.schedule({Reply{"heart", "*resp:OK#heart:60*"}, Reply{"getinfo:system", "*getinfo:system*"}}, 0);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].bytes, "[LOG] gps ok\r\n");
    EXPECT_EQ(chunks[0].at_ms, 100);
    // Both delays count from the same start time, 0: heart goes at 100 and getinfo at 300, not
    // 400.
    EXPECT_EQ(chunks[1].at_ms, 100);
    EXPECT_EQ(chunks[3].bytes, "*getinfo:system*");
    EXPECT_EQ(chunks[3].at_ms, 300);
    // Output stays serial: a reply with a shorter delay waits for the one
    // before it.
    auto later = e.schedule({Reply{"tool", "*resp:OK#tool:OK*"}}, 150);
    // tool would be due at 150 + 100 = 250 but waits until 300, the last send time.
    EXPECT_EQ(later.back().at_ms, 300);
    // A log line scheduled at 10 also waits until 300.
    EXPECT_EQ(e.schedule_log(10).front().at_ms, 300);
}

TEST(Emitter, NumbersTheLogLinesInTheOrderWritten) {
    Faults f;
    // Each {n} in a line takes the running count of log lines, shared between schedule and
    // schedule_log.
    f.log_text = "line {n} of {n}\r\n";
    Emitter e(f);
    EXPECT_EQ(e.schedule_log(0).front().bytes, "line 1 of 1\r\n");
    auto chunks = e.schedule({Reply{"heart", "*resp:OK#heart:60*"}}, 10);
    EXPECT_EQ(chunks.front().bytes, "line 2 of 2\r\n");
    EXPECT_EQ(e.schedule_log(20).front().bytes, "line 3 of 3\r\n");
}

TEST(Emitter, ReordersHeldReplies) {
    Faults f;
    f.reorder_ms = 200;
    Emitter e(f);
    // With reorder_ms set, replies are held and give no chunks yet.
    EXPECT_TRUE(e.schedule({Reply{"getinfo:system", "*getinfo:system*"}}, 0).empty());
    EXPECT_TRUE(e.schedule({Reply{"getinfo:gnss", "*getinfo:gnss*"}}, 50).empty());
    // Due 200 ms after the first held reply: 0 + 200.
    EXPECT_EQ(e.next_flush(), 200);
    EXPECT_TRUE(e.flush_due(199).empty());
    auto out = e.flush_due(200);
    // Both come out at 200, the later reply first, though the second had been held only since 50.
    EXPECT_EQ(join(out), "*getinfo:gnss**getinfo:system*");
    // -1 means nothing is held.
    EXPECT_EQ(e.next_flush(), -1);
}

// The simulated device: its profile, its answers and the faults it can be told
// to show.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "camera.hpp"
#include "frame.hpp"

namespace devsim {

using Json = nlohmann::ordered_json;

// Scripted misbehaviour.
struct Faults {
    bool silent = false;                      // answer nothing at all
    int silent_first = 0;                     // ignore this many frames first
    std::set<std::string> silent_keys;        // never answer these keys
    std::vector<std::size_t> split_at;        // byte offsets inside each reply
    bool split_gbk = false;                   // split inside every two-byte character
    int split_delay_ms = 20;                  // pause between the pieces of a reply
    std::string log_text;                     // device log text written before each reply ("{n}": 1, 2, ...)
    int log_every_ms = 0;                     // and/or written on its own this often
    int delay_ms = 0;                         // before every reply
    std::map<std::string, int> key_delay_ms;  // before replies to these keys
    int reorder_ms = 0;                       // hold replies this long, send them reversed
    int restart_silence_ms = 0;               // after acknowledging "restart", answer nothing this long
    // Texts of the replies sent as other bytes: the GBK form of each key is
    // replaced on the wire by its bytes (bytes GBK does not decode, say).
    std::map<std::string, std::string> wire_bytes;
};

struct Profile {
    Json shake = Json::object();       // handshake fields a, b, c, ... in order
    std::string password = "123456";   // required when shake field f is "1"
    Json groups = Json::object();      // getinfo group -> {item: value}
    std::set<std::string> refuse;      // keys answered with "error"
    std::set<std::string> no_auth = {"shake", "login", "mcushake", "mcutool"};
    std::string getinfo_prefix;        // text before "getinfo:" in group frames
    CameraPictures camera;             // pictures answered to "camerapic"
    // What "getinfo#fdisk" reports after a format command, one value per
    // query; the last one repeats.
    std::vector<std::string> fdisk_progress = {"100"};
    Faults faults;

    // The built-in profile: a KY7M2227 driver-card device without password.
    static Profile builtin();
    // Reads a profile file; missing keys keep the built-in values.
    static Profile from_json(const Json& j);
};

// Applies fault settings given as JSON ("faults" of a profile).
void apply_faults_json(Faults& f, const Json& j);

// One reply frame (UTF-8 text, whole frame with asterisks) and the key that
// caused it.
struct Reply {
    std::string key;
    std::string text;
    bool raw = false;  // text is bytes to send as they are (not UTF-8 to encode)
};

// A value the host wrote, as the device reports it back: with the lists of
// allowed values ("(256,512,1024)") that its own value `own` carries at the
// same places, since a device keeps offering them whatever was chosen.
std::string with_allowed_lists(const std::string& written, const std::string& own);

class Device {
public:
    explicit Device(Profile profile);

    // Answers one request (already parsed). Updates the device's state
    // (written parameters, password change).
    std::vector<Reply> respond(const Request& req);

    // Whether the frame carries the password the device wants: "none" when it
    // carries no password item, "ok", or "bad".
    std::string auth_state(const Request& req) const;
    bool requires_password() const;

    const Profile& profile() const { return profile_; }
    const std::string& password() const { return profile_.password; }
    Json param_value(const std::string& key) const;

private:
    std::string shake_value() const;
    bool in_any_group(const std::string& key) const;
    std::string group_frame(const std::string& group_name, const Json& group) const;

    Profile profile_;
    Json params_ = Json::object();  // values written by the host
    bool formatting_ = false;       // a format command was acknowledged
    std::size_t fdisk_step_ = 0;    // next value of fdisk_progress
    std::size_t fdisk_end_answers_ = 0;  // answers of a format's last step, all formats

public:
    // Runtime changes (the control commands).
    void set_refused(const std::string& key, bool refused);
    void set_silent_key(const std::string& key, bool silent);
    void set_fdisk_progress(std::vector<std::string> steps);
    // How many times a format's progress was answered with its last step.
    std::size_t fdisk_end_answers() const { return fdisk_end_answers_; }
};

// One piece of output at a time offset (ms) after "now".
struct Chunk {
    std::int64_t at_ms;
    std::string bytes;  // GBK bytes on the wire
};

// Turns reply frames into timed pieces of bytes according to the faults.
// Keeps the link's output serial: a reply starts after the previous one ended.
class Emitter {
public:
    explicit Emitter(const Faults& faults) : faults_(faults) {}

    // Schedules the replies to one received frame, received at now_ms.
    std::vector<Chunk> schedule(const std::vector<Reply>& replies, std::int64_t now_ms);
    // A log line on its own (periodic device log).
    std::vector<Chunk> schedule_log(std::int64_t now_ms);

    // With reordering on, replies are held and come out here, reversed, once
    // the hold time has passed.
    std::vector<Chunk> flush_due(std::int64_t now_ms);
    // When flush_due has something to give, or -1.
    std::int64_t next_flush() const { return held_.empty() ? -1 : held_deadline_; }

    // The cut points of one encoded reply.
    std::vector<std::size_t> cut_points(const std::string& gbk) const;

private:
    std::vector<Chunk> place(const std::vector<Reply>& replies, std::int64_t now_ms);
    // The device log text, "{n}" replaced by the number of this copy.
    Chunk log_chunk(std::int64_t at_ms);

    const Faults& faults_;
    std::uint64_t logs_written_ = 0;
    std::int64_t busy_until_ = 0;
    std::vector<Reply> held_;
    std::int64_t held_deadline_ = 0;
};

// Masks the password item and the values of "login" and "pwdset" in a frame
// text (for transcripts and logs).
std::string mask_frame(const std::string& content);

}  // namespace devsim

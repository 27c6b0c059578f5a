/*
 * Models the simulated device's answers and how they go out on the line. Profile::from_json lays a
 * JSON profile over the built-in one. Device::respond turns each parsed request into Reply frames:
 * plain items are gathered into a single "resp" frame, while getinfo and camerapic get frames of
 * their own. Written parameters, the password and format progress persist in Device between
 * requests. Emitter then turns replies into timed Chunks of GBK bytes, applying the profile's
 * delays, splits, reordering and log lines. busy_until_ keeps every chunk no earlier than the
 * previous one.
 */
#include "device.hpp"

#include <algorithm>
#include <stdexcept>

#include "gbk.hpp"

namespace devsim {
namespace {

// Non-string values are serialized, so 5 becomes "5" and true becomes "true".
std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

// A non-array gives an empty set. Every entry is lowercased.
std::set<std::string> lower_set(const Json& j) {
    std::set<std::string> out;
    if (!j.is_array()) return out;
    for (const auto& v : j) out.insert(to_lower(text_of(v)));
    return out;
}

// These keys are answered "OK" and their value is never stored as a parameter.
bool is_plain_command(const std::string& key) {
    static const std::set<std::string> plain = {"restart", "restore",  "fdisk",   "debug",
                                                "readas",  "mcushake", "mcutool", "upgradectrl",
                                                "fileinfo", "openlog", "stoplog", "printf"};
    return plain.count(key) != 0;
}

}  // namespace

Profile Profile::builtin() {
    Profile p;
    // Field "f" is "0", so requires_password is false for the built-in profile.
    p.shake = Json{{"a", "V1"},       {"b", "861234567890123"}, {"c", "司机卡终端"},
                   {"d", "1.0"},      {"e", "KY7M2227"},        {"f", "0"},
                   {"g", "OFF"}};
    p.groups = Json{
        {"system",
         Json{{"paramver", "KY7M2227"},
              {"exvol", "12.3"},
              {"temp", "36"},
              {"mchip", "MC-01"},
              {"flash", "16MB"},
              {"ram", "8MB"},
              {"swver", "KY7M_V1.0.3_20260101"},
              {"hwver", "HW_V2"},
              {"runt", "120"},
              {"reboott", "2026-01-01 08:00:00"}}},
        {"param", Json{{"drivercard", "123456,张三,A1234567,20250101,自定义"}}},
        {"tcmd", "<Lamp:on,off><Door:open>"},
        {"diykv", "Tank:<level:40><temp:21>"},
    };
    return p;
}

// Only keys that are present change a fault. split_at, silent_keys and wire_bytes are replaced
// whole, while key_delay_ms entries are merged. A value of the wrong JSON type throws.
void apply_faults_json(Faults& f, const Json& j) {
    if (!j.is_object()) return;
    if (j.contains("silent")) f.silent = j["silent"].get<bool>();
    if (j.contains("silent_first")) f.silent_first = j["silent_first"].get<int>();
    if (j.contains("silent_keys")) f.silent_keys = lower_set(j["silent_keys"]);
    if (j.contains("split_at")) {
        f.split_at.clear();
        for (const auto& v : j["split_at"]) f.split_at.push_back(v.get<std::size_t>());
    }
    if (j.contains("split_gbk")) f.split_gbk = j["split_gbk"].get<bool>();
    if (j.contains("split_delay_ms")) f.split_delay_ms = j["split_delay_ms"].get<int>();
    if (j.contains("log_text")) f.log_text = j["log_text"].get<std::string>();
    if (j.contains("log_every_ms")) f.log_every_ms = j["log_every_ms"].get<int>();
    if (j.contains("delay_ms")) f.delay_ms = j["delay_ms"].get<int>();
    if (j.contains("key_delay_ms")) {
        for (const auto& [k, v] : j["key_delay_ms"].items()) f.key_delay_ms[to_lower(k)] = v.get<int>();
    }
    if (j.contains("reorder_ms")) f.reorder_ms = j["reorder_ms"].get<int>();
    if (j.contains("restart_silence_ms")) f.restart_silence_ms = j["restart_silence_ms"].get<int>();
    if (j.contains("wire_bytes")) {
        // {"~FF~": "ff"}: the text, and the bytes in hexadecimal.
        f.wire_bytes.clear();
        for (const auto& [text, hex] : j["wire_bytes"].items()) {
            const std::string h = hex.get<std::string>();
            if (text.empty()) throw std::runtime_error("wire_bytes: the text to replace is empty");
            if (h.size() % 2 != 0) throw std::runtime_error("wire_bytes: \"" + h + "\" is not whole bytes");
            auto digit = [&](char c) {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                throw std::runtime_error("wire_bytes: \"" + h + "\" is not hexadecimal");
            };
            std::string bytes;
            // Each pair of digits gives one byte, for example "ff" gives 15*16+15 = 255.
            for (std::size_t i = 0; i < h.size(); i += 2) bytes += static_cast<char>(digit(h[i]) * 16 + digit(h[i + 1]));
            // The text is stored in GBK because on_the_wire searches replies after they have been
            // converted to GBK.
            f.wire_bytes[utf8_to_gbk(text)] = bytes;
        }
    }
}

// Shake fields are merged, but groups are replaced whole, with group and key names lowercased.
// Every other field present overrides the built-in value.
Profile Profile::from_json(const Json& j) {
    Profile p = builtin();
    if (!j.is_object()) throw std::runtime_error("a profile must be a JSON object");
    if (j.contains("shake")) {
        // Laid over the built-in fields, so a profile may name only what differs.
        for (const auto& [k, v] : j["shake"].items()) p.shake[k] = text_of(v);
    }
    if (j.contains("password")) p.password = text_of(j["password"]);
    if (j.contains("groups")) {
        p.groups = Json::object();
        for (const auto& [name, items] : j["groups"].items()) {
            if (items.is_string()) {  // a raw group body, such as "<Lamp:on,off>"
                p.groups[to_lower(name)] = items;
                continue;
            }
            Json g = Json::object();
            for (const auto& [k, v] : items.items()) g[to_lower(k)] = text_of(v);
            p.groups[to_lower(name)] = g;
        }
    }
    if (j.contains("refuse")) p.refuse = lower_set(j["refuse"]);
    if (j.contains("no_auth")) p.no_auth = lower_set(j["no_auth"]);
    if (j.contains("getinfo_prefix")) p.getinfo_prefix = text_of(j["getinfo_prefix"]);
    // A non-array value leaves the previous list in place.
    if (j.contains("fdisk_progress") && j["fdisk_progress"].is_array()) {
        p.fdisk_progress.clear();
        for (const auto& v : j["fdisk_progress"]) p.fdisk_progress.push_back(text_of(v));
    }
    if (j.contains("faults")) apply_faults_json(p.faults, j["faults"]);
    if (j.contains("camera")) p.camera = camera_from_json(j["camera"]);
    return p;
}

Device::Device(Profile profile) : profile_(std::move(profile)) {}

// A password is needed only when shake field "f" is exactly "1".
bool Device::requires_password() const {
    auto it = profile_.shake.find("f");
    return it != profile_.shake.end() && text_of(*it) == "1";
}

// "none" means the request carried no password, which is different from a wrong one ("bad").
std::string Device::auth_state(const Request& req) const {
    if (!req.password) return "none";
    return *req.password == profile_.password ? "ok" : "bad";
}

Json Device::param_value(const std::string& key) const {
    auto it = params_.find(key);
    // A key that was never written gives a null Json.
    return it == params_.end() ? Json() : *it;
}

// Values are ordered by key length, then alphabetically, so "a" to "g" come in letter order and a
// key such as "aa" would follow "g". For the built-in profile this gives
// "V1,861234567890123,...,OFF".
std::string Device::shake_value() const {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [k, v] : profile_.shake.items()) fields.emplace_back(k, text_of(v));
    std::stable_sort(fields.begin(), fields.end(), [](const auto& x, const auto& y) {
        return x.first.size() != y.first.size() ? x.first.size() < y.first.size() : x.first < y.first;
    });
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += fields[i].second;
    }
    return out;
}

namespace {

// Splits at `sep` outside parentheses: "512(256,512),1024" at ',' gives "512(256,512)" and "1024".
std::vector<std::string> split_outside_lists(const std::string& s, char sep) {
    // Starting with one empty piece means empty input yields {""}. A ')' with no open '(' does not
    // change the depth.
    std::vector<std::string> out(1);
    int depth = 0;
    for (char c : s) {
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (c == sep && depth == 0) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

}  // namespace

// Restores the allowed-value lists that the host dropped when writing. With own
// "512(256,512),1024" and written "256,2048", the first token gains "(256,512)", giving
// "256(256,512),2048". Tokens that are empty or already carry a list are kept as written. When own
// has no list at all, written is returned unchanged.
std::string with_allowed_lists(const std::string& written, const std::string& own) {
    if (own.find('(') == std::string::npos) return written;
    const std::vector<std::string> own_parts = split_outside_lists(own, '+');
    std::vector<std::string> parts = split_outside_lists(written, '+');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A part the device has no own value for (a channel the host added)
        // takes the lists of its first part.
        const std::vector<std::string> own_tokens = split_outside_lists(own_parts[i < own_parts.size() ? i : 0], ',');
        std::vector<std::string> tokens = split_outside_lists(parts[i], ',');
        for (std::size_t j = 0; j < tokens.size() && j < own_tokens.size(); ++j) {
            const std::size_t open = own_tokens[j].find('(');
            if (open != std::string::npos && !tokens[j].empty() && tokens[j].find('(') == std::string::npos) {
                tokens[j] += own_tokens[j].substr(open);
            }
        }
        std::string part;
        for (std::size_t j = 0; j < tokens.size(); ++j) part += (j ? "," : "") + tokens[j];
        parts[i] = part;
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "+" : "") + parts[i];
    return out;
}

// Raw string groups are never searched, so their keys count as held by no group.
bool Device::in_any_group(const std::string& key) const {
    for (const auto& [name, group] : profile_.groups.items()) {
        if (group.is_object() && group.contains(key)) return true;
    }
    return false;
}

// A written value replaces the profile's default but keeps the default's lists. Keys of a string
// group are not matched against written values.
std::string Device::group_frame(const std::string& group_name, const Json& group) const {
    std::string out = "*" + profile_.getinfo_prefix + "getinfo:" + group_name;
    if (group.is_string()) {
        const std::string body = group.get<std::string>();
        if (!body.empty()) out += "#" + body;
        return out + "*";
    }
    for (const auto& [k, v] : group.items()) {
        auto written = params_.find(k);
        out += "#" + k + ":" + (written != params_.end() ? with_allowed_lists(text_of(*written), text_of(v)) : text_of(v));
    }
    // A written key held by no group is reported only in a group named "param". A profile without
    // one never shows such keys.
    if (group_name == "param") {
        // Written keys that no group of the device holds are reported here;
        // the others with their own group.
        for (const auto& [k, v] : params_.items()) {
            if (!in_any_group(k)) out += "#" + k + ":" + text_of(v);
        }
    }
    out += "*";
    return out;
}

// Items are handled in order. A frame that needs its own reply first flushes the pending "resp"
// frame, so the order of answers follows the request. The first key added to a "resp" frame
// becomes its Reply key, which Emitter uses to look up key delays. A silent key gets no answer at
// all.
std::vector<Reply> Device::respond(const Request& req) {
    std::vector<Reply> replies;
    if (req.answer) return replies;  // the host answering a request of ours

    const bool need_pwd = requires_password();
    const std::string auth = auth_state(req);
    std::string resp;  // items of the pending "resp" frame
    std::string resp_key;
    auto add = [&](const std::string& key, const std::string& value) {
        resp += "#" + key + ":" + value;
        if (resp_key.empty()) resp_key = key;
    };
    auto flush = [&] {
        if (resp.empty()) return;
        replies.push_back(Reply{resp_key, "*resp:OK" + resp + "*"});
        resp.clear();
        resp_key.clear();
    };

    for (const Item& item : req.items) {
        const std::string& key = item.key;
        if (profile_.faults.silent_keys.count(key)) continue;
        // Keys listed in no_auth are answered even without a correct password.
        if (need_pwd && !profile_.no_auth.count(key) && auth != "ok") {
            add(key, "error");
            continue;
        }
        if (key == "shake") {
            add(key, shake_value());
        } else if (key == "tool") {
            add(key, "OK");
        } else if (key == "login") {
            add(key, item.value == profile_.password && !profile_.refuse.count(key) ? "OK" : "error");
        } else if (key == "getinfo") {
            // The group is the first comma field, lowercased. Either "getinfo" or
            // "getinfo:<group>" can be refused.
            std::string group = to_lower(split(item.value, ',')[0]);
            if (profile_.refuse.count("getinfo") || profile_.refuse.count("getinfo:" + group)) {
                add(key, "error");
                continue;
            }
            // Each request advances one step, and the last step repeats. For steps A, B and C the
            // answers are A, B, C, C and so on, and fdisk_end_answers_ counts every C, starting at
            // the first.
            if (group == "fdisk" && formatting_ && !profile_.fdisk_progress.empty()) {
                const auto& steps = profile_.fdisk_progress;
                const std::string& v = steps[std::min(fdisk_step_, steps.size() - 1)];
                if (fdisk_step_ + 1 < steps.size()) ++fdisk_step_;
                else ++fdisk_end_answers_;
                flush();
                replies.push_back(Reply{"getinfo:fdisk", "*" + profile_.getinfo_prefix + "getinfo:fdisk#fdisk:" + v + "*"});
                continue;
            }
            auto it = profile_.groups.find(group);
            // An unknown group gets no reply at all, not even an error.
            if (it == profile_.groups.end()) continue;  // unknown group: no answer
            flush();
            replies.push_back(Reply{"getinfo:" + group, group_frame(group, *it)});
        } else if (profile_.refuse.count(key)) {
            add(key, "error");
        } else if (key == "camerapic") {
            flush();
            for (std::string& frame : camera_frames(profile_.camera, split(item.value, ',')[0])) {
                // The frames are marked raw, so Emitter sends them as they are, without GBK
                // conversion.
                replies.push_back(Reply{key, std::move(frame), true});
            }
        } else if (key == "pwdset") {
            // Only the first comma field becomes the password, and later logins compare against
            // it.
            profile_.password = split(item.value, ',')[0];
            add(key, "OK");
        } else if (key == "tcmd" || is_plain_command(key)) {
            if (key == "fdisk") {
                // A format restarts the progress steps from the first one.
                formatting_ = true;
                fdisk_step_ = 0;
            } else if (key == "restore") {
                params_ = Json::object();  // the written values are gone with the factory reset
            }
            add(key, "OK");
        } else {
            // Any other key is stored as a written parameter and echoed back in the reply.
            params_[key] = item.value;
            add(key, item.value);
        }
    }
    flush();
    return replies;
}

void Device::set_refused(const std::string& key, bool refused) {
    if (refused) profile_.refuse.insert(to_lower(key));
    else profile_.refuse.erase(to_lower(key));
}

void Device::set_silent_key(const std::string& key, bool silent) {
    if (silent) profile_.faults.silent_keys.insert(to_lower(key));
    else profile_.faults.silent_keys.erase(to_lower(key));
}

void Device::set_fdisk_progress(std::vector<std::string> steps) {
    profile_.fdisk_progress = std::move(steps);
    fdisk_step_ = 0;
}

namespace {

// A reply's bytes with each text of `wire_bytes` (in GBK) replaced by its bytes.
std::string on_the_wire(std::string gbk, const std::map<std::string, std::string>& wire_bytes) {
    for (const auto& [text, bytes] : wire_bytes) {
        // The search resumes after the inserted bytes, so a replacement is never searched again.
        for (std::size_t at = gbk.find(text); at != std::string::npos; at = gbk.find(text, at + bytes.size())) {
            gbk.replace(at, text.size(), bytes);
        }
    }
    return gbk;
}

}  // namespace

// Offsets of 0 or at or beyond the end are dropped, and duplicates are removed. Each cut therefore
// leaves a non-empty piece on both sides.
std::vector<std::size_t> Emitter::cut_points(const std::string& gbk) const {
    std::vector<std::size_t> cuts;
    for (std::size_t off : faults_.split_at) {
        if (off > 0 && off < gbk.size()) cuts.push_back(off);
    }
    if (faults_.split_gbk) {
        for (std::size_t off : gbk_char_midpoints(gbk)) cuts.push_back(off);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The delay comes from the exact key, then from the part before ':', then from delay_ms. For
// example, with now 1000, delay 100 and busy_until_ 1050, t is 1100. Two cuts with split_delay_ms
// 20 then place the pieces at 1100, 1120 and 1140, and busy_until_ becomes 1140.
std::vector<Chunk> Emitter::place(const std::vector<Reply>& replies, std::int64_t now_ms) {
    std::vector<Chunk> out;
    for (const Reply& r : replies) {
        auto kd = faults_.key_delay_ms.find(r.key);
        if (kd == faults_.key_delay_ms.end()) {
            // "getinfo:<group>" replies also obey a delay set for "getinfo".
            std::string base = r.key.substr(0, r.key.find(':'));
            kd = faults_.key_delay_ms.find(base);
        }
        const int delay = kd != faults_.key_delay_ms.end() ? kd->second : faults_.delay_ms;
        std::int64_t t = std::max(now_ms + delay, busy_until_);
        if (!faults_.log_text.empty()) out.push_back(log_chunk(t));
        const std::string gbk = r.raw ? r.text : on_the_wire(utf8_to_gbk(r.text), faults_.wire_bytes);
        std::size_t start = 0;
        for (std::size_t cut : cut_points(gbk)) {
            out.push_back(Chunk{t, gbk.substr(start, cut - start)});
            start = cut;
            t += faults_.split_delay_ms;
        }
        out.push_back(Chunk{t, gbk.substr(start)});
        busy_until_ = t;
    }
    return out;
}

std::vector<Chunk> Emitter::schedule(const std::vector<Reply>& replies, std::int64_t now_ms) {
    // Held replies wait for flush_due. Only the first batch sets the deadline, so later batches do
    // not extend it.
    if (faults_.reorder_ms > 0) {
        if (replies.empty()) return {};
        if (held_.empty()) held_deadline_ = now_ms + faults_.reorder_ms;
        held_.insert(held_.end(), replies.begin(), replies.end());
        return {};
    }
    return place(replies, now_ms);
}

std::vector<Chunk> Emitter::flush_due(std::int64_t now_ms) {
    if (held_.empty() || now_ms < held_deadline_) return {};
    // Reversing the held replies delivers them in the opposite order to how they arrived.
    std::vector<Reply> reversed(held_.rbegin(), held_.rend());
    held_.clear();
    return place(reversed, now_ms);
}

std::vector<Chunk> Emitter::schedule_log(std::int64_t now_ms) {
    if (faults_.log_text.empty()) return {};
    // A log line never goes out before a reply that is already scheduled.
    std::int64_t t = std::max(now_ms, busy_until_);
    busy_until_ = t;
    return {log_chunk(t)};
}

Chunk Emitter::log_chunk(std::int64_t at_ms) {
    // "{n}" numbers the log lines in the order they are written, so that a
    // test can tell whether any of them went missing or came twice.
    std::string text = faults_.log_text;
    const std::string number = std::to_string(++logs_written_);
    // The counter advances once per line, so every "{n}" in the same line gets the same number.
    for (std::size_t at; (at = text.find("{n}")) != std::string::npos;) text.replace(at, 3, number);
    return Chunk{at_ms, utf8_to_gbk(text)};
}

// "resp:" frames are returned unchanged. A leading "pwd" token has the token after it masked. From
// there, tokens are read as key and value pairs, and the values of login and pwdset are masked.
// For example, "pwd#1234#login#1234" becomes "pwd#******#login#******".
std::string mask_frame(const std::string& content) {
    static const std::string mask = "******";
    std::vector<std::string> tokens = split(content, '#');
    std::size_t i = 0;
    if (to_lower(content.substr(0, 5)) == "resp:") return content;
    if (tokens.size() >= 2 && to_lower(tokens[0]) == "pwd") {
        tokens[1] = mask;
        i = 2;
    }
    for (; i + 1 < tokens.size(); i += 2) {
        std::string key = to_lower(tokens[i]);
        if (key == "login" || key == "pwdset") tokens[i + 1] = mask;
    }
    std::string out;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (k) out += '#';
        out += tokens[k];
    }
    return out;
}

}  // namespace devsim

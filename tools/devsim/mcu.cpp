/*
 * Implements the microcontroller firmware upgrade: its command-line options and McuDevice, a state
 * machine driven by frames from the host and by clock ticks. The host sends "fileinfo" with an MD5
 * and a size. The device then asks for pieces with "filedata#offset,size,progress" and takes
 * "resp:" answers carrying offset, length and hex. It appends each piece, may announce a restart
 * and go silent, and finally checks the MD5 and sends an "upgraderesult". The caller must call
 * on_tick at next_due for late fileinfo answers and retries.
 */
#include "mcu.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>

#include "frame.hpp"

namespace devsim {

const char* const kMcuUsage = R"(MCU mode (the firmware upgrade of the device's microcontroller):
  --mcu                 answer MCUShake and MCUTool, take a firmware file and ask for it piece by piece
  --mcu-shake A,B,C,D,E,F  the handshake reply (type, software version, processor, device ID, IMEI, parameter version)
  --mcu-slice BYTES     bytes asked for at a time (default 1024)
  --mcu-restart-at BYTES  restart once this many bytes have arrived: report "restart", fall silent, then go on
  --mcu-restart-silence MS  how long the restart keeps the device silent (default 4000)
  --mcu-out FILE        write the received image to FILE once it is complete
  --mcu-refuse-fileinfo answer the file information with "error"
  --mcu-retry MS        ask again for a piece unanswered for MS; after six tries report "fail"
  --mcu-repeat N        send every Nth request twice in a row (the copy arrives while the answer is written)
  --mcu-fileinfo-late MS  ask for the first piece at once, answer the file information MS later
  --mcu-fileinfo-silent ask for the first piece at once, never answer the file information
)";

namespace {

// from_chars into an unsigned type rejects a leading minus, and the end-pointer check rejects
// trailing text such as "10k".
std::size_t to_size(const std::string& option, const std::string& v) {
    std::size_t out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size()) throw std::runtime_error(option + " needs a number, got \"" + v + "\"");
    return out;
}

// A decimal count; nothing for anything else.
bool parse_count(const std::string& v, std::size_t& out) {
    // The digit cap keeps values far below the size_t limit, so sums such as offset + length stay
    // small.
    if (v.empty() || v.size() > 15) return false;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && p == v.data() + v.size();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

Reply reply(const std::string& key, const std::string& text) {
    Reply r;
    r.key = key;
    r.text = text;
    return r;
}

}  // namespace

std::string md5_hex(const std::vector<unsigned char>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 failed");
    }
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // The high nibble is written first, so byte 0xA5 gives "a5".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

bool parse_mcu_option(const std::string& a, const std::vector<std::string>& args, std::size_t& i, McuOptions& o) {
    // The lambda advances i past the value it takes, so the caller's loop continues after it.
    auto value = [&]() -> std::string {
        if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
        return args[++i];
    };
    if (a == "--mcu") {
        o.enabled = true;
    } else if (a == "--mcu-shake") {
        o.shake = split(value(), ',');
        if (o.shake.size() != 6) throw std::runtime_error("--mcu-shake needs six values");
    } else if (a == "--mcu-slice") {
        o.slice = to_size(a, value());
        if (o.slice == 0) throw std::runtime_error("--mcu-slice needs at least one byte");
    } else if (a == "--mcu-restart-at") {
        o.restart_at = static_cast<std::int64_t>(to_size(a, value()));
    } else if (a == "--mcu-restart-silence") {
        o.restart_silence_ms = static_cast<int>(to_size(a, value()));
    } else if (a == "--mcu-out") {
        o.out_path = value();
    } else if (a == "--mcu-refuse-fileinfo") {
        o.refuse_fileinfo = true;
    } else if (a == "--mcu-retry") {
        o.retry_ms = static_cast<int>(to_size(a, value()));
    } else if (a == "--mcu-repeat") {
        o.repeat_every = to_size(a, value());
    } else if (a == "--mcu-fileinfo-late") {
        o.fileinfo_late_ms = static_cast<std::int64_t>(to_size(a, value()));
    } else if (a == "--mcu-fileinfo-silent") {
        // -2 matches neither branch in on_frame's fileinfo handling, so that answer is never sent.
        o.fileinfo_late_ms = -2;
    } else {
        return false;
    }
    // Any MCU option turns MCU mode on, not just --mcu. Returning false lets the caller try other
    // option sets.
    o.enabled = true;
    return true;
}

McuDevice::McuDevice(McuOptions options) : options_(std::move(options)) {}

std::string McuDevice::state() const {
    static const char* const kNames[] = {"idle", "transfer", "restart announced", "restarting", "done", "stopped"};
    return std::string(kNames[static_cast<int>(phase_)]) + " " + std::to_string(received_.size()) + "/" +
           std::to_string(size_);
}

Reply McuDevice::ask(std::int64_t now_ms) {
    // For offset 512 of a 2048-byte image, progress is 25. Before any fileinfo, size_ is 0 and the
    // division is skipped.
    const std::size_t progress = size_ ? asked_offset_ * 100 / size_ : 0;
    asked_at_ = now_ms;
    ++tries_;
    ++requests_;
    std::string text = "*filedata#" + std::to_string(asked_offset_) + "," + std::to_string(asked_size_) + "," +
                       std::to_string(progress) + "*";
    // The same request twice in a row: the copy reaches the host while it
    // writes the answer to the first.
    if (options_.repeat_every && requests_ % options_.repeat_every == 0) text += text;
    return reply("filedata", text);
}

Reply McuDevice::request_next(std::int64_t now_ms) {
    asked_offset_ = received_.size();
    // For size 2500, slice 1024 and offset 2048, the request is for 452 bytes. tries_ restarts at
    // zero for every new piece.
    asked_size_ = std::min(options_.slice, size_ - asked_offset_);
    tries_ = 0;
    return ask(now_ms);
}

std::int64_t McuDevice::retry_due() const {
    // Retries happen only while a piece is outstanding during a transfer. finish and the failure
    // path set asked_at_ to -1 to stop them.
    if (options_.retry_ms <= 0 || phase_ != Phase::Transfer || asked_at_ < 0) return -1;
    return asked_at_ + options_.retry_ms;
}

std::int64_t McuDevice::next_due() const {
    const std::int64_t again = retry_due();
    // When one time is -1, max picks the other. When both are -1, the result is -1.
    if (fileinfo_due_ < 0 || again < 0) return std::max(fileinfo_due_, again);
    return std::min(fileinfo_due_, again);
}

std::vector<Reply> McuDevice::on_tick(std::int64_t now_ms) {
    std::vector<Reply> out;
    if (fileinfo_due_ >= 0 && now_ms >= fileinfo_due_) {
        fileinfo_due_ = -1;
        out.push_back(fileinfo_answer(fileinfo_value_));
    }
    const std::int64_t due = retry_due();
    if (due < 0 || now_ms < due) return out;
    // tries_ counts the first ask too, so options_.tries asks in total go unanswered before the
    // device reports "fail".
    if (tries_ >= options_.tries) {
        phase_ = Phase::Done;
        asked_at_ = -1;
        out.push_back(result("fail", "request unanswered after " + std::to_string(tries_) + " tries"));
        return out;
    }
    out.push_back(ask(now_ms));
    return out;
}

Reply McuDevice::fileinfo_answer(const std::string& value) {
    return reply("fileinfo", "*resp:OK#fileinfo:" + value + "*");
}

Reply McuDevice::result(const std::string& what, const std::string& description) {
    return reply("upgraderesult", "*upgraderesult#" + what + "," + description + "*");
}

Reply McuDevice::finish() {
    phase_ = Phase::Done;
    asked_at_ = -1;
    if (!options_.out_path.empty()) {
        // The image is written before the MD5 check, so it is saved even when the check fails.
        std::ofstream out(options_.out_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(received_.data()), static_cast<std::streamsize>(received_.size()));
    }
    if (md5_hex(received_) != expected_md5_) return result("fail", "md5 mismatch");
    return result("success", "md5 ok");
}

std::vector<Reply> McuDevice::on_answer(const std::string& items, std::int64_t now_ms) {
    std::vector<Reply> out;
    for (const std::string& item : split(items, '#')) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = to_lower(item.substr(0, colon));
        const std::string value = item.substr(colon + 1);
        if (key == "upgraderesult") {
            // The host took the restart: the device reboots and hears nothing for a while.
            if (phase_ == Phase::RestartAnnounced) {
                phase_ = Phase::Restarting;
                silent_until_ = now_ms + options_.restart_silence_ms;
            }
            continue;
        }
        if (key != "filedata" || phase_ != Phase::Transfer) continue;
        const auto first = value.find(',');
        const auto second = first == std::string::npos ? std::string::npos : value.find(',', first + 1);
        std::size_t offset = 0, length = 0;
        if (second == std::string::npos || !parse_count(value.substr(0, first), offset) ||
            !parse_count(value.substr(first + 1, second - first - 1), length)) {
            phase_ = Phase::Done;
            out.push_back(result("fail", "bad data answer"));
            continue;
        }
        const std::string hex = value.substr(second + 1);
        // A second answer to a piece asked for twice (a repeat or a retry)
        // comes after the piece was taken: it is ignored.
        if (offset + length <= asked_offset_ && hex.size() == length * 2) continue;
        if (offset != asked_offset_ || length > asked_size_ || hex.size() != length * 2) {
            phase_ = Phase::Done;
            out.push_back(result("fail", "answer does not match the request"));
            continue;
        }
        for (std::size_t k = 0; k < length; ++k) {
            const int hi = hex_digit(hex[2 * k]), lo = hex_digit(hex[2 * k + 1]);
            // Bytes already appended from this answer stay in received_ after this failure.
            if (hi < 0 || lo < 0) {
                phase_ = Phase::Done;
                out.push_back(result("fail", "bad hex"));
                return out;
            }
            received_.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
        // restarted_ makes the restart happen at most once. After it, reaching the threshold again
        // falls through to the normal branches.
        if (!restarted_ && options_.restart_at >= 0 && received_.size() >= static_cast<std::size_t>(options_.restart_at)) {
            restarted_ = true;
            phase_ = Phase::RestartAnnounced;
            out.push_back(result("restart", "rebooting"));
        } else if (received_.size() >= size_) {
            out.push_back(finish());
        } else {
            out.push_back(request_next(now_ms));
        }
    }
    return out;
}

std::vector<Reply> McuDevice::on_frame(const std::string& content, std::int64_t now_ms) {
    std::vector<Reply> out;
    // Every frame, "mcutool" included, is dropped until the silence ends.
    if (silent_until_ >= 0 && now_ms < silent_until_) return out;
    const auto hash = content.find('#');
    const std::string word = to_lower(hash == std::string::npos ? content : content.substr(0, hash));
    const std::string value = hash == std::string::npos ? std::string() : content.substr(hash + 1);

    if (word.rfind("resp:", 0) == 0) return on_answer(value, now_ms);
    if (word == "mcushake") {
        out.push_back(reply("mcushake", "*resp:OK#MCUShake:" + join(options_.shake, ',') + "*"));
    } else if (word == "mcutool") {
        out.push_back(reply("mcutool", "*resp:OK#MCUTool:OK*"));
        // Back after a restart, and the host is listening again: go on.
        if (phase_ == Phase::Restarting) {
            phase_ = Phase::Transfer;
            silent_until_ = -1;
            // The transfer resumes from received_.size(), so nothing taken before the restart is
            // asked for again.
            out.push_back(received_.size() >= size_ ? finish() : request_next(now_ms));
        }
    } else if (word == "fileinfo") {
        const auto comma = value.find(',');
        std::size_t size = 0;
        // 32 is the length of an MD5 in hex, the form md5_hex produces. The size must be a
        // positive decimal count.
        const bool ok = !options_.refuse_fileinfo && comma != std::string::npos && comma == 32 &&
                        parse_count(value.substr(comma + 1), size) && size > 0;
        if (!ok) {
            out.push_back(reply("fileinfo", "*resp:OK#fileinfo:error*"));
            return out;
        }
        expected_md5_ = to_lower(value.substr(0, comma));
        size_ = size;
        // A new fileinfo restarts the transfer from offset 0 and discards any partly received
        // image.
        received_.clear();
        phase_ = Phase::Transfer;
        fileinfo_due_ = -1;
        if (options_.fileinfo_late_ms == -1) {
            out.push_back(fileinfo_answer(value));
        } else if (options_.fileinfo_late_ms >= 0) {
            // Held back: the device asks for the file before it says it took it.
            fileinfo_due_ = now_ms + options_.fileinfo_late_ms;
            fileinfo_value_ = value;
        }
        // The first piece is asked for in the same reply batch, after the fileinfo answer when
        // that is not held back.
        out.push_back(request_next(now_ms));
    } else if (word == "upgradectrl") {
        // Any value is acknowledged, and only "stop" in any letter case changes the phase.
        if (to_lower(value) == "stop") phase_ = Phase::Stopped;
        out.push_back(reply("upgradectrl", "*resp:OK#upgradeCtrl:" + value + "*"));
    }
    return out;
}

}  // namespace devsim

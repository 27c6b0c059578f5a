// The simulated device's MCU mode: it answers the MCU handshake and heartbeat,
// accepts a firmware file announced by its MD5 digest and size, asks for it
// piece by piece, checks every answer and the digest of the whole, and
// reports the result. It can restart in the middle of an upgrade (falling
// silent for a while, then going on where it stopped) and takes the stop
// command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device.hpp"

namespace devsim {

struct McuOptions {
    bool enabled = false;
    // The handshake reply: device type, software version, processor, device
    // ID, IMEI, parameter version.
    std::vector<std::string> shake = {"TRK100", "V2.1.0", "STM32F4", "DEV0001", "861234567890123", "P3"};
    std::size_t slice = 1024;              // bytes asked for at a time
    std::int64_t restart_at = -1;          // restart (once a run) when this many bytes have arrived (-1: never)
    int restart_silence_ms = 4000;         // how long a restart keeps the device silent
    std::string out_path;                  // the received image is written here when complete
    bool refuse_fileinfo = false;          // answer the file information with "error"
    int retry_ms = 0;                      // ask again when a request is unanswered this long (0: never)
    int tries = 6;                         // requests sent for one piece before giving up
    std::size_t repeat_every = 0;          // send every Nth request twice in a row (0: never)
    // Ask for the first piece at once and answer the file information only
    // this long afterwards (-1: answer it first, at once; -2: never).
    std::int64_t fileinfo_late_ms = -1;
};

extern const char* const kMcuUsage;

// Reads one --mcu… option (with its value, if it takes one) into `options`.
// Gives false for an option that is not one of them; throws for a bad value.
bool parse_mcu_option(const std::string& option, const std::vector<std::string>& args, std::size_t& i,
                      McuOptions& options);

class McuDevice {
public:
    explicit McuDevice(McuOptions options);

    // One frame from the host (its content without the asterisks, as text)
    // received at `now_ms`; gives the device's replies in order.
    std::vector<Reply> on_frame(const std::string& content, std::int64_t now_ms);

    // When the device next wants to act on its own (a held-back answer to
    // the file information, a request unanswered for too long), or -1; and
    // what it does then.
    std::int64_t next_due() const;
    std::vector<Reply> on_tick(std::int64_t now_ms);

    // A line about the transfer's state, for the log.
    std::string state() const;
    const std::vector<unsigned char>& received() const { return received_; }

private:
    enum class Phase { Idle, Transfer, RestartAnnounced, Restarting, Done, Stopped };

    Reply request_next(std::int64_t now_ms);
    Reply ask(std::int64_t now_ms);
    Reply finish();
    Reply result(const std::string& what, const std::string& description);
    Reply fileinfo_answer(const std::string& value);
    std::int64_t retry_due() const;  // when an unanswered request is asked again, or -1
    std::vector<Reply> on_answer(const std::string& items, std::int64_t now_ms);

    McuOptions options_;
    Phase phase_ = Phase::Idle;
    std::string expected_md5_;
    std::size_t size_ = 0;
    std::vector<unsigned char> received_;
    std::size_t asked_offset_ = 0;
    std::size_t asked_size_ = 0;
    bool restarted_ = false;
    std::int64_t silent_until_ = -1;
    std::int64_t asked_at_ = -1;   // when the outstanding request was last sent (-1: none)
    std::int64_t fileinfo_due_ = -1;  // when the held-back answer to the file information goes out (-1: none)
    std::string fileinfo_value_;      // what it carries
    int tries_ = 0;                // how often it was sent
    std::size_t requests_ = 0;     // requests sent in this transfer
};

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits.
std::string md5_hex(const std::vector<unsigned char>& bytes);

}  // namespace devsim

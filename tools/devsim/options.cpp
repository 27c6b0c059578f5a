/*
 * Turns the argument list into a CommandLine in two passes. The first pass loads any --profile
 * file over the built-in profile. The second applies every other option in order on top of that
 * profile, so a later option overrides an earlier one and the file. Endpoint and run options go
 * into cl.run, device and fault options into cl.profile, and --mcu… options are handed to
 * parse_mcu_option. Every bad input throws std::runtime_error with a message meant for the user.
 */
#include "options.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devsim {

// Usage text covering the options parsed below, apart from the --mcu… ones.
const char* const kUsage = R"(velantor-devsim: a simulated device for tests

Endpoint (one of):
  --pty                 create a pseudo-terminal and print its path (default)
  --link PATH           also make PATH a symbolic link to the pseudo-terminal
  --tcp PORT            listen on 127.0.0.1:PORT (0: any free port) and print "127.0.0.1:<port>"
Device:
  --profile FILE        device profile (JSON); the built-in one is a KY7M2227
  --shake-X VALUE       handshake field X (a to z), e.g. --shake-f 1 --shake-e KX7D2227
  --password TEXT       the device password (required in every frame when field f is "1")
  --refuse KEY          answer KEY with "error" (repeatable; "getinfo:<group>" refuses a group)
Faults:
  --silent              answer nothing
  --silent-first N      ignore the first N frames
  --silent-key KEY      never answer KEY (repeatable)
  --delay MS            wait before every reply
  --delay-key KEY=MS    wait before replies to KEY (repeatable)
  --split A,B,...       cut each reply at these byte offsets
  --split-gbk           cut each reply inside every two-byte character
  --split-delay MS      pause between the pieces of a reply (default 20)
  --log-text TEXT       write this device log text before each reply ("{n}" numbers the copies: 1, 2, ...)
  --log-every MS        and also on its own every MS milliseconds
  --reorder-ms MS       hold replies for MS and send them in reverse order
  --restart-silence MS  after acknowledging a restart, answer nothing for MS (the reboot)
  --fdisk-progress A,B  what "getinfo#fdisk" reports after a format command, one value per query
Run:
  --control             read control commands from stdin while running (see below)
  --transcript FILE     write every received frame as a JSON line
  --transcript-secrets  keep passwords in the transcript (masked by default)
  --time-limit SEC      stop after SEC seconds (default 60)
  --verbose             log activity on stderr
)";

namespace {

// Accepts only a whole string of decimal digits that fits in an int. from_chars rejects a leading
// '+' or a space, and the end-pointer check rejects trailing text: "12ms" stops at 'm' and throws.
// "-1" parses but fails the sign test, and an out-of-range value sets ec, so it throws as well.
int to_int(const std::string& opt, const std::string& v) {
    int out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size() || out < 0) {
        throw std::runtime_error(opt + " needs a number that is not negative, got \"" + v + "\"");
    }
    return out;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    cl.profile = Profile::builtin();
    // The profile file comes first so that the other options override it.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--profile") {
            std::ifstream in(args[i + 1]);
            // The profile is parsed from the open stream; any parse or conversion error is
            // rethrown with the file name in front of it.
            if (!in) throw std::runtime_error("cannot read the profile " + args[i + 1]);
            try {
                cl.profile = Profile::from_json(Json::parse(in));
            } catch (const std::exception& e) {
                throw std::runtime_error("bad profile " + args[i + 1] + ": " + e.what());
            }
        }
    }
    // A reference into cl.profile, so the fault options below write straight into the profile,
    // including one loaded from a file.
    Faults& f = cl.profile.faults;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument by advancing i, so the loop does not read that value again as an
        // option; it throws when the option is the last argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (a == "--pty") {
            cl.run.mode = RunOptions::Mode::Pty;
        } else if (a == "--link") {
            cl.run.link_path = value();
        } else if (a == "--tcp") {
            cl.run.mode = RunOptions::Mode::Tcp;
            cl.run.tcp_port = to_int(a, value());
            // to_int has already ruled out negatives, so only the upper bound is left; 0 stays
            // allowed and means any free port.
            if (cl.run.tcp_port > 65535) throw std::runtime_error("--tcp needs a port up to 65535");
        } else if (a == "--profile") {
            // Already read by the first pass; only its path is skipped here.
            ++i;
        } else if (a.rfind("--shake-", 0) == 0 && a.size() == 9 && a[8] >= 'a' && a[8] <= 'z') {
            cl.profile.shake[std::string(1, a[8])] = value();
        } else if (a == "--password") {
            cl.profile.password = value();
        } else if (a == "--refuse") {
            cl.profile.refuse.insert(to_lower(value()));
        } else if (a == "--silent") {
            f.silent = true;
        } else if (a == "--silent-first") {
            f.silent_first = to_int(a, value());
        } else if (a == "--silent-key") {
            f.silent_keys.insert(to_lower(value()));
        } else if (a == "--delay") {
            f.delay_ms = to_int(a, value());
        } else if (a == "--delay-key") {
            std::string v = value();
            auto eq = v.find('=');
            if (eq == std::string::npos) throw std::runtime_error("--delay-key needs KEY=MS");
            // The text is split at the first '=': "--delay-key restart=500" stores key "restart"
            // with 500 ms. Anything after that '=' must be a plain number.
            f.key_delay_ms[to_lower(v.substr(0, eq))] = to_int(a, v.substr(eq + 1));
        } else if (a == "--split") {
            // Clearing first makes a repeated --split replace the earlier list, not extend it.
            // Empty parts are skipped, so "5,,9" gives {5, 9}.
            f.split_at.clear();
            for (const std::string& part : split(value(), ',')) {
                if (!part.empty()) f.split_at.push_back(static_cast<std::size_t>(to_int(a, part)));
            }
        } else if (a == "--split-gbk") {
            f.split_gbk = true;
        } else if (a == "--split-delay") {
            f.split_delay_ms = to_int(a, value());
        } else if (a == "--log-text") {
            f.log_text = value();
        } else if (a == "--log-every") {
            f.log_every_ms = to_int(a, value());
        } else if (a == "--reorder-ms") {
            f.reorder_ms = to_int(a, value());
        } else if (a == "--restart-silence") {
            f.restart_silence_ms = to_int(a, value());
        } else if (a == "--fdisk-progress") {
            cl.profile.fdisk_progress = split(value(), ',');
        } else if (a == "--control") {
            // Descriptor 0 is standard input.
            cl.run.control_fd = 0;
        } else if (a == "--transcript") {
            cl.run.transcript_path = value();
        } else if (a == "--transcript-secrets") {
            cl.run.transcript_secrets = true;
        } else if (a == "--time-limit") {
            // The value is widened before multiplying, so 3000000 seconds gives 3000000000 ms
            // without overflowing int.
            cl.run.time_limit_ms = static_cast<std::int64_t>(to_int(a, value())) * 1000;
        } else if (a == "--verbose") {
            cl.run.verbose = true;
        } else if (a.rfind("--mcu", 0) == 0 && parse_mcu_option(a, args, i, cl.mcu)) {
            // the MCU mode (mcu.cpp)
        } else {
            throw std::runtime_error("unknown option " + a + " (see --help)");
        }
    }
    // Checked after the loop so that option order does not matter: both "--link x --tcp 0" and
    // "--tcp 0 --link x" fail.
    if (!cl.run.link_path.empty() && cl.run.mode != RunOptions::Mode::Pty) {
        throw std::runtime_error("--link goes with --pty only");
    }
    return cl;
}

}  // namespace devsim

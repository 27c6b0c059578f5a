// Control commands of a running simulated device: a test changes the
// device's behaviour while the application talks to it.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "simulator.hpp"

namespace devsim {

const char* const kControlHelp = R"(Control commands (one per line; each answered with "ok ..." or "error ..."):
  silent on|off         stop or resume answering
  silent-for MS         answer nothing for MS milliseconds (a reboot)
  refuse KEY            answer KEY with "error"          accept KEY   undo it
  silent-key KEY        never answer KEY                 answer-key KEY   undo it
  fdisk-progress A,B,.. what "getinfo#fdisk" reports after a format command
  unplug                close the line (pty: the port goes away; tcp: the connection)
  unplug-after-fdisk MS unplug by itself MS milliseconds after the last answer of a format's
                        last "fdisk-progress" step has gone out; each further answer of it
                        starts the time again (once; "off" disarms it)
  plug                  a new pty in place of the old one ("ok plug <path>"; --link follows it)
  frames                "ok frames <n>": frames received so far
)";

namespace {

// Splits on whitespace. Words after the second are ignored by control.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// std::stoi throws on text that has no leading number. The length check rejects trailing text such
// as "20ms". control catches both errors and reports them as "error ...".
int to_ms(const std::string& v) {
    std::size_t used = 0;
    int n = std::stoi(v, &used);
    if (used != v.size() || n < 0) throw std::invalid_argument(v);
    return n;
}

}  // namespace

// In tcp mode only the current connection is closed. The listener is untouched.
void Simulator::unplug() {
    if (options_.mode == RunOptions::Mode::Pty) {
        // The name goes before the terminal: once the terminal is closed its
        // number is free for the next one opened on the machine, which a
        // name left behind would then point at.
        remove_link();
        if (master_fd_ >= 0) close(master_fd_);
        master_fd_ = -1;
    } else if (client_fd_ >= 0) {
        close(client_fd_);
        client_fd_ = -1;
    }
    drop_link();
    // A planned unplug is this one.
    fdisk_end_due_ = -1;
    fdisk_unplug_at_ = -1;
    unplugged_ = true;
    log("unplugged");
}

// Only the first two words count. On success the whole line is echoed back after "ok", except for
// plug and frames, which return their own answers.
std::string Simulator::control(const std::string& line) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) return "error empty command";
    const std::string& cmd = w[0];
    const std::string arg = w.size() > 1 ? w[1] : "";
    try {
        if (cmd == "silent" && (arg == "on" || arg == "off")) {
            silenced_ = arg == "on";
        } else if (cmd == "silent-for" && !arg.empty()) {
            silent_until_ = now_ms() + to_ms(arg);
        } else if ((cmd == "refuse" || cmd == "accept") && !arg.empty()) {
            device_.set_refused(arg, cmd == "refuse");
        } else if ((cmd == "silent-key" || cmd == "answer-key") && !arg.empty()) {
            device_.set_silent_key(arg, cmd == "silent-key");
        } else if (cmd == "fdisk-progress" && !arg.empty()) {
            device_.set_fdisk_progress(split(arg, ','));
        } else if (cmd == "unplug-after-fdisk" && !arg.empty()) {
            // Rearming also forgets any timer already running for a format in progress.
            fdisk_unplug_delay_ms_ = arg == "off" ? -1 : to_ms(arg);
            fdisk_end_due_ = -1;
            fdisk_unplug_at_ = -1;
        } else if (cmd == "unplug") {
            unplug();
        } else if (cmd == "plug") {
            if (options_.mode != RunOptions::Mode::Pty) return "error plug needs --pty";
            // A live terminal must be unplugged first. Otherwise open_pty would replace a
            // descriptor that is still open.
            if (master_fd_ >= 0) return "error not unplugged";
            open_pty();
            unplugged_ = false;
            log("plugged in as " + endpoint_);
            return "ok plug " + endpoint_;
        } else if (cmd == "frames") {
            return "ok frames " + std::to_string(frames_);
        } else {
            return "error unknown command: " + line;
        }
    } catch (const std::exception& e) {
        return "error " + line + ": " + e.what();
    }
    return "ok " + line;
}

void Simulator::read_control() {
    char buf[4096];
    ssize_t n = read(options_.control_fd, buf, sizeof buf);
    // EOF or a hard error stops control reading for good. EAGAIN and EINTR leave the descriptor in
    // place for the next read.
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        options_.control_fd = -1;  // the controller went away: go on without it
        return;
    }
    // Input is buffered until a newline, so a command split across reads is only run once it is
    // whole.
    control_buf_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = control_buf_.find('\n')) != std::string::npos;) {
        std::string line = control_buf_.substr(0, nl);
        control_buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string answer = control(line) + "\n";
        if (options_.control_out_fd >= 0) {
            // Answers are best effort, and a failed write is ignored.
            [[maybe_unused]] auto w = ::write(options_.control_out_fd, answer.data(), answer.size());
        }
    }
}

}  // namespace devsim

/*
 * Serves the simulated device over a pseudo-terminal or a loopback TCP listener from one poll
 * loop. Bytes that arrive go through the FrameParser into handle_frame. handle_frame writes the
 * transcript, applies the silence faults and answers through McuDevice when set_mcu was called, or
 * through Device otherwise. The Emitter turns the replies into timed chunks that wait in pending_,
 * ordered by due time and then by arrival. write_due moves due chunks into out_ and writes them
 * without blocking. Each poll times out at the earliest pending deadline, and stop() wakes the
 * loop through a self-pipe.
 */
#include "simulator.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "gbk.hpp"

namespace devsim {
namespace {

// Reads errno, so it must be built right after the failing call, before another call can change
// errno.
std::runtime_error sys_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// How long the loop leaves a pty alone after it reported a hang-up (no one
// has the port open): poll would otherwise report it again at once.
constexpr int kHangupPauseMs = 5;

}  // namespace

// start_ms_ is taken here, so every time including the time limit counts from construction, not
// from start() or run(). The self-pipe is non-blocking at both ends: stop() never blocks, and the
// loop's read side cannot stall.
Simulator::Simulator(Profile profile, RunOptions options)
    : device_(std::move(profile)), options_(std::move(options)), emitter_(device_.profile().faults) {
    start_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    if (pipe(stop_pipe_) != 0) throw sys_error("pipe");
    set_nonblocking(stop_pipe_[0]);
    set_nonblocking(stop_pipe_[1]);
}

// The link is removed before closing; descriptors still at -1 are skipped.
Simulator::~Simulator() {
    remove_link();
    for (int fd : {master_fd_, listen_fd_, client_fd_, stop_pipe_[0], stop_pipe_[1]}) {
        if (fd >= 0) close(fd);
    }
}

std::int64_t Simulator::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() -
           start_ms_;
}

void Simulator::log(const std::string& line) const {
    if (options_.verbose) std::cerr << "[devsim " << now_ms() << "] " << line << std::endl;
}

// The transcript is truncated, so it holds only this run's frames.
std::string Simulator::start() {
    if (!options_.transcript_path.empty()) {
        transcript_.open(options_.transcript_path, std::ios::out | std::ios::trunc);
        if (!transcript_) throw std::runtime_error("cannot write the transcript " + options_.transcript_path);
    }
    if (options_.mode == RunOptions::Mode::Pty) {
        open_pty();
    } else {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) throw sys_error("socket");
        int one = 1;
        // Lets a fixed port be bound again right after a previous run has closed it.
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(options_.tcp_port));
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw sys_error("bind");
        if (listen(listen_fd_, 4) != 0) throw sys_error("listen");
        socklen_t len = sizeof addr;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        endpoint_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        set_nonblocking(listen_fd_);
    }
    return endpoint_;
}

void Simulator::open_pty() {
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd_ < 0) throw sys_error("posix_openpt");
    if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) throw sys_error("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master_fd_, name, sizeof name) != 0) throw sys_error("ptsname_r");
    endpoint_ = name;
    // Raw line settings, as a serial device would have: no echo, no line
    // editing, no translation of line ends.
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    set_nonblocking(master_fd_);
    if (!options_.link_path.empty()) {
        // Whatever is at the link path is removed first so that symlink does not fail because the
        // name exists. link_created_ makes remove_link delete only a link this run made.
        unlink(options_.link_path.c_str());
        if (symlink(name, options_.link_path.c_str()) != 0) throw sys_error("symlink " + options_.link_path);
        link_created_ = true;
    }
}

// Only an atomic store and a write(), so this can run in a signal handler. One byte is enough to
// wake poll: if the pipe is full the write fails and is ignored.
void Simulator::stop() {
    stopping_ = true;
    if (stop_pipe_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = write(stop_pipe_[1], &c, 1);
    }
}

void Simulator::set_mcu(McuOptions options) { mcu_ = std::make_unique<McuDevice>(std::move(options)); }

void Simulator::enqueue(std::vector<Chunk> chunks) {
    // The key is (due time, sequence number), so chunks due in the same millisecond leave in the
    // order they were enqueued.
    for (Chunk& c : chunks) pending_.emplace(std::make_pair(c.at_ms, seq_++), std::move(c.bytes));
}

void Simulator::handle_frame(const std::string& content) {
    // Counted before the silence checks, so --silent-first 2 ignores frames 1 and 2 and answers
    // the third. The transcript still records every frame, ignored ones included.
    ++frames_;
    Request req = parse_request(content);
    const std::string auth = device_.auth_state(req);
    if (transcript_) {
        Json line = Json::object();
        line["t_ms"] = now_ms();
        line["conn"] = connection_;
        const std::string text = gbk_to_utf8(content);
        line["frame"] = options_.transcript_secrets ? text : mask_frame(text);
        line["auth"] = auth;
        line["answer"] = req.answer;
        Json items = Json::array();
        for (const Item& it : req.items) {
            // Unless --transcript-secrets is set, the values of login and pwdset items are stored
            // as "******".
            const bool secret = !options_.transcript_secrets && (it.key == "login" || it.key == "pwdset");
            items.push_back(Json::array({gbk_to_utf8(it.raw_key), secret ? "******" : gbk_to_utf8(it.value)}));
        }
        line["items"] = items;
        transcript_ << line.dump() << '\n';
        transcript_.flush();
    }
    log("frame " + mask_frame(gbk_to_utf8(content)));
    const Faults& f = device_.profile().faults;
    if (f.silent || static_cast<int>(frames_) <= f.silent_first) return;
    if (silenced_ || now_ms() < silent_until_) return;
    // MCU mode answers from McuDevice and skips the Device conversion, the fdisk timer and the
    // restart silence below.
    if (mcu_) {
        // MCU frames are ASCII.
        std::vector<Reply> replies = mcu_->on_frame(content, now_ms());
        if (!replies.empty()) log("mcu " + mcu_->state());
        enqueue(emitter_.schedule(replies, now_ms()));
        return;
    }
    // The device works in UTF-8 internally; the wire is GBK.
    Request utf8_req = req;
    if (utf8_req.password) utf8_req.password = gbk_to_utf8(*utf8_req.password);
    for (Item& it : utf8_req.items) {
        it.raw_key = gbk_to_utf8(it.raw_key);
        it.value = gbk_to_utf8(it.value);
    }
    std::vector<Reply> replies = device_.respond(utf8_req);
    for (const Reply& r : replies) log("reply " + (r.raw ? std::string("(bytes)") : r.text));
    std::vector<Chunk> chunks = emitter_.schedule(replies, now_ms());
    // A new answer to a format's last step rearms the unplug, counted from its latest chunk: now
    // 1000 with chunks at 1000 and 1040 gives a due time of 1040.
    if (device_.fdisk_end_answers() != fdisk_end_answers_) {
        fdisk_end_answers_ = device_.fdisk_end_answers();
        if (fdisk_unplug_delay_ms_ >= 0) {
            // Counted from when the answer has gone out (answers held back
            // by --reorder-ms are not waited for).
            std::int64_t due = now_ms();
            for (const Chunk& c : chunks) due = std::max(due, c.at_ms);
            fdisk_end_due_ = due;
        }
    }
    // A restart that was acknowledged reboots the device: it hears nothing
    // for a while.
    if (f.restart_silence_ms > 0) {
        // Silence is counted from when the reply is produced, not from when it is written: at now
        // 2000 with 4000 ms, frames are ignored until 6000.
        for (const Reply& r : replies) {
            if (r.text.find("#restart:OK") != std::string::npos) {
                silent_until_ = now_ms() + f.restart_silence_ms;
                log("rebooting for " + std::to_string(f.restart_silence_ms) + " ms");
            }
        }
    }
    enqueue(std::move(chunks));
}

// Works in two stages. Example with a delay of 300 and fdisk_end_due_ 1040: if out_ is first empty
// at 1050, the unplug is set for 1350. At 1350 it runs once, and the delay goes back to -1 so a
// later format does not unplug again.
std::int64_t Simulator::fdisk_unplug_due(std::int64_t now) {
    // The answer is written once it is due and nothing before it waits in
    // the output any more. Each answer of the last step starts the time
    // again: a host may look at an answer only when it asks again.
    if (fdisk_end_due_ >= 0 && now >= fdisk_end_due_ && out_.empty()) {
        fdisk_unplug_at_ = now + fdisk_unplug_delay_ms_;
        fdisk_end_due_ = -1;
        log("format ended: unplugging in " + std::to_string(fdisk_unplug_delay_ms_) + " ms");
    }
    if (fdisk_unplug_at_ >= 0 && now >= fdisk_unplug_at_) {
        fdisk_unplug_at_ = -1;
        fdisk_unplug_delay_ms_ = -1;  // once
        if (!unplugged_) unplug();
    }
    if (fdisk_unplug_at_ >= 0) return fdisk_unplug_at_;
    return fdisk_end_due_;
}

void Simulator::on_bytes(const char* data, std::size_t n) {
    // The parser keeps partial frames between reads, so one read can yield zero, one or several
    // frames.
    for (const std::string& frame : parser_.feed(std::string_view(data, n))) handle_frame(frame);
}

void Simulator::write_due() {
    const std::int64_t now = now_ms();
    // Chunks the emitter releases now are enqueued first, so they can go out in this same pass.
    enqueue(emitter_.flush_due(now));
    while (!pending_.empty() && pending_.begin()->first.first <= now) {
        out_ += pending_.begin()->second;
        pending_.erase(pending_.begin());
    }
    const int fd = options_.mode == RunOptions::Mode::Pty ? master_fd_ : client_fd_;
    // A partial write drops only the bytes written. EAGAIN leaves the rest for a later pass, when
    // poll asks for POLLOUT. With no client (fd -1), out_ is kept until one connects.
    while (!out_.empty() && fd >= 0) {
        ssize_t w = ::write(fd, out_.data(), out_.size());
        if (w > 0) {
            out_.erase(0, static_cast<std::size_t>(w));
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Nobody listening (pty closed, peer gone): the bytes are lost, as on
        // a real line.
        out_.clear();
    }
}

void Simulator::remove_link() {
    if (link_created_) unlink(options_.link_path.c_str());
    link_created_ = false;
}

// After a hang-up, discards any half-received frame and every reply not yet written, so the next
// connection starts clean; the device's own state is kept.
void Simulator::drop_link() {
    parser_.reset();
    pending_.clear();
    out_.clear();
}

void Simulator::run() {
    std::int64_t hangup_until = -1;
    std::int64_t next_log = device_.profile().faults.log_every_ms > 0 ? device_.profile().faults.log_every_ms : -1;
    bool was_hung_up = false;
    char buf[65536];
    while (!stopping_) {
        const std::int64_t now = now_ms();
        if (now >= options_.time_limit_ms) {
            log("time limit reached");
            break;
        }
        if (next_log >= 0 && now >= next_log) {
            enqueue(emitter_.schedule_log(now));
            next_log = now + device_.profile().faults.log_every_ms;
        }
        // A request the MCU asks again for, unanswered (not while silent).
        if (mcu_ && mcu_->next_due() >= 0 && now >= mcu_->next_due() && !silenced_ && now >= silent_until_) {
            std::vector<Reply> replies = mcu_->on_tick(now);
            if (!replies.empty()) log("mcu again " + mcu_->state());
            enqueue(emitter_.schedule(replies, now));
        }
        write_due();
        const std::int64_t unplug_due = fdisk_unplug_due(now);

        std::int64_t wake = options_.time_limit_ms;
        // A due time already passed (the unplug waiting for out_ to empty) is raised to now + 1,
        // so the loop polls again after 1 ms and does not spin with a zero timeout.
        if (unplug_due >= 0) wake = std::min(wake, std::max(now + 1, unplug_due));
        if (mcu_ && mcu_->next_due() >= 0 && !silenced_) {
            wake = std::min(wake, std::max({now, mcu_->next_due(), silent_until_}));
        }
        if (!pending_.empty()) wake = std::min(wake, pending_.begin()->first.first);
        if (emitter_.next_flush() >= 0) wake = std::min(wake, emitter_.next_flush());
        if (next_log >= 0) wake = std::min(wake, next_log);

        pollfd fds[3];
        nfds_t nfds = 0;
        fds[nfds++] = pollfd{stop_pipe_[0], POLLIN, 0};
        const bool with_control = options_.control_fd >= 0;
        if (with_control) fds[nfds++] = pollfd{options_.control_fd, POLLIN, 0};
        const nfds_t io_slot = nfds;
        int io_fd = -1;
        if (options_.mode == RunOptions::Mode::Pty) {
            // During the hang-up pause the master is not polled at all; the loop only wakes at
            // hangup_until.
            if (hangup_until < 0 || now >= hangup_until) io_fd = master_fd_;
            else wake = std::min(wake, hangup_until);
        } else {
            io_fd = client_fd_ >= 0 ? client_fd_ : listen_fd_;
        }
        if (io_fd >= 0) {
            short events = POLLIN;
            // The listening socket is polled for POLLIN only; POLLOUT is asked for only on a data
            // descriptor with bytes waiting.
            if (!out_.empty() && io_fd != listen_fd_) events |= POLLOUT;
            fds[nfds++] = pollfd{io_fd, events, 0};
        }
        int timeout = static_cast<int>(std::max<std::int64_t>(0, wake - now));
        int rc = poll(fds, nfds, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            throw sys_error("poll");
        }
        // The stop byte is not drained; the loop simply ends.
        if (fds[0].revents & POLLIN) break;
        if (with_control && fds[1].revents) {
            // After control input, this round's I/O events are skipped; poll is level-triggered,
            // so they are reported again on the next pass.
            read_control();
            continue;
        }
        // nfds <= io_slot means no I/O descriptor was polled this round.
        if (nfds <= io_slot || fds[io_slot].revents == 0) continue;
        const short re = fds[io_slot].revents;

        if (io_fd == listen_fd_) {
            // Once a client is accepted, the listening socket is no longer polled. Further
            // connections wait in the backlog until this client closes.
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                client_fd_ = c;
                ++connection_;
                log("connection " + std::to_string(connection_));
            }
            continue;
        }
        if (re & POLLIN) {
            ssize_t n = read(io_fd, buf, sizeof buf);
            if (n > 0) {
                // On a pty, the first bytes after a hang-up count as a new connection for the
                // transcript's "conn".
                if (was_hung_up) {
                    was_hung_up = false;
                    ++connection_;
                }
                hangup_until = -1;
                on_bytes(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // n == 0 (peer closed) or EIO (pty: the port is not open)
        } else if (!(re & (POLLHUP | POLLERR))) {
            continue;  // POLLOUT only: write_due runs at the top of the loop
        }
        // A pty hang-up drops the link state only once, then keeps pausing 5 ms at a time until
        // bytes arrive again.
        if (options_.mode == RunOptions::Mode::Pty) {
            if (!was_hung_up) {
                log("port closed by the host");
                drop_link();
            }
            was_hung_up = true;
            hangup_until = now_ms() + kHangupPauseMs;
        } else {
            log("connection closed by the host");
            // The TCP client is closed, and the next pass polls the listening socket again.
            close(client_fd_);
            client_fd_ = -1;
            drop_link();
        }
    }
}

}  // namespace devsim

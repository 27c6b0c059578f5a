// The simulated device driven while it runs: control commands over a pipe,
// the reboot silence after a restart, format progress, unplugging (also by
// itself once a format has reported its end).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "simulator.hpp"

using namespace devsim;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 10000;

// A simulator running on its own thread with a control pipe.
class Controlled {
public:
    Controlled(Profile p, RunOptions o) {
        if (pipe(in_) != 0 || pipe(out_) != 0) throw std::runtime_error("pipe");
        o.control_fd = in_[0];
        o.control_out_fd = out_[1];
        sim_ = std::make_unique<Simulator>(std::move(p), std::move(o));
        endpoint_ = sim_->start();
        thread_ = std::thread([this] { sim_->run(); });
    }
    ~Controlled() {
        sim_->stop();
        thread_.join();
        for (int fd : {in_[0], in_[1], out_[0], out_[1]}) close(fd);
    }
    // Sends one command and gives its answer line.
    std::string command(const std::string& line) {
        const std::string l = line + "\n";
        if (write(in_[1], l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "write failed";
        std::string got;
        char c;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(out_[0], &c, 1) != 1) break;
            if (c == '\n') return got;
            got += c;
        }
        return got;
    }
    const std::string& endpoint() const { return endpoint_; }

private:
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::unique_ptr<Simulator> sim_;
    std::string endpoint_;
    std::thread thread_;
};

int open_port(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void send(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

// Everything read until `needle` shows up or `wait_ms` passes.
std::string read_for(int fd, const std::string& needle, int wait_ms = kWaitMs) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (got.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

TEST(DevsimControl, RefusalsAndSilenceChangeWhileRunning) {
    Controlled c(Profile::builtin(), RunOptions{});
    int fd = open_port(c.endpoint());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.command("refuse gmt"), "ok refuse gmt");
    EXPECT_EQ(c.command("silent-key heart"), "ok silent-key heart");
    send(fd, "*apn#cmnet#gmt#8#heart#60*");
    EXPECT_EQ(read_for(fd, "*resp:OK#apn:cmnet#gmt:error*"), "*resp:OK#apn:cmnet#gmt:error*");
    EXPECT_EQ(c.command("accept gmt"), "ok accept gmt");
    EXPECT_EQ(c.command("answer-key heart"), "ok answer-key heart");
    send(fd, "*gmt#8#heart#60*");
    EXPECT_EQ(read_for(fd, "heart:60*"), "*resp:OK#gmt:8#heart:60*");

    EXPECT_EQ(c.command("silent on"), "ok silent on");
    send(fd, "*tool#*");
    EXPECT_EQ(read_for(fd, "tool", 300), "");
    EXPECT_EQ(c.command("silent off"), "ok silent off");
    send(fd, "*tool#*");
    EXPECT_EQ(read_for(fd, "tool:OK*"), "*resp:OK#tool:OK*");
    EXPECT_EQ(c.command("frames"), "ok frames 4");
    for (const char* bad : {"silent maybe", "silent-for -5", "dance", "plug", "unplug-after-fdisk", "unplug-after-fdisk -1",
                            "unplug-after-fdisk soon"}) {
        EXPECT_EQ(c.command(bad).rfind("error ", 0), 0u) << bad;
    }
    close(fd);
}

TEST(DevsimControl, AcknowledgedRestartIsFollowedBySilence) {
    Profile p = Profile::builtin();
    p.faults.restart_silence_ms = 600;
    Controlled c(p, RunOptions{});
    int fd = open_port(c.endpoint());
    ASSERT_GE(fd, 0);
    // The silence is counted from when the device took the restart, which is
    // after this frame was sent and before its acknowledgement is read here.
    const auto rebooted = std::chrono::steady_clock::now();
    send(fd, "*restart#*");
    EXPECT_EQ(read_for(fd, "restart:OK*"), "*resp:OK#restart:OK*");
    send(fd, "*tool#*");
    EXPECT_EQ(read_for(fd, "tool", 200), "");
    // Asked again until the device is back.
    std::string got;
    while (got.empty() && std::chrono::steady_clock::now() - rebooted < std::chrono::milliseconds(kWaitMs)) {
        send(fd, "*tool#*");
        got = read_for(fd, "tool:OK*", 100);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - rebooted, std::chrono::milliseconds(600));
    EXPECT_NE(got.find("tool:OK"), std::string::npos);
    close(fd);
}

TEST(DevsimControl, FormatReportsItsProgressStepByStep) {
    Profile p = Profile::builtin();
    p.fdisk_progress = {"40", "80", "100"};
    Controlled c(p, RunOptions{});
    int fd = open_port(c.endpoint());
    ASSERT_GE(fd, 0);
    send(fd, "*getinfo#fdisk*");
    EXPECT_EQ(read_for(fd, "fdisk", 300), "");  // no format yet: no progress
    send(fd, "*fdisk#all*");
    EXPECT_EQ(read_for(fd, "fdisk:OK*"), "*resp:OK#fdisk:OK*");
    for (const char* step : {"40", "80", "100", "100"}) {
        send(fd, "*getinfo#fdisk*");
        const std::string want = std::string("*getinfo:fdisk#fdisk:") + step + "*";
        EXPECT_EQ(read_for(fd, want), want);
    }
    EXPECT_EQ(c.command("fdisk-progress 7,abc"), "ok fdisk-progress 7,abc");
    send(fd, "*fdisk#all**getinfo#fdisk**getinfo#fdisk*");
    EXPECT_EQ(read_for(fd, "fdisk:abc*"), "*resp:OK#fdisk:OK**getinfo:fdisk#fdisk:7**getinfo:fdisk#fdisk:abc*");
    close(fd);
}

TEST(DevsimControl, UnplugTakesThePortAwayAndPlugBringsANewOne) {
    const fs::path link = fs::temp_directory_path() / ("devsim-plug-" + std::to_string(getpid()));
    RunOptions o;
    o.link_path = link;
    Controlled c(Profile::builtin(), o);
    int fd = open_port(link);
    ASSERT_GE(fd, 0);
    send(fd, "*tool#*");
    EXPECT_EQ(read_for(fd, "tool:OK*"), "*resp:OK#tool:OK*");

    EXPECT_EQ(c.command("unplug"), "ok unplug");
    // The host's side of the line hangs up.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR | POLLIN));
    char b;
    EXPECT_LE(read(fd, &b, 1), 0);
    close(fd);
    // The port's name goes with it, as a USB adapter's does: left behind, it
    // would name whatever terminal takes the freed number next, and a port
    // scan would open someone else's line.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link, ec))) << "the link still names " << fs::read_symlink(link, ec);

    const std::string plugged = c.command("plug");
    ASSERT_EQ(plugged.rfind("ok plug /dev/pts/", 0), 0u) << plugged;
    EXPECT_EQ(fs::read_symlink(link).string(), plugged.substr(8));
    EXPECT_EQ(c.command("plug").rfind("error", 0), 0u);
    fd = open_port(link);
    ASSERT_GE(fd, 0);
    send(fd, "*tool#*");
    EXPECT_EQ(read_for(fd, "tool:OK*"), "*resp:OK#tool:OK*");
    close(fd);
}

TEST(DevsimControl, UnplugsBySelfASetTimeAfterTheLastAnswerOfTheFormatsEnd) {
    const fs::path link = fs::temp_directory_path() / ("devsim-fdisk-unplug-" + std::to_string(getpid()));
    Profile p = Profile::builtin();
    p.fdisk_progress = {"50", "100"};
    // Every answer leaves 200 ms after its question: the time to the unplug
    // counts from the answer, not from the question.
    p.faults.delay_ms = 200;
    RunOptions o;
    o.link_path = link;
    Controlled c(p, o);
    // Formats to the end; `again`: asks once more right after the end. Gives
    // the time of the last question.
    auto format = [&](int fd, bool again) {
        send(fd, "*fdisk#all*");
        EXPECT_EQ(read_for(fd, "fdisk:OK*"), "*resp:OK#fdisk:OK*");
        auto asked = std::chrono::steady_clock::now();
        for (const char* step : again ? std::vector<const char*>{"50", "100", "100"} : std::vector<const char*>{"50", "100"}) {
            asked = std::chrono::steady_clock::now();
            send(fd, "*getinfo#fdisk*");
            const std::string want = std::string("*getinfo:fdisk#fdisk:") + step + "*";
            EXPECT_EQ(read_for(fd, want), want);
        }
        return asked;
    };
    // The line hangs up no earlier than the answer's delay and the set time
    // after the last question (less a millisecond each for the device's
    // clock in whole milliseconds).
    auto hangs_up_after = [&](int fd, std::chrono::steady_clock::time_point asked) {
        pollfd hup{fd, POLLIN, 0};
        ASSERT_EQ(poll(&hup, 1, kWaitMs), 1) << "the device did not unplug itself";
        EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200 + 300 - 2));
        char b;
        EXPECT_LE(read(fd, &b, 1), 0);
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link, ec)));
    };

    // Asked again within the set time (a host that looks at an answer only
    // when it asks again), the time starts again from that answer.
    int fd = open_port(link);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.command("unplug-after-fdisk 300"), "ok unplug-after-fdisk 300");
    hangs_up_after(fd, format(fd, true));
    close(fd);

    // Not asked again, it goes the set time after the one answer.
    ASSERT_EQ(c.command("plug").rfind("ok plug ", 0), 0u);
    fd = open_port(link);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.command("unplug-after-fdisk 300"), "ok unplug-after-fdisk 300");
    hangs_up_after(fd, format(fd, false));
    close(fd);

    // Plugged in again, it serves as before.
    ASSERT_EQ(c.command("plug").rfind("ok plug ", 0), 0u);
    fd = open_port(link);
    ASSERT_GE(fd, 0);
    send(fd, "*tool#*");
    EXPECT_EQ(read_for(fd, "tool:OK*"), "*resp:OK#tool:OK*");
    close(fd);
    EXPECT_EQ(c.command("unplug-after-fdisk off"), "ok unplug-after-fdisk off");
}

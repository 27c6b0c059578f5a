/*
 * These end-to-end tests run the Simulator on a background thread and talk to it as a host would,
 * through a pseudo-terminal or a loopback TCP socket. They write raw frames and read replies with
 * a deadline-bound poll loop. Then they check the replies, the JSON Lines transcript, the fault
 * options (split GBK, silent first frames, reordering, refusals, log text), the time limit and
 * command-line parsing. Running holds the order the simulator needs: start() first, which yields
 * the endpoint, then run() on a thread, then stop() and a join.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gbk.hpp"
#include "options.hpp"
#include "simulator.hpp"

using namespace devsim;
namespace fs = std::filesystem;

namespace {

// Generous: the tests must hold on a loaded machine.
constexpr int kWaitMs = 10000;

// Because the endpoint exists before the constructor returns, a test can connect at once. The
// destructor calls finish(), so a failing ASSERT still stops and joins the thread.
class Running {
public:
    Running(Profile p, RunOptions o) : sim_(std::move(p), std::move(o)) {
        endpoint_ = sim_.start();
        thread_ = std::thread([this] { sim_.run(); });
    }
    ~Running() { finish(); }
    void finish() {
        // stop() comes before the join, because run() returns only after it. On a second call the
        // join is skipped, since the thread is no longer joinable.
        sim_.stop();
        if (thread_.joinable()) thread_.join();
    }
    const std::string& endpoint() const { return endpoint_; }
    Simulator& sim() { return sim_; }

private:
    Simulator sim_;
    std::string endpoint_;
    std::thread thread_;
};

int open_port(const std::string& path) {
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal. Raw
    // mode turns off echo, line buffering and CR/LF translation, so bytes pass unchanged both
    // ways.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

int connect_tcp(const std::string& endpoint) {
    // The port is whatever follows the first ':' in "host:port". The host part is not used, and
    // the connection always goes to loopback.
    const int port = std::stoi(endpoint.substr(endpoint.find(':') + 1));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& s) {
    // A single write call is made, and a short write fails the test rather than being retried.
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Reads until `done` holds on everything read so far, or the time is up.
// Also gives the number of separate reads.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done, int* reads = nullptr,
                       int wait_ms = kWaitMs) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // `done` is checked before any read, so a predicate that already holds returns an empty string
    // at once. When poll times out or is interrupted, the loop goes back to check the deadline
    // again. A read of 0 (the peer closed) or an error ends the loop early. `reads` counts
    // successful reads, which shows whether a reply arrived in pieces.
    while (!done(got)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (reads) ++*reads;
    }
    return got;
}

auto contains(const std::string& needle) {
    // The needle is captured by value, so the predicate outlives the caller's string.
    return [needle](const std::string& s) { return s.find(needle) != std::string::npos; };
}

std::vector<Json> read_transcript(const fs::path& p) {
    std::vector<Json> lines;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) lines.push_back(Json::parse(line));
    return lines;
}

fs::path temp_file(const std::string& name) {
    // The process id keeps parallel test runs from sharing a file.
    return fs::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".jsonl");
}

}  // namespace

TEST(Simulator, AnswersOnPtyAndKeepsTranscript) {
    const fs::path tr = temp_file("devsim-tr");
    const fs::path link = fs::temp_directory_path() / ("devsim-link-" + std::to_string(getpid()));
    RunOptions o;
    o.transcript_path = tr;
    o.link_path = link;
    Profile p = Profile::builtin();
    p.shake["f"] = "1";
    p.password = "123456";
    {
        Running r(p, o);
        EXPECT_EQ(fs::read_symlink(link), r.endpoint());
        int fd = open_port(link);
        ASSERT_GE(fd, 0);
        // "greeting" lies outside any frame and is skipped. The second frame is cut across two
        // writes and arrives as "getinfo#system". Replies come in GBK and are converted before
        // searching.
        send_all(fd, "greeting*shake#**pwd#123456#getinfo#sys");
        send_all(fd, "tem*");
        const std::string got = gbk_to_utf8(read_until(fd, contains("08:00:00*")));
        // The shake field "1" here comes from setting p.shake["f"] above.
        EXPECT_NE(got.find("*resp:OK#shake:V1,861234567890123,司机卡终端,1.0,KY7M2227,1,OFF*"), std::string::npos);
        EXPECT_NE(got.find("*getinfo:system#paramver:KY7M2227#"), std::string::npos);
        send_all(fd, "*pwd##login#123456*");
        EXPECT_TRUE(contains("login:OK")(read_until(fd, contains("login:"))));
        close(fd);
        r.finish();
        // Three frames were received: shake, the password with getinfo, and the empty password
        // with login.
        EXPECT_EQ(r.sim().frames_received(), 3u);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));  // removed at the end
    auto lines = read_transcript(tr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["frame"], "shake#");
    EXPECT_EQ(lines[0]["auth"], "none");
    // In the transcript, the password is masked and auth records whether one was given and
    // accepted. The login value, the first item's second element, is masked too.
    EXPECT_EQ(lines[1]["frame"], "pwd#******#getinfo#system");
    EXPECT_EQ(lines[1]["auth"], "ok");
    EXPECT_EQ(lines[2]["items"][0][1], "******");
    fs::remove(tr);
}

TEST(Simulator, SplitGbkRepliesArriveInPieces) {
    RunOptions o;
    Profile p = Profile::builtin();
    p.faults.split_gbk = true;
    p.faults.split_delay_ms = 30;
    Running r(p, o);
    int fd = open_port(r.endpoint());
    ASSERT_GE(fd, 0);
    send_all(fd, "*shake#*");
    int reads = 0;
    const std::string got = read_until(fd, contains(",OFF*"), &reads);
    // Without the shake override, the same field reads "0".
    EXPECT_EQ(gbk_to_utf8(got), "*resp:OK#shake:V1,861234567890123,司机卡终端,1.0,KY7M2227,0,OFF*");
    // Five characters: six pieces, 30 ms apart, so several reads.
    EXPECT_GT(reads, 1);
    close(fd);
}

TEST(Simulator, SilentFirstFramesThenAnswers) {
    RunOptions o;
    Profile p = Profile::builtin();
    // The first two frames get no reply, so everything read is the answer to tool.
    p.faults.silent_first = 2;
    Running r(p, o);
    int fd = open_port(r.endpoint());
    ASSERT_GE(fd, 0);
    send_all(fd, "*shake#*");
    send_all(fd, "*shake#*");
    send_all(fd, "*tool#*");
    const std::string got = read_until(fd, contains("tool:OK"));
    EXPECT_EQ(got, "*resp:OK#tool:OK*");
    close(fd);
}

TEST(Simulator, ServesTcpOneConnectionAfterAnother) {
    RunOptions o;
    o.mode = RunOptions::Mode::Tcp;
    o.transcript_path = temp_file("devsim-tcp");
    Profile p = Profile::builtin();
    // "gmt" is refused, so its item answers "error" while heart still answers "60". The log text
    // goes out before the reply on each connection.
    p.refuse = {"gmt"};
    p.faults.log_text = "LOG line\r\n";
    Running r(p, o);
    ASSERT_EQ(r.endpoint().rfind("127.0.0.1:", 0), 0u);
    // The two connections are served one after the other and numbered 1 and 2 in the transcript.
    for (int round = 0; round < 2; ++round) {
        int fd = connect_tcp(r.endpoint());
        ASSERT_GE(fd, 0);
        send_all(fd, "*heart#60#gmt#8*");
        const std::string got = read_until(fd, contains("gmt:error*"));
        EXPECT_EQ(got, "LOG line\r\n*resp:OK#heart:60#gmt:error*");
        close(fd);
    }
    r.finish();
    auto lines = read_transcript(o.transcript_path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["conn"], 1);
    EXPECT_EQ(lines[1]["conn"], 2);
    fs::remove(o.transcript_path);
}

TEST(Simulator, StopsAtTimeLimit) {
    RunOptions o;
    o.time_limit_ms = 200;
    // Before the simulator is made: its clock (and so the limit) counts from
    // there, and a start slowed by a busy machine or a sanitizer must not eat
    // into what is measured.
    auto t0 = std::chrono::steady_clock::now();
    Simulator sim(Profile::builtin(), o);
    sim.start();
    // run() is called on this thread, so the test ends only if the time limit stops it.
    sim.run();  // returns by itself
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST(Simulator, DelayedAndReorderedRepliesOnPty) {
    RunOptions o;
    Profile p = Profile::builtin();
    // With reordering on, replies are held back and can leave in a different order. The reply to
    // the later getinfo#param is expected before the one to getinfo#system.
    p.faults.reorder_ms = 150;
    Running r(p, o);
    int fd = open_port(r.endpoint());
    ASSERT_GE(fd, 0);
    send_all(fd, "*getinfo#system**getinfo#param*");
    const std::string got = read_until(fd, contains("getinfo:system"));
    EXPECT_LT(got.find("*getinfo:param"), got.find("*getinfo:system"));
    close(fd);
}

TEST(CommandLine, ParsesOptionsAndRejectsBadOnes) {
    // "--time-limit 5" is read as seconds and stored as 5000 ms. "GMT" is lowercased to "gmt",
    // "3,9" becomes two split offsets, and "getinfo=40" becomes a 40 ms delay for the key getinfo.
    CommandLine cl = parse_command_line({"--tcp", "0", "--shake-f", "1", "--shake-e", "KX7D2227", "--refuse", "GMT",
                                         "--split", "3,9", "--split-gbk", "--delay-key", "getinfo=40", "--silent-first",
                                         "2", "--time-limit", "5"});
    EXPECT_EQ(cl.run.mode, RunOptions::Mode::Tcp);
    EXPECT_EQ(cl.profile.shake["f"], "1");
    EXPECT_EQ(cl.profile.shake["e"], "KX7D2227");
    EXPECT_TRUE(cl.profile.refuse.count("gmt"));
    EXPECT_EQ(cl.profile.faults.split_at, (std::vector<std::size_t>{3, 9}));
    EXPECT_TRUE(cl.profile.faults.split_gbk);
    EXPECT_EQ(cl.profile.faults.key_delay_ms["getinfo"], 40);
    EXPECT_EQ(cl.profile.faults.silent_first, 2);
    EXPECT_EQ(cl.run.time_limit_ms, 5000);

    // The bad inputs are a negative delay, a missing value, a port above 65535, an unknown option,
    // a key delay without "=ms", a link path given together with TCP, and a profile file that
    // cannot be read.
    const std::vector<std::vector<std::string>> bad = {
        {"--delay", "-5"}, {"--delay"}, {"--tcp", "70000"}, {"--bogus"},
        {"--delay-key", "getinfo"}, {"--tcp", "0", "--link", "/tmp/x"}, {"--profile", "/nonexistent/p.json"},
    };
    for (const auto& args : bad) EXPECT_THROW(parse_command_line(args), std::runtime_error) << args[0];
}

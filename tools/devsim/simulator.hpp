// The simulated device on a pseudo-terminal or a loopback TCP port: one
// poll loop that reads frames, answers them through the emitter and keeps the
// transcript.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "device.hpp"
#include "frame.hpp"
#include "mcu.hpp"

namespace devsim {

struct RunOptions {
    enum class Mode { Pty, Tcp };
    Mode mode = Mode::Pty;
    std::string link_path;        // pty: also reachable under this name (symlink)
    int tcp_port = 0;             // tcp: 0 picks a free port
    std::string transcript_path;  // JSON lines, one per received frame
    bool transcript_secrets = false;
    std::int64_t time_limit_ms = 60000;
    bool verbose = false;
    // Control commands, one per line, read from this descriptor (-1: none);
    // each is answered with one line on control_out_fd.
    int control_fd = -1;
    int control_out_fd = 1;
};

class Simulator {
public:
    Simulator(Profile profile, RunOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the endpoint; gives its name: the pty path, or "127.0.0.1:<port>".
    std::string start();
    // Serves until the time limit passes or stop() is called.
    void run();
    // May be called from any thread or a signal handler.
    void stop();

    std::size_t frames_received() const { return frames_; }
    Device& device() { return device_; }
    // Plays an MCU (the firmware upgrade) instead of the configured device.
    void set_mcu(McuOptions options);
    const McuDevice* mcu() const { return mcu_.get(); }

    // Runs one control command (see kControlHelp); gives the answer line.
    std::string control(const std::string& line);

private:
    std::int64_t now_ms() const;
    void on_bytes(const char* data, std::size_t n);
    void handle_frame(const std::string& content);
    void enqueue(std::vector<Chunk> chunks);
    void write_due();
    void drop_link();
    void remove_link();  // the --link name, if this run made it
    void log(const std::string& line) const;
    void open_pty();
    void unplug();
    void read_control();
    // Runs the unplug that follows a format's end, when it is due; gives
    // when it is next due to look again (-1: nothing pending).
    std::int64_t fdisk_unplug_due(std::int64_t now);

    Device device_;
    std::unique_ptr<McuDevice> mcu_;
    RunOptions options_;
    Emitter emitter_;
    FrameParser parser_;
    std::ofstream transcript_;
    std::int64_t start_ms_ = 0;

    int master_fd_ = -1;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::string endpoint_;
    bool link_created_ = false;

    std::multimap<std::pair<std::int64_t, std::uint64_t>, std::string> pending_;
    std::uint64_t seq_ = 0;
    std::string out_;  // due bytes not yet written
    std::size_t frames_ = 0;
    int connection_ = 0;
    std::atomic<bool> stopping_{false};

    // Runtime state set by control commands and by a restart.
    bool silenced_ = false;            // "silent on"
    std::int64_t silent_until_ = -1;   // answer nothing before this time
    bool unplugged_ = false;
    std::string control_buf_;
    // "unplug-after-fdisk": the delay (-1: not armed), the time the latest
    // answer of a format's last step is due to go out (-1: none), and the
    // unplug (-1: none).
    std::int64_t fdisk_unplug_delay_ms_ = -1;
    std::int64_t fdisk_end_due_ = -1;
    std::int64_t fdisk_unplug_at_ = -1;
    std::size_t fdisk_end_answers_ = 0;
};

// What the control commands are.
extern const char* const kControlHelp;

}  // namespace devsim

/*
 * Implements the stop channel over one shared state: a mutex-guarded count of pending stops, a
 * liveness flag for each end, and an eventfd. Each send and the sender's destruction write to the
 * eventfd so a thread polling it wakes, and try_receive then takes one stop or reports the sender
 * gone. The state and its descriptor live until both ends are dropped.
 */
#include "stop_channel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace velantor::serial {

struct StopChannelState {
  std::mutex mu;
  size_t pending = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  int fd = -1;

  ~StopChannelState() {
    if (fd >= 0) ::close(fd);
  }
  // Adds one to the eventfd counter, which makes the descriptor readable for any poller.
  void wake() const {
    uint64_t one = 1;
    // The counter cannot overflow in practice; a failed write only means the
    // descriptor is already readable.
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
};

StopSender::~StopSender() {
  std::lock_guard lk(state_->mu);
  state_->sender_alive = false;
  state_->wake();
}

bool StopSender::send() {
  std::lock_guard lk(state_->mu);
  if (!state_->receiver_alive) return false;
  ++state_->pending;
  state_->wake();
  return true;
}

StopReceiver::~StopReceiver() {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  state_->receiver_alive = false;
}

StopReceiver::Status StopReceiver::try_receive() {
  std::lock_guard lk(state_->mu);
  if (state_->pending > 0) {
    --state_->pending;
    return Status::Stop;
  }
  // Pending stops are reported before Disconnected, so a stop sent just before the sender is
  // dropped is still received.
  return state_->sender_alive ? Status::Empty : Status::Disconnected;
}

int StopReceiver::wake_fd() const { return state_->fd; }

StopChannel make_stop_channel() {
  StopChannel ch;
  // Non-blocking, so the wake write never blocks while the state's mutex is held.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    ch.error = errno;
    return ch;
  }
  auto state = std::make_shared<StopChannelState>();
  state->fd = fd;
  ch.sender = std::make_unique<StopSender>(state);
  ch.receiver = std::make_unique<StopReceiver>(state);
  return ch;
}

}  // namespace velantor::serial

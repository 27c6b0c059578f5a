// The stop channel of a read thread: an unbounded channel of empty messages
// with one sending end (kept in the port's entry) and one receiving end (kept
// by the thread). Dropping the sending end also ends the thread. The
// receiving side has a descriptor that becomes readable on every send and
// when the sender goes, so the thread can wait on it next to the port.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velantor::serial {

struct StopChannelState;

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannelState> state) : state_(std::move(state)) {}
  ~StopSender();
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  // False when the receiving end is gone (the thread has ended).
  bool send();

 private:
  std::shared_ptr<StopChannelState> state_;
};

class StopReceiver {
 public:
  enum class Status { Empty, Stop, Disconnected };
  explicit StopReceiver(std::shared_ptr<StopChannelState> state) : state_(std::move(state)) {}
  ~StopReceiver();
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver(const StopReceiver&) = delete;
  StopReceiver& operator=(const StopReceiver&) = delete;
  Status try_receive();
  int wake_fd() const;

 private:
  std::shared_ptr<StopChannelState> state_;
};

// The error text of a send on a channel whose receiver is gone.
inline constexpr const char* kClosedChannel = "sending on a closed channel";

// Both ends of a new channel, or the error number when no wake descriptor
// could be made.
struct StopChannel {
  std::unique_ptr<StopSender> sender;
  std::unique_ptr<StopReceiver> receiver;
  int error = 0;
};
StopChannel make_stop_channel();

}  // namespace velantor::serial

/*
 * Implements the state cell: each read or change holds the cell's mutex for that one step only,
 * and transition() checks the move with transition_allowed before applying it, all under the same
 * lock.
 */
#include "state.hpp"

#include <string>

#include "socket_log.hpp"

namespace velantor::socket_detail {

// Disconnected and Closed can be reached from any state; Connecting only from Disconnected or
// itself, Connected only from Connecting or itself. So Closed to Connecting is refused, and a
// closed client must pass through Disconnected to connect again.
bool transition_allowed(ConnectionState from, ConnectionState to) {
  switch (to) {
    case ConnectionState::Disconnected:
    case ConnectionState::Closed: return true;
    case ConnectionState::Connecting:
      return from == ConnectionState::Disconnected || from == ConnectionState::Connecting;
    case ConnectionState::Connected:
      return from == ConnectionState::Connecting || from == ConnectionState::Connected;
  }
  return false;
}

ConnectionState StateCell::get() const {
  std::lock_guard lk(mu_);
  return state_;
}

korbi::Result<void, TcpClientError> StateCell::transition(ConnectionState to) {
  std::lock_guard lk(mu_);
  const ConnectionState from = state_;
  if (!transition_allowed(from, to)) {
    std::string f(connection_state_name(from)), t(connection_state_name(to));
    // The state stays as it was; the error carries both lowercase names, e.g. from "closed" to
    // "connecting".
    return TcpClientError::invalid_state(f, t, "Invalid state transition from " + f + " to " + t);
  }
  state_ = to;
  VELANTOR_SOCKET_LOG(Debug, "state_manager",
                      "State transition: " + std::string(connection_state_name(from)) + " -> " +
                          std::string(connection_state_name(to)));
  return {};
}

void StateCell::force_closed() {
  std::lock_guard lk(mu_);
  const ConnectionState from = state_;
  state_ = ConnectionState::Closed;
  VELANTOR_SOCKET_LOG(Warn, "state_manager",
                      "Forced state transition: " + std::string(connection_state_name(from)) + " -> closed");
}

// Skips transition_allowed, so a test can start from any state.
void StateCell::set_for_tests(ConnectionState s) {
  std::lock_guard lk(mu_);
  state_ = s;
}

}  // namespace velantor::socket_detail

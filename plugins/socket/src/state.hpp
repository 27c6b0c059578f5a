// The TCP client's connection state cell. No Asio here.
#pragma once

#include <mutex>

#include "korbi/result.hpp"
#include "texts.hpp"

namespace velantor::socket_detail {

// The client's state behind a short blocking lock, held only to read or to
// apply one change.
class StateCell {
 public:
  ConnectionState get() const;
  // The checked transition. Accepted: the state changes and one debug line
  // is written. Refused: nothing changes and InvalidState is returned.
  korbi::Result<void, TcpClientError> transition(ConnectionState to);
  // The unchecked change to closed used by destroy; logs a warning.
  void force_closed();
  // Tests only.
  void set_for_tests(ConnectionState s);

 private:
  mutable std::mutex mu_;
  ConnectionState state_ = ConnectionState::Disconnected;
};

bool transition_allowed(ConnectionState from, ConnectionState to);

}  // namespace velantor::socket_detail

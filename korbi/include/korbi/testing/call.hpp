// Sends one command through a dispatcher and waits for its answer (tests).
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "korbi/shell.hpp"

namespace korbi::testing {

struct Answer {
  bool ok;
  Json value;
};

// Waits at most 20 seconds for the answer. A timeout yields {false, "no answer"}. A call whose
// Reply is dropped unanswered still resolves, with Reply's own failure text.
inline Answer call(Dispatcher& d, const std::string& cmd, Json args = Json::object(), Caller caller = {}) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto fut = promise->get_future();
  Invoke inv;
  inv.cmd = cmd;
  inv.args = std::move(args);
  inv.caller = std::move(caller);
  // The sink owns the promise, so an answer that arrives after a timeout still has somewhere to
  // go.
  inv.reply = Reply([promise](bool ok, Json v) { promise->set_value({ok, std::move(v)}); });
  d.dispatch(std::move(inv));
  if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "no answer"};
  return fut.get();
}

}  // namespace korbi::testing

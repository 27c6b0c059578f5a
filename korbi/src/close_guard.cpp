/*
 * Keeps, for each target window, the set of holders guarding its close and at most one pending
 * close request id. request issues or reuses an id; answer and expire settle it only when the id
 * matches. guard and release drop holders, and with them the pending requests of targets left
 * unguarded, returning those labels so the caller can close them.
 */
#include "korbi/close_guard.hpp"

namespace korbi {

// Drops every pending request whose target has no holder left and returns those targets.
std::vector<std::string> CloseGuard::orphaned() {
  std::vector<std::string> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!guarded(it->first)) {
      out.push_back(it->first);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<std::string> CloseGuard::guard(const std::string& target, const std::string& holder, bool on) {
  if (on) {
    holders_[target].insert(holder);
    return {};
  }
  auto it = holders_.find(target);
  if (it != holders_.end()) {
    it->second.erase(holder);
    if (it->second.empty()) holders_.erase(it);
  }
  return orphaned();
}

CloseGuard::Decision CloseGuard::request(const std::string& target) {
  // Unguarded targets close at once. A repeat request while one is pending gets the same id, with
  // the new-request flag false.
  if (!guarded(target)) return Decision{true, false, 0};
  auto it = pending_.find(target);
  if (it != pending_.end()) return Decision{false, false, it->second};
  const uint64_t id = next_id_++;
  pending_[target] = id;
  return Decision{false, true, id};
}

CloseGuard::Outcome CloseGuard::answer(const std::string& target, uint64_t id, bool close) {
  auto it = pending_.find(target);
  // A mismatched id leaves the pending request in place.
  if (it == pending_.end() || it->second != id) return Outcome::Unknown;
  pending_.erase(it);
  return close ? Outcome::Close : Outcome::Keep;
}

bool CloseGuard::expire(const std::string& target, uint64_t id) {
  auto it = pending_.find(target);
  if (it == pending_.end() || it->second != id) return false;
  pending_.erase(it);
  return true;
}

std::vector<std::string> CloseGuard::release(const std::string& label, bool window_gone) {
  // The label is dropped as a holder of every target; only when its window is gone do its own
  // guards and pending request go too.
  for (auto it = holders_.begin(); it != holders_.end();) {
    it->second.erase(label);
    if (it->second.empty()) it = holders_.erase(it);
    else ++it;
  }
  if (window_gone) {
    holders_.erase(label);
    pending_.erase(label);
  }
  return orphaned();
}

bool CloseGuard::guarded(const std::string& target) const {
  auto it = holders_.find(target);
  return it != holders_.end() && !it->second.empty();
}

bool CloseGuard::pending(const std::string& target) const { return pending_.count(target) != 0; }

}  // namespace korbi

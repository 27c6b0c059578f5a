/*
 * Builds the script each page runs before its own code. It installs a frozen window.__KORBI__
 * whose invoke posts {cmd, args} as JSON to the korbi message handler and unwraps the answer: an
 * envelope with an own "ok" field resolves to it, anything else rejects with its err. listen keeps
 * handler sets per event name in the page and tells the shell only when a name gets its first
 * handler or loses its last. __dispatch hands an event to a copy of that name's set, so handlers
 * may unsubscribe while it runs. The __KORBI__ guard makes a second run do nothing.
 */
#include "korbi/shell.hpp"

namespace korbi {

std::string bootstrap_script(const std::string& label) {
  // The label is JSON-encoded, so nothing in it can break out of the string.
  std::string script = R"JS((() => {
  if (window.__KORBI__) return;
  const listeners = new Map();
  const post = (cmd, args) => window.webkit.messageHandlers.korbi.postMessage(JSON.stringify({ cmd, args }));
  // The shell sends this window only the events its page listens to: it is
  // told when a name gets its first handler and when it loses its last.
  const tell = (cmd, event) => { try { post(cmd, { event }).catch(() => {}); } catch (e) { console.error(e); } };
  tell('plugin:event|unlisten', '*');
  const korbi = {
    label: __LABEL__,
    async invoke(cmd, args = {}) {
      const answer = await post(cmd, args === undefined ? {} : args);
      const envelope = typeof answer === 'string' ? JSON.parse(answer) : answer;
      if (envelope && Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
      throw envelope ? envelope.err : 'no answer';
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      // ("*" is no event's name: it stands for every listener of the page.)
      const told = event !== '*';
      if (set.size === 0 && told) tell('plugin:event|listen', event);
      set.add(handler);
      return () => {
        if (set.delete(handler) && set.size === 0 && told) tell('plugin:event|unlisten', event);
      };
    },
    emit(event, payload) { return korbi.invoke('plugin:event|emit', { event, payload }); },
    emitTo(target, event, payload) { return korbi.invoke('plugin:event|emit_to', { target, event, payload }); },
    __dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of [...set]) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__KORBI__', { value: korbi, writable: false, configurable: false });
})();)JS";
  // "__LABEL__" occurs once in the script, in the label field, so the first match is the only one.
  auto pos = script.find("__LABEL__");
  // 9 is the length of "__LABEL__". The JSON dump is a complete quoted literal, so a label such as
  // a"b becomes "a\"b" in the page.
  script.replace(pos, 9, Json(label).dump());
  return script;
}

}  // namespace korbi

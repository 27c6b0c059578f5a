#include "korbi/shell.hpp"

namespace korbi {

std::string bootstrap_script(const std::string& label) {
  // The label is JSON-encoded, so nothing in it can break out of the string.
  std::string script = R"JS((() => {
  if (window.__KORBI__) return;
  const listeners = new Map();
  const post = (cmd, args) => window.webkit.messageHandlers.korbi.postMessage(JSON.stringify({ cmd, args }));
  const korbi = {
    label: __LABEL__,
    async invoke(cmd, args = {}) {
      const answer = await post(cmd, args === undefined ? {} : args);
      const envelope = typeof answer === 'string' ? JSON.parse(answer) : answer;
      if (envelope && Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
      throw envelope ? envelope.err : 'no answer';
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => { const set = listeners.get(event); if (set) set.delete(handler); };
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
  auto pos = script.find("__LABEL__");
  script.replace(pos, 9, Json(label).dump());
  return script;
}

}  // namespace korbi

// The platform service, registered with the shell as "platform": sends the
// page's requests to the maker's platform over HTTPS (TLS verification always
// on, also through a proxy) and hands back the status and the body.
//
// Page command "plugin:platform|request":
//   {method: "GET" | "POST" | "PUT" | "DELETE",
//    url: "https://…" (query included),
//    headers: {name: value},            optional
//    body: any JSON value,               optional; sent as JSON text
//    proxy: {host, port} | null,         optional; an http proxy for this request only
//    timeout: milliseconds,              optional; 1 … 60000, default 60000}
//   -> {status, body}  (the body as text, whatever the status)
// Failures answer {kind, message}: kind "refused" when the request was not
// sent (not https, a bad header or proxy), else "network", "timeout", "tls",
// "proxy", "too-large" or "cancelled" (nothing usable came back).
// Logs name the method and the path only: never the query, a header or the body.
#pragma once

#include <memory>

#include "korbi/core.hpp"

namespace velantor {

std::unique_ptr<korbi::Plugin> make_platform_plugin();

}  // namespace velantor

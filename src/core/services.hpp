// Registration of the native services, in their fixed order.
#pragma once

#include <functional>
#include <memory>

#include "context_glue.hpp"
#include "korbi/shell.hpp"

namespace velantor {

// Registers the native services in their fixed order. `single_instance`
// runs as the single-instance service's set-up. The application service
// answers with the identity in `context`, read when a page asks (start-up
// fills the context after registration); without one it answers with the
// build's name and version.
void register_services(korbi::Dispatcher& dispatcher, std::function<void(korbi::App&)> single_instance,
                       std::shared_ptr<const ShellContext> context = nullptr);

}  // namespace velantor

// Building the shell context on a thread of its own, as start-up does.
#pragma once

#include <functional>

#include "context_glue.hpp"

namespace velantor {

// Runs `builder` on the thread "generated korbi context creation" with an
// 8 MiB stack and waits for it. If the thread cannot be made, or `builder`
// throws, the process ends with code 101 after one line on standard error.
ShellContext build_context_on_thread(std::function<ShellContext()> builder);

}  // namespace velantor

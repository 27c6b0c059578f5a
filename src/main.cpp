#include "korbi/exit_signals.hpp"
#include "lib.hpp"

namespace {

// The termination signals are blocked before anything starts a thread or a
// process: all of them inherit the block, and the main loop reads the
// signals (korbi/exit_signals.hpp). Blocking them first thing in main would
// be too late: the shared libraries' initialisers run before it, and
// WebKit's already starts a thread (its memory scavenger), which would take
// a signal unblocked and end the process where it stands. The executable's
// pre-initialisers run before those of every library.
void block_before_libraries(int, char**, char**) { korbi::block_exit_signals(); }

[[gnu::used, gnu::section(".preinit_array")]] void (*const block_exit_signals_first)(int, char**,
                                                                                     char**) = block_before_libraries;

}  // namespace

int main(int argc, char** argv) { return velantor::run(argc, argv); }

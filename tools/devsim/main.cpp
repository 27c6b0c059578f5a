// velantor-devsim: one simulated device on a pseudo-terminal or a TCP port.
#include <csignal>
#include <iostream>

#include "options.hpp"
#include "simulator.hpp"

namespace {
devsim::Simulator* g_sim = nullptr;
extern "C" void on_signal(int) {
    if (g_sim) g_sim->stop();
}
}  // namespace

int main(int argc, char** argv) {
    try {
        devsim::CommandLine cl = devsim::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        if (cl.help) {
            std::cout << devsim::kUsage << devsim::kMcuUsage << '\n' << devsim::kControlHelp;
            return 0;
        }
        devsim::Simulator sim(std::move(cl.profile), cl.run);
        if (cl.mcu.enabled) sim.set_mcu(cl.mcu);
        std::string endpoint = sim.start();
        // g_sim is set before the handlers are installed, so a signal never finds it null while
        // sim is running.
        g_sim = &sim;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        // With SIGPIPE ignored, writing to a peer that has gone away returns an error instead of
        // ending the process.
        std::signal(SIGPIPE, SIG_IGN);
        // The endpoint goes to stdout and std::endl flushes it, so a caller reading the output
        // learns where to connect before run blocks.
        std::cout << endpoint << std::endl;
        sim.run();
        g_sim = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velantor-devsim: " << e.what() << std::endl;
        return 2;
    }
}

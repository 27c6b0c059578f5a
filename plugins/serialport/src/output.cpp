/*
 * Holds a single process-wide printer that set_serialport_output can replace, and hands out
 * printers that look it up at each line under a shared mutex. When no printer is set, lines go to
 * standard output.
 */
#include "output.hpp"

#include <cstdio>
#include <mutex>

#include "velantor/serialport.hpp"

namespace velantor {
namespace {

std::mutex& output_mutex() {
  static std::mutex mu;
  return mu;
}

SerialOutput& current_output() {
  static SerialOutput out;
  return out;
}

void write_stdout(const std::string& line) {
  // One write per line so lines of different threads never interleave.
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void set_serialport_output(SerialOutput output) {
  std::lock_guard lk(output_mutex());
  current_output() = std::move(output);
}

namespace serial {

Print process_output() {
  return [](const std::string& line) {
    std::lock_guard lk(output_mutex());
    // The mutex is held while the line prints, so a replacement waits for lines in flight.
    if (current_output())
      current_output()(line);
    else
      write_stdout(line);
  };
}

}  // namespace serial
}  // namespace velantor

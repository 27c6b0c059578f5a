/*
 * Pops the next queued answer for a test-driven open or save dialog from the file named by the
 * environment variable. The first non-blank line is the answer and the remaining lines are written
 * back. Each request is appended to the ".asked" file.
 */
#include "dialog_answers.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "korbi/log.hpp"

namespace korbi {

std::optional<Json> queued_dialog_answer(bool automation, const std::string& kind, const Json& args) {
  if (!automation || (kind != "open" && kind != "save")) return std::nullopt;
  const char* file = std::getenv(kDialogAnswersEnv);
  if (file == nullptr || *file == '\0') return std::nullopt;

  std::ifstream in(file);
  std::string first;
  std::ostringstream rest;
  bool have = false;
  // Blank lines before the first answer are skipped, but every later line, blank or not, is kept
  // for later dialogs.
  for (std::string line; std::getline(in, line);) {
    if (!have && !line.empty()) {
      first = line;
      have = true;
    } else if (have) {
      rest << line << '\n';
    }
  }
  in.close();
  // Rewrites the file with only the remaining lines. A missing file reads as empty and is created
  // empty here.
  std::ofstream(file, std::ios::trunc) << rest.str();
  std::ofstream(std::string(file) + ".asked", std::ios::app) << Json{{"kind", kind}, {"args", args}}.dump() << '\n';

  if (!have) return Json(nullptr);
  // Parsing with exceptions off turns bad JSON into a discarded value instead of a throw.
  Json answer = Json::parse(first, nullptr, false);
  if (answer.is_discarded()) {
    log::write(log::Level::Warn, "app", "test dialog answer is not JSON, answering as cancelled: " + first);
    return Json(nullptr);
  }
  return answer;
}

}  // namespace korbi

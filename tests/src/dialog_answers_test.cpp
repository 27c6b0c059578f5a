// The test-only answers of the native open and save dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../korbi/src/dialog_answers.hpp"

namespace fs = std::filesystem;
using korbi::Json;
using korbi::queued_dialog_answer;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test writes a three-line queue: a JSON path, a JSON null and a line that is not JSON. The
// environment variable points the helper at this file. The process id in the file name keeps test
// processes apart.
class DialogAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = fs::temp_directory_path() / ("dialog-answers-" + std::to_string(::getpid()));
    std::ofstream(queue_) << "\"/tmp/a.cfg\"\nnull\nnot json\n";
    ::setenv(korbi::kDialogAnswersEnv, queue_.c_str(), 1);
  }
  // The helper also writes a ".asked" record beside the queue, so that file is removed as well.
  void TearDown() override {
    ::unsetenv(korbi::kDialogAnswersEnv);
    fs::remove(queue_);
    fs::remove(queue_.string() + ".asked");
  }
  fs::path queue_;
};

}  // namespace

// The three refusals are: not under automation, a dialog kind other than open or save, and the
// variable unset. None of them takes a line from the queue.
TEST_F(DialogAnswers, OnlyUnderAutomationAndOnlyForFileDialogs) {
  EXPECT_FALSE(queued_dialog_answer(false, "save", Json::object()).has_value());
  EXPECT_FALSE(queued_dialog_answer(true, "confirm", Json::object()).has_value());
  ::unsetenv(korbi::kDialogAnswersEnv);
  EXPECT_FALSE(queued_dialog_answer(true, "open", Json::object()).has_value());
  EXPECT_EQ(read_all(queue_), "\"/tmp/a.cfg\"\nnull\nnot json\n");  // nothing taken
}

// Each answer removes the first line of the queue. Both a line that is not JSON and an empty queue
// answer null.
TEST_F(DialogAnswers, AnswersInOrderThenCancelsAndRecordsWhatWasAsked) {
  const Json args = {{"title", "Save file"}, {"filters", Json::array({{{"name", "Data"}, {"extensions", {"cfg"}}}})}};
  EXPECT_EQ(*queued_dialog_answer(true, "save", args), Json("/tmp/a.cfg"));
  EXPECT_EQ(read_all(queue_), "null\nnot json\n");
  EXPECT_EQ(*queued_dialog_answer(true, "open", Json::object()), Json(nullptr));
  EXPECT_EQ(*queued_dialog_answer(true, "open", Json::object()), Json(nullptr));  // not JSON: cancelled
  EXPECT_EQ(*queued_dialog_answer(true, "open", Json::object()), Json(nullptr));  // queue empty
  // Every request, including the one made after the queue ran out, is added to ".asked" as one
  // line of the form {kind, args}, so four calls give four lines.
  std::istringstream asked(read_all(queue_.string() + ".asked"));
  std::string first;
  std::getline(asked, first);
  EXPECT_EQ(Json::parse(first), (Json{{"kind", "save"}, {"args", args}}));
  int lines = 1;
  for (std::string l; std::getline(asked, l);) ++lines;
  EXPECT_EQ(lines, 4);
}

// Answers to the native open and save dialogs for automated tests.
#pragma once

#include <optional>
#include <string>

#include "korbi/core.hpp"

namespace korbi {

// The environment variable naming the file of queued answers.
inline constexpr const char* kDialogAnswersEnv = "VELANTOR_TEST_DIALOG_ANSWERS";

// Only under automation (the application's --automation), and only while the
// variable names a file: takes the first line of that file as the answer of
// this open or save dialog (a JSON value: a path, a list of paths, or null for
// a cancelled dialog), removes it from the file, and appends the dialog's
// request as a JSON line {"kind", "args"} to the file's name plus ".asked".
// An empty queue answers null, so a test never waits on a dialog nobody sees.
// Gives nothing otherwise, and the real dialog is shown.
std::optional<Json> queued_dialog_answer(bool automation, const std::string& kind, const Json& args);

}  // namespace korbi

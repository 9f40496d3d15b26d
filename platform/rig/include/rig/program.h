#pragma once
// Runs another program (espeak-ng, sox, ...) with an argument vector, never
// through a shell: a text reaches the program as it was given, apostrophes,
// blanks and all.
#include <string>
#include <vector>

namespace rig {

struct ProgramRun {
  std::string program;
  // The exit status; 128 + the signal's number when a signal ended it; 127
  // when the program could not be started.
  int status = -1;
  std::string output;  // what it wrote on standard output
  std::string errors;  // and on standard error (or why it could not start)
  bool succeeded() const { return status == 0; }
  // "sox ended with status 2: sox FAIL formats: ...", for an error message.
  std::string failure() const;
};

// arguments[0] is looked up on PATH. Standard input is /dev/null.
ProgramRun runProgram(const std::vector<std::string>& arguments);

}  // namespace rig

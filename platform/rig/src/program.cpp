/*
 * Starts a program, collects what it writes and reports how it ended. runProgram() makes two
 * pipes, hands their write ends to the child, reads until both pipes have ended and then waits for
 * the exit status. A program that cannot be started is reported in the returned ProgramRun as
 * status 127, not by an exception, and failure() turns the status and the error text into one
 * message.
 */
#include "rig/program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace rig {

namespace {

// Both ends close on exec: the child gets its copies through dup2.
struct Pipe {
  // -1 marks an end that is not open: closing twice does no harm, and a failed pipe2 leaves both
  // at -1, which runProgram() tests.
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string ProgramRun::failure() const {
  std::string text = program;
  if (status == 127)
    text += " could not be started";
  else if (status > 128)
    text += " was ended by signal " + std::to_string(status - 128);
  else
    text += " ended with status " + std::to_string(status);
  const std::string said = trimmed(errors);
  return said.empty() ? text : text + ": " + said;
}

ProgramRun runProgram(const std::vector<std::string>& arguments) {
  ProgramRun run;
  run.program = arguments.empty() ? std::string() : arguments[0];
  Pipe out, err;
  if (arguments.empty() || out.read < 0 || err.read < 0) {
    run.status = 127;
    run.errors = arguments.empty() ? "no program given" : std::string("no pipe: ") + std::strerror(errno);
    return run;
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write ends, or the reads below would never see end of file.
  out.closeWrite();
  err.closeWrite();
  // posix_spawnp returns the error number itself, so strerror takes started and not errno.
  if (started != 0) {
    run.status = 127;
    run.errors = "cannot start " + run.program + ": " + std::strerror(started);
    return run;
  }

  // Both pipes at once: a program that fills one while the other is read would wait for ever.
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* texts[2] = {&run.output, &run.errors};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error retires this pipe. poll skips a negative descriptor, and the
        // Pipe still holds the real one and closes it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by signal 9 gives 137, from which failure() gets the 9 back by taking off 128.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return run;
}

}  // namespace rig

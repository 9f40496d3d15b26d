#pragma once
// Errors that a script member raises on purpose; the kit hands the page a
// script exception carrying the text.
#include <exception>
#include <string>

namespace FB {

class script_error : public std::exception {
 public:
  explicit script_error(const std::string& text) : m_error(text) {}
  const char* what() const noexcept override { return m_error.c_str(); }

 private:
  std::string m_error;
};

// The arguments of a call do not fit the member.
class invalid_arguments : public script_error {
 public:
  invalid_arguments() : script_error("Invalid arguments") {}
  explicit invalid_arguments(const std::string& text) : script_error(text) {}
};

// No member of that name and kind.
class invalid_member : public script_error {
 public:
  explicit invalid_member(const std::string& text) : script_error(text) {}
};

// Inside a catch block: throws the exception being handled as a script
// error (a script error unchanged; an engine-style boost exception with its
// diagnostic text; another standard exception with its what-text).
[[noreturn]] void rethrowAsScriptError();

}  // namespace FB

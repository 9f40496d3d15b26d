#pragma once
// The host program's command line: the options, their defaults and the
// help text made from the same table.
#include <boost/optional.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex {

struct Options {
  std::string input, say, grammarFile, dictionaryFile, output;
  std::string pronunciations, pluginFolder, pageHost, voice;
  std::vector<std::string> words;
  boost::optional<int> sensitivity;
  bool raw = false, microphone = false, fast = false, micCheck = false, replay = false, logs = false,
       fileLogs = false, console = false, allPronunciations = false;
  double seconds = 5;
  bool help = false, version = false;
};

// A mistake on the command line (exit status 2).
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --option value and --option=value alike (getopt_long); usage_error for
// anything it cannot take.
Options parseOptions(int argc, char** argv);

// Every option with its default.
std::string usageText();

}  // namespace orvex

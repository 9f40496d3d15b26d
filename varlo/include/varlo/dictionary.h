#pragma once
#include <map>
#include <string>

namespace varlo {

// Word to pronunciation (phones separated by single blanks). Further
// pronunciations of a word are stored as "word(2)", "word(3)", ...
typedef std::map<std::string, std::string> Dictionary;

}  // namespace varlo

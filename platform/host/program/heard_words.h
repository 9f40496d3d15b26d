#pragma once
// The words heard so far, put together from the partial results
// ("onrecognitionresult") as a page does. A partial result names what
// changed in the decoder's stable words: the words from the first one that
// changed on, or, while nothing changes, the last stable word again; an
// empty text after words means the decoder took some back (it does not say
// how many), and the next text then names the new last word.
#include <string>
#include <vector>

namespace orvex {

class HeardWords {
 public:
  // The text of one partial result; true when the words changed.
  bool take(const std::string& text);
  const std::vector<std::string>& words() const { return m_words; }
  std::string text() const;

 private:
  std::vector<std::string> m_words;
  bool m_withdrawn = false;  // an empty text came after words
};

}  // namespace orvex

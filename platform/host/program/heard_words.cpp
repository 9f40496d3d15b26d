#include "heard_words.h"

#include <algorithm>
#include <sstream>

#include "session.h"

namespace orvex {

bool HeardWords::take(const std::string& text) {
  std::vector<std::string> named;
  std::istringstream split(text);
  for (std::string w; split >> w;) named.push_back(w);
  if (named.empty()) {
    m_withdrawn = m_withdrawn || !m_words.empty();
    return false;
  }
  const std::vector<std::string> before = m_words;
  if (m_withdrawn) {
    // The words end where the first word named stood last; when it stood
    // nowhere, the decoder has started over.
    m_withdrawn = false;
    const auto at = std::find(m_words.rbegin(), m_words.rend(), named[0]);
    m_words.erase(at == m_words.rend() ? m_words.begin() : std::prev(at.base()), m_words.end());
    m_words.insert(m_words.end(), named.begin(), named.end());
  } else if (!(named.size() == 1 && !m_words.empty() && named[0] == m_words.back())) {
    // Anything but the last word again is new.
    m_words.insert(m_words.end(), named.begin(), named.end());
  }
  return m_words != before;
}

std::string HeardWords::text() const { return joined(m_words); }

}  // namespace orvex

#pragma once
// Pages as the plug-in's tests make them: URLs that pass the page check (the
// token is the SHA-1 digest, in lower-case hex, of the host, the session id
// and the build's salt), and the text of a failed call.
#include <functional>
#include <string>

#include "host/browser.h"
#include "sha1_hex.h"

namespace page_check {

using ::sha1Hex;

// The token of a page: hashed over exactly the texts given.
inline std::string token(const std::string& host, const std::string& sessionId) {
  return sha1Hex(host + sessionId + ORVEX_PAGE_CHECK_SALT);
}

const char* const sessionId = "0123456789abcdef0123456789abcdef";

inline std::string entitledURL(const std::string& host = "www.quillane.example") {
  return "https://" + host + "/lesson?sessionId=" + sessionId + "&pluginToken=" + token(host, sessionId);
}

// What the members that drive the microphone, the volume, the logs or the
// machine's information answer before init has passed the page check.
const char* const refused = "Plugin call refused: the page has not passed the page check";

inline host::PageOptions entitledPage() {
  host::PageOptions options;
  options.url = entitledURL();
  return options;
}

// The text of the script exception a call ends with.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const host::ScriptException& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace page_check

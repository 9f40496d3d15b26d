#pragma once
// The server side of an entitled page: the address the page is served
// under carries a session id and the plug-in token, the SHA-1 digest (40
// lower-case hex digits) of the page's host, the session id and the salt
// that the plug-in was built with.
#include <string>

namespace orvex {

// The salt of this build (the CMake cache variable ORVEX_PAGE_CHECK_SALT).
const std::string& configuredSalt();

std::string pluginToken(const std::string& host, const std::string& sessionId, const std::string& salt);

// A fresh 32-character session id.
std::string newSessionId();

// "https://HOST/PATH?sessionId=...&pluginToken=...". The host must be lower
// case and without a port: the plug-in hashes the host as its URL parser
// gives it.
std::string entitledURL(const std::string& host, const std::string& sessionId,
                        const std::string& salt = configuredSalt(), const std::string& path = "/lesson");

}  // namespace orvex

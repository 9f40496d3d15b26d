#pragma once
// The SHA-1 digest of a text as 40 lower-case hex digits: the page check's
// token, which the plug-in checks and the pages' server side makes.
#include <string>

std::string sha1Hex(const std::string& text);

#pragma once
// The page check's salt, a build setting; nothing but the check reads it.
extern const char* const pageCheckSalt;

#pragma once
// The temporary folder, as Windows gives one to every process: TEMP, else
// TMPDIR, else /tmp, where an empty variable counts as unset (the engine
// reads TEMP itself and takes an empty one for none).
#include <string>

namespace host {

std::string temporaryFolder();

// Sets TEMP to temporaryFolder() when it is unset or empty.
void provideTemporaryFolder();

}  // namespace host

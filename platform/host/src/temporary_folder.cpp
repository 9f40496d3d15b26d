/*
 * Finds the folder for temporary files from TEMP, then TMPDIR, then "/tmp", taking an empty
 * variable as unset, and fills in TEMP when it is missing.
 */
#include "host/temporary_folder.h"

#include <cstdlib>

namespace host {

std::string temporaryFolder() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "/tmp";
}

void provideTemporaryFolder() {
  const char* temp = std::getenv("TEMP");
  if (!temp || !*temp) setenv("TEMP", temporaryFolder().c_str(), 1);
}

}  // namespace host

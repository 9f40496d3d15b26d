#pragma once
// A look at the acoustic model before the decoder reads it: the decoder
// library trusts the counts in a binary model definition ("mdef") and reads
// past the end of a file cut short, which ends the whole process.
#include <boost/filesystem/path.hpp>
#include <string>

namespace varlo {

// False, with the reason, when the folder's binary model definition is
// shorter than its own header says. A text model definition is left to the
// decoder, which refuses a broken one by itself.
bool modelDefinitionWhole(const boost::filesystem::path& acousticModel, std::string& reason);

}  // namespace varlo

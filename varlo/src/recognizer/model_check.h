#pragma once
// A look at the acoustic model before the decoder reads it: the decoder
// library trusts the counts in the headers of its binary model definition
// ("mdef") and mixture weights ("sendump") and reads past the end of a file
// cut short, which ends the whole process (at once, or at the first frame).
#include <boost/filesystem/path.hpp>
#include <string>

namespace varlo {

// False, with the reason, when one of the folder's two binary files is
// shorter than its own header says. Anything else (a text model
// definition, a file that is missing or empty) is left to the decoder,
// which refuses it by itself.
bool modelFilesWhole(const boost::filesystem::path& acousticModel, std::string& reason);

}  // namespace varlo

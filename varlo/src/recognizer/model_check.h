#pragma once
// A look at the model data the decoder is given.
//
// Before the decoder reads it: the decoder library trusts the counts in the
// headers of its binary model definition ("mdef") and mixture weights
// ("sendump") and reads past the end of a file cut short, which ends the
// whole process (at once, or at the first frame).
//
// Once the decoder is made: it starts without a noise dictionary, or with
// one that lacks a filler word the grammars use, and then refuses every grammar.
#include <boost/filesystem/path.hpp>
#include <initializer_list>
#include <string>

namespace varlo {

namespace sphinx {
struct Decoder;
}

// False, with the reason, when one of the folder's two binary files is
// shorter than its own header says. Anything else (a text model
// definition, a file that is missing or empty) is left to the decoder,
// which refuses it by itself.
bool modelFilesWhole(const boost::filesystem::path& acousticModel, std::string& reason);

// False, with the reason, when neither of the decoder's dictionaries (the
// pronunciation dictionary and the model's noise dictionary) holds one of the words.
bool dictionariesHold(sphinx::Decoder* decoder, std::initializer_list<const char*> words, std::string& reason);

}  // namespace varlo

/*
 * Defines exceptions in which the type alone tells what went wrong, so a handler chooses its scope
 * by the base it catches, up to BaseException for all of them. Inheritance is virtual so that a
 * type joining two branches would still have a single BaseException, and catching by that base
 * would stay unambiguous.
 */
#pragma once
// The engine's one exception hierarchy. Every exception is thrown
// default-constructed and carries no text of its own.
#include <boost/exception/exception.hpp>
#include <exception>

namespace varlo {

struct BaseException : virtual std::exception, virtual boost::exception {};

struct ListenerException : virtual BaseException {};
struct RecognizerException : virtual ListenerException {};
struct RecognizerInitThreadException : virtual RecognizerException {};
struct RecognizerInvalidGrammarException : virtual RecognizerException {};
struct RecognizerDefectException : virtual RecognizerException {};
struct RecognizerNotInitializedException : virtual RecognizerException {};
struct RecognizerInvalidGrammarIdException : virtual RecognizerException {};
struct RecognizerNotReadyException : virtual RecognizerException {};
struct RecognizerInvalidDictionaryException : virtual RecognizerException {};
struct RecognizerBadInitValuesException : virtual RecognizerException {};

// Recorder and player errors sit beside ListenerException, not below it, so a handler for listener
// errors does not catch them.
struct RecorderException : virtual BaseException {};
struct RecorderNotInitializedException : virtual RecorderException {};
struct PlayerException : virtual BaseException {};

struct BoundedBufferException : virtual BaseException {};
struct BoundedBufferBadInitException : virtual BoundedBufferException {};
struct BoundedBufferFullException : virtual BoundedBufferException {};

}  // namespace varlo

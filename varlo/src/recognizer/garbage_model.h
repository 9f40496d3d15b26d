#pragma once
// Probability rules of the garbage model; sensitivity 0 to 100 in normal use.
#include <cstdint>
#include <string>

namespace varlo {

// base raised to an integer power by square-and-multiply (reciprocal for negative n).
double integerPower(double base, int32_t n);
double garbageWordProbability(int32_t sensitivity);
double transitionProbability(int32_t sensitivity, bool glue);
double exitProbability(int32_t sensitivity, bool fixed);
// Sensitivity of the "<s>" arcs.
int32_t shiftedSensitivity(int32_t sensitivity);
double silenceWeight(int32_t sensitivity);
std::string twinName(const std::string& word);

}  // namespace varlo

// Temporary: readers still to come.
#include "tutor_internal.h"

namespace tavrin::server::maths {

// Each reader in this file ignores its argument and returns a null pointer, so a caller has to
// test the result before using it.
std::unique_ptr<Question> readPercentWords(const Asked&) {
  return nullptr;
}
std::unique_ptr<Question> readStandardForm(const Asked&) {
  return nullptr;
}
std::unique_ptr<Question> readRatio(const Asked&) {
  return nullptr;
}
std::unique_ptr<Question> readStatistics(const Asked&) {
  return nullptr;
}
std::unique_ptr<Question> readDerivative(const Asked&) {
  return nullptr;
}

}  // namespace tavrin::server::maths

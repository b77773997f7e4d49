/*
 * Builds the number from its lowest six bits up, then reverses the digits.
 */
#include "Base64.h"

#include <algorithm>

namespace processor {

std::string dictdBase64(uint64_t value) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string digits;
  // Tested last so 0 still yields a digit; 64 collects "AB", reversed to "BA".
  do {
    digits.push_back(kDigits[value & 63]);
    value >>= 6;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace processor

// The base-64 numbers of dictd index files.
#pragma once

#include <cstdint>
#include <string>

namespace processor {

// `value` in dictd's base 64: digits A-Z a-z 0-9 + / for 0..63, most significant first,
// no padding; 0 is "A".
std::string dictdBase64(uint64_t value);

}  // namespace processor

#include "ConsoleOutput.h"

#include <iostream>

namespace kestrun {

void writeText(const char* text) { std::cout << text; }

void writeNumber(int64_t number) { std::cout << number; }

void writeLineEnd() { std::cout << std::endl; }

}  // namespace kestrun

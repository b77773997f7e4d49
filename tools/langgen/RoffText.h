#pragma once
// Running text from manual page sources.

#include <string>
#include <vector>

namespace langgen {

// Turns the roff source of a manual page (UTF-8) into its paragraphs of running text (UTF-8):
// requests, comments, headings and font escapes are dropped, the text lines of a paragraph are
// joined by single spaces.
std::vector<std::string> roffParagraphs(const std::string& roffSource);

}  // namespace langgen

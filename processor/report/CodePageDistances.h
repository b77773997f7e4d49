// How clearly a source's code page was detected: the distance of the source's byte
// distribution under each symbol map of a language file from the file's frequency table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace processor {

// The symbol maps and the frequency table of a language file, read as the source reader
// reads them (the same sections, the same text-mode line ends, the same limits), and the
// detection's distances computed as the source reader computes them, so that the map with
// the smallest distance (the first of equal ones) is the map the reader chose.
class CodePageDistances {
 public:
  struct Candidate {
    std::string map;
    uint32_t distance = 0;
  };

  // Reads the language file. False when it cannot be read.
  bool loadLanguageFile(const std::string& path);
  bool hasFrequencyTable() const { return hasFrequency_; }
  size_t mapCount() const { return maps_.size(); }

  // The distance of `sourceFile` under every symbol map, in the language file's order; empty
  // without a frequency table, without maps, or when the source cannot be read.
  std::vector<Candidate> distances(const std::string& sourceFile) const;

  // The closest candidate and the closest of the others (the first of equal distances),
  // as indexes into `candidates`; -1 where there is none.
  static void bestTwo(const std::vector<Candidate>& candidates, int& best, int& second);

 private:
  struct Map {
    std::string name;
    std::array<uint8_t, 256> values{};
  };
  std::vector<Map> maps_;
  std::array<uint8_t, 256> frequency_{};
  bool hasFrequency_ = false;
};

}  // namespace processor

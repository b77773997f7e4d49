// How clearly a source's code page was detected: the distance of the source's byte
// distribution under each symbol map of a language file from the file's frequency table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace processor {

// The symbol maps, the frequency table and the letter-pair table of a language file, read as
// the source reader reads them (the same sections, the same text-mode line ends, the same
// limits), and the detection computed as the source reader computes it: the distances, and
// which map the reader chooses, by the frequency rule or by the pair stage.
class CodePageDistances {
 public:
  struct Candidate {
    std::string map;
    uint32_t distance = 0;
    bool chosen = false;   // the map the reader chooses (exactly one candidate)
    bool byPairs = false;  // chosen by the letter pairs over a map closer to the frequency table
  };

  // Reads the language file. False when it cannot be read.
  bool loadLanguageFile(const std::string& path);
  bool hasFrequencyTable() const { return hasFrequency_; }
  bool hasPairTable() const { return hasPairs_; }
  size_t mapCount() const { return maps_.size(); }

  // The distance of `sourceFile` under every symbol map, in the language file's order; empty
  // without a frequency table, without maps, or when the source cannot be read.
  std::vector<Candidate> distances(const std::string& sourceFile) const;

  // The chosen candidate (without one marked chosen: the closest, the first of equal
  // distances) and the closest of the others, as indexes into `candidates`; -1 where there is
  // none.
  static void bestTwo(const std::vector<Candidate>& candidates, int& best, int& second);

 private:
  struct Map {
    std::string name;
    std::array<uint8_t, 256> values{};
  };
  // The PAIRS section: the class of every byte, the costs (classes x classes) and the margin.
  struct Pairs {
    std::array<uint8_t, 256> classOf{};
    int classes = 4;
    std::vector<uint8_t> costs;
    uint32_t absolute = 0, perMille = 0, advantage = 0, perDistance = 0, perThousandPairs = 0;
    uint32_t unmatchedCost = 0;  // of a pair holding a byte without a counterpart (0: none)
    bool loneWordsCount = false;  // a lone byte's pairs are left out only in a row of such bytes
  };
  std::vector<Map> maps_;
  std::array<uint8_t, 256> frequency_{};
  bool hasFrequency_ = false;
  Pairs pairs_;
  bool hasPairs_ = false;
};

}  // namespace processor

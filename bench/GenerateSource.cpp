// gensource: writes a deterministic, realistic dictionary source of a requested size.
//
// Each article is a headword line in column 0 followed by indented body lines (numbered senses,
// translations, examples) and a blank line, with Latin and Cyrillic headwords, so the
// non-indented paragraph layout and paragraph tools (awk with RS="") cut it into articles. The same articles can be written in the forms that other tools
// read, so that every tool of a comparison works on the same dictionary:
//   source   Windows-1251, CR LF, with a ";NAME=VALUE" header (what Kestrun indexes)
//   lf       the same bytes with LF line ends (for awk)
//   dictfmt  UTF-8, LF, no header: headword in column 0, indented body (dictfmt -f)
//   tab      UTF-8, one article per line: headword TAB body with "\n" escapes (tabfile, pyglossary)
//
// usage: gensource --size BYTES [--seed N] [--form source|lf|dictfmt|tab] [--out FILE]
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small, fast, reproducible generator (splitmix64).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound).
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

 private:
  uint64_t state_;
};

// Syllables of Russian words in Windows-1251 and of English words, chosen so the letter
// distribution resembles running text.
const char* const kCyrillicSyllables[] = {
    "\xEA\xEE", "\xEC\xE0", "\xEF\xF0\xE8", "\xF1\xF2\xE2\xEE", "\xED\xE0", "\xF0\xE0",
    "\xE4\xE5", "\xEB\xE8", "\xF2\xE5\xEB\xFC", "\xE2\xE0", "\xEF\xEE", "\xF1\xEA\xE8\xE9",
    "\xED\xEE\xE5", "\xE3\xEE", "\xE1\xEE\xEB", "\xF8\xEE", "\xF7\xE0", "\xE6\xE8",
    "\xF9\xE5", "\xF6\xE8", "\xFE", "\xFF", "\xE7\xE0", "\xF5\xEE", "\xF4\xE8", "\xFD",
    "\xF0\xE5", "\xF2\xEE", "\xF1\xEB\xEE", "\xE2\xEE\xE4", "\xB8\xEB", "\xEC\xFB",
};
const char* const kLatinSyllables[] = {
    "ar", "be", "con", "de", "ex", "for", "gen", "in", "ly", "ment", "na", "or", "pro",
    "re", "st", "tion", "un", "ver", "wa", "ing", "al", "er", "th", "ou", "ch", "sh",
};
const char* const kGrammar[] = {"n.", "v.", "adj.", "adv.", "prep.", "\xF1\xF3\xF9.",
                                "\xE3\xEB.", "\xEF\xF0\xE8\xEB."};

std::string makeWord(Random& random, bool cyrillic, uint32_t minSyllables, uint32_t spread) {
  std::string word;
  uint32_t count = minSyllables + random.below(spread);
  for (uint32_t i = 0; i < count; ++i) {
    if (cyrillic)
      word += kCyrillicSyllables[random.below(sizeof kCyrillicSyllables / sizeof *kCyrillicSyllables)];
    else
      word += kLatinSyllables[random.below(sizeof kLatinSyllables / sizeof *kLatinSyllables)];
  }
  return word;
}

// Upper-cases the first letter (ASCII or Windows-1251 Cyrillic).
void capitalise(std::string& word) {
  if (word.empty()) return;
  unsigned char c = static_cast<unsigned char>(word[0]);
  if (c >= 'a' && c <= 'z') word[0] = static_cast<char>(c - 32);
  else if (c >= 0xE0) word[0] = static_cast<char>(c - 32);
  else if (c == 0xB8) word[0] = static_cast<char>(0xA8);
}

struct Article {
  std::string headword;
  std::vector<std::string> body;  // body lines without indentation
};

Article makeArticle(Random& random, uint64_t number) {
  Article article;
  bool cyrillicHead = random.below(100) < 55;
  article.headword = makeWord(random, cyrillicHead, 2, 3);
  if (random.below(10) == 0) article.headword += " " + makeWord(random, cyrillicHead, 1, 3);
  if (random.below(8) == 0) capitalise(article.headword);
  // A number keeps headwords distinct enough for realistic index sizes.
  if (random.below(4) == 0) article.headword += std::to_string(number % 97);
  article.body.push_back(std::string("[") + kGrammar[random.below(8)] + "]");
  uint32_t senses = 1 + random.below(4);
  for (uint32_t s = 1; s <= senses; ++s) {
    std::string line = std::to_string(s) + ". ";
    uint32_t words = 2 + random.below(6);
    for (uint32_t w = 0; w < words; ++w) {
      if (w) line += random.below(3) == 0 ? "; " : ", ";
      line += makeWord(random, !cyrillicHead, 1, 3);
    }
    article.body.push_back(line);
    if (random.below(3) == 0) {
      std::string example = "~ ";
      uint32_t exampleWords = 3 + random.below(5);
      for (uint32_t w = 0; w < exampleWords; ++w) example += makeWord(random, cyrillicHead, 1, 2) + " ";
      example += "- ";
      for (uint32_t w = 0; w < exampleWords; ++w) example += makeWord(random, !cyrillicHead, 1, 2) + " ";
      example.pop_back();
      article.body.push_back(example);
    }
  }
  return article;
}

// Windows-1251 to UTF-8 for the forms other tools read.
class Utf8Converter {
 public:
  Utf8Converter() : cd_(iconv_open("UTF-8", "WINDOWS-1251")) {}
  ~Utf8Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  std::string operator()(const std::string& text) {
    std::string out(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
      if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        ++in;  // a byte the code page lacks (none are generated) is dropped
        --inLeft;
      }
    }
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

int usage() {
  std::fprintf(stderr, "usage: gensource --size BYTES [--seed N] [--form source|lf|dictfmt|tab] [--out FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t size = 0;
  uint64_t seed = 20261222;
  std::string form = "source";
  const char* outName = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--size") size = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--seed") seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--form") form = argv[++i];
    else if (arg == "--out") outName = argv[++i];
    else return usage();
  }
  if (size == 0 || (form != "source" && form != "lf" && form != "dictfmt" && form != "tab")) return usage();
  std::FILE* out = outName ? std::fopen(outName, "wb") : stdout;
  if (!out) {
    std::perror(outName);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

  const bool crlf = form == "source";
  const bool utf8 = form == "dictfmt" || form == "tab";
  const char* eol = crlf ? "\r\n" : "\n";
  Utf8Converter toUtf8;
  uint64_t written = 0;
  auto put = [&](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    written += text.size();
  };
  if (form == "source" || form == "lf") {
    put(std::string(";NAME=Generated dictionary") + eol);
    put(std::string(";ENCODING=WINDOWS-1251") + eol);
    put(std::string(";SEED=") + std::to_string(seed) + eol);
    put(eol);
  }
  Random random(seed);
  for (uint64_t number = 1; written < size; ++number) {
    Article article = makeArticle(random, number);
    if (form == "tab") {
      std::string body;
      for (size_t i = 0; i < article.body.size(); ++i) body += (i ? "\\n" : "") + article.body[i];
      put(toUtf8(article.headword) + "\t" + toUtf8(body) + "\n");
      continue;
    }
    put((utf8 ? toUtf8(article.headword) : article.headword) + eol);
    for (const std::string& line : article.body) put("  " + (utf8 ? toUtf8(line) : line) + eol);
    put(eol);  // a blank line between articles, as paragraph tools expect
  }
  if (outName) std::fclose(out);
  return 0;
}

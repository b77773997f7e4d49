/*
 * Builds a language file as one string in memory, section by section, and writes strings to disk
 * unchanged. Content that would break the format throws while the string is being built, so a
 * caller that formats first has not yet touched the output file.
 */
#include "LanguageFileWriter.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace langgen {

namespace {

void appendTable(std::string& out, const std::string& section, const std::string& name, const ByteMap& values) {
    out += "[" + section + "]\n" + name + "\n";
    char hex[4];
    for (int b = 0; b < 256; ++b) {
        std::snprintf(hex, sizeof hex, "%02X", values[b]);
        out += hex;
        // Ends a row after every sixteenth value, giving 16 rows.
        out += (b % 16 == 15) ? '\n' : ' ';
    }
}

}  // namespace

std::string formatLanguageFile(const TLanguageFileContent& c) {
    std::string out;
    for (const auto& line : c.comments) out += "; " + line + "\n";
    out += "[LANGUAGE]\n" + c.languageName + "\n";
    out += "[CODEPAGE]\n" + c.codePage + "\n";
    out += "[UPPERCASE]\n" + c.upperCase + "\n";
    out += "[LOWERCASE]\n" + c.lowerCase + "\n";
    for (const auto& page : c.maps) appendTable(out, "TABLE", page.name, page.intoTarget);
    appendTable(out, "FREQUENCY", c.frequencyName, c.frequency);
    if (!c.pairs.empty()) {
        // The format itself uses these two characters to open comments and section headers.
        if (c.pairs.find_first_of(";[") != std::string::npos)
            throw std::invalid_argument("pair table unfit for a language file");
        // No line feed is added, so the pair text must bring its own.
        out += "[PAIRS]\n" + c.pairs;
    }
    out += "[STOPWORDS]\n";
    for (const auto& word : c.stopWords) {
        // An empty word would write a blank line like the one that closes the file.
        if (word.empty() || word.find_first_of(";[\n\r") != std::string::npos)
            throw std::invalid_argument("stop word unfit for a language file: " + word);
        out += word + "\n";
    }
    out += "\n";
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the single test below catches a failed open, write or flush.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace langgen

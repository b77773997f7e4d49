#include "RoffText.h"

#include <set>
#include <sstream>

namespace langgen {

namespace {

// Requests whose arguments are text set in another font.
const std::set<std::string> kFontRequests = {"B", "I", "BR", "RB", "IR", "RI", "BI", "IB", "SM", "SB"};

// Removes the quotes that group request arguments.
std::string requestArguments(const std::string& rest) {
    std::string out;
    for (char c : rest)
        if (c != '"') out += c;
    return out;
}

// The text of one line with its escapes resolved.
std::string resolveEscapes(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size()) break;
        char e = line[i];
        switch (e) {
        case '"': return out;  // comment to the end of the line
        case '-': out += '-'; break;
        case 'e': case '\\': out += '\\'; break;
        case ' ': case '~': out += ' '; break;
        case 'f':  // font change: \fB, \f(XX, \f[...]
            if (i + 1 < line.size() && line[i + 1] == '(') i += 3;
            else if (i + 1 < line.size() && line[i + 1] == '[') { size_t end = line.find(']', i); i = end == std::string::npos ? line.size() : end; }
            else ++i;
            break;
        case '(': {  // two-letter special character
            std::string name = line.substr(i + 1, 2);
            i += 2;
            // Typographic characters as UTF-8; a language reduces them to what it keeps.
            if (name == "hy") out += '-';
            else if (name == "em") out += "\u2014";
            else if (name == "en") out += "\u2013";
            else if (name == "lq") out += "\u201C";
            else if (name == "rq") out += "\u201D";
            else if (name == "Fo") out += "\u00AB";
            else if (name == "Fc") out += "\u00BB";
            // \(oq and \(cq mostly quote options and file names in examples: plain quotes.
            else if (name == "aq" || name == "oq" || name == "cq") out += '\'';
            break;
        }
        case '[': { size_t end = line.find(']', i); i = end == std::string::npos ? line.size() : end; break; }
        case '*':  // string: \*x, \*(xx, \*[...]
            if (i + 1 < line.size() && line[i + 1] == '(') i += 3;
            else if (i + 1 < line.size() && line[i + 1] == '[') { size_t end = line.find(']', i); i = end == std::string::npos ? line.size() : end; }
            else ++i;
            break;
        case 's':  // size change: \s+N, \s-N, \sN
            if (i + 1 < line.size() && (line[i + 1] == '+' || line[i + 1] == '-')) ++i;
            while (i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
            break;
        default: break;  // \&, \/, \,, \%, \|, \^, \c and the rest print nothing
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> roffParagraphs(const std::string& roffSource) {
    std::vector<std::string> paragraphs;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) paragraphs.push_back(current);
        current.clear();
    };
    auto addText = [&](const std::string& text) {
        std::string t = resolveEscapes(text);
        size_t first = t.find_first_not_of(" \t");
        if (first == std::string::npos) return;
        size_t last = t.find_last_not_of(" \t");
        if (!current.empty()) current += ' ';
        current += t.substr(first, last - first + 1);
    };
    std::istringstream in(roffSource);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) { flush(); continue; }
        if (line[0] == '.' || line[0] == '\'') {
            size_t nameEnd = line.find_first_of(" \t", 1);
            std::string name = line.substr(1, nameEnd == std::string::npos ? std::string::npos : nameEnd - 1);
            std::string rest = nameEnd == std::string::npos ? "" : line.substr(nameEnd + 1);
            if (kFontRequests.count(name)) addText(requestArguments(rest));
            else if (name.rfind("\\\"", 0) == 0) continue;  // comment line
            else flush();
            continue;
        }
        addText(line);
    }
    flush();
    return paragraphs;
}

}  // namespace langgen

// A small parser of udev rule files as far as our rule uses them: each line
// a comma-separated list of KEY=="value" matches and KEY+="value" or
// KEY="value" assignments, KEY possibly ATTRS{name}.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace udev_rules {

// Turns the text of a rule file into lists of key, operator and value. ParseRuleFile cuts the text
// into lines and hands those with content to ParseRuleLine, which walks one index left to right
// and gives up at the first thing out of place. A refused line leaves only its number, none of its
// terms, so callers need to look at badLines as well as rules.
struct Term {
    std::string key; // e.g. SUBSYSTEM, ATTRS{idVendor}
    std::string op;  // ==, !=, =, +=
    std::string value;
};

// One rule line; nothing for a malformed one.
inline std::optional<std::vector<Term>> ParseRuleLine(const std::string& line)
{
    std::vector<Term> terms;
    size_t i = 0;
    auto skipSpace = [&] {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
    };
    for (;;) {
        skipSpace();
        Term t;
        while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
            t.key += line[i++];
        if (t.key.empty())
            return std::nullopt;
        if (i < line.size() && line[i] == '{') {
            const size_t close = line.find('}', i);
            if (close == std::string::npos || close == i + 1)
                return std::nullopt;
            // The braces stay in the key: in ATTRS{idVendor} the brace at 5 closes at 14, so ten
            // characters are added and i becomes 15.
            t.key += line.substr(i, close - i + 1);
            i = close + 1;
        }
        skipSpace();
        // "==" has to be tried before "=", which would match its first character and leave the
        // second where the quote is expected.
        for (const char* op : {"==", "!=", "+=", "="}) {
            if (line.compare(i, std::char_traits<char>::length(op), op) == 0) {
                t.op = op;
                i += t.op.size();
                break;
            }
        }
        if (t.op.empty())
            return std::nullopt;
        skipSpace();
        if (i >= line.size() || line[i] != '"')
            return std::nullopt;
        // The next quote ends the value, even after a backslash; an empty value is accepted.
        const size_t end = line.find('"', i + 1);
        if (end == std::string::npos)
            return std::nullopt;
        t.value = line.substr(i + 1, end - i - 1);
        i = end + 1;
        terms.push_back(std::move(t));
        skipSpace();
        if (i == line.size())
            return terms;
        // A comma promises another term, so a trailing one fails on the empty key in the next
        // round.
        if (line[i++] != ',')
            return std::nullopt;
    }
}

struct RuleFile {
    std::vector<std::vector<Term>> rules;
    std::vector<int> badLines; // 1-based
};

// Blank lines and # comments are skipped.
inline RuleFile ParseRuleFile(const std::string& text)
{
    RuleFile f;
    size_t start = 0;
    int number = 0;
    // With <=, text ending in a line feed gives one last empty line, skipped as blank.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Counted before the skip, so blank and comment lines keep the numbers in step with the
        // file.
        ++number;
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (auto terms = ParseRuleLine(line))
            f.rules.push_back(std::move(*terms));
        else
            f.badLines.push_back(number);
    }
    return f;
}

} // namespace udev_rules

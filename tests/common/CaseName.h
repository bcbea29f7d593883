// Names for parameterised cases, so a run lists "Fixture/ValidatorFaultTest.
// CatchesFault/unit_level1" and not the case's bytes.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vadaz {

// words as a test name (letters, digits and '_' only): "blank then line
// break" -> "blank_then_line_break".
inline std::string CaseName(std::string_view words) {
    std::string name;
    for (char c : words) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (keep) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "empty" : name;
}

}  // namespace vadaz

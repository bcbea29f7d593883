// The tools' own small GL programs (the bench's copy pass, the live window's
// picture view): one vertex and one fragment source built into a program.
#pragma once

#include <string>

namespace vadaz {

// The linked program, or 0 with one line in error: which stage failed and the
// first line of the compiler's or linker's log. what names the program in that
// line ("the copy pass").
unsigned int BuildProgram(const char* vertexSource, const char* fragmentSource, const std::string& what,
                          std::string& error);

}  // namespace vadaz

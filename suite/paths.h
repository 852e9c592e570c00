// Where pisuite finds piclient, piserver and the definition files.
#pragma once

#include <string>

namespace pisuite {

// The program `name` beside pisuite if it is there and executable, else the
// first executable of that name on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// The definitions folder used without --definitions: the source tree's
// functions/ when pisuite runs from its build folder, else the installed
// ${datadir}/piclient.
std::string DefaultDefinitions();

// Empty when path names an executable file, else the reason why not.
std::string CheckExecutable(const std::string& path);

// Empty when dir holds readable pi0.c and pi1.c, else what is missing.
std::string CheckDefinitions(const std::string& dir);

}  // namespace pisuite

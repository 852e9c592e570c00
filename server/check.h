// piserver --check: a definition file judged as an upload of it would be,
// without a server or a client.
#pragma once

#include "options.h"

namespace piserver {

// Reads options.check_file, compiles it as a definition upload is compiled
// and evaluates pi(options.check_argument) within options.step_limit.
// Prints "pi(N) = RESULT" on standard output and returns 0 when the text is
// accepted and evaluated; prints every fault of a refused text as a compiler
// does ("FILE:LINE:COLUMN: error: message", the line and a caret under the
// column; at most 20), the reason of the failed evaluation, or why the file
// can't be read or sent as one upload, on standard error and returns 1
// otherwise. With
// options.disassemble, a text that compiles also gets the listing of its
// compiled code on standard output, whether or not its evaluation fails.
int CheckDefinition(const Options& options);

}  // namespace piserver

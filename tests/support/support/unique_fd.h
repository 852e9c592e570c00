// The one owner of a file descriptor, common/unique_fd.h, under this
// part's own name.
#pragma once

#include "common/unique_fd.h"

namespace pitest {

using UniqueFd = pi::UniqueFd;

}  // namespace pitest

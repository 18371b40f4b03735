#pragma once

#include <vector>

namespace hub::test {

// The process and every live process below it (a program's web view processes), by id; empty when
// /proc cannot be read.
std::vector<int> process_tree(int pid);

}  // namespace hub::test

#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace hub::test {

// The table of leftovers that a killed process leaves as files "{head}{pid}-{n}" in a folder, and of
// names and kinds that only look like them. Plants them all in folder, runs sweep (the operation
// that should clean up there), and expects exactly the ended process's files to be gone: a file of
// this or of a running process, a link (and what it points at), a folder and every near-miss name
// stay.
void expect_ended_leftovers_swept(const std::filesystem::path& folder, const std::string& head,
                                  const std::function<void()>& sweep);

}  // namespace hub::test

#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace hub::test {

// While it lives, files can be made but not grow past `beyond` bytes (as on a full disk, or one
// with a quota): every write of a byte past that fails with EFBIG. The process's limit and its
// SIGXFSZ action come back when it ends.
class NoFileGrowth {
 public:
  explicit NoFileGrowth(rlim_t beyond = 0) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &m_action);
    ::getrlimit(RLIMIT_FSIZE, &m_limit);
    rlimit none = m_limit;
    none.rlim_cur = beyond;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &m_limit);
    ::sigaction(SIGXFSZ, &m_action, nullptr);
  }
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;

 private:
  struct sigaction m_action {};
  rlimit m_limit{};
};

}  // namespace hub::test

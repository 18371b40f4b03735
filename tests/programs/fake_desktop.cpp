// A stand-in for Kestrip Desktop, which tests publish in app packages under its name "Kestrip".
//   FAKE_DESKTOP_RECORD=file  write "pid=", "uid=", "cwd=" and one "arg=" line per argument to
//                             file (through a temporary name, so that a file seen is whole)
//   FAKE_DESKTOP_STAY=1       then wait until it is ended; otherwise end at once
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FAKE_DESKTOP_RECORD")) {
    char cwd[PATH_MAX] = "";
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    const std::string tmp = std::string(record) + ".tmp" + std::to_string(::getpid());
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << "pid=" << ::getpid() << "\nuid=" << ::getuid() << "\ncwd=" << cwd << "\n";
      for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    }
    if (std::rename(tmp.c_str(), record) != 0) return 3;
  }
  if (const char* stay = std::getenv("FAKE_DESKTOP_STAY"); stay && std::string(stay) == "1")
    while (true) ::pause();
  return 0;
}

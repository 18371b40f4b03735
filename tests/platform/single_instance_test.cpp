/*
 * Checks that one copy runs for each folder and identifier, both given by options(). The first
 * claim_single_instance returns a listener; a later claim made while that lives sends its
 * arguments and working folder through a Unix socket and returns without one. The listener passes
 * them to the sink, where Received collects them for the test to wait on.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/temp_root.h"

namespace hub::platform {
namespace {

// The sink captures this object, so it must outlive the listener; the tests declare it first for
// that reason. The mutex guards starts while the sink adds to it.
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondStart> starts;
  std::function<void(SecondStart)> sink() {
    return [this](SecondStart s) {
      std::lock_guard lock(m);
      starts.push_back(std::move(s));
      cv.notify_all();
    };
  }
  // Tests the count and not just the wake-up, so a start that came in before the wait is seen too.
  // False after 10 seconds.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return starts.size() >= n; });
  }
};

InstanceOptions options(const test::TempRoot& root) {
  return {.dir = root.path(), .identifier = "dev.skarnel.hub", .connect_wait = std::chrono::milliseconds(500)};
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheRunningCopy) {
  test::TempRoot root;
  Received got;
  auto first = claim_single_instance(options(root), {{"/opt/hub"}, "/"}, got.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->listener);

  // Arguments with blanks, quotes and non-ASCII text arrive as they were.
  SecondStart second{{"/opt/hub", "--tray", "a \"quoted\" word", "Überprüfung"}, "/home/u/Unreal Projects"};
  // Fails the test if the second copy's own sink is ever called.
  auto handed = claim_single_instance(options(root), second, [](SecondStart) { ADD_FAILURE(); });
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(handed->listener) << "the second copy does not become a running copy";
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.starts[0].args, second.args);
  EXPECT_EQ(got.starts[0].cwd, second.cwd);

  // A claim that only hands over can do without a sink.
  ASSERT_TRUE(claim_single_instance(options(root), {{"/opt/hub"}, "/tmp"}, nullptr));
  ASSERT_TRUE(got.wait_for(2));

  struct stat st {};
  ASSERT_EQ(::stat((root / "dev.skarnel.hub.sock").c_str(), &st), 0);
  // The mask takes the group's and others' bits, so modes such as 0600 and 0700 both pass.
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";
}

TEST(SingleInstance, TheNextCopyRunsOnceTheFirstHasEnded) {
  test::TempRoot root;
  {
    // The listener is destroyed at the end of this block, which leaves the name free for the next
    // claim.
    auto first = claim_single_instance(options(root), {{"/opt/hub"}, "/"}, [](SecondStart) {});
    ASSERT_TRUE(first && first->listener);
  }
  // A stale socket file of a copy that died does not stand in the way.
  Received got;
  auto next = claim_single_instance(options(root), {{"/opt/hub"}, "/"}, got.sink());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->listener);
}

TEST(SingleInstance, GarbageFromAPeerIsDroppedAndTheListenerGoesOn) {
  test::TempRoot root;
  Received got;
  auto first = claim_single_instance(options(root), {{"/opt/hub"}, "/"}, got.sink());
  ASSERT_TRUE(first && first->listener);
  // In turn: no JSON, args as a string instead of a list, a number inside the list, and an empty
  // message.
  for (const char* junk : {"not json", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", ""}) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (root / "dev.skarnel.hub.sock").string();
    // The extra byte copies the terminating null.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GE(::send(s, junk, std::strlen(junk), MSG_NOSIGNAL), 0);
    ::shutdown(s, SHUT_WR);
    char buf[8];
    // Zero means the peer closed the connection in order; this also holds the loop until the
    // listener is done with this message.
    EXPECT_EQ(::recv(s, buf, sizeof buf, 0), 0) << junk << ": closed without an answer";
    ::close(s);
  }
  ASSERT_TRUE(claim_single_instance(options(root), {{"/opt/hub", "--x"}, "/"}, nullptr));
  ASSERT_TRUE(got.wait_for(1));
  // One start in all: none of the four bad messages reached the sink.
  EXPECT_EQ(got.starts.size(), 1u);
}

TEST(SingleInstance, APrivateFolderUnderTmpWithoutARuntimeDir) {
  test::EnvGuard env;
  env.unset("XDG_RUNTIME_DIR");
  auto dir = instance_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), "/tmp");
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  test::TempRoot runtime;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_EQ(instance_dir().value(), runtime.path());
  // A runtime folder that does not exist counts as none, so the same folder under /tmp is chosen
  // again.
  env.set("XDG_RUNTIME_DIR", (runtime / "gone").string());
  EXPECT_EQ(instance_dir().value(), *dir);
}

}  // namespace
}  // namespace hub::platform

#pragma once
// Checks that must see what an ordinary user is refused: root may write every file, so when the
// tests run as root these checks run in a child process that has become the user nobody.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace nurvex::tests::support {

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// nobody (65534) when the tests run as root, else the tests' own user.
inline UserIds unprivileged_user() {
  if (::geteuid() == 0) return {65534, 65534};
  return {::geteuid(), ::getegid()};
}

// Turns this process into the user, with no supplementary groups, when it is root and the user
// is another one. Returns false when that fails.
inline bool become_user(const UserIds& user) {
  if (::geteuid() != 0 || user.uid == 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

// Runs `check` in a child process as the user and returns what it returned (its exit status):
// 125 when the child could not become the user, 126 when `check` threw.
inline int run_as_user(const UserIds& user, const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!become_user(user)) ::_exit(125);
    int status = 126;
    try {
      status = check();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nurvex::tests::support

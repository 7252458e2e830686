#include "layer_test.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

constexpr int kReadyFd = 3;

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

}  // namespace

int CountOpenDescriptors() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    ADD_FAILURE() << "opendir /proc/self/fd: " << strerror(errno);
    return -1;
  }
  int count = 0;
  while (const dirent *entry = readdir(dir)) {
    count += entry->d_name[0] != '.';
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

void LayerTest::SetUp() {
  descriptors_ = CountOpenDescriptors();
}

void LayerTest::TearDown() {
  EXPECT_EQ(CountOpenDescriptors(), descriptors_) << "descriptors open before and after";
}

TempDir::TempDir(const char *base) {
  if (base == nullptr) {
    base = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
  }
  std::string name = std::string(base) + "/unix_layer.XXXXXX";
  char resolved[PATH_MAX];
  if (mkdtemp(name.data()) == nullptr || realpath(name.c_str(), resolved) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << name << ": " << strerror(errno);
    return;
  }
  path_ = resolved;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

std::vector<std::string> TempDir::List(const std::string &subfolder) const {
  std::vector<std::string> names;
  DIR *dir = opendir(subfolder.empty() ? path_.c_str() : (*this / subfolder).c_str());
  if (dir == nullptr) {
    ADD_FAILURE() << "opendir: " << strerror(errno);
    return names;
  }
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string &path, const std::string &content, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  const bool moded = fchmod(fd, mode) == 0;
  close(fd);
  ASSERT_TRUE(written && moded) << path << ": " << strerror(errno);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string Pattern(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  }
  return text;
}

void CopyHelper(const std::string &path) {
  WriteFile(path, ReadFile(UNIX_LAYER_CHILD), 0755);
}

UserIds Nobody() {
  const passwd *entry = getpwnam("nobody");
  return entry != nullptr ? UserIds{entry->pw_uid, entry->pw_gid} : UserIds{65534, 65534};
}

bool BecomeUser(UserIds ids) {
  return setgroups(0, nullptr) == 0 && setresgid(ids.gid, ids.gid, ids.gid) == 0 &&
         setresuid(ids.uid, ids.uid, ids.uid) == 0;
}

Child::Child(const std::function<void()> &body) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // Descriptor 3 must stay open across exec; dup2 onto itself would keep close-on-exec.
    if (ready[1] == kReadyFd) {
      fcntl(kReadyFd, F_SETFD, 0);
    } else {
      dup2(ready[1], kReadyFd);
      close(ready[1]);
    }
    body();
    _exit(127);
  }
  close(ready[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
  } else {
    char byte = 0;
    ssize_t n;
    do {
      n = read(ready[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    started_ = n == 1;
  }
  close(ready[0]);
}

std::function<void()> Child::Exec(const std::string &program) {
  return [program] { execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr)); };
}

std::function<void()> Child::Named(const char *name) {
  return [name] {
    prctl(PR_SET_NAME, name);
    if (write(kReadyFd, "r", 1) == 1) {
      for (;;) {
        pause();
      }
    }
  };
}

Child::~Child() {
  Reap();
}

void Child::Reap() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

int RunInChild(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(body());
  }
  int status = 0;
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return -1;
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/*
 * Starts a program as a child process with stdout on a pipe and stderr sent to a file, then Finish
 * reads that pipe to its end and reaps the child with wait4 for its exit status, CPU time and peak
 * memory. Finish is meant to run once; the destructor closes the pipe and waits for a child that
 * Finish never reaped.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace hotword_peer {
namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& stderr_path) {
  int fds[2];
  // On failure pid_ stays -1, so Finish returns a result that is not ok.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Exit codes 126 (redirect failed) and 127 (exec failed) both make Finish report not ok.
    if (dup2(fds[1], STDOUT_FILENO) < 0 || err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must drop the write end, or read would never see end of file.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  out_fd_ = fds[0];
}

Child::~Child() {
  if (out_fd_ >= 0) close(out_fd_);
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

ChildResult Child::Finish() {
  ChildResult r;
  if (pid_ <= 0) return r;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n > 0) {
      r.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out_fd_);
  out_fd_ = -1;
  int status = 0;
  rusage usage{};
  pid_t got;
  while ((got = wait4(pid_, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  // Cleared so the destructor does not wait for the child a second time.
  pid_ = -1;
  if (got < 0) return r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  r.peak_rss_kib = usage.ru_maxrss;
  return r;
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& stderr_path) {
  Child child(argv, stderr_path);
  return child.Finish();
}

}  // namespace hotword_peer

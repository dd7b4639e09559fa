// vantrel-passwords: the password service the menu-bar application starts as a child process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "cmd/vn-passwords/command.h"

#ifndef VN_DEFAULT_API
#define VN_DEFAULT_API "https://api.vantrel.app"
#endif

namespace {

// The interrupt signal cancels the root context instead of ending the process: its handler
// writes a byte into a pipe, and a thread of its own turns that into the cancellation.
int g_signal_pipe[2] = {-1, -1};

void OnInterrupt(int) {
  int saved = errno;
  char c = 'i';
  (void)!::write(g_signal_pipe[1], &c, 1);
  errno = saved;
}

class InterruptWatch {
 public:
  explicit InterruptWatch(vn::CancelFunc cancel) {
    if (::pipe(g_signal_pipe) != 0) return;
    for (int fd : g_signal_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    thread_ = std::thread([cancel = std::move(cancel)] {
      for (;;) {
        char c;
        ssize_t n = ::read(g_signal_pipe[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == 'q') return;
        cancel();
      }
    });
  }
  ~InterruptWatch() {
    if (!thread_.joinable()) return;
    char c = 'q';
    (void)!::write(g_signal_pipe[1], &c, 1);
    thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  // A closed output shows as a write error rather than ending the process unannounced.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto [ctx, cancel] = vn::WithCancel(vn::Context::Background());
  int status;
  {
    InterruptWatch watch(cancel);
    vn::pw::service::RegisterAll();
    vn::pw::service::Stdio io{vn::rpc::FdReader(0), vn::rpc::FdWriter(1), vn::rpc::FdWriter(2)};
    vn::pw::service::RunOptions options;
    options.default_api = VN_DEFAULT_API;
    status = vn::pw::service::Run(ctx, args, io, options);
  }
  return status;
}

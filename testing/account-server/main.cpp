// vn-account-server: the test account server as a program, for the demo and for trying the
// client by hand. Flags (one or two hyphens, -flag=value or -flag value):
//   -port N       port on 127.0.0.1 (default 0: any free port)
//   -pow N        proof-of-work bits asked of a new account (default 22)
//   -host NAME    host name clients bind into request signatures (default vantrel.test)
//   -tls FILE     serve HTTPS with a certificate made now, written as PEM to FILE for clients
//   -data FILE    keep the accounts in FILE (read at start, written after each change);
//                 without it they live in memory and end with the server
// It prints "listening on URL" once ready and serves until interrupted. Each refused request is
// told on standard error with the reason.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "account-server/server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr, "usage: vn-account-server [-port N] [-pow N] [-host NAME] [-tls CERTFILE] [-data FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vn::testing::ServerOptions opts;
  opts.pow_bits = 22;
  std::string cert_out;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a.starts_with("--"))
      a.remove_prefix(2);
    else if (a.starts_with("-"))
      a.remove_prefix(1);
    else
      return Usage();
    std::string name(a), value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage();
    }
    char* end = nullptr;
    if (name == "port") {
      opts.port = static_cast<int>(std::strtol(value.c_str(), &end, 10));
      if (*end || opts.port < 0 || opts.port > 65535) return Usage();
    } else if (name == "pow") {
      opts.pow_bits = static_cast<int>(std::strtol(value.c_str(), &end, 10));
      if (*end || opts.pow_bits < 0 || opts.pow_bits > 256) return Usage();
    } else if (name == "host") {
      opts.host = value;
    } else if (name == "tls") {
      cert_out = value;
    } else if (name == "data") {
      if (value.empty()) return Usage();
      opts.data_file = value;
    } else {
      return Usage();
    }
  }
  if (!cert_out.empty()) {
    auto cert = vn::testing::MakeSelfSignedCert();
    if (!cert) {
      std::fprintf(stderr, "vn-account-server: %s\n", cert.error().Message().c_str());
      return 1;
    }
    std::ofstream(cert_out) << cert->cert_pem;
    opts.tls = *cert;
  }
  opts.log = [](const std::string& line) { std::fprintf(stderr, "vn-account-server: %s\n", line.c_str()); };
  vn::testing::AccountServer server(opts);
  if (vn::Error err = server.Start()) {
    std::fprintf(stderr, "vn-account-server: %s\n", err.Message().c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("listening on %s\n", server.BaseURL().c_str());
  std::fflush(stdout);
  while (!g_stop) usleep(100 * 1000);
  server.Stop();
  return 0;
}

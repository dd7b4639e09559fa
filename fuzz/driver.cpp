// Replays inputs through a fuzz target without a fuzzing engine: every file named on the command
// line, and every file under each directory named (sorted, recursively). Options beginning with
// '-' are ignored, so the command line of a libFuzzer run also works here.
//
// Built with VN_FUZZ_REGRESS, it is the one program of every target (fuzz_regress) and its first
// argument names the target: fuzz_regress <target> <file or folder>...
//
// Each input gets a time limit (VN_FUZZ_TIMEOUT seconds, default 25); the name of the input
// being run is printed when it fails.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef VN_FUZZ_REGRESS
#include "fuzz.h"
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
#endif
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace vn::fuzz {
extern const char* g_current_input;
}

namespace {

void OnSignal(int sig) {
  const char* name = vn::fuzz::g_current_input ? vn::fuzz::g_current_input : "?";
  const char* what = sig == SIGALRM ? "==vn-fuzz== timeout on input: " : "==vn-fuzz== crash on input: ";
  (void)!write(2, what, std::char_traits<char>::length(what));
  (void)!write(2, name, std::char_traits<char>::length(name));
  (void)!write(2, "\n", 1);
  signal(sig, SIG_DFL);
  raise(sig == SIGALRM ? SIGABRT : sig);
}

// A sanitizer report ends the process without a signal.
void OnDeath() {
  if (vn::fuzz::g_current_input) std::fprintf(stderr, "==vn-fuzz== failed on input: %s\n", vn::fuzz::g_current_input);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  int first = 1;
#ifdef VN_FUZZ_REGRESS
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
    return 2;
  }
  const vn::fuzz::TargetFn run = vn::fuzz::FindTarget(argv[1]);
  if (run == nullptr) {
    std::fprintf(stderr, "%s: no fuzz target %s\n", argv[0], argv[1]);
    return 2;
  }
  first = 2;
#else
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  const auto run = LLVMFuzzerTestOneInput;
#endif
  std::vector<std::string> files;
  for (int i = first; i < argc; i++) {
    std::string a = argv[i];
    if (a.starts_with("-")) continue;
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<std::string> in_dir;
      for (auto& e : fs::recursive_directory_iterator(a, ec))
        if (e.is_regular_file()) in_dir.push_back(e.path().string());
      std::sort(in_dir.begin(), in_dir.end());
      files.insert(files.end(), in_dir.begin(), in_dir.end());
    } else if (fs::is_regular_file(a, ec)) {
      files.push_back(a);
    } else if (!fs::exists(a, ec)) {
      continue;  // a corpus folder that does not exist yet has nothing to replay
    } else {
      std::fprintf(stderr, "%s: not a file or folder\n", a.c_str());
      return 2;
    }
  }
  unsigned timeout = 25;
  if (const char* t = std::getenv("VN_FUZZ_TIMEOUT")) timeout = static_cast<unsigned>(std::atoi(t));
  signal(SIGALRM, OnSignal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(OnDeath);
  signal(SIGABRT, OnSignal);

  auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "%s: cannot read\n", f.c_str());
      return 2;
    }
    bytes += buf.size();
    vn::fuzz::g_current_input = f.c_str();
    alarm(timeout);
    // A copy of exactly the input's size, so that reads past the end are caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[buf.size() ? buf.size() : 1]);
    std::copy(buf.begin(), buf.end(), copy.get());
    run(copy.get(), buf.size());
    alarm(0);
  }
  vn::fuzz::g_current_input = nullptr;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu inputs, %zu bytes, %lld ms\n", argv[first - 1], files.size(), bytes, static_cast<long long>(ms));
  return 0;
}

// vantrel-core: for now it reports its version; the service itself comes next.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    while (*a == '-') a++;
    if (std::strcmp(a, "version") == 0) {
      std::printf("vantrel-core %s\n", VN_VERSION);
      return 0;
    }
  }
  std::fprintf(stderr, "vantrel-core: the service is not built yet; try -version\n");
  return 2;
}

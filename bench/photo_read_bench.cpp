// Reading recovery words from a photo: the whole in-process read (load, QR search, text
// recognition) of a 4 MP and a 12 MP JPEG of a printed word grid, beside the `tesseract`
// command on the same file. The in-process read runs on the photo worker while the main thread
// keeps ticking; `stall_ms` is the longest gap between two ticks during the read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "runtime/main_executor.h"
#include "setupui/picture_reader.h"
#include "support/temp_dir.h"

namespace {

using namespace vn;
using namespace vn::app;
using Clock = std::chrono::steady_clock;

const char* kWords[] = {"abandon",  "ability", "able",   "about",    "above",   "absent",  "absorb",  "abstract",
                        "absurd",   "abuse",   "access", "accident", "account", "accuse",  "achieve", "acid",
                        "acoustic", "acquire", "across", "action",   "actor",   "actress", "actual",  "adapt"};

// A photo-sized picture of the 24 numbered words in four columns, slightly grey like paper.
const std::string& Photo(int width, int height) {
  static vn::testing::TempDir dir("photo-bench");
  static std::map<int, std::string> made;
  auto it = made.find(width);
  if (it != made.end()) return it->second;
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(QColor(236, 234, 228));
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(width / 40);
  p.setFont(f);
  p.setPen(QColor(30, 30, 30));
  for (int i = 0; i < 24; i++) {
    p.drawText(width / 10 + (i % 4) * width / 5, height / 4 + (i / 4) * height / 12,
               QString("%1. %2").arg(i + 1).arg(kWords[i]));
  }
  p.end();
  const std::string path = dir.path() + "/photo-" + std::to_string(width) + ".jpg";
  img.save(QString::fromStdString(path), "JPG", 90);
  return made[width] = path;
}

void Size(benchmark::State& state, int& w, int& h) {
  w = state.range(0) == 4 ? 2310 : 4000;
  h = state.range(0) == 4 ? 1732 : 3000;
}

void BM_ReadInProcess(benchmark::State& state) {
  int w, h;
  Size(state, w, h);
  const std::string path = Photo(w, h);
  double stall = 0;
  for (auto _ : state) {
    bool done = false;
    bool ok = false;
    auto task = [](std::string p, bool* done, bool* ok) -> Async<void> {
      auto read = picture::ReadOffMain(std::move(p));
      Result<std::string> r = co_await read;
      *ok = r.has_value() && r->find("abandon") != std::string::npos;
      *done = true;
    };
    Spawn(*MainExecutor::Shared(), task(path, &done, &ok));
    auto last = Clock::now();
    while (!done) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      const auto now = Clock::now();
      stall = std::max(stall, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
    if (!ok) state.SkipWithError("the words were not read");
  }
  state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_ReadInProcess)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the tesseract command on the same file (its LSTM engine, text to /dev/null), as
// it runs by default and held to one thread as the in-process read is.
void TesseractCommand(benchmark::State& state, const char* env) {
  int w, h;
  Size(state, w, h);
  const std::string cmd = std::string(env) + "tesseract '" + Photo(w, h) + "' - --oem 1 >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tesseract failed");
  }
}
BENCHMARK_CAPTURE(TesseractCommand, default, "")->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(TesseractCommand, one_thread, "OMP_THREAD_LIMIT=1 ")
    ->Arg(4)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The turn-on sheet's status line, recomputed for one keystroke in a 100 KB text: the editor's
// text taken out as UTF-8, the line worked out (recovery::StatusOf) and the copy wiped, beside the
// anchor, recovery::Words and recovery::Kit alone on the same text. Goal: at most 1.2 × the
// anchor, and under one frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QString>
#include <string>

#include "base/crypto/secret.h"
#include "setup/recovery_text.h"
#include "setup/turn_on_entry.h"

namespace {

using namespace vn::app;

const QString& Text() {
  static const QString kText = [] {
    QString t;
    const char* words[] = {"abandon ", "ability ", "able ", "about ", "above ", "absent ", "absorb ", "abstract "};
    for (size_t i = 0; t.size() < 100 * 1024; ++i) t += QString::fromLatin1(words[i % 8]);
    return t;
  }();
  return kText;
}

// What the sheet does on each change of its field.
void StatusLine(benchmark::State& state) {
  QString text = Text();
  for (auto _ : state) {
    text[text.size() - 1] = text[text.size() - 1] == 'x' ? QChar('y') : QChar('x');  // one keystroke
    std::string utf8 = text.toStdString();
    recovery::EntryStatus s = recovery::StatusOf(utf8);
    vn::crypto::Wipe(utf8);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(StatusLine)->Unit(benchmark::kMillisecond);

// The anchor: the two recovery-text functions alone on the same text, already in UTF-8.
void WordsAndKitAnchor(benchmark::State& state) {
  const std::string utf8 = Text().toStdString();
  for (auto _ : state) {
    auto code = recovery::Kit(utf8);
    auto words = recovery::Words(utf8);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(WordsAndKitAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

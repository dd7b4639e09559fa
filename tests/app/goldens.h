// Goldens of the views: texts (tree dumps) and pictures under tests/data/app/..., compared with
// what a test made. A text that differs fails with a line diff ("-" the golden, "+" now); a
// picture that differs is saved beside the test's screenshots as <name>-actual.png. With
// VN_UPDATE_GOLDENS=1 the test writes what it made as the new golden instead.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace vn::app::testing {

inline bool UpdatingGoldens() { return qgetenv("VN_UPDATE_GOLDENS") == "1"; }

inline QString GoldenPath(const QString& relative) { return QString(VN_TESTDATA) + "/" + relative; }

// A readable diff of two texts, line by line (longest common subsequence; the texts are small).
inline std::string LineDiff(const std::string& want, const std::string& got) {
  const QStringList a = QString::fromStdString(want).split('\n'), b = QString::fromStdString(got).split('\n');
  const size_t n = static_cast<size_t>(a.size()), m = static_cast<size_t>(b.size());
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = a[static_cast<qsizetype>(i)] == b[static_cast<qsizetype>(j)] ? lcs[i + 1][j + 1] + 1
                                                                               : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::string out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[static_cast<qsizetype>(i)] == b[static_cast<qsizetype>(j)]) {
      out += "  " + a[static_cast<qsizetype>(i)].toStdString() + "\n";
      i++, j++;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      out += "- " + a[static_cast<qsizetype>(i++)].toStdString() + "\n";
    } else {
      out += "+ " + b[static_cast<qsizetype>(j++)].toStdString() + "\n";
    }
  }
  return out;
}

inline void ExpectTextGolden(const std::string& got, const QString& relative) {
  const QString path = GoldenPath(relative);
  if (UpdatingGoldens()) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(got.data(), static_cast<qint64>(got.size()));
    return;
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString() << " is missing (VN_UPDATE_GOLDENS=1 writes it)";
  const std::string want = f.readAll().toStdString();
  EXPECT_TRUE(want == got) << relative.toStdString() << " differs:\n" << LineDiff(want, got);
}

// Pictures match when they have the same size and no pixel differs by more than `tolerance` in a
// channel (the same fonts draw the same pixels; the tolerance absorbs rounding only).
inline void ExpectPictureGolden(const QImage& got, const QString& relative, const QString& actual_dir,
                                int tolerance = 8) {
  const QString path = GoldenPath(relative);
  if (UpdatingGoldens()) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(got.save(path)) << path.toStdString();
    return;
  }
  const QImage want(path);
  ASSERT_FALSE(want.isNull()) << path.toStdString() << " is missing (VN_UPDATE_GOLDENS=1 writes it)";
  int differing = 0;
  if (want.size() == got.size()) {
    const QImage a = want.convertToFormat(QImage::Format_ARGB32), b = got.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); y++) {
      for (int x = 0; x < a.width(); x++) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
            std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance)
          differing++;
      }
    }
  }
  if (want.size() != got.size() || differing > 0) {
    const QString actual = actual_dir + "/" + QFileInfo(path).completeBaseName() + "-actual.png";
    got.save(actual);
    ADD_FAILURE() << relative.toStdString() << ": " << got.width() << "×" << got.height() << " against the golden's "
                  << want.width() << "×" << want.height() << ", " << differing
                  << " pixels differ; now: " << actual.toStdString();
  }
}

}  // namespace vn::app::testing

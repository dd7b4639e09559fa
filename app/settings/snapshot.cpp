#include "settings/snapshot.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <chrono>

#include "appinfo/app_info.h"
#include "brand/layout_check.h"
#include "brand/tree_dump.h"

namespace vn::app {

namespace {

void LayOut(QWidget& view) {
  for (int i = 0; i < 2; i++) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (view.layout() != nullptr) view.layout()->activate();
  }
}

// The view sized and laid out, ready for the settle time. A window that is not shown is shown
// off the screen (Qt::WA_DontShowOnScreen: no platform window appears), which is how Qt delivers
// the resize events its scroll areas and layouts need; the answer says whether to hide it again.
bool Prepare(QWidget& view) {
  view.ensurePolished();
  if (view.layout() != nullptr) view.layout()->activate();
  view.resize(Snapshot::FittingSize(view));
  bool shown = false;
  if (view.isWindow()) {
    view.setAttribute(Qt::WA_DontShowOnScreen, true);
    if (!view.isVisible()) {
      view.show();
      shown = true;
    }
  }
  LayOut(view);
  return shown;
}

bool DumpWanted() { return !AppInfo::IsDistributed() && qgetenv("VANTREL_SNAPSHOT_DUMP") == "1"; }

void WriteDump(QWidget& view, const std::string& path) {
  QString txt = QString::fromStdString(path);
  if (txt.endsWith(".png")) txt.chop(4);
  txt += ".txt";
  const std::vector<LayoutFinding> findings = LayoutFindings(&view);
  std::string text =
      DumpTree(&view) + "\nlayout findings: " + (findings.empty() ? "none\n" : "\n" + Describe(findings));
  QFile f(txt);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.data(), static_cast<qint64>(text.size()));
}

// Draws the view's bounds, encodes PNG and writes it; stops without writing at the first step
// that gives nothing.
void Capture(QWidget& view, const std::string& path) {
  LayOut(view);
  const QSize size = view.size();
  if (size.isEmpty()) return;
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return;
  img.setDevicePixelRatio(1);
  img.fill(Qt::transparent);
  view.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !img.save(&buffer, "PNG") || png.isEmpty()) return;
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  f.write(png);
  f.close();
  if (DumpWanted()) WriteDump(view, path);
}

}  // namespace

QSize Snapshot::FittingSize(QWidget& view) {
  view.ensurePolished();
  const QSize min = view.minimumSize(), max = view.maximumSize();
  if (min == max) return min;
  const QSize hint = view.sizeHint();
  int width = min.width() == max.width() ? min.width() : hint.width();
  width = std::clamp(std::max(width, view.minimumSizeHint().width()), min.width(), max.width());
  int height = min.height() == max.height() ? min.height() : -1;
  if (height < 0 && view.hasHeightForWidth()) height = view.heightForWidth(width);
  if (height < 0) height = hint.height();
  height = std::clamp(std::max(height, 0), min.height(), max.height());
  return {std::max(width, 0), height};
}

void Snapshot::Render(QWidget& view, const std::string& path, Duration settle) {
  const bool shown = Prepare(view);
  if (settle > Duration::zero()) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(settle), &loop, &QEventLoop::quit);
    loop.exec();
  }
  Capture(view, path);
  if (shown) view.hide();
}

Async<void> Snapshot::RenderAsync(QPointer<QWidget> view, std::string path, Duration settle, Scheduler& scheduler) {
  if (view.isNull()) co_return;
  const bool shown = Prepare(*view);
  auto sleep = scheduler.Sleep(settle);
  co_await sleep;  // cancelled: the capture goes ahead at once
  if (view.isNull()) co_return;
  Capture(*view, path);
  if (shown) view->hide();
}

void Snapshot::CaptureAlert(QMessageBox& alert, const std::string& path) {
  // A message box computes its size when it is shown; shown off the screen, it never appears.
  const bool was = alert.testAttribute(Qt::WA_DontShowOnScreen);
  const bool visible = alert.isVisible();
  alert.setAttribute(Qt::WA_DontShowOnScreen, true);
  if (!visible) alert.show();
  LayOut(alert);
  Capture(alert, path);
  if (!visible) alert.hide();
  alert.setAttribute(Qt::WA_DontShowOnScreen, was);
}

void Snapshot::UseSnapshotStyle() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(QApplication::style()->standardPalette());
  QFont font("DejaVu Sans");
  font.setPointSize(10);
  QApplication::setFont(font);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace vn::app

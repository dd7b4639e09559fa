/*
 * Puts a text on the clipboard and takes it off again after a wait, provided nothing has replaced
 * it. Copy notes the change count and the data object it placed, then spawns ClearLater, which
 * compares both once the sleep ends. The counter and the alive flag are shared pointers, so the
 * signal handler and a waiting coroutine can hold them independently of the object.
 */
#include "setupui/concealed_copy.h"

#include <QGuiApplication>

namespace vn::app {

namespace {
ConcealedCopy* g_override = nullptr;
}

ConcealedCopy::ConcealedCopy(Scheduler& scheduler, Executor& exec) : scheduler_(scheduler), exec_(exec) {
  listener_ = std::make_unique<QObject>();
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, listener_.get(), [c = changes_] { ++*c; });
}

ConcealedCopy::~ConcealedCopy() { *alive_ = false; }

void ConcealedCopy::Copy(const std::string& text) {
  QClipboard* cb = QGuiApplication::clipboard();
  cb->clear();
  auto* data = new QMimeData();
  data->setText(QString::fromStdString(text));
  data->setData(kHintType, "secret");
  // The clipboard owns data once it is set and may delete it at any later change; the QPointer
  // then turns null instead of dangling.
  QPointer<QMimeData> mine(data);
  cb->setMimeData(data);
  Spawn(exec_, ClearLater(*changes_, mine));
}

Async<void> ConcealedCopy::ClearLater(uint64_t kept, QPointer<QMimeData> data) {
  // Held locally because the object may be destroyed during the wait; no member may be touched
  // afterwards until this flag has been read.
  std::shared_ptr<bool> alive = alive_;
  auto wait = scheduler_.Sleep(kClearAfter);
  co_await wait;  // a cancelled wait counts as one that ran out
  if (!*alive) co_return;
  QClipboard* cb = QGuiApplication::clipboard();
  // Unchanged since this copy: no change counted, still ours, still this copy's data.
  if (*changes_ == kept && cb->ownsClipboard() && !data.isNull() && cb->mimeData() == data.data()) cb->clear();
}

ConcealedCopy& ConcealedCopy::Shared() {
  if (g_override != nullptr) return *g_override;
  static BootScheduler* scheduler = new BootScheduler(*MainExecutor::Shared());
  static ConcealedCopy* shared = new ConcealedCopy(*scheduler, *MainExecutor::Shared());
  return *shared;
}

// The pointer is only stored, so the caller keeps ownership and must put nullptr back before
// destroying the instance.
void ConcealedCopy::SetShared(ConcealedCopy* instance) { g_override = instance; }

}  // namespace vn::app

#include "runtime/main_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace vn::app {

// The queue lives apart from the executor, so a wake-up posted to the event loop that runs
// after the executor has gone finds nothing to do.
struct MainExecutor::State {
  std::mutex mu;
  std::deque<Task> tasks;
  bool alive = true;
  QObject anchor;  // owned by the main thread; queued calls on it run there
};

MainExecutor::MainExecutor() : state_(std::make_shared<State>()), thread_(std::this_thread::get_id()) {
  if (QCoreApplication::instance() != nullptr) state_->anchor.moveToThread(QCoreApplication::instance()->thread());
}

MainExecutor::~MainExecutor() {
  std::lock_guard lock(state_->mu);
  state_->alive = false;
  state_->tasks.clear();
}

void MainExecutor::Post(Task task) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->alive) return;
    state_->tasks.push_back(std::move(task));
  }
  // One wake-up per task: each runs one task, so a burst never starves the event loop.
  std::weak_ptr<State> weak = state_;
  QMetaObject::invokeMethod(
      &state_->anchor,
      [weak] {
        std::shared_ptr<State> s = weak.lock();
        if (s == nullptr) return;
        Task t;
        {
          std::lock_guard lock(s->mu);
          if (s->tasks.empty()) return;  // RunPending took it
          t = std::move(s->tasks.front());
          s->tasks.pop_front();
        }
        t();
      },
      Qt::QueuedConnection);
}

size_t MainExecutor::RunPending() {
  size_t n = 0;
  for (;;) {
    Task t;
    {
      std::lock_guard lock(state_->mu);
      if (state_->tasks.empty()) return n;
      t = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    t();
    ++n;
  }
}

const std::shared_ptr<MainExecutor>& MainExecutor::Shared() {
  static const std::shared_ptr<MainExecutor> shared = std::make_shared<MainExecutor>();
  return shared;
}

}  // namespace vn::app

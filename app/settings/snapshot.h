// Views drawn into PNG files without ever appearing on a screen, for the screenshot drivers and tests.
//
// Render sizes the view to its fitting size (its fixed size when it has one, else the width of
// its size hint, or its fixed width, and the height its contents need at that width), lays it
// out, lets the event loop run for the settle time so queued updates land, lays it out again
// and writes the picture at a device pixel ratio of 1. Nothing is ever reported: a view that
// gives no picture, or a file that cannot be written, leaves no file and nothing else. The write
// is a plain one.
//
// With VANTREL_SNAPSHOT_DUMP=1 (development builds) each picture gets a text beside it, its name
// with ".txt" for ".png": the widget tree (brand/tree_dump.h), then the layout check's findings.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <string>

#include "runtime/async.h"
#include "runtime/scheduler.h"

namespace vn::app {

class Snapshot {
 public:
  static QSize FittingSize(QWidget& view);

  // Synchronous, main thread: the settle time runs in a local event loop.
  static void Render(QWidget& view, const std::string& path, Duration settle);

  // In a task on the main executor: the settle time is a sleep on `scheduler`. A cancelled task
  // still captures (at once) and writes; a view gone meanwhile writes nothing.
  static Async<void> RenderAsync(QPointer<QWidget> view, std::string path, Duration settle, Scheduler& scheduler);

  // An alert as built (never run): laid out as it lays itself out when shown, then captured.
  static void CaptureAlert(QMessageBox& alert, const std::string& path);

  // Snapshot mode, for pictures and dumps that come out the same on every machine: the Fusion
  // style with its one light palette, DejaVu Sans, the en_US locale. Call after the application
  // object is made, before views are built.
  static void UseSnapshotStyle();
};

}  // namespace vn::app

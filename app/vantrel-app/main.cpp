/*
 * Fills the two harness hooks before handing the command line to EntryMain, whose result becomes
 * the exit status.
 */
#include "harness/drive_setup.h"
#include "harness/snapshot.h"
#include "ui/entry.h"

int main(int argc, char** argv) {
  vn::app::Harnesses().drive_setup = [](const std::string& folder) { return vn::app::DriveSetup::Run(folder); };
  vn::app::Harnesses().snapshot = [](const std::string& folder) { return vn::app::harness::Snapshot::Run(folder); };
  return vn::app::EntryMain(argc, argv);
}

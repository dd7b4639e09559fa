// Faults named in text, for the test programs that run a service over the fault-injecting file
// system (vantrel-core-faults, vantrel-passwords-faults). The list is separated by ";":
//
//   <action>:<operation>:<path part>:<nth>[:<count>]
//
// action     kill-before, kill-after (SIGKILL just before or just after the call), enospc, eio,
//            einval (the call fails with that error), or one of the program's own
// operation  open, write, sync, close, syncdir, rename, remove, exchange
// path part  text the call's path holds (a rename's path is "from to", an exchange's "a b")
// nth        the first matching call acted on; count: how many from there (default 1, 0: all)
//
// For example "kill-after:rename:/Bookmarks.plist:2" ends the program right after it replaced
// Safari's file for the second time, and "enospc:write:/.state-:1:0" fills the disk for the
// state file.
#pragma once

#include <functional>
#include <string_view>

#include "testing/faultfs/fault_fs.h"

namespace vn {

// Handles an action the list above lacks by filling in the rule's hooks or error; false when
// the program doesn't know the action either.
using FaultAction = std::function<bool(std::string_view action, FaultFileSystem::Rule& rule)>;

// Adds the listed faults to fs; false (with nothing added) when the list can't be read.
bool AddFaults(FaultFileSystem& fs, std::string_view list, const FaultAction& own = nullptr);

}  // namespace vn

// The C library's heap policy for a program that handles multi-megabyte records one request at
// a time: within a burst of requests, freed large blocks are reused instead of mapped afresh
// (each fresh page costs a fault and a zero-fill); once the program waits, free memory goes
// back to the system (ReturnFreeMemory, from a timer the requests restart).
#pragma once

namespace vn {

// Serves blocks of up to 64 MiB from the heap and keeps freed memory in it until
// ReturnFreeMemory. Call once, early in main.
void KeepFreedMemory();

// Gives the heap's free pages back to the system.
void ReturnFreeMemory();

}  // namespace vn

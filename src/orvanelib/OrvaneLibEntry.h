#pragma once
// The library's load and unload. The entry that calls them is linked after every static library
// of the module, so its initializer runs once all of theirs have run, and its finalizer first.

// Defined by the library's exports (OrvaneLib.cpp).
void OrvaneLibStartUp() noexcept;
void OrvaneLibShutDown() noexcept;

// Defined by the entry; the module's link asks for it (-u) to pull the entry in last.
extern const bool OrvaneLibEntry;

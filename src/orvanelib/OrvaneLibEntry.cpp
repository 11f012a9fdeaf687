/*
 * Ties the library's start-up and shut-down to the construction and destruction of one static
 * object at load and unload.
 */
#include "orvanelib/OrvaneLibEntry.h"

namespace {

struct Library {
    Library() { OrvaneLibStartUp(); }
    ~Library() { OrvaneLibShutDown(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
};

const Library library;

} // namespace

const bool OrvaneLibEntry = true;

#pragma once
// The metafile and bitmap code reads and writes bytes with the shared
// little-endian reader and writer; FormatError is the error its callers catch.

#include "platform/os/Bytes.h"

namespace kavel::gdi {

using os::ByteReader;
using os::ByteWriter;
using os::FormatError;

}  // namespace kavel::gdi

#pragma once
// The engine's whole-buffer compression (zlib, bzip2, PPM) behind the
// internal files' codec seam. Kept out of kavel_dbfile so that the page
// layer and the compression unit do not depend on each other; install it
// with KDXSetInternalFileCodec(KDXEngineInternalFileCodec()).
#include <memory>

#include "db/storage/KDXInternalFile.h"

namespace kdx {

std::shared_ptr<TKDXInternalFileCodec> KDXEngineInternalFileCodec();

}  // namespace kdx

#pragma once
// ppv's printing and export commands, and the checks `pack` makes before it
// writes a page file that the document could never have saved.

#include <cstdint>
#include <string>
#include <vector>

#include "preview/PageFile.h"

namespace kavel::ppv {

// Refuses (std::runtime_error) a paper type whose size disagrees with the
// given width and height, and landscape with portrait-shaped sizes.
void CheckPackPaper(const preview::PageInfo& info);
// Refuses a metafile whose header counts other records than it holds.
void CheckPackMetafile(const std::string& name, const std::vector<uint8_t>& bytes);

// Each returns the exit code; failures raise with the error's text.
int PrintFile(const std::string& pageFile, const std::string& printer);
int SavePdf(const std::string& pageFile, const std::string& out);
int SaveTiff(const std::string& pageFile, const std::string& out, int dpi);

}  // namespace kavel::ppv

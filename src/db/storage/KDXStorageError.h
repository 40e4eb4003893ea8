#pragma once
// Raising storage errors with their texts at the raise site, so a code
// reads the same whether or not the shared table already carries it.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "db/core/KDXExcept.h"

namespace kdx {

// Codes of the storage layer's own checks (corruption found in a file,
// cipher failures); the texts are the ones below.
inline constexpr std::int32_t KDXErrCipherFailure = 20920;     // "Cipher error: %s"
inline constexpr std::int32_t KDXErrCorruptHeader = 20921;     // "Corrupt database header: %s"
inline constexpr std::int32_t KDXErrCorruptPage = 20922;       // "Corrupt page %d: %s"
inline constexpr std::int32_t KDXErrChainCycle = 20923;        // "Corrupt page chain: page %d is reached twice"
inline constexpr std::int32_t KDXErrLockFailure = 20924;       // "Cannot lock file '%s': %s"
inline constexpr std::int32_t KDXErrUnknownAlgorithm = 20925;  // "Unknown cipher algorithm: %d"
inline constexpr std::int32_t KDXErrFreedPageWrite = 20926;  // "Cannot write page %d: it was freed by another process"
inline constexpr std::int32_t KDXErrPageNotPinned = 20927;   // "Page is not pinned"
inline constexpr std::int32_t KDXErrDuplicatePage = 20928;   // "Page %d is already in the list"
inline constexpr std::int32_t KDXErrBadArgument = 20929;     // "Invalid database parameter: %s"
// Read and write failures of the object identifier and of page regions carry
// the file error text ("Cannot Read from file: ..." / "Cannot Write to file: ...").
inline constexpr std::int32_t KDXErrIdentifierIO = 20930;
inline constexpr std::int32_t KDXErrPageRegionIO = 20931;
// Reads that may stop at the end of the file (the signature search).
inline constexpr std::int32_t KDXErrFileRead = 20932;
// A commit after one that failed part-way, in the same open of the file.
inline constexpr std::int32_t KDXErrEarlierWriteFailed = 20933;

inline EKDXException KDXStorageError(std::int32_t code, std::string_view text,
                                     std::initializer_list<KDXFormatArg> args = {}) {
  return KDXErrorWithText(code, text, args);
}

[[noreturn]] inline void KDXStorageRaise(std::int32_t code, std::string_view text,
                                         std::initializer_list<KDXFormatArg> args = {}) {
  KDXRaiseWithText(code, text, args);
}

}  // namespace kdx

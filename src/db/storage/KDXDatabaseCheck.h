#pragma once
// Offline inspection of an open database file: a summary for people who
// look after files, and a consistency check of maps, chains and page CRCs.
// Both read pages straight from disk and never write.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/storage/KDXPage.h"

namespace kdx {

class TKDXDiskPageManager;

struct TKDXCheckProblem {
  std::int32_t PageNo;  // -1 for the file as a whole
  std::string Text;
  // True for what a stopped process leaves behind without harm: pages taken
  // and never written, and allocation hints behind the maps. They waste
  // space until a repair; no data is lost or wrong.
  bool OnlyWastesSpace = false;
};

struct TKDXDatabaseSummary {
  std::int32_t PfsPageCount = 0;
  std::int32_t EamPageCount = 0;
  std::int32_t UsedPageCount = 0;  // PFS bits set, maps excluded
  std::int32_t FreePageCount = 0;
  std::int32_t FullExtentCount = 0;
  std::int32_t ExtentCount = 0;
  std::array<std::int32_t, KDXLastPageType + 1> PagesByType{};  // used pages by header type
  std::int32_t TableCount = 0;
  std::int32_t SessionSlots = 0;
  // Why the database's own files could not be read (empty when they could):
  // the counts above then stop at what was read.
  std::string Problem;
};

TKDXDatabaseSummary KDXSummarizeDatabase(TKDXDiskPageManager& pm);

struct TKDXTableListItem;

// What a check of the structures inside one table reaches it through: the
// file, the pages each structure claims, and what it reports.
class TKDXCheckContext {
 public:
  virtual ~TKDXCheckContext() = default;
  virtual TKDXDiskPageManager& PageManager() = 0;
  // Notes that `owner` uses the page. False, with the problem reported,
  // when the page is no page of the file, a map page, marked free, never
  // written, or already claimed (a page belongs to one owner only).
  virtual bool Claim(std::int32_t pageNo, const std::string& owner) = 0;
  // Who claimed the page first; empty for a page no one claimed.
  virtual std::string OwnerOf(std::int32_t pageNo) const = 0;
  virtual void Report(std::int32_t pageNo, std::string text) = 0;
  virtual void Waste(std::int32_t pageNo, std::string text) = 0;
  // The table's pages could not all be found (its structures are damaged):
  // pages no one claims are then not called lost.
  virtual void PagesUnknown() = 0;
};

// Checks one table's own structures: the storage layer does not know them.
using TKDXTableCheck = std::function<void(const TKDXTableListItem& table, TKDXCheckContext& context)>;

// Every problem found; empty when the file is consistent. With
// `checkTable`, every page in use must also belong to exactly one table or
// file of the database.
std::vector<TKDXCheckProblem> KDXCheckDatabase(TKDXDiskPageManager& pm, const TKDXTableCheck& checkTable = {});

}  // namespace kdx

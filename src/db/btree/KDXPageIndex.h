#pragma once
// Page indexes: B-trees keyed by page number whose leaf reference is a
// 16-bit value per page (records on a record page, bytes used on a BLOB
// page). The disk engine asks them for a page with room and turns record
// numbers into page positions with them. A page whose value drops to 0
// leaves the index.
#include <cstdint>
#include <limits>
#include <vector>

#include "db/btree/KDXBTree.h"
#include "db/btree/KDXSessionHints.h"
#include "db/core/KDXConst.h"

namespace kdx {

class TKDXPageManager;

class TKDXBTreePageIndex {
 public:
  explicit TKDXBTreePageIndex(TKDXPageManager& pageManager);
  virtual ~TKDXBTreePageIndex() = default;
  TKDXBTreePageIndex(const TKDXBTreePageIndex&) = delete;
  TKDXBTreePageIndex& operator=(const TKDXBTreePageIndex&) = delete;

  // Whether a page holding `currentValue` can take `amount` more.
  virtual bool CanAddNewItem(std::int32_t currentValue, std::int32_t amount) const = 0;

  void CreateIndex(std::int32_t sessionID);
  // kdxErrIndexError2InDropIndex / kdxErrIndexError2InEmptyIndex / kdxErrIndexError2InGetFirstPosition without a root
  // page.
  void DropIndex(std::int32_t sessionID);
  void EmptyIndex(std::int32_t sessionID);
  void OpenIndex(std::int32_t rootPageNo);

  bool GetFirstPosition(std::int32_t sessionID, TKDXKeyPath& path);
  bool GetLastPosition(std::int32_t sessionID, TKDXKeyPath& path);
  // False at the end; kdxErrIndexError4InGetNextPositionB / kdxErrIndexError4InGetPriorPosition for an empty path.
  bool GetNextPosition(std::int32_t sessionID, TKDXKeyPath& path);
  bool GetPriorPosition(std::int32_t sessionID, TKDXKeyPath& path);
  bool GetPosition(std::int32_t sessionID, std::int32_t pageNo, TKDXKeyPath& path);
  // kdxErrIndexError4InGetPageNo / kdxErrIndexError4InGetPageValue / kdxErrIndexError4InSetPageValue for an empty path.
  std::int32_t GetPageNo(std::int32_t sessionID, const TKDXKeyPath& path);
  std::int32_t GetPageValue(std::int32_t sessionID, const TKDXKeyPath& path);
  void SetPageValue(std::int32_t sessionID, const TKDXKeyPath& path, std::int32_t value);
  // The last leaf backwards, then the first leaf forwards; pages in the
  // middle of a larger index are not looked at. False: the caller takes a
  // new page.
  // `at`, when given, receives the page's entry for AddPageItem.
  // A session that fills the index's last page is answered from memory
  // (see TFillHint) with the page the search would find.
  bool FindPageForNewItem(std::int32_t sessionID, std::int32_t amount, std::int32_t& pageNo, TKDXKeyPath* at = nullptr);
  // kdxErrCannotAddDataItemPage when the page cannot take the amount. `at` is where
  // FindPageForNewItem found the page, unchanged since: no search then.
  void AddPageItem(std::int32_t sessionID, std::int32_t amount, std::int32_t pageNo, const TKDXKeyPath* at = nullptr);
  // `newValue` -1 shrinks the value by `amount` (kdxErrIndexError5InDeletePageItem when it is already
  // 0); any other value replaces it. kdxErrInvalidPageNumberInDeletePageItem for a page not in the index.
  void DeletePageItem(std::int32_t sessionID, std::int32_t amount, std::int32_t newValue, std::int32_t pageNo);
  std::int64_t CheckIntegrity(std::int32_t sessionID) { return FTree.CheckIntegrity(sessionID); }
  // The pages of the index's tree.
  std::vector<std::int32_t> Pages(std::int32_t sessionID) { return FTree.CollectPages(sessionID); }

  std::int32_t FRootPageNo = -1;

 protected:
  void CheckRoot(KDXNativeErrorCode code) const;
  TKDXPageKeyRef FKeyRef;
  TKDXBTree FTree;
  TKDXPageManager& LPageManager;

 private:
  // The page a session is filling: the index's last entry, the first the
  // search for room looks at, so while it has room the search ends there.
  // Kept while what the session reads of the index changed only by its own
  // adds to that page: any other change through this index forgets every
  // session's hint, and the page manager's view clock (ViewUnchangedFor)
  // tells of commits of other sessions, cancels and other processes'
  // writes.
  // A session that fills page after page finds, each time its page is
  // full, that every other page the search looks at is full too: two whole
  // leaves read for nothing. So a search that found no room is remembered
  // (FNoRoom: no page the search looks at has room for that amount or
  // more), and carried into the hint of the page the session adds next
  // (OthersFullFrom). Its own adds only take room, and a new page entry
  // only pushes older ones out of the leaves the search looks at; every
  // other change forgets it as it forgets the hints.
  static constexpr std::int32_t kRoomUnknown = std::numeric_limits<std::int32_t>::max();
  struct TFillHint {
    std::int32_t PageNo = -1;
    std::int32_t Value = 0;
    TKDXKeyPath Path;
    std::int32_t OthersFullFrom = kRoomUnknown;
  };
  // The index's last entry as the session's hint when it is `pageNo`'s.
  void HintLastEntry(std::int32_t sessionID, std::int32_t pageNo, std::int32_t othersFullFrom);
  void WriteValue(std::int32_t sessionID, const TKDXKeyPath& path, std::int32_t value);
  void ForgetHints() {
    FHints.Forget();
    FNoRoom.Forget();
  }
  TKDXSessionHints<TFillHint> FHints;
  TKDXSessionHints<std::int32_t> FNoRoom;
};

class TKDXBTreeRecordPageIndex : public TKDXBTreePageIndex {
 public:
  TKDXBTreeRecordPageIndex(TKDXPageManager& pageManager, std::int32_t maxRecordsOnPage)
      : TKDXBTreePageIndex(pageManager), FMaxRecordsOnPage(maxRecordsOnPage) {}
  bool CanAddNewItem(std::int32_t count, std::int32_t amount) const override {
    return count + amount <= FMaxRecordsOnPage;
  }
  bool FindPageForNewRecord(std::int32_t sessionID, std::int32_t& pageNo, TKDXKeyPath* at = nullptr) {
    return FindPageForNewItem(sessionID, 1, pageNo, at);
  }
  void AddRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t count = 1, const TKDXKeyPath* at = nullptr) {
    AddPageItem(sessionID, count, pageNo, at);
  }
  void DeleteRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t newCount) {
    DeletePageItem(sessionID, 1, newCount, pageNo);
  }
  std::int32_t GetPageRecordCount(std::int32_t sessionID, const TKDXKeyPath& path) {
    return GetPageValue(sessionID, path);
  }
  // Page numbers in order; -1 past the end. kdxErrInvalidPageNumberInGetNextRecordPage /
  // kdxErrInvalidPageNumberInGetPriorRecordPage for a page that is not in the index.
  std::int32_t GetFirstRecordPage(std::int32_t sessionID);
  std::int32_t GetLastRecordPage(std::int32_t sessionID);
  std::int32_t GetNextRecordPage(std::int32_t sessionID, std::int32_t pageNo);
  std::int32_t GetPriorRecordPage(std::int32_t sessionID, std::int32_t pageNo);
  // 0-based record number over the table to page and number on the page;
  // kdxErrCannotSetRecNoGreaterRecordCountInGetRecordByRecNo past the last record.
  void GetRecordByRecNo(std::int32_t sessionID, std::int64_t recNo, std::int32_t& pageNo, std::int32_t& numberOnPage);
  // kdxErrInvalidPageNumberInGetRecNoByRecord for a page that is not in the index.
  std::int64_t GetRecNoByRecord(std::int32_t sessionID, std::int32_t pageNo, std::int32_t numberOnPage);
  // kdxErrInvalidTableRecordPageIndexMostUpdated when the pages' counts do not add up to the stored count.
  void Validate(std::int32_t sessionID, std::int64_t storedRecordCount);

  std::int32_t FMaxRecordsOnPage;

 private:
  std::int32_t Step(std::int32_t sessionID, std::int32_t pageNo, bool forward, KDXNativeErrorCode code);
};

class TKDXBTreeBlobPageIndex : public TKDXBTreePageIndex {
 public:
  // `blobPageDataSize`: the data area of one BLOB page.
  TKDXBTreeBlobPageIndex(TKDXPageManager& pageManager, std::int32_t blobPageDataSize)
      : TKDXBTreePageIndex(pageManager), FBlobPageDataSize(blobPageDataSize) {}
  // Two bytes of every BLOB page hold its own bookkeeping.
  bool CanAddNewItem(std::int32_t used, std::int32_t size) const override {
    return used + size < FBlobPageDataSize - 2;
  }
  bool FindPageForNewBlob(std::int32_t sessionID, std::int32_t size, std::int32_t& pageNo) {
    return FindPageForNewItem(sessionID, size, pageNo);
  }
  void AddBlob(std::int32_t sessionID, std::int32_t size, std::int32_t pageNo) { AddPageItem(sessionID, size, pageNo); }
  void DeleteBlob(std::int32_t sessionID, std::int32_t size, std::int32_t pageNo) {
    DeletePageItem(sessionID, size, -1, pageNo);
  }
  // Bytes used, -1 for a page that is not in the index.
  std::int32_t GetBlobPageAllocatedSpace(std::int32_t sessionID, std::int32_t pageNo);

  std::int32_t FBlobPageDataSize;
};

}  // namespace kdx

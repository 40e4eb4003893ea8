#pragma once
// A table of damages: a small database file, and named ways of damaging a
// copy of it, each as a user or a failing disk could leave it.
//
// The file (page size 1024) holds table T, 3000 records of ID (autoinc,
// primary index), NAME (string, index BYNAME) and DOC (BLOB: small values,
// every 50th a large one of several pages, some null), and table U, five
// records of ID and X. It is made once per process, plain and enciphered,
// by kdx itself.
//
// Each damage is a function of the file's bytes. Finding the pages to damage
// reads the page headers (plain in both kinds of file) and, in a plain file,
// the data areas by their documented layout, never through the engine.
// More expectations (what compact or repair must do) go in further columns.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kdx::test {

// The bytes of a database file, with its pages named by their layout.
class TDamagedFile {
 public:
  static constexpr std::size_t kFirstPage = 380;
  static constexpr std::size_t kHeader = 40;
  // Types of the page header.
  static constexpr std::uint16_t kTableList = 6, kMetadata = 8, kRecord = 10, kBlob = 11, kIndex = 12;

  explicit TDamagedFile(std::string bytes) : Bytes(std::move(bytes)) {}

  std::uint16_t PageSize() const { return U16(26); }
  std::int32_t PageCount() const { return static_cast<std::int32_t>((Bytes.size() - kFirstPage) / PageSize()); }
  std::size_t At(std::int32_t page) const { return kFirstPage + static_cast<std::size_t>(page) * PageSize(); }
  std::uint16_t Type(std::int32_t page) const { return U16(At(page) + 8); }
  void SetType(std::int32_t page, std::uint16_t type) { PutU16(At(page) + 8, type); }
  std::int32_t ObjectID(std::int32_t page) const { return I32(At(page) + 22); }
  void SetObjectID(std::int32_t page, std::int32_t id) { PutI32(At(page) + 22, id); }
  // Offset of a byte of the page's data area in the file.
  std::size_t Data(std::int32_t page, std::size_t offset) const { return At(page) + kHeader + offset; }

  std::vector<std::int32_t> PagesOfType(std::uint16_t type) const {
    std::vector<std::int32_t> out;
    for (std::int32_t p = 2; p < PageCount(); ++p)
      if (Type(p) == type) out.push_back(p);
    return out;
  }
  // The table ids of record pages, the most frequent first (T before U).
  std::vector<std::int32_t> RecordOwners() const {
    std::map<std::int32_t, int> count;
    for (const std::int32_t p : PagesOfType(kRecord)) ++count[ObjectID(p)];
    std::vector<std::int32_t> ids;
    for (const auto& [id, n] : count) ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [&](std::int32_t a, std::int32_t b) { return count[a] > count[b]; });
    return ids;
  }

  // Index pages of a plain file: [0] IsRoot [1] IsLeaf [12,14) key size [14,16) entries.
  std::uint16_t KeySize(std::int32_t page) const { return U16(Data(page, 12)); }
  std::uint16_t EntryCount(std::int32_t page) const { return U16(Data(page, 14)); }
  void SetEntryCount(std::int32_t page, std::uint16_t n) { PutU16(Data(page, 14), n); }
  bool IsLeaf(std::int32_t page) const { return Bytes[Data(page, 1)] != 0; }
  // Leaves of the record index whose keys take `keySize` bytes, with at
  // least `entries` entries.
  std::vector<std::int32_t> Leaves(std::uint16_t keySize, std::uint16_t entries) const {
    std::vector<std::int32_t> out;
    for (const std::int32_t p : PagesOfType(kIndex))
      if (IsLeaf(p) && KeySize(p) == keySize && EntryCount(p) >= entries) out.push_back(p);
    if (out.empty()) throw std::runtime_error("no such index leaf in the fixture");
    return out;
  }
  // Start of entry `n` of a leaf of a record index (6-byte record ids).
  std::size_t Entry(std::int32_t page, std::size_t n) const { return Data(page, 18 + n * (KeySize(page) + 6u)); }

  // The table list of a plain file: 272-byte items after the 10-byte file
  // header, [256,260) id, [260,264) metadata page.
  std::size_t TableListItem(std::size_t n) const {
    const std::vector<std::int32_t> pages = PagesOfType(kTableList);
    if (pages.empty()) throw std::runtime_error("no table list in the fixture");
    return Data(pages.front(), 10 + n * 272);
  }

  std::uint16_t U16(std::size_t at) const {
    return static_cast<std::uint16_t>(Byte(at) | Byte(at + 1) << 8);
  }
  std::int32_t I32(std::size_t at) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Byte(at)) | static_cast<std::uint32_t>(Byte(at + 1)) << 8 |
                                     static_cast<std::uint32_t>(Byte(at + 2)) << 16 |
                                     static_cast<std::uint32_t>(Byte(at + 3)) << 24);
  }
  void PutU16(std::size_t at, std::uint16_t v) {
    Bytes.at(at) = static_cast<char>(v & 0xFF);
    Bytes.at(at + 1) = static_cast<char>(v >> 8);
  }
  void PutI32(std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) Bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
  }
  std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(Bytes.at(at)); }

  std::string Bytes;
};

struct TDamage {
  const char* Name;
  bool Enciphered;
  // What `kdx check` must say about it (a part of its output).
  const char* Finding;
  std::function<void(TDamagedFile&)> Apply;
};

// Key sizes of T's record indexes in the fixture: ID (4 bytes and the null
// flag), NAME (a STRING(30) indexed on its first 20 characters: the null
// flag, 20 bytes and a 2-byte pad).
inline constexpr std::uint16_t kIdKey = 5, kNameKey = 23;

inline std::vector<TDamage> Damages() {
  const auto firstRecordPageOfT = [](TDamagedFile& f) {
    const std::int32_t t = f.RecordOwners().at(0);
    for (const std::int32_t p : f.PagesOfType(TDamagedFile::kRecord))
      if (f.ObjectID(p) == t) return p;
    throw std::runtime_error("no record page of T");
  };
  const auto wrongType = [=](TDamagedFile& f) { f.SetType(firstRecordPageOfT(f), TDamagedFile::kBlob); };
  const auto wrongTable = [=](TDamagedFile& f) { f.SetObjectID(firstRecordPageOfT(f), f.RecordOwners().at(1)); };
  // The high byte of a leaf's entry count, 0x00 -> 0x7F: tens of thousands
  // of entries on a page of a few dozen.
  const auto entryCount = [](TDamagedFile& f, std::size_t at) { f.Bytes.at(at) = 0x7F; };
  const auto metadataByte = [](TDamagedFile& f) {
    const std::size_t at = f.Data(f.PagesOfType(TDamagedFile::kMetadata).at(0), 20);
    f.Bytes.at(at) = static_cast<char>(f.Byte(at) ^ 0xFF);
  };
  // Any index page of an enciphered file: its entries cannot be told apart there.
  const auto anyIndexPage = [](TDamagedFile& f) { return f.PagesOfType(TDamagedFile::kIndex).at(0); };
  return {
      {"record page of the wrong type", false, "a TableBlob Page, not a TableRecord Page", wrongType},
      {"record page of the wrong type", true, "a TableBlob Page, not a TableRecord Page", wrongType},
      {"index leaf entry count", false, "do not fit the page",
       [=](TDamagedFile& f) { entryCount(f, f.Data(f.Leaves(kNameKey, 1).at(0), 15)); }},
      {"index leaf entry count", true, "Decrypt page error",
       [=](TDamagedFile& f) { entryCount(f, f.Data(anyIndexPage(f), 15)); }},
      {"index key out of order", false, "Index integrity error",
       [](TDamagedFile& f) {
         // Entry 1's ID gets a high byte far above entry 2's.
         const std::int32_t leaf = f.Leaves(kIdKey, 3).at(0);
         f.Bytes.at(f.Entry(leaf, 1) + 4) = 0x7F;
       }},
      {"page listed by two tables", false, "page already belongs to table 'T' metadata",
       [](TDamagedFile& f) { f.PutI32(f.TableListItem(1) + 260, f.I32(f.TableListItem(0) + 260)); }},
      {"page of the wrong table", false, "not to this table", wrongTable},
      {"page of the wrong table", true, "not to this table", wrongTable},
      {"metadata byte flipped", false, "metadata", metadataByte},
      {"metadata byte flipped", true, "Decrypt page error", metadataByte},
      {"large BLOB page list", false, "page list of the wrong length",
       [](TDamagedFile& f) {
         for (const std::int32_t p : f.PagesOfType(TDamagedFile::kBlob))
           if (f.U16(f.Data(p, 0)) == 0xFFFF) {
             const std::size_t at = f.Data(p, 28);
             f.PutI32(at, f.I32(at) + 1);
             return;
           }
         throw std::runtime_error("no large BLOB in the fixture");
       }},
      {"record page data byte", true, "cannot be read: Decrypt page error",
       [=](TDamagedFile& f) {
         const std::size_t at = f.Data(firstRecordPageOfT(f), 100);
         f.Bytes.at(at) = static_cast<char>(f.Byte(at) ^ 0x01);
       }},
      {"record page dropped from its page index", false, "that no table or file of the database owns",
       [](TDamagedFile& f) {
         // T's record page index: the leaf whose page numbers name T's record pages.
         const std::int32_t t = f.RecordOwners().at(0);
         for (const std::int32_t p : f.Leaves(4, 2)) {
           const std::int32_t listed = f.I32(f.Data(p, 18));
           if (f.Type(listed) == TDamagedFile::kRecord && f.ObjectID(listed) == t) {
             f.SetEntryCount(p, static_cast<std::uint16_t>(f.EntryCount(p) - 1));
             return;
           }
         }
         throw std::runtime_error("no record page index of T");
       }},
      {"record without its index entry", false, "has no entry in index",
       [](TDamagedFile& f) {
         const std::int32_t leaf = f.Leaves(kIdKey, 3).at(0);
         f.SetEntryCount(leaf, static_cast<std::uint16_t>(f.EntryCount(leaf) - 1));
       }},
      {"index entries that trade records", false, "holds another key for record",
       [](TDamagedFile& f) {
         // Two neighbours of the name index swap references: the keys stay
         // in order, each now names a record whose key it does not hold.
         const std::int32_t leaf = f.Leaves(kNameKey, 3).at(0);
         const std::size_t a = f.Entry(leaf, 1) + kNameKey, b = f.Entry(leaf, 2) + kNameKey;
         for (std::size_t i = 0; i < 6; ++i) std::swap(f.Bytes.at(a + i), f.Bytes.at(b + i));
       }},
      {"index entry without its record", false, "which is no record of the table",
       [](TDamagedFile& f) {
         const std::int32_t leaf = f.Leaves(kIdKey, 3).at(0);
         f.PutU16(f.Entry(leaf, 1) + kIdKey + 4, 0xFFFE);
       }},
  };
}

}  // namespace kdx::test

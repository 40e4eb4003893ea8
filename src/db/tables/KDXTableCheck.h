#pragma once
// The check of what lives inside one table of a disk database, for the
// database check of the storage layer (which knows files and maps, not
// tables). It reads pages only, in the system session, and takes no lock.
//
// It verifies:
//  - the metadata stream decodes and the change counter block fits it;
//  - each B-tree (record page index, BLOB page index, every stored record
//    index) holds together: page headers, key order within and across
//    pages, child key bounds, all leaves on one level, neighbour links;
//  - every page the record page index lists is a record page of this table
//    holding as many records as listed, and the counts add up to the
//    stored record count;
//  - every BLOB page the BLOB page index lists is a BLOB page of the table
//    whose values add up to the bytes listed; every BLOB a record names
//    is there, small ones on listed pages, large ones with their page list;
//  - every entry of every index points at a record whose key it holds, and
//    every record has exactly one entry in every index;
// and it claims every page it meets for the table, so that the database
// check can tell pages used twice and pages no one owns.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXInternalFile.h"
#include "db/tables/KDXRecordOrdinals.h"

namespace kdx {

void KDXCheckTable(const TKDXTableListItem& table, TKDXCheckContext& context);

// What a check verified of a table, for a copy of it made while the file
// stays held alone: the records in the order the record page index lists
// them and, for each index whose tree checked clean and whose entries name
// every record once, each holding its record's key byte for byte, the
// records in the index's order and their keys. The copy then needs
// neither a walk of the index nor a comparison of its keys to know their
// order.
struct TKDXCheckedIndex {
  std::string Name;
  std::uint32_t KeySize = 0;
  // Per record, in the order of the table's Records.Ids.
  std::vector<std::uint8_t> Keys;
  // Record ordinals in the index's order.
  std::vector<std::uint32_t> Order;
};
struct TKDXCheckedTable {
  TKDXRecordOrdinals Records;
  std::vector<TKDXCheckedIndex> Indexes;
};
struct TKDXCheckedTables {
  std::map<std::string, TKDXCheckedTable> Tables;
  // What they hold: a table whose findings would pass the bound is not
  // kept (its copy reads the indexes itself).
  std::size_t Bytes = 0;
  std::size_t Bound = std::size_t{256} << 20;
};

// KDXCheckTable that also keeps what it verified in `checked` (only the
// tables and indexes it found sound; the caller must still look at the
// problems reported).
void KDXCheckTableForCopy(const TKDXTableListItem& table, TKDXCheckContext& context, TKDXCheckedTables& checked);

}  // namespace kdx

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
#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXInternalFile.h"

namespace kdx {

void KDXCheckTable(const TKDXTableListItem& table, TKDXCheckContext& context);

}  // namespace kdx

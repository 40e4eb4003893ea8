#include <functional>

#include "ledger/LedgerTables.h"
#include "platform/text/Codepage.h"
#include "platform/text/Collator.h"

namespace kavel::ledger {

bool BeginsWith(const std::string& value, const std::string& text) {
  const std::u16string v = text::Utf8ToUtf16(value);
  const std::u16string t = text::Utf8ToUtf16(text);
  if (v.size() < t.size()) return false;
  return text::CompareWide(std::u16string_view(v).substr(0, t.size()), t, text::CaseSensitivity::Insensitive) == 0;
}

bool FindByReading(dataset::TDataSet& table, const std::string& field, const std::string& text, bool afterCurrent) {
  if (!table.Active() || table.IsEmpty()) return false;
  table.CheckBrowseMode();
  const dataset::TBookmark home = table.GetBookmark();
  dataset::TBookmark found;
  // The reading is nobody's business: the lists below do not follow it.
  dataset::WalkQuietly(table, home, [&] {
    const auto match = [&] { return BeginsWith(table.FieldByName(field).AsString(), text); };
    if (afterCurrent)
      table.Next();
    else
      table.First();
    for (; !table.Eof() && found.empty(); table.Next())
      if (match()) found = table.GetBookmark();
    // The next match after the last one is the first one: the search goes
    // round once, up to the record it started from.
    if (afterCurrent && found.empty())
      for (table.First(); !table.Eof() && table.GetBookmark() != home && found.empty(); table.Next())
        if (match()) found = table.GetBookmark();
  });
  if (found.empty()) return false;
  table.GotoBookmark(found);
  return true;
}

bool TLedgerTables::Find(TLedgerList list, const std::string& field, const std::string& text, bool next) {
  return FindByReading(Table(list), field, text, next);
}

}  // namespace kavel::ledger

// CSV files given to kdx load: the reader must take any bytes, and every
// value it lets through must come back from its text form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KDXToolCsv.h"
#include "KDXToolValues.h"

namespace {

using namespace kdx;
using namespace kdx::tool;

// Builds one field definition per advanced type in the table; the nonzero second numbers are the
// sizes given to the string, wide string and bytes types.
std::vector<std::unique_ptr<TKDXFieldDef>> Fields() {
  const std::pair<TKDXAdvancedFieldType, std::int32_t> types[] = {
      {aftInteger, 0},  {aftLargeint, 0}, {aftString, 12}, {aftWideString, 6}, {aftDouble, 0},   {aftSingle, 0},
      {aftExtended, 0}, {aftCurrency, 0}, {aftDate, 0},    {aftTime, 0},       {aftDateTime, 0}, {aftBoolean, 0},
      {aftBytes, 4},    {aftBlob, 0},     {aftMemo, 0},    {aftWideMemo, 0}};
  std::vector<std::unique_ptr<TKDXFieldDef>> out;
  for (const auto& [type, size] : types) {
    out.push_back(std::make_unique<TKDXFieldDef>());
    out.back()->SetFieldDefDataType(type, size);
  }
  return out;
}

// Round-trips one text through a field's parser and formatter. Text the parser rejects with
// ValueError is skipped; accepted text must parse again to the same bytes, or the run aborts.
void CheckValue(const TKDXFieldDef& def, const std::string& text) {
  if (IsBLOBFieldType(def.FBaseFieldType)) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes = ParseBlobValue(def, text);
    } catch (const ValueError&) {
      return;
    }
    if (ParseBlobValue(def, FormatBlobValue(def, bytes)) != bytes) std::abort();
    return;
  }
  // Both buffers start zeroed, so bytes the parser leaves untouched compare equal on both passes.
  std::vector<std::uint8_t> stored(def.FMemoryDataSize, 0), again(def.FMemoryDataSize, 0);
  try {
    ParseStoredValue(def, text, stored.data());
  } catch (const ValueError&) {
    return;
  }
  ParseStoredValue(def, FormatStoredValue(def, stored.data()), again.data());
  // NaN payloads have one text; every other value comes back bit for bit.
  const bool floating = def.FBaseFieldType >= bftSingle && def.FBaseFieldType <= bftExtended;
  // NaNs with different payloads format to one text, so any formatted text containing "nan" is
  // exempt.
  if (stored != again && !(floating && FormatStoredValue(def, stored.data()).find("nan") != std::string::npos))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the sixteen definitions are built once and shared by every input.
  static const auto fields = Fields();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  CsvReader reader(in);
  std::vector<CsvCell> record;
  try {
    // Only the first record counts as the header; its cells are also parsed as field declarations,
    // and their rejections are ignored.
    for (bool header = true; reader.Next(record); header = false) {
      for (std::size_t i = 0; i < record.size(); ++i) {
        if (header) {
          try {
            ParseFieldDecl(record[i].Text);
          } catch (const ValueError&) {
          }
        }
        // Every cell, the header's included, is tried against all sixteen definitions.
        for (const auto& def : fields) CheckValue(*def, record[i].Text);
      }
    }
  } catch (const CsvError&) {
  }
  return 0;
}

// Prints, for each strength, the word list sorted by the fixed collator and
// the sign of every pairwise comparison, for both the 8-bit and the wide
// entry points. test_collator runs it under several locale environments and
// expects byte-identical output.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "collation_words.h"
#include "platform/text/Codepage.h"
#include "platform/text/Collator.h"

int main() {
  using namespace kavel::text;
  std::setlocale(LC_ALL, "");
  const Collator& collator = Collator::Instance();
  for (const CaseSensitivity cs : {CaseSensitivity::Sensitive, CaseSensitivity::Insensitive}) {
    std::vector<std::string> words(std::begin(kCollationWords), std::end(kCollationWords));
    std::stable_sort(words.begin(), words.end(), [&](const std::string& a, const std::string& b) {
      return collator.Compare(Utf8ToUtf16(a), Utf8ToUtf16(b), cs) < 0;
    });
    for (const std::string& w : words) std::printf("%s\n", w.c_str());
    for (const char* a : kCollationWords) {
      for (const char* b : kCollationWords) {
        const int wide = collator.Compare(Utf8ToUtf16(a), Utf8ToUtf16(b), cs);
        const int ansi = collator.Compare(Utf8ToCp1252(a), Utf8ToCp1252(b), cs);
        std::printf("%d%d ", wide, ansi);
      }
      std::printf("\n");
    }
  }
  return 0;
}

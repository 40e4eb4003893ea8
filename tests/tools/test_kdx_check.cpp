// kdx check on the table of damages: every damage is found and named, and
// no reading command crashes on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/DamageTable.h"
#include "tools/KdxProcess.h"

namespace {

namespace fs = std::filesystem;
using kdx::test::Kdx;
using kdx::test::ReadFile;
using kdx::test::Result;
using kdx::test::TDamagedFile;
using kdx::test::WriteFile;

constexpr const char* kPassword = "cifra";

// The fixture's two files, made once: building 3000 records takes a while
// under the sanitizers.
class Fixture {
 public:
  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }
  const std::string& Bytes(bool enciphered) const { return enciphered ? FEnciphered : FPlain; }
  const fs::path& Dir() const { return FDir; }

  static Result Run(const fs::path& dir, std::vector<std::string> args, bool enciphered) {
    if (enciphered) args.insert(args.end(), {"--password", kPassword});
    return Kdx(dir, std::move(args)).Wait();
  }

 private:
  Fixture() {
    // mkdtemp fills in the six X characters of the array in place and returns null on failure; the
    // throw then aborts construction, and because a function-local static whose constructor throws
    // is not initialized, the next Get() tries again.
    char pattern[] = "/tmp/kdx_check_XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no scratch folder");
    FDir = pattern;
    // A fixed seed makes the large documents the same bytes on every run, so both database images
    // are reproducible.
    std::mt19937 rng(11);
    std::string t = "ID:AUTOINC,NAME:STRING(30),DOC:BLOB\n";
    for (int i = 1; i <= 3000; ++i) {
      std::string doc;
      // Three kinds of row: every 50th record gets 1800 random bytes, which is 2400 Base64
      // characters; other records not divisible by 7 get a short note; the rest get an empty DOC.
      // For example, 350 is divisible by both 7 and 50, and the first branch wins, so it gets the
      // large document.
      if (i % 50 == 0) {
        // Incompressible, so that it spans several pages.
        std::string raw(1800, '\0');
        for (char& c : raw) c = static_cast<char>(rng());
        doc = Base64(raw);
      } else if (i % 7 != 0) {
        doc = Base64("note " + std::to_string(i));
      }
      // The leading comma leaves ID empty so the AUTOINC field numbers the records.
      t += "," + Name(i) + "," + doc + "\n";
    }
    WriteFile(FDir / "t.csv", t);
    WriteFile(FDir / "u.csv", "ID:AUTOINC,X:STRING(10)\n,a\n,b\n,c\n,d\n,e\n");
    // Both images are built from the same two CSV files and differ only in the password.
    FPlain = Make("plain.kdx", false);
    FEnciphered = Make("enciphered.kdx", true);
  }
  // Removes the whole scratch folder, including every case file the tests wrote into it.
  ~Fixture() { fs::remove_all(FDir); }

  // 3001 is prime and i stays between 1 and 3000, so the names are distinct and cover 1 to 3000.
  // For example, i=1 gives "name 1917" and i=2 gives "name 833".
  static std::string Name(int i) {
    // Not in ID order, so the two indexes differ.
    return "name " + std::to_string((i * 7919) % 3001);
  }

  // Standard Base64 with '=' padding. Each 3 input bytes become 4 characters: "note 1" is 6 bytes
  // and gives 8 characters with no padding. A tail of one byte gives two characters and "==", and
  // a tail of two bytes gives three characters and "=".
  static std::string Base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
      // Each byte goes through uint8_t first so a negative char does not sign-extend into the
      // higher bits of n.
      const auto n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i]) << 16 |
                                                static_cast<std::uint8_t>(in[i + 1]) << 8 |
                                                static_cast<std::uint8_t>(in[i + 2]));
      // k runs from 3 down to 0, so the highest 6 bits are emitted first.
      for (int k = 3; k >= 0; --k) out += abc[(n >> (6 * k)) & 63];
    }
    if (i < in.size()) {
      std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i]) << 16);
      if (i + 1 < in.size()) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i + 1]) << 8);
      out += abc[(n >> 18) & 63];
      out += abc[(n >> 12) & 63];
      out += i + 1 < in.size() ? abc[(n >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  // The small page size of 1024 makes the 2400-character documents span several pages.
  // "--commit-every 5000" exceeds the 3000 rows, so T is loaded in a single commit. Returns the
  // finished file's bytes, which the tests copy and never change.
  std::string Make(const std::string& name, bool enciphered) {
    const std::string file = (FDir / name).string();
    std::vector<std::string> create{"create", file, "--page-size", "1024"};
    if (enciphered) create.insert(create.end(), {"--password", kPassword});
    Expect(Kdx(FDir, create).Wait(), "create");
    Expect(Run(FDir,
               {"load", file, "T", (FDir / "t.csv").string(), "--create", "--primary", "ID", "--index", "BYNAME=NAME",
                "--commit-every", "5000"},
               enciphered),
           "load T");
    Expect(Run(FDir, {"load", file, "U", (FDir / "u.csv").string(), "--create", "--primary", "ID"}, enciphered),
           "load U");
    return ReadFile(file);
  }
  // A failing build step throws with the engine's stderr, so no test runs against a half-built
  // image.
  static void Expect(const Result& r, const char* what) {
    if (r.Code != 0) throw std::runtime_error(std::string(what) + " failed: " + r.Err);
  }

  fs::path FDir;
  std::string FPlain, FEnciphered;
};

// A command ran to its end: success or the engine's error, never a crash
// or a sanitizer report.
void ExpectNoCrash(const Result& r, const std::string& what) {
  // Only exit codes 0 and 1 count as running to the end; any other code, such as one from a
  // signal, fails.
  EXPECT_TRUE(r.Code == 0 || r.Code == 1) << what << " exited with " << r.Code << "\n" << r.Err;
  EXPECT_EQ(r.Err.find("Sanitizer"), std::string::npos) << what << "\n" << r.Err;
}

class KdxCheck : public ::testing::Test {
 protected:
  // The name depends only on the process id, so every call in a test process overwrites the same
  // file. Later code relies on this when it rewrites the file behind an earlier path.
  std::string Write(const std::string& bytes) {
    const std::string file = (Fixture::Get().Dir() / ("case" + std::to_string(::getpid()) + ".kdx")).string();
    WriteFile(file, bytes);
    return file;
  }
  Result Run(std::vector<std::string> args, bool enciphered) {
    return Fixture::Run(Fixture::Get().Dir(), std::move(args), enciphered);
  }
};

TEST_F(KdxCheck, FilesAsTheEngineWritesThemCheckClean) {
  for (const bool enciphered : {false, true}) {
    const std::string file = Write(Fixture::Get().Bytes(enciphered));
    const Result r = Run({"check", file}, enciphered);
    EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("no problems"), std::string::npos) << r.Out;
  }
}

TEST_F(KdxCheck, EveryDamageOfTheTableIsFoundAndNoReaderCrashes) {
  for (const kdx::test::TDamage& damage : kdx::test::Damages()) {
    const std::string what = std::string(damage.Name) + (damage.Enciphered ? " (enciphered)" : " (plain)");
    TDamagedFile f(Fixture::Get().Bytes(damage.Enciphered));
    damage.Apply(f);
    // Guards against a damage that leaves the bytes unchanged, which would make the expectations
    // below meaningless.
    ASSERT_NE(f.Bytes, Fixture::Get().Bytes(damage.Enciphered)) << what;
    const std::string file = Write(f.Bytes);

    const Result check = Run({"check", file}, damage.Enciphered);
    EXPECT_EQ(check.Code, 1) << what << "\n" << check.Out << check.Err;
    // Check must exit with 1 and print the finding text the damage table gives for this entry.
    EXPECT_NE(check.Out.find(damage.Finding), std::string::npos) << what << "\n" << check.Out << check.Err;
    ExpectNoCrash(check, what + ": check");

    ExpectNoCrash(Run({"tables", file}, damage.Enciphered), what + ": tables");
    for (const char* table : {"T", "U"}) {
      ExpectNoCrash(Run({"schema", file, table}, damage.Enciphered), what + ": schema " + table);
      ExpectNoCrash(Run({"dump", file, table, "--csv"}, damage.Enciphered), what + ": dump " + table);
    }
  }
}

// The same damages through the rebuilds: a compact copies only a sound
// file, so it refuses each and leaves it byte for byte; a repair either
// leaves the file as it was or keeps only records the undamaged file had,
// says what it skipped, and leaves a file that checks clean and dumps whole.
TEST_F(KdxCheck, CompactRefusesEveryDamageAndRepairKeepsOnlyTrueRecords) {
  // Splits on '\n' into a set, so order and duplicates are ignored and any text after the last
  // newline is dropped.
  auto lines = [](const std::string& text) {
    std::set<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.insert(text.substr(at, end - at));
    return out;
  };
  auto number = [](const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    // Returns -1 when the label is absent, so a repair that prints neither count sums to -2 and
    // fails the check below.
    return at == std::string::npos ? -1L : std::stol(text.substr(at + label.size()));
  };
  for (const kdx::test::TDamage& damage : kdx::test::Damages()) {
    const std::string what = std::string(damage.Name) + (damage.Enciphered ? " (enciphered)" : " (plain)");
    const std::string sound = Write(Fixture::Get().Bytes(damage.Enciphered));
    const std::set<std::string> t = lines(Run({"dump", sound, "T", "--csv"}, damage.Enciphered).Out);
    const std::set<std::string> u = lines(Run({"dump", sound, "U", "--csv"}, damage.Enciphered).Out);
    TDamagedFile f(Fixture::Get().Bytes(damage.Enciphered));
    damage.Apply(f);
    const std::string file = Write(f.Bytes);

    const Result compact = Run({"compact", file}, damage.Enciphered);
    ExpectNoCrash(compact, what + ": compact");
    EXPECT_EQ(compact.Code, 1) << what << "\n" << compact.Out << compact.Err;
    // A refused compact must leave the damaged bytes exactly as written.
    EXPECT_TRUE(ReadFile(file) == f.Bytes) << what << ": compact changed the file";

    const Result repair = Run({"repair", file, "--no-backup"}, damage.Enciphered);
    ExpectNoCrash(repair, what + ": repair");
    if (repair.Code != 0) {
      EXPECT_TRUE(ReadFile(file) == f.Bytes) << what << ": a repair that failed changed the file\n" << repair.Err;
      continue;
    }
    const Result check = Run({"check", file}, damage.Enciphered);
    EXPECT_EQ(check.Code, 0) << what << ": the repaired file\n" << check.Out;
    std::size_t kept = 0;
    // The header line is in both the dump and the reference set, so it passes the count check and
    // is counted in kept, as it is in t.size() and u.size().
    for (const auto& [table, original] : {std::pair{"T", &t}, std::pair{"U", &u}}) {
      const Result dump = Run({"dump", file, table, "--csv"}, damage.Enciphered);
      EXPECT_EQ(dump.Code, 0) << what << ": dump " << table << "\n" << dump.Err;
      for (const std::string& line : lines(dump.Out)) {
        EXPECT_EQ(original->count(line), 1u) << what << ": a record the file never had: " << line.substr(0, 80);
        ++kept;
      }
    }
    // Fewer lines than the sound file had means records were dropped, and then at least one
    // skipped count must be positive.
    if (kept < t.size() + u.size()) {
      EXPECT_GT(number(repair.Out, "pages skipped   ") + number(repair.Out, "records skipped "), 0)
          << what << ": records were lost and the repair said nothing\n" << repair.Out;
    }
  }
}

TEST_F(KdxCheck, ARepairGoesOnPastDamagedPageIndexesAndKeepsEveryRecord) {
  // The record and BLOB page indexes (keys of 4 bytes) are what a repair
  // reads a table through; damaged, they are rebuilt from the pages.
  const TDamagedFile base(Fixture::Get().Bytes(false));
  const std::string file = Write(base.Bytes);
  const std::string t = Run({"dump", file, "T", "--csv"}, false).Out;
  const std::string u = Run({"dump", file, "U", "--csv"}, false).Out;
  ASSERT_NE(t.find("name 1,"), std::string::npos) << t;
  int damaged = 0;
  // Only index pages whose keys are 4 bytes are damaged here. The expected count below fixes how
  // many there are.
  for (const std::int32_t page : base.PagesOfType(TDamagedFile::kIndex)) {
    if (base.KeySize(page) != 4) continue;
    TDamagedFile f(base.Bytes);
    // Each pass starts again from the undamaged bytes, so exactly one page is damaged at a time.
    f.Bytes.at(f.Data(page, 15)) = 0x7F;
    Write(f.Bytes);
    ++damaged;
    const std::string what = "page index " + std::to_string(page);
    // The damage must be detectable before the repair is judged.
    ASSERT_EQ(Run({"check", file}, false).Code, 1) << what;
    const Result repair = Run({"repair", file, "--no-backup"}, false);
    EXPECT_EQ(repair.Code, 0) << what << "\n" << repair.Out << repair.Err;
    // Compared whole, printed never: the dump is long.
    EXPECT_TRUE(Run({"dump", file, "T", "--csv"}, false).Out == t) << what;
    EXPECT_TRUE(Run({"dump", file, "U", "--csv"}, false).Out == u) << what;
    const Result check = Run({"check", file}, false);
    EXPECT_EQ(check.Code, 0) << what << "\n" << check.Out;
  }
  // T's two and U's one.
  EXPECT_EQ(damaged, 3);
}

}  // namespace

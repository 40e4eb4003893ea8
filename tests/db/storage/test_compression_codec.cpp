#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "db/storage/CompressionTestData.h"
#include "db/storage/KDXCompression.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "test_dbfile_support.h"

namespace kdx {
namespace {

// The table metadata files are stored compressed in transacted internal
// files; this runs them through a real database file.
class CompressedInternalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("codec.kdx");
    KDXCreateDiskDatabase(path_, TKDXPassword{}, 8, 4096);
    pm_ = std::make_unique<TKDXDiskPageManager>();
    bool multiUser = false, repair = false, readOnly = false;
    pm_->OpenDatabase(path_, TKDXPassword{}, multiUser, false, repair, readOnly);
  }

  testing::ScratchDir dir_;
  std::string path_;
  std::unique_ptr<TKDXDiskPageManager> pm_;
};

TEST_F(CompressedInternalFile, EveryAlgorithmStoresLessAndReadsBack) {
  const testdata::Bytes data = testdata::Text(20000);
  for (std::uint8_t alg : {std::uint8_t{acaZLIB}, std::uint8_t{acaBZIP}, std::uint8_t{acaPPM}}) {
    SCOPED_TRACE(int{alg});
    TKDXInternalDBTransactedAccessFile file(*pm_, ptTableMetaDataFile);
    file.CreateFile(1);
    file.WriteFile(1, data.data(), static_cast<std::int32_t>(data.size()), alg, 1);
    pm_->ApplyChanges(1);
    std::int32_t stored = 0, decompressed = 0;
    std::uint8_t storedAlg = 0;
    bool changed = false;
    file.GetFileSize(2, stored, decompressed, storedAlg, changed, true);
    EXPECT_EQ(storedAlg, alg);
    EXPECT_EQ(decompressed, 20000);
    EXPECT_LT(stored, 10000);
    testdata::Bytes back(data.size());
    file.ReadFile(2, back.data(), static_cast<std::int32_t>(back.size()), true);
    EXPECT_EQ(back, data);
  }
}

TEST_F(CompressedInternalFile, DamagedStoredBytesReportTheDecompressionError) {
  const testdata::Bytes data = testdata::Text(3000);
  TKDXInternalDBTransactedAccessFile file(*pm_, ptTableMetaDataFile);
  file.CreateFile(1);
  file.WriteFile(1, data.data(), 3000, acaZLIB, 1);
  // Zero the stored bytes in place: zlib names what it cannot read.
  {
    TKDXPagePin page = pm_->GetPage(1, file.StartPageNo(), ptTableMetaDataFile, true);
    std::memset(page->GetPageData() + TKDXInternalFileHeader::kSize, 0, 8);
    page->SetDirty();
    page.Release();
  }
  testdata::Bytes back(3000);
  try {
    file.ReadFile(1, back.data(), 3000, true);
    FAIL() << "read damaged data";
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), 20189);
    EXPECT_NE(std::string(e.what()).find("(unknown compression method)"), std::string::npos) << e.what();
  }
}

TEST_F(CompressedInternalFile, ACompressedFileWithoutItsSizeIsCorruption) {
  // Decoding without a size once restarted bzip2 for every 64 KiB of output:
  // a 25 KB file could keep a reader busy for hours. The engine never writes
  // a compressed file without its size, so none is read.
  const testdata::Bytes data = testdata::Text(3000);
  for (std::uint8_t alg : {std::uint8_t{acaZLIB}, std::uint8_t{acaBZIP}, std::uint8_t{acaPPM}}) {
    SCOPED_TRACE(int{alg});
    TKDXInternalDBTransactedAccessFile file(*pm_, ptTableMetaDataFile);
    file.CreateFile(1);
    file.WriteFile(1, data.data(), 3000, alg, 1);
    {
      TKDXPagePin page = pm_->GetPage(1, file.StartPageNo(), ptTableMetaDataFile, true);
      TKDXInternalFileHeader h = TKDXInternalFileHeader::DecodeFrom(page->PageDataSpan());
      h.DecompressedSize = 0;
      h.EncodeTo(page->PageDataSpan());
      page->SetDirty();
      page.Release();
    }
    try {
      file.ReadFile(1, nullptr, 0, true);
      FAIL() << "read a compressed file without its size";
    } catch (const EKDXException& e) {
      EXPECT_EQ(e.NativeError(), 20189);
      EXPECT_NE(std::string(e.what()).find("compressed without a decompressed size"), std::string::npos) << e.what();
    }
    pm_->CancelChanges(1);
  }
}

}  // namespace
}  // namespace kdx

/*
 * Reads and writes the page file by joining the page-information block to the store's page-list
 * block on one stream. Saving writes the information block and then hands the same stream to the
 * store. Loading reads and checks the information block before the store reads its pages, and
 * every failure along the way reaches the caller as EPreviewLoadError. Whole files are saved
 * through WriteFileReplacing and loaded from a stream opened for reading.
 */
#include "preview/PageFile.h"

#include <cstring>

namespace kavel::preview {

void SavePageInfo(Stream& stream, const PageInfo& info) {
  stream.WriteBuffer(kPageInfoTag, sizeof kPageInfoTag);
  stream.WriteInt32(info.orientation);
  stream.WriteInt32(info.paperType);
  stream.WriteInt32(info.widthHmm);
  stream.WriteInt32(info.heightHmm);
}

bool LoadPageInfo(Stream& stream, PageInfo& info) {
  char tag[6];
  // All six tag bytes are read, so on a match the stream is left at the orientation field.
  stream.ReadBuffer(tag, sizeof tag);
  if (std::memcmp(tag, kPageInfoTag, 4) != 0) return false;
  // The fields are read into a local first, so `info` keeps its old contents if a read throws.
  PageInfo read;
  read.orientation = stream.ReadInt32();
  read.paperType = stream.ReadInt32();
  read.widthHmm = stream.ReadInt32();
  read.heightHmm = stream.ReadInt32();
  info = read;
  return true;
}

void SavePageStream(Stream& stream, const PageInfo& info, TMetafileList& pages,
                    const TMetafileList::TPageProgress& progress) {
  SavePageInfo(stream, info);
  pages.SaveToStream(stream, progress);
}

PageInfo LoadPageStream(Stream& stream, TMetafileList& pages, const TMetafileList::TPageProgress& progress) {
  PageInfo info;
  try {
    if (!LoadPageInfo(stream, info)) throw EPreviewLoadError();
    // Checked before any page is read, so a bad information block leaves the page list as it was.
    if ((info.orientation != 0 && info.orientation != 1) || info.paperType < 0 || info.paperType > kLastPaperType ||
        info.widthHmm <= 0 || info.heightHmm <= 0)
      throw EPreviewLoadError();
    if (!pages.LoadFromStream(stream, progress)) throw EPreviewLoadError();
  } catch (const EReadError&) {
    // A file cut short is content that cannot be loaded, and changed nothing.
    throw EPreviewLoadError();
  }
  return info;
}

void SavePageFile(const std::string& path, const PageInfo& info, TMetafileList& pages,
                  const TMetafileList::TPageProgress& progress, os::Env& env) {
  WriteFileReplacing(path, [&](Stream& s) { SavePageStream(s, info, pages, progress); }, env);
}

PageInfo LoadPageFile(const std::string& path, TMetafileList& pages, const TMetafileList::TPageProgress& progress,
                      os::Env& env) {
  auto file = FileStream::OpenRead(path, env);
  return LoadPageStream(*file, pages, progress);
}

}  // namespace kavel::preview

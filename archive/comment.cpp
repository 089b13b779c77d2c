// The archive comment and the data of the sub-block just read (members of ArchiveReader).

#include "archive/archive_reader.h"
#include "decode/lz_decoder.h"
#include "platform/crc32.h"
#include "platform/messages.h"
#include "archive/archive_reports.h"

namespace {

enum : uint8_t { MethodStored = 0x30, MethodBest = 0x35 };
enum : uint32_t { kCommentUnicode = 0x01 };

}  // namespace

bool ArchiveReader::GetComment(GrowArray<byte>& text, GrowArray<WChar>* wideText) {
  if (!hasComment) return false;
  FilePositionGuard keepPosition(*this);
  if (main.flags & MainOldComment) {
    // The old comment form behind the main block is passed over, not decoded.
    Seek(static_cast<int64_t>(sfxOffset) + kEncryptedHeaderStart, Begin);
    ReadHeader();
    return false;
  }
  Seek(static_cast<int64_t>(sfxOffset) + kMarkerSize + main.headSize, Begin);
  if (SearchSubBlock("CMT") == 0) return false;
  return ReadCommentData(text, wideText) > 0;
}

uint32_t ArchiveReader::ReadCommentData(GrowArray<byte>& text, GrowArray<WChar>* wideText) {
  if (!ReadSubData(&text, nullptr)) return 0;
  if (sub.attributes & kCommentUnicode) {
    // 16-bit little-endian text, up to the first zero unit, converted to the ANSI code page.
    const size_t units = text.Size() / 2;
    GrowArray<WChar> wide(units + 1);
    size_t length = 0;
    for (; length < units; length++) {
      const WChar unit = static_cast<WChar>(text[2 * length] | (text[2 * length + 1] << 8));
      if (unit == 0) break;
      wide[length] = unit;
    }
    wide[length] = 0;
    const size_t room = length * 4 + 1;
    text.SetSize(room);
    if (!WideToAnsi(wide.Data(), reinterpret_cast<char*>(text.Data()), room)) text[0] = 0;
    text.SetSize(StrLen(reinterpret_cast<const char*>(text.Data())));
    if (wideText != nullptr) {
      wideText->SetSize(length + 1);
      MemCopy(wideText->Data(), wide.Data(), (length + 1) * sizeof(WChar));
      wideText->SetSize(length);
    }
  } else if (wideText != nullptr) {
    // 8-bit text as stored; the wide copy needs it terminated, which the terminator slot past the count
    // provides without changing the text's length.
    const size_t length = text.Size();
    text.Add(1);
    text[length] = 0;
    wideText->SetSize(length + 1);
    if (!AnsiToWide(reinterpret_cast<const char*>(text.Data()), wideText->Data(), length + 1)) (*wideText)[0] = 0;
    wideText->SetSize(WStrLen(wideText->Data()));
    text.SetSize(length);
  }
  return static_cast<uint32_t>(text.Size());
}

bool ArchiveReader::ReadSubData(GrowArray<byte>* memoryOut, DiskFile* fileOut) {
  // A sub-block's data area reaches the end of its header, so the whole-header CRC is also the one that
  // ReadHeader checked, with or without flag 0x0008.
  if (lastHeaderCrc != sub.headCrc) {
    RaiseExitCode(CrcError);
    ShowErrorLine(LoadText(MsgSubHeaderCrc), sub.name);
    return false;
  }
  if (sub.method < MethodStored || sub.method > MethodBest || sub.unpVersion > 36) {
    ShowErrorLine(LoadText(MsgSubUnsupported), sub.name);
    return false;
  }
  if (memoryOut != nullptr) memoryOut->SetSize(0);
  if (sub.packSize == 0 && !(sub.flags & EntrySplitAfter)) return true;

  subPipe.Reset();
  uint32_t size = static_cast<uint32_t>(sub.unpSize);
  // Into memory, unpacking stops one byte past the bound, and data that reaches it is refused: a header
  // claiming more is only believed as far as the data really goes.
  const bool inMemory = fileOut == nullptr && memoryOut != nullptr;
  if (inMemory && size > kMaxSubDataInMemory) size = static_cast<uint32_t>(kMaxSubDataInMemory + 1);
  // Into memory the output grows with the bytes delivered, up to `size`; with neither memory nor a file
  // the data is only checked.
  if (fileOut == nullptr) {
    if (memoryOut != nullptr)
      subPipe.SetMemoryOutput(memoryOut, size);
    else
      subPipe.SetModes(true, false);
  }
  if (sub.flags & EntryEncrypted) {
    if (options->password[0] == 0) return false;
    subPipe.SetKey(sub.unpVersion, options->password, (sub.flags & EntrySalt) ? sub.salt : nullptr);
  }
  subPipe.StartEntry(sub.packSize & 0xFFFFFFFFu);
  subPipe.Attach(this, fileOut);
  subPipe.SetContinuesNext((sub.flags & EntrySplitAfter) != 0);
  subPipe.SetEntry(&sub);
  if (sub.method == MethodStored) {
    subPipe.CopyStored(size);
  } else {
    // A fresh decoder: sub-block data never continues a solid stream.
    LzDecoder* decoder = new LzDecoder(&subPipe, &subPipe);
    decoder->SetDestSize(size);
    decoder->DecodeEntry(sub.unpVersion, false);
    delete decoder;
  }
  if (inMemory && memoryOut->Size() > kMaxSubDataInMemory) {
    ShowErrorLine(LoadText(MsgSubUnsupported), sub.name);
    memoryOut->Free();
    return false;
  }
  if (subPipe.UnpackedCrc() != sub.fileCrc) {
    RaiseExitCode(CrcError);
    ShowErrorLine(LoadText(MsgSubDataCrc), sub.name);
    if (memoryOut != nullptr) memoryOut->Free();
    return false;
  }
  return true;
}

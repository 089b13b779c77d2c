/*
 * Moves an ArchiveReader from one volume of a set to the next. SwitchVolume first checks the
 * packed CRC of a split entry. It then saves the current name and position, closes the reader, and
 * tries names in order: the set's own numbering, then the old-style numbering, then each name
 * AskNextVolume supplies while it returns true. On success it reads the continuation header, seeks
 * to the entry's packed data and re-arms the pipe with the next part's packed size. On failure it
 * reopens the previous volume at the saved position.
 */
#include "archive/volume.h"

#include "archive/archive_reader.h"
#include "archive/data_pipe.h"
#include "platform/paths.h"
#include "platform/messages.h"
#include "archive/archive_reports.h"

bool SwitchVolume(ArchiveReader& reader, DataPipe* pipe) {
  uint8_t type = reader.lastType;
  EntryHeader& header = type == SubBlock ? reader.sub : reader.entry;
  bool splitEntry = (type == FileBlock || type == SubBlock) && (header.flags & EntrySplitAfter) != 0;

  // The packed CRC is checked only for a split entry of version 20 or later whose stored CRC is
  // not 0xFFFFFFFF; a mismatch is reported, but the switch still goes on.
  if (pipe != nullptr && splitEntry && header.unpVersion >= 20 && header.fileCrc != 0xFFFFFFFFu &&
      pipe->PackedCrc() != header.fileCrc)
    ShowErrorLine(LoadText(MsgPackedCrcFailed), header.name);

  int64_t position = reader.Tell();
  char previousName[kNameSize];
  WChar previousWide[kNameSize];
  StrCopyBounded(previousName, reader.name, sizeof(previousName));
  WStrCopyBounded(previousWide, reader.wideName, kNameSize);
  reader.Close();

  // NextVolumeName may add up to four characters: keep that room free in the name buffer.
  char nextName[kNameSize];
  bool opened = false;
  if (StrLen(previousName) + 4 < sizeof(nextName)) {
    StrCopy(nextName, previousName);
    NextVolumeName(nextName, (reader.main.flags & MainNewNumbering) == 0);
    opened = reader.Open(nextName, nullptr);
    if (!opened) {
      char oldStyle[kNameSize];
      StrCopy(oldStyle, previousName);
      NextVolumeName(oldStyle, true);
      if (reader.Open(oldStyle, nullptr)) {
        StrCopy(nextName, oldStyle);
        opened = true;
      }
    }
    while (!opened && AskNextVolume(nextName)) {
      nextName[sizeof(nextName) - 1] = 0;
      opened = reader.Open(nextName, nullptr);
    }
  }
  if (!opened) {
    ShowErrorLine(LoadText(MsgVolumeAbsent));
    reader.Open(previousName, previousWide[0] != 0 ? previousWide : nullptr);
    reader.Seek(position, Begin);
    return false;
  }

  reader.CheckArchive(true);
  char line[kMessageSize];
  FormatText(line, LoadText(MsgExtractingFrom), NamePart(nextName));
  ReportMessage(line);

  if (splitEntry)
    reader.SearchBlock(type);
  else
    reader.ReadHeader();
  if (reader.lastType == FileBlock) {
    reader.ConvertAttributes();
    // The packed data ends at nextBlockPos, so stepping back packSize bytes lands on its first
    // byte.
    reader.Seek(reader.nextBlockPos - static_cast<int64_t>(reader.entry.packSize), Begin);
  }

  if (pipe != nullptr) {
    const EntryHeader& now = reader.lastType == SubBlock ? reader.sub : reader.entry;
    if (type == EndBlock)
      pipe->ContinueInVolume(pipe->PackedLeft(), false, static_cast<uint64_t>(reader.Length()));
    else
      pipe->ContinueInVolume(now.packSize, (now.flags & EntrySplitAfter) != 0, static_cast<uint64_t>(reader.Length()));
  }
  return true;
}

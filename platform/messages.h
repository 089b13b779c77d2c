// Message texts by id from the module's string table (the Linux build compiles the same table in).
#pragma once

#include "platform/base.h"

enum MessageId : uint32_t {
  MsgSelectDestination = 100,
  MsgExtracting = 101,
  MsgSkipping = 102,
  MsgUnexpectedEnd = 103,
  MsgHeaderCorrupt = 104,
  MsgCommentHeaderCorrupt = 105,
  MsgCommentCorrupt = 106,
  MsgNoMemory = 107,
  MsgUnknownMethod = 108,
  MsgCannotOpen = 109,
  MsgCannotCreate = 110,
  MsgCannotCreateFolder = 111,
  MsgEncryptedCrcFailed = 112,
  MsgCrcFailed = 113,
  MsgPackedCrcFailed = 114,
  MsgWrongPassword = 115,
  MsgWriteError = 116,
  MsgReadError = 117,
  MsgCloseError = 118,
  MsgVolumeAbsent = 119,
  MsgNotArchive = 120,
  MsgExtractingFrom = 121,
  MsgNextVolume = 123,
  MsgArchiveHeaderCorrupt = 124,
  MsgClose = 125,
  MsgError = 126,
  MsgErrorsEncountered = 127,
  MsgBytes = 128,
  MsgModifiedOn = 129,
  MsgFolderNotAccessible = 130,
  MsgFilesNotCreated = 131,
  MsgFilesCorrupt = 132,
  MsgAllFiles = 133,
  MsgDefaultInfo1 = 150,
  // Ids that the code reports but that have no text: they produce no line.
  MsgSeekError = 516,
  MsgNothingExtracted = 835,
  MsgSecurityRefused = 996,
  MsgDeviceName = 1030,
  MsgUnusableName = 1110,
  MsgSubHeaderCrc = 1135,
  MsgSubUnsupported = 1136,
  MsgSubDataCrc = 1137,
};

// The (translated) text of a resource string in one of 8 rotating 256-byte buffers; empty for an id
// without text.
const char* LoadText(uint32_t id);
// The untranslated string-table text, or null. Used by LoadText on the posix backend and by tests.
const char* StringTableText(uint32_t id);

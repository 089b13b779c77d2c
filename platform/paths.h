// Stateless path and wildcard functions on 8-bit ANSI strings (with wide twins where needed). They never
// touch the disk. Functions returning a position return a pointer into the string they were given.
#pragma once

#include "platform/base.h"

// Lead-byte table of the ANSI code page; built once by the main routine before any path is handled.
void InitCharStep();
// Installs a lead-byte table directly (256 flags and whether the code page has double-byte characters);
// InitCharStep fills it from the platform. Lets a single-byte system exercise the double-byte paths.
void SetCharStepTable(const bool* leadBytes, bool hasMultiByte);
// Steps over one character: a lead byte and its trail byte together (a lead byte before the terminator
// counts as one byte). At the terminator it stays where it is.
const char* CharStep(const char* p);
inline char* CharStep(char* p) { return const_cast<char*>(CharStep(static_cast<const char*>(p))); }
// Character-wise first/last occurrence of a byte (trail bytes skipped).
char* CharFind(const char* s, int c);
char* CharFindLast(const char* s, int c);

bool IsPathSeparator(int c);
char* NamePart(const char* path);
WChar* NamePartW(const WChar* path);
char* LastCharOf(const char* s);
void CopyFolderPart(const char* path, char* output);
void StripNamePart(char* path);
char* ExtensionOf(const char* path);
bool ExtensionIs(const char* path, const char* extension);
bool HasWildcards(const char* name, const WChar* wideName);
char* SafeRelativePath(const char* name, char* output);      // output may be null
WChar* SafeRelativePathW(const WChar* name, WChar* output);  // output may be null
bool IsUsableName(const char* name);
// Whether a Windows system takes the path's last component for a device rather than a file: CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, CONIN$ and CONOUT$, in any case, also with an extension, a stream suffix or
// trailing dots and blanks ("nul.txt", "COM1 .log", "aux:x").
bool IsDeviceName(const char* path);
void MakeUsableName(char* name, bool strict);
char* SlashesToBackslashes(char* path, char* output, size_t size);  // output may be null
bool IsDriveLetterPath(const char* path);
void PathRoot(const char* path, char* output);
uint32_t ParseVersionSuffix(char* name, WChar* wideName, bool remove);
char* VolumeNumberPosition(const char* name);
// The buffer must have room for four more characters than the name holds.
void NextVolumeName(char* name, bool oldNumbering);
int CompareNames(const char* a, const char* b, bool caseSensitive);
int CompareNamesN(const char* a, const char* b, size_t n, bool caseSensitive);
bool WildcardMatch(const char* mask, const char* name, bool caseSensitive);
bool MaskMatch(const char* mask, const char* name);

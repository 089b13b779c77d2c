// Security descriptors ("ACL") and alternate data streams ("STM") that follow a file entry as sub-blocks:
// applied to the file that the extraction driver has just produced completely.
#pragma once

#include "platform/base.h"
#include "platform/os.h"

class ArchiveReader;
struct ExtractOptions;

// What the handler asks of the system. The platform's own calls by default; a test installs a recording
// one in its place (InstallSubBlockSystem) to see what is asked and to answer as a system would.
// No virtual destructor: the handler never deletes a system, and so the platform's instance stays a
// constant-initialised global with nothing to run at start or exit.
class SubBlockSystem {
 public:
  // Security descriptors and streams exist only on an NT-family system whose platform keeps them.
  virtual bool HasSecurity();
  virtual bool HasStreams();
  virtual bool OpenProcessToken(OsHandle* token);
  // True only when the privilege was really granted (the adjustment succeeded with no error left).
  virtual bool EnablePrivilege(OsHandle token, const char* privilege);
  virtual void CloseToken(OsHandle token);
  // Applies `parts` (kSecurityOwner, ...) of the self-relative descriptor; the wide call when wide is not null.
  virtual bool ApplyDescriptor(const char* name, const WChar* wide, uint32_t parts, const byte* descriptor);
};
// Null puts the platform's own back.
void InstallSubBlockSystem(SubBlockSystem* system);

// Process-wide: the privileges are asked for once, before the first descriptor is applied.
struct PrivilegeState {
  bool privilegesTried;
  bool securityPrivilegeHeld;
};
PrivilegeState& SubBlockPrivileges();

// The reader stands on the sub-block just read; name/wide are the output names of the file it belongs to.
void HandleSubBlock(const ExtractOptions& options, ArchiveReader& reader, const char* name, const WChar* wide);
void ApplySecurity(ArchiveReader& reader, const char* name, const WChar* wide);
void ExtractStream(ArchiveReader& reader, const char* name, const WChar* wide);
void EnablePrivileges();

// The longest stream path (base name, one-character prefix and stream name) the handler writes to: the
// longest name a DiskFile keeps whole. A longer one could be created but, left unfinished, not deleted
// under its own name.
constexpr size_t kMaxStreamPath = kNameSize - 1;
// The path of a stream: ".\" before a one-character base name (so that "a:x" is not read as a drive),
// then the base name and the stream name, which brings its own ':'. False, with nothing written, when the
// path would be longer than kMaxStreamPath; `path` holds kMaxStreamPath + 1 units.
bool StreamPath(const WChar* base, const WChar* stream, WChar* path);
// The largest self-relative security descriptor: its 20-byte header, two identifiers of at most 68 bytes
// and two lists of at most 65535 bytes. A larger "ACL" sub-block is refused without being unpacked.
constexpr uint64_t kMaxDescriptorSize = 20 + 2 * 68 + 2 * 65535;
// Whether a self-relative security descriptor of `size` bytes keeps its owner, group and both lists inside
// those bytes (the system reads as far as the offsets and sizes inside the descriptor say).
bool DescriptorInBounds(const byte* descriptor, size_t size);

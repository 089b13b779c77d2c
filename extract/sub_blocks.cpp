#include "extract/sub_blocks.h"

#include "archive/archive_reader.h"
#include "archive/archive_reports.h"
#include "archive/extract_options.h"
#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/grow_array.h"
#include "platform/messages.h"
#include "platform/report.h"

namespace {

SubBlockSystem gPlatformSystem;
SubBlockSystem* gSystem = &gPlatformSystem;
PrivilegeState gPrivileges = {false, false};

uint32_t Read16(const byte* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const byte* p) { return Read16(p) | (Read16(p + 2) << 16); }

// A security identifier at `offset`: revision, count of sub-authorities (at most 15), a 6-byte authority
// and 4 bytes per sub-authority.
bool SidInBounds(const byte* d, size_t size, uint32_t offset) {
  if (offset > size || size - offset < 8) return false;
  const uint32_t count = d[offset + 1];
  return count <= 15 && size - offset >= 8 + 4 * count;
}

// An access list at `offset`: its 8-byte header states its whole size, which the system reads.
bool AclInBounds(const byte* d, size_t size, uint32_t offset) {
  if (offset > size || size - offset < 8) return false;
  const uint32_t aclSize = Read16(d + offset + 2);
  return aclSize >= 8 && aclSize <= size - offset;
}

}  // namespace

bool SubBlockSystem::HasSecurity() { return NtMajorVersion() != 0 && OsHasFileSecurity(); }
bool SubBlockSystem::HasStreams() { return NtMajorVersion() != 0 && OsHasDataStreams(); }
bool SubBlockSystem::OpenProcessToken(OsHandle* token) { return OsOpenProcessToken(token); }
bool SubBlockSystem::EnablePrivilege(OsHandle token, const char* privilege) {
  OsSetLastError(0);
  return OsEnablePrivilege(token, privilege) && OsGetLastError() == 0;
}
void SubBlockSystem::CloseToken(OsHandle token) { OsCloseHandle(token); }
bool SubBlockSystem::ApplyDescriptor(const char* name, const WChar* wide, uint32_t parts, const byte* descriptor) {
  return wide != nullptr ? OsSetFileSecurityW(wide, parts, descriptor) : OsSetFileSecurity(name, parts, descriptor);
}

void InstallSubBlockSystem(SubBlockSystem* system) { gSystem = system != nullptr ? system : &gPlatformSystem; }
PrivilegeState& SubBlockPrivileges() { return gPrivileges; }

void HandleSubBlock(const ExtractOptions& options, ArchiveReader& reader, const char* name, const WChar* wide) {
  if (options.restoreSecurity && StrCmp(reader.sub.name, "ACL") == 0) ApplySecurity(reader, name, wide);
  if (StrCmp(reader.sub.name, "STM") == 0) ExtractStream(reader, name, wide);
}

void EnablePrivileges() {
  if (gPrivileges.privilegesTried) return;
  gPrivileges.privilegesTried = true;
  OsHandle token;
  if (!gSystem->OpenProcessToken(&token)) return;
  if (gSystem->EnablePrivilege(token, "SeSecurityPrivilege")) gPrivileges.securityPrivilegeHeld = true;
  // Lets a descriptor name another owner; whether it was granted changes nothing here.
  gSystem->EnablePrivilege(token, "SeRestorePrivilege");
  gSystem->CloseToken(token);
}

bool DescriptorInBounds(const byte* d, size_t size) {
  // Revision 1 in the self-relative form (control bit 0x8000): the four parts are offsets from the start.
  if (size < 20 || d[0] != 1 || (Read16(d + 2) & 0x8000) == 0) return false;
  const uint32_t owner = Read32(d + 4), group = Read32(d + 8), sacl = Read32(d + 12), dacl = Read32(d + 16);
  return (owner == 0 || SidInBounds(d, size, owner)) && (group == 0 || SidInBounds(d, size, group)) &&
         (sacl == 0 || AclInBounds(d, size, sacl)) && (dacl == 0 || AclInBounds(d, size, dacl));
}

void ApplySecurity(ArchiveReader& reader, const char* name, const WChar* wide) {
  if (!gSystem->HasSecurity()) return;
  GrowArray<byte> descriptor;
  const bool fits = reader.sub.unpSize <= kMaxDescriptorSize;
  if (fits && !reader.ReadSubData(&descriptor, nullptr)) return;  // reported and raised by the reader
  EnablePrivileges();
  uint32_t parts = kSecurityOwner | kSecurityGroup | kSecurityDacl;
  if (gPrivileges.securityPrivilegeHeld) parts |= kSecuritySacl;
  // A descriptor too large to be one, or whose parts point past its own bytes, is refused like one the
  // system turns down: the system would read beyond it.
  bool applied = fits && DescriptorInBounds(descriptor.Data(), descriptor.Size()) &&
                 gSystem->ApplyDescriptor(name, wide, parts, descriptor.Data());
  if (!applied) {
    // 996 has no text: a refused descriptor (often one naming accounts this machine does not know) shows
    // no line and leaves the warning exit code.
    ShowErrorLine(LoadText(MsgSecurityRefused), reader.name, name);
    RaiseExitCode(Warning);
  }
}

bool StreamPath(const WChar* base, const WChar* stream, WChar* path) {
  const size_t baseLength = WStrLen(base);
  const size_t prefix = baseLength == 1 ? 2 : 0;
  if (prefix + baseLength + WStrLen(stream) > kMaxStreamPath) return false;
  WChar* end = path;
  if (prefix != 0) {
    *end++ = '.';
    *end++ = '\\';
  }
  end = WStrCopy(end, base);
  WStrCopy(end, stream);
  return true;
}

void ExtractStream(ArchiveReader& reader, const char* name, const WChar* wide) {
  if (!gSystem->HasStreams()) return;
  WChar base[kNameSize];
  if (wide != nullptr && wide[0] != 0)
    WStrCopyBounded(base, wide, kNameSize);
  else if (!AnsiToWide(name, base, kNameSize))
    base[0] = 0;

  // The stream's name: little-endian 16-bit units in the header's data area, ended early by a zero unit.
  const GrowArray<byte>& area = reader.sub.subData;
  const size_t units = area.Size() / 2;
  // One unit more than a path may hold, so that a name of that length is seen to be too long.
  WChar streamName[kMaxStreamPath + 2];
  size_t length = 0;
  for (; length < units && length <= kMaxStreamPath; length++) {
    const WChar unit = static_cast<WChar>(Read16(area.Data() + 2 * length));
    if (unit == 0) break;
    streamName[length] = unit;
  }
  streamName[length] = 0;

  WChar pathW[kMaxStreamPath + 1];
  char path[kNameSize * 2];
  if (!StreamPath(base, streamName, pathW)) {
    RaiseExitCode(CrcError);  // too long for the system's names: skipped without a line
    return;
  }
  if (!WideToAnsi(pathW, path, sizeof(path))) path[0] = 0;

  // Writing a stream changes the base file's times, and a read-only file takes no stream: both are put
  // back afterwards. The stream is declared first so that it is destroyed (and deleted when unfinished)
  // after the base file is closed.
  DiskFile stream;
  DiskFile baseFile;
  FoundFile found;
  const bool baseFound = FindFile(name, wide, found);
  const bool clearedReadOnly = baseFound && (found.attributes & kAttrReadOnly) != 0;
  if (clearedReadOnly) SetAttributesByName(name, wide, found.attributes & ~kAttrReadOnly);

  if (stream.CreateOrReport(path, pathW) && reader.ReadSubData(nullptr, &stream)) stream.Close();

  if (baseFound && baseFile.Open(name, wide, true, true))
    OsSetFileTime(baseFile.handle, &found.creationTime, &found.accessTime, &found.writeTime);
  if (clearedReadOnly) SetAttributesByName(name, wide, found.attributes);
}

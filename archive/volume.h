// Following a volume set from one volume file to the next.
#pragma once

class ArchiveReader;
class DataPipe;

// Moves the reader to the next volume and positions it at the continuation (or the next header). With a
// pipe, re-arms it so that reading the split entry goes on transparently. False when the next volume cannot
// be had; the previous volume is then open again at the position it had.
bool SwitchVolume(ArchiveReader& reader, DataPipe* pipe);

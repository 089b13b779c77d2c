#include "platform/messages.h"

#include "platform/translation.h"

// Loads the string-table text of `id` into `buffer` (empty when the id has no text). Per backend.
void LoadResourceText(uint32_t id, char* buffer, size_t size);

const char* LoadText(uint32_t id) {
  static char ring[8][kResourceTextSize];
  static uint32_t index = 0;
  index = (index + 1) & 7;
  char* buffer = ring[index];
  LoadResourceText(id, buffer, kResourceTextSize);
  // An id without text stays without one: its empty text is never looked up, so no entry can give it words.
  if (buffer[0] != 0) LookupMessage(CurrentMessageTable(), buffer, buffer, kResourceTextSize, nullptr, MessageString);
  return buffer;
}

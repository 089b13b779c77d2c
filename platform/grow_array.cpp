// TextList: strings one after another in one byte array, their wide forms likewise in one 16-bit array, and
// the byte offsets of the strings that have a wide form, so that both cursors advance together.
#include "platform/grow_array.h"

size_t TextList::Add(const char* text, const WChar* wide) {
  if (text == nullptr) text = "";
  size_t offset = text_.Size();
  size_t length = StrLen(text) + 1;
  text_.Add(length);
  MemCopy(&text_[offset], text, length);
  if (wide != nullptr && wide[0] != 0) {
    if (offset > 0xFFFFFFFFu) ReportMemoryError();  // offsets are kept in 32 bits
    size_t wideOffset = wide_.Size();
    size_t wideLength = WStrLen(wide) + 1;
    wide_.Add(wideLength);
    MemCopy(&wide_[wideOffset], wide, wideLength * sizeof(WChar));
    wideOffsets_.Push(static_cast<uint32_t>(offset));
  }
  count_++;
  return offset;
}

bool TextList::Next(const char** text, const WChar** wide) {
  if (textCursor_ >= text_.Size()) return false;
  const char* t = &text_[textCursor_];
  const WChar* w = nullptr;
  if (offsetCursor_ < wideOffsets_.Size() && wideOffsets_[offsetCursor_] == textCursor_) {
    w = &wide_[wideCursor_];
    wideCursor_ += WStrLen(w) + 1;
    offsetCursor_++;
  }
  textCursor_ += StrLen(t) + 1;
  *text = t;
  if (wide != nullptr) *wide = w;
  return true;
}

bool TextList::Next(char* text, size_t textSize, WChar* wide, size_t wideSize) {
  const char* t;
  const WChar* w;
  if (!Next(&t, &w)) return false;
  StrCopyBounded(text, t, textSize);
  if (wide != nullptr && wideSize > 0) {
    if (w != nullptr)
      WStrCopyBounded(wide, w, wideSize);
    else
      wide[0] = 0;
  }
  return true;
}

void TextList::Clear() {
  text_.Free();
  wide_.Free();
  wideOffsets_.Free();
  count_ = 0;
  Rewind();
}

// Standard reflected CRC-32 (polynomial 0xEDB88320). The update neither inverts on entry nor on exit:
// callers start from 0xFFFFFFFF and complement the final value.
#pragma once

#include "platform/base.h"

void InitCrc32();  // builds the table; cheap to call again
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size);
// CRC-32 of a whole buffer, complemented (the standard value: "123456789" gives 0xCBF43926).
inline uint32_t Crc32(const void* data, size_t size) { return ~UpdateCrc32(0xFFFFFFFFu, data, size); }

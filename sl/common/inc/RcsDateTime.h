#pragma once

#include <cstddef>

// The device's local date and time as the message bodies carry it:
// "2024-03-05T09:07:02+05:30". False when the clock cannot be read or the
// buffer is NULL; the text is cut to size - 1 characters.
bool RcsLocalDateTime(char* out, size_t size);

// Test support, not part of the library: a name read at a pointer into a message, for the
// tests, fuzz targets and benchmarks that hold no reader. The library itself reads every
// name through wire_reader.
#pragma once

#include <cstdint>

namespace dnsstub {

// The name at `src` inside the message msg..eom, as text into dst (name_expand) or
// uncompressed into out (name_unpack), as wire_take_name and wire_take_name_wire read it:
// the bytes the name occupies at src, or -1 with 10040 set through both forms.
int name_expand(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
                char *dst, int dstsize);
int name_unpack(const std::uint8_t *msg, const std::uint8_t *eom, const std::uint8_t *src,
                std::uint8_t *out, int outsize);

} // namespace dnsstub

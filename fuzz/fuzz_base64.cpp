/*
 * Decodes arbitrary bytes to check a size bound, then encodes the same bytes and decodes them
 * back.
 */
#include "FuzzSupport.h"
#include "engine/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QByteArray decoded = DecodeBase64String(bytes);
    // The division rounds up to whole groups: 5 bytes allow (5 + 3) / 4 * 3 = 6.
    FuzzCheck(decoded.size() <= (bytes.size() + 3) / 4 * 3, "decoding never grows past three per four");

    const QByteArray encoded = EncodeBase64String(bytes);
    QByteArray joined = encoded;
    joined.replace("\r\n", "");
    FuzzCheck(DecodeBase64String(joined) == bytes, "round trip");
    FuzzCheck(size == 0 || encoded.endsWith("\r\n"), "ends with CR LF");
    return 0;
}

#include "FuzzSupport.h"
#include "common/TextLines.h"
#include "engine/PopReplies.h"

// A LIST or UIDL reply as a server may send it: the session reads the total,
// every listed line and a message's raw id from it.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SilenceLogForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply = FuzzBytes(data, size);
    FuzzCheck(ListTotal(reply) >= 0, "a total is never negative");
    const QByteArrayList lines = MessageLines(reply);
    for (const QByteArray &line : lines) {
        FuzzCheck(!line.contains('\r'), "a listed line holds no CR");
        const ListLine listed = ParseListLine(line);
        FuzzCheck(!listed.end || (listed.number == 0 && listed.size == 0), "the closing line lists nothing");
    }
    const QHash<qint32, QByteArray> listed = UidlListing(reply);
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        FuzzCheck(it.key() > 0 && it.value().endsWith("\r\n"), "a listed id belongs to a message and ends its line");
    const QByteArray rawId = UidlRawId(reply);
    FuzzCheck(rawId.size() <= reply.size() && reply.endsWith(rawId), "a raw id is the end of its reply");
    return 0;
}

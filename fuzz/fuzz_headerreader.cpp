/*
 * Runs the mail header reader, the address searches and the validity check on arbitrary text and
 * checks bounds that must hold for any input. Calls whose result is dropped are there to show a
 * crash or a hang.
 */
#include "FuzzSupport.h"
#include "common/TextLines.h"
#include "engine/MessageValidity.h"
#include "mail/ClassMailHeaderReader.h"
#include "mail/HeaderPatterns.h"
#include "support/PlainSearch.h"

#include <QRegularExpression>


// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SilenceLogForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = FuzzBytes(data, size);
    ClassMailHeaderReader reader;
    reader.Mail(text);
    reader.MailHeadersArray();
    reader.HeaderItem("Received");
    reader.ReadEmailAddressHeader("cc");
    FuzzCheck(reader.from().size() <= text.size(), "sender within the text");
    FuzzCheck(reader.MailTo().size() <= text.size(), "To list within the text");
    FuzzCheck(reader.NumberOfRecipients() >= 0 && reader.IPHopCount() >= 0, "counts not negative");
    FuzzCheck(reader.FirstReceivedFromIP().size() <= 15, "an IPv4 address");
    FuzzCheck(!reader.IPTrail().isEmpty(), "a trail text");

    // The linear searches find what a plain global search finds.
    if (size <= 2048) {
        // One missing or extra match fails the run. Longer input skips the comparison, which
        // bounds the time spent in the plain search.
        FuzzCheck(HeaderPatterns::EmailAddressMatches(text) == plainSearch(HeaderPatterns::kEmailPattern, text, 0),
                  "address matches equal the plain search");
        FuzzCheck(HeaderPatterns::AngleBracketCaptures(text) == plainSearch(HeaderPatterns::kAnglePattern, text, 1),
                  "bracket captures equal the plain search");
    }

    QString summary;
    const QByteArray cleaned = CheckMessageValidity(text, summary);
    FuzzCheck(cleaned.size() <= text.size() && !summary.isEmpty(), "validity check only removes");
    GetMessageLine(text, qint16(size % 7));
    return 0;
}

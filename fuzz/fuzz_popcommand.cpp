#include "FuzzSupport.h"
#include "support/MemoryMaildrop.h"
#include "popserver/LineAssembler.h"
#include "popserver/POPCommand.h"
#include "popserver/POPDialogue.h"

// What a POP3 client sends, cut into pieces of the sizes the first byte
// picks, through the line assembly and the server's dialogue over a small
// maildrop in memory. Properties: the bytes held stay bounded, every line
// gets one reply that begins "+OK" or "-ERR", every message reply ends with
// its "." line, the command-line split loses nothing, and a line taken as a
// file name gives a unique id within RFC 1939's bounds.
namespace {
void CheckSplit(const QByteArray &line)
{
    const CommandLine split = SplitCommandLine(line);
    if (!line.startsWith(' ')) {
        FuzzCheck(!split.command.contains(' '), "command holds no blank");
        const QByteArray joined = line.contains(' ') ? split.command + ' ' + split.argument : split.command;
        FuzzCheck(joined == line, "split loses nothing");
    }
    if (const std::optional<qint16> n = MessageNumber(split.argument))
        FuzzCheck(*n >= 0 && split.argument.size() <= 5, "message number in range");
    const TopArguments top = SplitTopArgument(split.argument);
    if (const std::optional<qint32> count = LineCount(top.lines))
        FuzzCheck(QByteArray::number(*count) == top.lines || top.lines.startsWith('0') || top.lines.startsWith("-0"),
                  "line count reads back");
}

// Any bytes as a file name: an id of 1 to 70 octets of 0x21-0x7E.
void CheckUniqueId(const QByteArray &name)
{
    const QByteArray id = UniqueId(name);
    FuzzCheck(!id.isEmpty() && id.size() <= 70, "unique id of 1 to 70 octets");
    for (char c : id)
        FuzzCheck(c >= 0x21 && c <= 0x7E, "unique id of printable octets");
}

bool Status(const QByteArray &text) { return text.startsWith("+OK") || text.startsWith("-ERR"); }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SilenceLogForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 97;
    const QByteArray input = FuzzBytes(data + 1, size - 1);

    MemoryMaildrop files;
    files.files = {{"/m/alice/1.eml", "Subject: one\r\n\r\n.body\r\n"},
                   {"/m/alice/2 b.eml", ".\r\n\r\nx\r\n..\r\nlast"},
                   {"/m/alice/3.EML", ""}};
    POPDialogue dialogue("alice", QStringLiteral("/m"), files);
    LineAssembler lines;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        lines.append(QByteArrayView(input.constData() + at, qMin(piece, input.size() - at)));
        while (const std::optional<LineAssembler::Line> line = lines.takeLine()) {
            if (!line->tooLong) {
                FuzzCheck(line->text.size() <= LineAssembler::kMaxLine && !line->text.contains('\n'), "a line is one line");
                CheckSplit(line->text);
                CheckUniqueId(line->text);
            }
            POPReply reply = line->tooLong ? dialogue.handleTooLongLine() : dialogue.handleLine(line->text);
            if (reply.checkPassword) {
                FuzzCheck(reply.text.isEmpty(), "a login is answered after its check");
                reply = dialogue.finishLogin(reply.password == "secret");
            }
            FuzzCheck(Status(reply.text) && reply.text.endsWith("\r\n"), "one status reply per line");
            if (reply.body) {
                QByteArray body;
                while (!reply.body->atEnd())
                    body += reply.body->next(1 + data[0] % 13);
                FuzzCheck(!reply.body->failed() && body.endsWith(".\r\n") && (body.size() == 3 || body.endsWith("\r\n.\r\n")),
                          "a message ends with its own line");
            }
        }
        FuzzCheck(lines.pendingBytes() <= LineAssembler::kMaxLine + 1 + piece, "held input stays bounded");
    }
    return 0;
}

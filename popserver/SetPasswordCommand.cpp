/*
 * Sets the POP server's password from the command line: reads one line, refuses an empty or
 * overlong one, and hands the rest to the settings store. The exit code is 0 when stored, 2 for
 * unusable input and 1 when storing fails. Prompts and results go to standard error.
 */
#include "popserver/SetPasswordCommand.h"
#include "popserver/POPServerSettings.h"

#include <QCoreApplication>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {
// Switches the terminal's echo off for as long as it lives.
class EchoOff {
public:
    explicit EchoOff(int fd) : m_fd(fd)
    {
        // Input from a pipe or a file is no terminal: m_active stays false, no prompt is shown and
        // the destructor changes nothing.
        if (::isatty(fd) && ::tcgetattr(fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the
            // prompt do not end up in the password.
            m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (m_active)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    bool active() const { return m_active; }

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};
}

bool IsSetPOPServerPasswordCommand(int argc, char *argv[])
{
    // Starts at 1 to pass over the program's name. Only the exact option counts, not one with a
    // value attached.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], kSetPOPServerPasswordOption) == 0)
            return true;
    return false;
}

QByteArray ReadPasswordLine(FILE *in)
{
    QByteArray line;
    // c is an int so that a 0xFF byte stays distinct from EOF. A last line without LF is still
    // taken.
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';)
        line.append(char(c));
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

int RunSetPOPServerPassword(int argc, char *argv[], FILE *in)
{
    QCoreApplication app(argc, argv);
    QByteArray password;
    {
        // Lives only for this block, so echo is back on before any message below or return.
        EchoOff echo(::fileno(in));
        if (echo.active())
            std::fputs("POP server password: ", stderr);
        password = ReadPasswordLine(in);
        if (echo.active())
            std::fputs("\n", stderr);
    }
    if (password.isEmpty()) {
        std::fputs("No password given: nothing stored.\n", stderr);
        return 2;
    }
    if (password.size() > kMaxPOPServerPassword) {
        // A longer one never fits a PASS line: every login with it would fail.
        password.fill('\0');
        std::fprintf(stderr, "The password is too long: at most %d octets. Nothing stored.\n", int(kMaxPOPServerPassword));
        return 2;
    }
    const bool stored = StorePOPServerPassword(password);
    password.fill('\0');
    if (!stored) {
        std::fprintf(stderr, "Could not store the POP server password in %s\n", qPrintable(POPServerSettingsFile()));
        return 1;
    }
    std::fprintf(stderr,
                 "POP server password stored in %s\n"
                 "It applies from the next login on, in a program that is running too; a server that did not\n"
                 "start for want of a password starts when the program next starts.\n",
                 qPrintable(POPServerSettingsFile()));
    return 0;
}

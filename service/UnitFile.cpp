/*
 * Builds the text of the unit file and reads the state that systemctl prints, without touching
 * files or processes itself. UnitFileText passes the program path and each environment entry
 * through SystemdQuoted; the path must have passed UnitProgramProblem before, because quoting does
 * not cover everything refused there. ReadUnitState goes the other way and reduces two properties
 * to one code.
 */
#include "service/UnitFile.h"

#include <QDir>

namespace {
bool isControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }

QByteArray propertyValue(const QByteArray &showOutput, const QByteArray &name)
{
    // The "=" belongs to the prefix so that a longer property name with the same beginning does
    // not match. A missing property and an empty one both give an empty value.
    const QByteArray prefix = name + '=';
    for (const QByteArray &line : showOutput.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}
}

QString SystemdQuoted(const QString &value)
{
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        // Each original character is looked at once, so an added escape is not escaped again:
        // a"50% becomes "a\"50%%".
        if (c == u'\\' || c == u'"') {
            out += u'\\';
            out += c;
        } else if (c == u'%') {
            out += QStringLiteral("%%");
        } else if (isControl(c)) {
            // A newline becomes \x0a; left raw, it would end the setting's line.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + u'"';
}

QString UnitProgramProblem(const QString &path)
{
    // Refuses /a/../b, /a//b and a trailing slash, since cleanPath would change them.
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return QStringLiteral("not an absolute, clean path: ") + path;
    for (QChar c : path) {
        // Blanks and "%" may stay, because SystemdQuoted takes care of both.
        if (isControl(c) || c == u'"' || c == u'\'' || c == u'\\' || c == u'$')
            return QStringLiteral("systemd cannot run a program whose path holds quotes, backslashes, "
                                  "control characters or \"$\": ") + path;
    }
    return {};
}

EnvironmentList ServiceEnvironment(const QProcessEnvironment &installer)
{
    // Lets Qt start without a display, which a service cannot count on.
    EnvironmentList list{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TIDEWELL_DATA_DIR"}) {
        const QString value = installer.value(QLatin1String(name));
        if (!value.isEmpty())
            list.append({QLatin1String(name), value});
    }
    return list;
}

QString UnitFileText(UnitScope scope, const QString &program, const EnvironmentList &environment)
{
    QString text = QStringLiteral("[Unit]\n"
                                  "Description=Tidewell POP3 mail fetcher and SMTP forwarder\n");
    // A user's manager cannot order itself after the system's network targets.
    if (scope == UnitScope::System)
        text += QStringLiteral("Wants=network-online.target\n"
                               "After=network-online.target\n");
    text += QStringLiteral("\n[Service]\n"
                           "Type=simple\n"
                           "ExecStart=") + SystemdQuoted(program) + u'\n';
    // Name and value are quoted as one word, such as "HOME=/home/ann", so that a blank in the
    // value does not begin a second assignment.
    for (const auto &[name, value] : environment)
        text += QStringLiteral("Environment=") + SystemdQuoted(name + u'=' + value) + u'\n';
    // The stop request goes to the program alone: a tunnel it runs belongs to
    // the transfer it finishes first, and ends with it.
    text += QStringLiteral("Restart=on-failure\n"
                           "KillMode=mixed\n"
                           "TimeoutStopSec=%1\n"
                           "\n[Install]\n"
                           "WantedBy=%2\n")
                .arg(kStopTimeoutSeconds)
                .arg(scope == UnitScope::System ? QStringLiteral("multi-user.target")
                                                : QStringLiteral("default.target"));
    return text;
}

UnitState ReadUnitState(const QByteArray &showOutput)
{
    const QByteArray load = propertyValue(showOutput, "LoadState");
    const QByteArray active = propertyValue(showOutput, "ActiveState");
    if (load.isEmpty() || active.isEmpty())
        return {};
    // Tested before the active state, because a unit that is not found is also reported as
    // inactive and would otherwise pass for a stopped one, code 1.
    if (load == "not-found")
        return {true, 0};
    if (active == "active")
        return {true, 4};
    if (active == "activating" || active == "reloading")
        return {true, 2};
    if (active == "deactivating")
        return {true, 3};
    if (active == "inactive" || active == "failed")
        return {true, 1};
    // A state word not known above makes the answer unreadable instead of being taken for a
    // neighbouring state.
    return {};
}

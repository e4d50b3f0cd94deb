/*
 * Installs a shell script named systemctl and steers it through small files in a temporary folder.
 * The script reads those files afresh on every run, so a test can change the state or plan a
 * failure between two calls. It appends its arguments to "calls" before anything else, so failing
 * and hanging commands are recorded too. A planned hang is checked first, then a planned failure,
 * and only then does the command act on the state.
 */
#include "support/FakeSystemctl.h"

#include <QDir>
#include <QFile>

namespace {
// "$d" is the fake's folder; the first non-option word selects the behaviour.
const char kScript[] = R"SH(#!/bin/sh
d='@DIR@'
printf '%s\n' "$*" >> "$d/calls"
verb=
for a in "$@"; do case "$a" in -*) ;; *) verb=$a; break;; esac; done
if [ -e "$d/hang-$verb" ]; then
  sleep 120 &
  echo $! > "$d/hung-pid"
  wait
  exit 0
fi
if [ -f "$d/exit-$verb" ]; then
  cat "$d/stderr-$verb" >&2
  exit "$(cat "$d/exit-$verb")"
fi
load=$(sed -n 's/^LoadState=//p' "$d/state")
active=$(sed -n 's/^ActiveState=//p' "$d/state")
case "$verb" in
  show) cat "$d/state" ;;
  daemon-reload)
    if [ -f "$d/units/tidewell.service" ]; then load=loaded; else load=not-found; fi
    printf 'LoadState=%s\nActiveState=%s\n' "$load" "$active" > "$d/state" ;;
  start)
    if [ "$load" = not-found ]; then echo "Failed to start tidewell.service: Unit tidewell.service not found." >&2; exit 5; fi
    printf 'LoadState=%s\nActiveState=active\n' "$load" > "$d/state" ;;
  stop)
    printf 'LoadState=%s\nActiveState=inactive\n' "$load" > "$d/state" ;;
esac
exit 0
)SH";
}

FakeSystemctl::FakeSystemctl()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
    QDir(m_dir.path()).mkpath(QStringLiteral("units"));
    QDir(m_dir.path()).mkpath(QStringLiteral("run/systemd/system"));
    const QString script = binFolder() + QStringLiteral("/systemctl");
    write(QStringLiteral("bin/systemctl"), QByteArray(kScript).replace("@DIR@", QFile::encodeName(m_dir.path())));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(QStringLiteral("calls"), {});
    // With this state `start` exits with 5 until the unit file exists and daemon-reload has run,
    // or a test calls setState().
    setState(QStringLiteral("not-found"), QStringLiteral("inactive"));
}

SystemdSetup FakeSystemctl::setup(UnitScope scope) const
{
    SystemdSetup setup;
    setup.scope = scope;
    setup.systemctl = binFolder() + QStringLiteral("/systemctl");
    setup.unitFolder = unitFolder();
    setup.runtimeMarker = m_dir.filePath(QStringLiteral("run/systemd/system"));
    setup.programFile = m_dir.filePath(QStringLiteral("program/tidewell"));
    // Ten seconds, well below the 120 that a hanging command's child sleeps, so the timeout comes
    // first.
    setup.timeoutMs = 10000;
    return setup;
}

void FakeSystemctl::setState(const QString &loadState, const QString &activeState)
{
    write(QStringLiteral("state"), QStringLiteral("LoadState=%1\nActiveState=%2\n").arg(loadState, activeState).toUtf8());
}

QString FakeSystemctl::activeState() const
{
    QFile file(m_dir.filePath(QStringLiteral("state")));
    file.open(QIODevice::ReadOnly);
    for (const QByteArray &line : file.readAll().split('\n')) {
        // 12 is the length of "ActiveState=", so "ActiveState=active" gives "active".
        if (line.startsWith("ActiveState="))
            return QString::fromUtf8(line.mid(12));
    }
    return {};
}

void FakeSystemctl::fail(const QString &command, int code, const QString &message)
{
    // The exit file is what switches the failure on, so the text it goes with is written first.
    // The failure lasts for later calls as well, and the state stays unchanged.
    write(QStringLiteral("stderr-") + command, message.toUtf8() + (message.isEmpty() ? "" : "\n"));
    write(QStringLiteral("exit-") + command, QByteArray::number(code));
}

// The script tests only that this file exists, so empty contents are enough.
void FakeSystemctl::hang(const QString &command) { write(QStringLiteral("hang-") + command, {}); }

qint64 FakeSystemctl::hungChild() const
{
    QFile file(m_dir.filePath(QStringLiteral("hung-pid")));
    // 0 means that no command has hung yet.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

void FakeSystemctl::stopSystemd() { QDir(m_dir.filePath(QStringLiteral("run/systemd/system"))).removeRecursively(); }

QStringList FakeSystemctl::calls() const
{
    QFile file(m_dir.filePath(QStringLiteral("calls")));
    file.open(QIODevice::ReadOnly);
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Drops the empty piece after the last newline.
    lines.removeAll(QString());
    return lines;
}

void FakeSystemctl::clearCalls() { write(QStringLiteral("calls"), {}); }

void FakeSystemctl::write(const QString &name, const QByteArray &contents) const
{
    QFile file(m_dir.filePath(name));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents);
}

// The process name stands in parentheses and may itself contain ")", so the last one is searched
// for. In "42 (a) b) Z 1" the state letter is two characters after it, and Z marks a zombie. A
// stat file that cannot be opened counts as ended.
bool ProcessEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

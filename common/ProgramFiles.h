#pragma once
#include <QLatin1StringView>
#include <QString>

// The names of the program's own files, each said here once.

// The archive's folder in the data folder when no archive folder is set; also
// the local POP3 server's default maildrop root.
inline constexpr QLatin1StringView kArchiveSaveFolder{"Messages"};
// The copy of the program that the service runs; its name selects service mode.
inline constexpr QLatin1StringView kServiceCopyName{"TWService"};
// The stunnel configuration template, shipped with the program.
inline constexpr QLatin1StringView kTunnelTemplateName{"tw.conf"};

// The template of the program in `programFolder`: beside it, else in the
// installed program's data folder (../share/tidewell); empty when there is
// neither.
QString TunnelTemplateFile(const QString &programFolder);

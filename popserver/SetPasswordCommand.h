#pragma once
#include "popserver/LineAssembler.h"

#include <QByteArray>
#include <cstdio>

inline constexpr char kSetPOPServerPasswordOption[] = "--set-pop-server-password";

// The longest password a PASS line can carry: the longest line less "PASS ".
inline constexpr qsizetype kMaxPOPServerPassword = LineAssembler::kMaxLine - 5;

// The command line asks to set the POP server's password.
bool IsSetPOPServerPasswordCommand(int argc, char *argv[]);

// Reads one line from `in` (without echo when it is a terminal), stores its
// salted hash in the settings store and says so on standard error. Needs no
// display. Returns the program's exit code.
int RunSetPOPServerPassword(int argc, char *argv[], FILE *in = stdin);

// One line as typed: up to the first LF, without the line end.
QByteArray ReadPasswordLine(FILE *in);

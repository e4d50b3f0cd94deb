#pragma once
#include <QByteArray>
#include <cstddef>
#include <cstdint>

// Silences the program's log for a fuzz run: its settings go to a scratch
// folder and logging is switched off, so no input writes a file.
void SilenceLogForFuzzing();

inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Stops the run with a message when a property does not hold.
void FuzzCheck(bool holds, const char *what);

#pragma once
#include <QString>
#include <cstring>

// A failure reported by an operation: a number and a description. Operations
// return one instead of leaving a pending global error behind.
struct ErrorRecord {
    qint32 number = 0;
    QString description;

    bool isSet() const { return number != 0 || !description.isEmpty(); }
    void clear() { number = 0; description.clear(); }
};

// A failed system call's errno and the system's text for it.
inline ErrorRecord ErrorFromErrno(int error) { return ErrorRecord{error, QString::fromLocal8Bit(std::strerror(error))}; }

#pragma once
#include <QString>

// A failure reported by an operation: a number and a description. Operations
// return one instead of leaving a pending global error behind.
struct ErrorRecord {
    qint32 number = 0;
    QString description;

    bool isSet() const { return number != 0 || !description.isEmpty(); }
    void clear() { number = 0; description.clear(); }
};

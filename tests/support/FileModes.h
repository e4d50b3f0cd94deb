#pragma once
#include <QFile>
#include <QString>
#include <sys/stat.h>

// The permission bits of a file or folder; 0 when it is missing.
inline mode_t FileMode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process umask for a scope; 022 (the usual one) lets a file made
// without an explicit mode be read by everyone.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask = 022) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t m_old;
};

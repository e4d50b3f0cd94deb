#pragma once
#include <QString>
#include <QTemporaryDir>

// A small tmpfs mounted on a temporary folder, for writes that must meet a
// full disk. Mounting needs root (or a mount namespace); tests skip without it.
class SmallTmpfs {
public:
    explicit SmallTmpfs(qint64 bytes = 256 * 1024);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    // Fills the file system with one file until a write fails with ENOSPC.
    bool fill();
    // Frees what fill() took.
    void release();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

#pragma once
#include <QDialog>
#include <QString>
#include <QTreeWidget>

class QComboBox;
class QPushButton;

// Where the drive list finds its volumes: the system's mounted volumes by
// default. Tests put another in place (SetVolumeSource), such as a chroot
// whose "/" is not a mount point, where no volume is found for any path.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The root paths of the mounted volumes that can be read.
    virtual QStringList mountedRoots() const;
    // The root path of the volume `path` lies on; empty when none is found.
    virtual QString rootOf(const QString &path) const;
};
// Null puts the system's back.
void SetVolumeSource(const VolumeSource *source);

// The folder list `Dir1`: the folders from the root down to the current one,
// then the current one's subfolders. A double click on a folder makes it the
// current one (Enter is the chooser's OK).
class FolderList : public QTreeWidget {
    Q_OBJECT
public:
    explicit FolderList(QWidget *parent = nullptr);
    QString path() const { return m_path; }
    // False, with the list left as it was, when `path` names no folder.
    bool setPath(const QString &path);

protected:
    // Nothing folds: the list draws no branch marks.
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override {}

private:
    void fill();
    QString m_path;
};

// "Select Directory": a drive list of the mounted volumes and a folder list.
// Made for one use: primed with SetPath, shown by GetPath, and answering
// through pathChosen.
class frmChoosePath : public QDialog {
    Q_OBJECT
public:
    explicit frmChoosePath(QWidget *parent = nullptr);

    // Points the lists at `thePath` and remembers the folder shown. When the
    // path cannot be shown the lists stay where they are and `thePath`
    // becomes the folder they show.
    void SetPath(QString &thePath);
    // Shows the chooser (the window under it takes no input) and returns at
    // once, so that timers and collection go on; pathChosen follows when it
    // is closed.
    void GetPath(const QString &startPath = QString());
    QString rememberedPath() const { return m_remembered; }

    void done(int result) override;

signals:
    // The folder chosen, or an empty text when the folder was not changed or
    // the chooser was cancelled.
    void pathChosen(const QString &path);

private:
    bool selectDriveOf(const QString &path);
    void Drive1_Change();

    QComboBox *m_drive = nullptr;
    FolderList *m_dir = nullptr;
    QString m_remembered;
};

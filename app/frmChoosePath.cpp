/*
 * Lets the user pick a folder through a drive list and a folder list and reports it with a signal
 * instead of a return value. SetPath moves both lists to a folder and stores it in m_remembered;
 * done() compares the folder shown at the end with that one, so an unchanged choice and a cancel
 * both report an empty text. The folder list is rebuilt from its path on each change, and each
 * item carries its full path. Drives come from a volume source that can be replaced.
 */
#include "app/frmChoosePath.h"
#include "platform/Prompt.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>
#include <QVBoxLayout>

QStringList VolumeSource::mountedRoots() const
{
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady())
            roots.append(volume.rootPath());
    return roots;
}

QString VolumeSource::rootOf(const QString &path) const
{
    const QStorageInfo volume(path);
    return volume.isValid() ? volume.rootPath() : QString();
}

namespace {
constexpr int kPathRole = Qt::UserRole;

// Not owned and not deleted here: a source set with SetVolumeSource must live until another or
// null replaces it.
const VolumeSource *g_volumes = nullptr;

const VolumeSource &Volumes()
{
    static const VolumeSource system;
    return g_volumes ? *g_volumes : system;
}

// One spelling per folder, so that an unchanged choice compares equal.
QString FolderPath(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
}

void SetVolumeSource(const VolumeSource *source) { g_volumes = source; }

FolderList::FolderList(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("Dir1"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(12);
    // The path is copied out of the item first, because setPath leads to fill(), which deletes
    // every item, the clicked one included.
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { setPath(item->data(0, kPathRole).toString()); });
}

bool FolderList::setPath(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    m_path = FolderPath(path);
    fill();
    return true;
}

void FolderList::fill()
{
    clear();
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);

    QStringList chain; // the current folder and its parents, root last
    // For /srv/mail/in the chain becomes /, /srv, /srv/mail, /srv/mail/in; cdUp fails at the root
    // and ends the loop. The items below are nested in that order.
    for (QDir dir(m_path);; ) {
        chain.prepend(dir.absolutePath());
        if (!dir.cdUp())
            break;
    }
    QTreeWidgetItem *parent = nullptr;
    for (const QString &folder : chain) {
        // The root has no file name, so its item shows the whole path, such as /.
        const QString name = QFileInfo(folder).fileName();
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
        item->setText(0, name.isEmpty() ? folder : name);
        item->setIcon(0, open);
        item->setData(0, kPathRole, folder);
        parent = item;
    }
    const QDir current(m_path);
    const QStringList children =
        current.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QString &child : children) {
        auto *item = new QTreeWidgetItem(parent);
        item->setText(0, child);
        item->setIcon(0, closed);
        item->setData(0, kPathRole, current.absoluteFilePath(child));
    }
    expandAll();
    setCurrentItem(parent);
    scrollToItem(parent);
}

frmChoosePath::frmChoosePath(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmChoosePath"));
    setWindowTitle(QStringLiteral("Select Directory"));

    auto *drive = new QLabel(QStringLiteral("Drive:"), this);
    drive->setObjectName(QStringLiteral("Label2"));
    m_drive = new QComboBox(this);
    m_drive->setObjectName(QStringLiteral("Drive1"));
    for (const QString &root : Volumes().mountedRoots())
        m_drive->addItem(root, root);
    auto *folder = new QLabel(QStringLiteral("Directory:"), this);
    folder->setObjectName(QStringLiteral("Label3"));
    m_dir = new FolderList(this);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("Command1"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    auto *newFolder = new QPushButton(QStringLiteral("New Folder..."), this);
    newFolder->setObjectName(QStringLiteral("Command3"));
    newFolder->setEnabled(false); // it has no action

    auto *grid = new QGridLayout(this);
    grid->addWidget(drive, 0, 0);
    grid->addWidget(m_drive, 1, 0);
    grid->addWidget(folder, 2, 0);
    grid->addWidget(m_dir, 3, 0);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(newFolder);
    grid->addLayout(buttons, 1, 1, 3, 1);
    grid->setRowStretch(3, 1);
    resize(440, 320);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The activated signal comes from the user's choice only. The setCurrentIndex in selectDriveOf
    // does not raise it, so showing a folder's drive does not throw the folder list back to the
    // drive's root.
    connect(m_drive, &QComboBox::activated, this, &frmChoosePath::Drive1_Change);

    // The lists start on the program's working folder, as a fresh folder list does.
    m_dir->setPath(QDir::currentPath());
    selectDriveOf(m_dir->path());
}

// Adds the volume when the list lacks it; false, with the drive unchanged, only for an empty path
// or one that does not exist.
bool frmChoosePath::selectDriveOf(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    QString root = Volumes().rootOf(path);
    if (root.isEmpty()) // a chroot whose "/" is not a mount point: every folder is under "/"
        root = QStringLiteral("/");
    int index = m_drive->findData(root);
    if (index < 0) { // a volume the list leaves out, such as one mounted since, or "/" above
        m_drive->addItem(root, root);
        index = m_drive->count() - 1;
    }
    m_drive->setCurrentIndex(index);
    return true;
}

void frmChoosePath::SetPath(QString &thePath)
{
    const bool driveSet = selectDriveOf(thePath);
    // For a path that names a file the drive has already moved when the folder list refuses, so
    // the drive is set again from the folder still shown.
    if (!driveSet || !m_dir->setPath(thePath)) {
        thePath = m_dir->path();
        if (!selectDriveOf(thePath))
            MsgBox(QStringLiteral("Invalid drive"), PromptButtons::Ok, QStringLiteral("Unexpected error"),
                   PromptIcon::Warning);
    }
    // The folder list's own spelling: the same folder written another way
    // (a trailing "/", a relative path) still counts as unchanged.
    m_remembered = m_dir->path().isEmpty() ? thePath : m_dir->path();
}

void frmChoosePath::GetPath(const QString &startPath)
{
    if (!startPath.isEmpty()) {
        // SetPath may write to its argument, so it gets a copy.
        QString path = startPath;
        SetPath(path);
    }
    open();
}

void frmChoosePath::done(int result)
{
    if (result == QDialog::Rejected) { // Cancel, Escape or the window's close box
        QString path = m_remembered;
        // Going back makes the comparison below find no change. If the remembered folder is gone,
        // SetPath remembers the one still shown, and the two are equal all the same.
        SetPath(path);
    }
    QDialog::done(result);
    const QString chosen = m_dir->path();
    // With /srv/mail remembered, OK on /srv/mail sends an empty text and OK on /srv/news sends
    // /srv/news.
    emit pathChosen(chosen == m_remembered ? QString() : chosen);
}

void frmChoosePath::Drive1_Change()
{
    m_dir->setPath(m_drive->currentData().toString()); // a drive that cannot be read leaves the folder
}

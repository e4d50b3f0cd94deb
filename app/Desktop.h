#pragma once
#include <QString>
#include <functional>

class QUrl;
class QWidget;

// What the control panel asks of the desktop: showing a file, a folder or a
// web page in the user's own program, and the open-file dialog. Tests install
// their own, which records what was opened and picks a file without a dialog.
class IDesktop {
public:
    struct FileRequest {
        QString title;
        QString folder;  // empty: the dialog's own default folder
        QString filters; // "Name (*.ext);;Other (*)"
    };
    using FileChosen = std::function<void(const QString &path)>;

    virtual ~IDesktop() = default;
    // False when no program took it.
    virtual bool openUrl(const QUrl &url) = 0;
    // Shows the open-file dialog over `owner` (which takes no input meanwhile)
    // and returns at once; `chosen` runs when the user confirms a file, not on
    // cancel, and never once `owner` is gone.
    virtual void chooseFile(QWidget *owner, const FileRequest &request, const FileChosen &chosen) = 0;
};

IDesktop &Desktop();
// Installs the desktop the panel uses; null restores the real one. The caller
// keeps ownership.
void SetDesktop(IDesktop *desktop);

#include "app/Desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace {
class RealDesktop final : public IDesktop {
public:
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }

    // Opened without a nested event loop, so that a collection running
    // underneath goes on while the dialog is up.
    void chooseFile(QWidget *owner, const FileRequest &request, const FileChosen &chosen) override
    {
        auto *dialog = new QFileDialog(owner, request.title, request.folder, request.filters);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        QObject::connect(dialog, &QFileDialog::fileSelected, owner ? static_cast<QObject *>(owner) : dialog, chosen);
        dialog->open();
    }
};

RealDesktop g_real;
IDesktop *g_desktop = &g_real;
}

IDesktop &Desktop() { return *g_desktop; }

void SetDesktop(IDesktop *desktop) { g_desktop = desktop ? desktop : &g_real; }

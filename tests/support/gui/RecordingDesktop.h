#pragma once
#include "app/Desktop.h"

#include <QList>
#include <QUrl>
#include <utility>

// Stands in for the desktop while it lives: records every address the panel
// asks to open (no program starts) and answers the open-file dialog with the
// next file name a test gave, or as a cancel when none is given.
class RecordingDesktop final : public IDesktop {
public:
    RecordingDesktop() { SetDesktop(this); }
    ~RecordingDesktop() override { SetDesktop(nullptr); }
    RecordingDesktop(const RecordingDesktop &) = delete;
    RecordingDesktop &operator=(const RecordingDesktop &) = delete;

    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    void chooseFile(QWidget *, const FileRequest &request, const FileChosen &chosen) override
    {
        asked.append(request);
        if (!nextFileName.isEmpty())
            chosen(std::exchange(nextFileName, QString()));
    }

    QList<QUrl> opened;
    QList<FileRequest> asked;
    QString nextFileName;
};

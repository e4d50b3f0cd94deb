#pragma once
#include <QByteArray>
#include <memory>

class QMainWindow;
class clsPOPServer;

// The local POP3 server as the main window runs it: its status panel in the
// window's status bar, its session windows, and the log lines that say why
// it does not run.
class POPServerHost {
public:
    virtual ~POPServerHost() = default;
    virtual clsPOPServer *server() const = 0;
};

// Called once from the main window's load, in desktop and in service mode.
// Starts the server when the settings store enables it, serving maildrops
// below the archive folder unless the settings name another root. Returns
// null when the server is not enabled; logs once when it cannot start or
// listen. The window must outlive the result. In service mode no session
// window is ever made: the service runs offscreen, where its window counts
// as visible.
std::unique_ptr<POPServerHost> StartPOPServer(QMainWindow &window, const QByteArray &archiveFolderSetting,
                                              bool serviceMode);

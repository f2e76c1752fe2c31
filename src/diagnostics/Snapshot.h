#pragma once

#include "kit/CertificateQuestion.h"
#include "kit/TransferRecord.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class AppModel;
class QWidget;

// The screenshot mode: with APP_SNAPSHOT naming a folder and a test store,
// the application walks a fixed script of pages (the main window, its sheets,
// a certificate question, a failed login and the settings tabs), writes a PNG
// and a layout file per page in light and in dark, and quits.
// Main thread only.
namespace Snapshot {

// Does nothing unless APP_SNAPSHOT is set and not empty. Without a test store
// it refuses and ends the application with status 1; otherwise it starts the
// run as a main-thread task and returns at once.
void runIfRequested(AppModel* model, std::function<void()> openSettings);

// The pages APP_SNAPSHOT_PAGES asks for: its pieces between commas, empty
// ones dropped, nothing trimmed. None (every page) when it is not set.
std::optional<QSet<QString>> pageFilter(const std::optional<QString>& value);

// Photographs the window (the main window when none) into a PNG at `path`,
// with the layout file beside it, and says so on standard output.
void capture(const QString& path, QWidget* window);
// The layout file of a PNG: a trailing ".png" becomes "-layout.json".
QString layoutPath(const QString& png);

// The main window, and the sheet it shows, if any.
QWidget* mainWindow();
QWidget* attachedSheet(QWidget* window);

// Gives the main window's queue the height its rows need for now, the panes
// keeping the rest; false when the window is no main window.
bool makeRoomForQueue(QWidget* mainWindow);

// The demo queue rows: one in every state, fresh ids on every call.
QList<TransferRecord> sampleTransfers();
// The demo certificate question about the demo catalogue's FTPS host.
CertificateQuestion sampleCertificate(bool changed);

}

// Shows a folder of 50,000 entries in a pane's file table (offscreen) and
// measures what the user feels: showing the listing, one scroll step redrawn,
// arrow-key moves, selecting everything, and hiding the hidden entries. Frame
// times are printed against the 16.7 ms of a 60 Hz display.
#include "app/AppModel.h"
#include "app/UserDefaults.h"
#include "kit/KnownHostsFile.h"
#include "kit/ObjectStore.h"
#include "kit/SecretStore.h"
#include "kit/TrustedCertificatesFile.h"
#include "ui/FileTable.h"
#include "ui/FileTableModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int entryCount = 50000;
constexpr double frameBudgetMs = 1000.0 / 60.0;

QList<FileEntry> listing()
{
    const QDateTime when(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QList<FileEntry> entries;
    entries.reserve(entryCount);
    for (int i = 0; i < entryCount; ++i) {
        FileEntry entry;
        entry.name = (i % 10 == 0 ? QStringLiteral(".cache-%1") : QStringLiteral("photo-%1.jpeg")).arg(i, 5, 10, QLatin1Char('0'));
        entry.path = QStringLiteral("/big/") + entry.name;
        entry.kind = i < 500 ? FileEntry::Kind::directory : FileEntry::Kind::file;
        if (entry.kind == FileEntry::Kind::file)
            entry.size = qint64(i) * 7919;
        entry.modified = when.addSecs(i);
        entry.permissions = 0644;
        entries.append(entry);
    }
    return entries;
}

void report(const char* what, double ms, int times = 1)
{
    const double each = ms / times;
    std::printf("%-34s %9.2f ms%s", what, each, times > 1 ? " each" : "     ");
    if (times > 1)
        std::printf("   (%.2f of a 60 Hz frame)", each / frameBudgetMs);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VelmoraBench"));
    QApplication::setApplicationName(QStringLiteral("VelmoraBench"));
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), true);

    QTemporaryDir dir;
    auto store = ObjectStore::open(dir.filePath(QStringLiteral("bench.store")));
    AppModel model(store.get(), std::make_shared<MemorySecretStore>(),
        std::make_shared<KnownHostsFile>(dir.filePath(QStringLiteral("known_hosts"))),
        std::make_shared<TrustedCertificatesFile>(dir.filePath(QStringLiteral("certificates"))));
    FileTable table(&model, PaneSide::local);
    table.resize(900, 700);
    table.show();
    QApplication::processEvents();

    const QList<FileEntry> entries = listing();
    QElapsedTimer timer;
    timer.start();
    model.local()->setPath(QStringLiteral("/big"));
    model.local()->setEntries(entries);
    QApplication::processEvents();
    report("show 50,000 entries", timer.nsecsElapsed() / 1e6);

    // One scroll step at a time through the whole list, each redrawn.
    QPixmap frame(table.viewport()->size());
    QScrollBar* bar = table.verticalScrollBar();
    const int steps = 400;
    timer.restart();
    for (int i = 0; i < steps; ++i) {
        bar->setValue(int(qint64(bar->maximum()) * i / steps));
        table.viewport()->render(&frame);
    }
    report("scroll step and redraw", timer.nsecsElapsed() / 1e6, steps);

    table.setFocus();
    table.selectRow(0);
    const int keys = 400;
    timer.restart();
    for (int i = 0; i < keys; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(&table, &down);
        QApplication::processEvents();
    }
    report("arrow key (selection follows)", timer.nsecsElapsed() / 1e6, keys);

    timer.restart();
    table.selectAll();
    QApplication::processEvents();
    report("select all", timer.nsecsElapsed() / 1e6);
    if (model.local()->selection().size() != entryCount)
        std::printf("selection holds %lld entries\n", (long long)model.local()->selection().size());

    timer.restart();
    UserDefaults::shared().setValue(QStringLiteral("showHiddenFiles"), false);
    QApplication::processEvents();
    report("hide hidden entries", timer.nsecsElapsed() / 1e6);
    std::printf("rows shown: %d\n", table.tableModel()->rowCount());
    UserDefaults::shared().remove(QStringLiteral("showHiddenFiles"));
    return 0;
}

#include "app/LocalFolderWatch.h"

#include "app/PaneModel.h"
#include "app/Tasks.h"
#include "kit/LocalFileSystem.h"

#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

// The watch is put in place on a thread of its own after the pane shows the
// folder; what changed in between sent no event, and the folder's time tells of it.
TEST(LocalFolderWatch, AFolderChangedBeforeItsWatchIsInPlaceIsListedAgain)
{
    TempDir folder;
    folder.write(QStringLiteral("made.txt"), "x");
    // A minute ahead stands for a change after the pane showed the folder, however busy the machine.
    struct timespec times[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) + 60, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder.path()).constData(), times, 0), 0);

    PaneModel pane(PaneSide::local, std::make_shared<LocalFileSystem>());
    LocalFolderWatch watch(&pane);
    pane.setPath(folder.path());
    EXPECT_TRUE(waitUntil([&] { return pane.entries().size() == 1; }));
    EXPECT_EQ(watch.watched(), folder.path());

    // A later change comes as an event and is listed too.
    folder.write(QStringLiteral("later.txt"), "y");
    EXPECT_TRUE(waitUntil([&] { return pane.entries().size() == 2; }));
    EXPECT_TRUE(waitUntil([] { return runningDetachedTasks() == 0; }));
}

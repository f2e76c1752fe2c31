#include "BuildInfo.h"
#include "app/AppLanguage.h"
#include "app/AppModel.h"
#include "app/CommandLine.h"
#include "app/QuitSignals.h"
#include "app/SelfTestExit.h"
#include "app/Store.h"
#include "diagnostics/GridOverlay.h"
#include "diagnostics/GridProbeModifier.h"
#include "diagnostics/SeedData.h"
#include "diagnostics/SelfTest.h"
#include "diagnostics/Snapshot.h"
#include "kit/KnownHostsFile.h"
#include "kit/TrustedCertificatesFile.h"
#include "ui/AppWindows.h"
#include "ui/Appearance.h"
#include "ui/CommanderView.h"
#include "ui/DisplayPrefs.h"
#include "ui/MainWindow.h"
#include "ui/MenuBar.h"
#include "ui/QueuePanel.h"

#include <QApplication>
#include <QIcon>
#include <QMenuBar>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace {

struct Relaunch {
    QString program;
    QStringList arguments;
};

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
}

int run(int argc, char** argv, std::optional<Relaunch>& relaunch)
{
    QApplication app(argc, argv);
    nameApplication();
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/velmora.svg")));
    AppLanguages::installTranslators(&app);
    Appearance::start();
    DisplayPrefs::applySavedMode();

    // The store opens before any window; without it there is nothing to show.
    std::unique_ptr<ObjectStore> container;
    try {
        container = Store::makeContainer();
    } catch (const StoreError& error) {
        std::fprintf(stderr, "%s\n", error.description().toLocal8Bit().constData());
        return 1;
    }
    const std::shared_ptr<SecretStore> secrets = Store::secrets();
    // Neither reads its file before a key or certificate is checked.
    auto knownHosts = std::make_shared<KnownHostsFile>(Store::knownHostsURL());
    auto certificates = std::make_shared<TrustedCertificatesFile>(Store::trustedCertificatesURL());
    AppModel model(container.get(), secrets, knownHosts, certificates);

    MainWindow window(&model);
    // The queue panel marks its area for the layout files and the design grid.
    gridProbe(window.commander()->queuePanel(), GridProbes::Kind::area, QStringLiteral("queue"), QStringLiteral("queue"));
    GridOverlay::install(&window);
    const auto closeAll = [] { QApplication::closeAllWindows(); };
    // As the user quits: asked first while files are being edited or transfers run.
    const auto quit = [&model, closeAll] {
        if (model.requestQuit(closeAll))
            closeAll();
    };
    // A restart that the user calls off at the question starts nothing later.
    std::optional<Relaunch> restarting;
    const auto restartQuit = [&model, &relaunch, &restarting, closeAll] {
        const auto agreed = [&relaunch, &restarting, closeAll] {
            relaunch = restarting;
            closeAll();
        };
        if (model.requestQuit(agreed))
            agreed();
    };
    auto* windows = new AppWindows(&model, &window,
        { { QStringLiteral(VELMORA_VERSION), QStringLiteral(VELMORA_BUILD),
              QCoreApplication::translate("main", "Copyright © 2026 The Velmora developers") },
            { [&restarting](const QString& program, const QStringList& arguments) { restarting = Relaunch { program, arguments }; },
                restartQuit } });
    window.startUp.openSettings = [windows] { windows->showSettings(); };
    // The demo data and the self-test write the catalogue as the site editor does.
    ObjectStore* store = container.get();
    window.startUp.seedData = [store](AppModel* model) { SeedData::insertIfRequested(model, *store); };
    window.startUp.selfTest = [store](AppModel* model) { SelfTest::runIfRequested(model, store); };
    window.startUp.snapshot = Snapshot::runIfRequested;
    window.placeAtStart();
    MenuBar::populate(window.menuBar(), &model,
        { [windows] { windows->showAbout(); }, [windows] { windows->showSettings(); }, quit });
    window.show();
    // A logout or a kill quits as the menu does, without a question nobody
    // is left to answer: edit sessions end in order.
    const QuitSignals endSignals([closeAll] {
        closeAll();
        QCoreApplication::exit(0);
    });

    const int status = app.exec();
    if (SelfTestExit::requested(QCoreApplication::arguments())) {
        // A self-test run ends at once with its own code: work it left on the
        // pool must not resume into a model that is being torn down.
        std::fflush(stdout);
        std::_Exit(SelfTestExit::status());
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Answered without a display: only the translations need an application object.
    if (const CommandLine::Request request = CommandLine::read(arguments); request.action != CommandLine::Action::run) {
        QCoreApplication app(argc, argv);
        nameApplication();
        AppLanguages::installTranslators(&app);
        return CommandLine::answer(request, QStringLiteral(VELMORA_VERSION));
    }
    std::optional<Relaunch> relaunch;
    const int status = run(argc, argv, relaunch);
    // Started once the model and its store are closed.
    if (relaunch)
        QProcess::startDetached(relaunch->program, relaunch->arguments);
    return status;
}

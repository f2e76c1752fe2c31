#include "app/Store.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationName(QStringLiteral("Velmora"));

    // The store opens before any window; without it there is nothing to show.
    std::unique_ptr<ObjectStore> container;
    try {
        container = Store::makeContainer();
    } catch (const StoreError& error) {
        std::fprintf(stderr, "%s\n", error.description().toLocal8Bit().constData());
        return 1;
    }
    // Handed with the store to the application model.
    const std::shared_ptr<SecretStore> secrets = Store::secrets();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velmora"));
    window.resize(1100, 700);
    window.show();
    return app.exec();
}

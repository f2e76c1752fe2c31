#pragma once

#include "app/Requests.h"
#include "kit/KnownHosts.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class AppModel;
class CommanderView;
class FileToolbar;
class SiteSidebar;
class Splitter;
class WindowPlace;

// The application's one main window: the site sidebar beside the commander
// area (two panes over the queue panel), the toolbar, and every sheet and
// alert the model asks for. A sheet or alert is open exactly while its field
// of the model is set; closing it any other way than through its buttons
// clears the field, or answers No (Skip for a conflict) for the questions.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // What the window presents, in the order the presentations are attached:
    // while several are set, the first of them is shown first.
    enum class Presentation { siteEditor, properties, sync, confirmation, nameRequest, trust, certificate, conflict, error, notice, editorFailure, password };

    // Sheets built elsewhere, replaceable: an unset site editor is the
    // SiteEditor.
    struct Sheets {
        std::function<QDialog*(AppModel*, const SiteEditorRequest&, QWidget* parent)> siteEditor;
    };

    // Called once, in this order, when the window is first shown; each does
    // nothing unless its own switch is set.
    struct StartUp {
        std::function<void(AppModel*)> seedData;
        std::function<void(AppModel*)> selfTest;
        std::function<void(AppModel*, std::function<void()> openSettings)> snapshot;
        std::function<void()> openSettings;
    };

    explicit MainWindow(AppModel* model, QWidget* parent = nullptr);
    ~MainWindow() override;

    Sheets sheets;
    StartUp startUp;

    // Before the first show: where the window was closed last, or else the
    // default size. A test store leaves the user's place alone.
    void placeAtStart();

    AppModel* model() const { return m_model; }
    SiteSidebar* sidebar() const { return m_sidebar; }
    CommanderView* commander() const { return m_commander; }
    FileToolbar* toolbar() const { return m_toolbar; }
    Splitter* columns() const { return m_columns; }

    // The open sheet or alert, if any, and which presentation it is.
    QDialog* presented() const { return m_dialog; }
    std::optional<Presentation> presentation() const;

    // The site title of the connected site, or "Velmora".
    QString titleText() const;
    static QString trustTitle(const std::optional<HostKeyQuestion>& question);
    static QString trustMessage(const HostKeyQuestion& question);
    static QString passwordTitle(const PasswordQuestion& question);
    static QString passwordMessage(const PasswordQuestion& question);

    // The parts Ctrl+Tab and Ctrl+Shift+Tab move the keyboard focus through, in
    // their order: sidebar, local path bar, local pane, remote path bar, remote
    // pane, queue.
    QList<QWidget*> focusRegions() const;
    // Focuses the next (or previous) part that has a control to take the focus.
    void moveFocusRegion(bool forward);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closing the window from its title bar quits: asked first while work would stop.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Slot {
        std::function<bool()> isSet;
        // A change of identity replaces the open dialog.
        std::function<QVariant()> identity;
        std::function<QDialog*()> make;
        // Runs when the user closed the dialog without answering through it.
        std::function<void()> dismissed;
        // Shows a newer value of the same presentation in the open dialog, and
        // answers whether it could; when absent or not, a newer value opens a
        // new dialog.
        std::function<bool(QDialog*)> update;
    };

    void makeSlots();
    void scheduleSync();
    void sync();
    void open(int slot);
    void closeQuietly();
    void finished(QDialog* dialog);
    void updateTitle();
    void fitMinimumSize();

    AppModel* m_model;
    FileToolbar* m_toolbar;
    Splitter* m_columns;
    SiteSidebar* m_sidebar;
    CommanderView* m_commander;
    WindowPlace* m_place = nullptr;

    QList<Slot> m_slots;
    QPointer<QDialog> m_dialog;
    int m_open = -1;
    QVariant m_openIdentity;
    // Where the keyboard focus was when the first of a run of dialogs opened.
    QPointer<QWidget> m_focusBefore;
    bool m_syncPending = false;
    bool m_started = false;
};

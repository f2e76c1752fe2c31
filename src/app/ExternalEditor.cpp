#include "app/ExternalEditor.h"

#include "app/UserDefaults.h"
#include "kit/EditorChoice.h"
#include "kit/FileEntry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GChars = std::unique_ptr<char, GFree>;

QString text(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Debian's name for the desktop's terminal, whichever the user picked; GIO
// 2.74 looks only for a few by their own names.
const char terminalProgram[] = "x-terminal-emulator";

bool hasTerminal()
{
    return GChars(g_find_program_in_path(terminalProgram)) != nullptr;
}

bool needsTerminal(GDesktopAppInfo* info)
{
    return g_desktop_app_info_get_boolean(info, "Terminal");
}

// GIO loads no hidden entry and none whose TryExec program is missing; the
// program Exec starts must be there too, unless D-Bus starts the application,
// and so must a terminal for an application that runs in one.
bool isInstalled(GDesktopAppInfo* info)
{
    if (needsTerminal(info) && !hasTerminal())
        return false;
    const char* program = g_app_info_get_executable(G_APP_INFO(info));
    if (program && *program)
        return GChars(g_find_program_in_path(program)) != nullptr;
    return g_desktop_app_info_get_boolean(info, "DBusActivatable");
}

EditorApplication describe(GDesktopAppInfo* info)
{
    EditorApplication app;
    app.id = text(g_app_info_get_id(G_APP_INFO(info)));
    app.name = text(g_app_info_get_name(G_APP_INFO(info)));
    app.url = text(g_desktop_app_info_get_filename(info));
    if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info))) {
        if (G_IS_THEMED_ICON(icon)) {
            const char* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            if (names && names[0])
                app.icon = text(names[0]);
        } else if (G_IS_FILE_ICON(icon)) {
            app.icon = text(GChars(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))).get());
        }
    }
    return app;
}

// The same entry started inside the desktop's terminal, as GIO starts one
// in a terminal it knows: "<terminal> -e <Exec>". GIO still expands the
// field codes, so the file stays one argument.
GObjectPtr<GAppInfo> inTerminal(GDesktopAppInfo* info)
{
    const char* path = g_desktop_app_info_get_filename(info);
    if (!path)
        return nullptr;
    std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> entry(g_key_file_new(), &g_key_file_unref);
    if (!g_key_file_load_from_file(entry.get(), path, G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
        return nullptr;
    const GChars exec(g_key_file_get_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
    if (!exec)
        return nullptr;
    const QByteArray wrapped = QByteArray(terminalProgram) + " -e " + exec.get();
    g_key_file_set_string(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, wrapped.constData());
    g_key_file_set_boolean(entry.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_remove_key(entry.get(), G_KEY_FILE_DESKTOP_GROUP, "DBusActivatable", nullptr);
    GDesktopAppInfo* started = g_desktop_app_info_new_from_keyfile(entry.get());
    return GObjectPtr<GAppInfo>(started ? G_APP_INFO(started) : nullptr);
}

QString unreadable(const QString& entry)
{
    return QCoreApplication::translate("ExternalEditor", "The desktop entry “%1” can’t be read.").arg(entry);
}

// Starts the application with the file as its one argument; why not, when it did not start.
std::optional<QString> launch(GAppInfo* app, const QString& path)
{
    const QString name = text(g_app_info_get_name(app));
    GObjectPtr<GAppInfo> terminal;
    if (G_IS_DESKTOP_APP_INFO(app) && needsTerminal(G_DESKTOP_APP_INFO(app))) {
        if (!hasTerminal())
            return QCoreApplication::translate("ExternalEditor", "%1 runs in a terminal, and no terminal is installed.")
                .arg(name);
        terminal = inTerminal(G_DESKTOP_APP_INFO(app));
        if (!terminal)
            return unreadable(text(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app))));
        app = terminal.get();
    }
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    GObjectPtr<GFile> file(g_file_new_for_path(QFile::encodeName(path).constData()));
    GList files {file.get(), nullptr, nullptr};
    GError* error = nullptr;
    if (g_app_info_launch(app, &files, context.get(), &error))
        return std::nullopt;
    // GIO's own words (in the user's language where GLib has it): they name the program and the system's reason.
    QString reason = error ? text(error->message) : QString();
    g_clear_error(&error);
    if (!reason.isEmpty() && !reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return QCoreApplication::translate("ExternalEditor", "%1 didn’t start: %2").arg(name, reason);
}

} // namespace

namespace ExternalEditor {

std::optional<EditorApplication> application(const QString& id)
{
    if (id.isEmpty())
        return std::nullopt;
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.toUtf8().constData()));
    if (!info || !isInstalled(info.get()))
        return std::nullopt;
    return describe(info.get());
}

std::optional<QString> lookup(const QString& id)
{
    if (const std::optional<EditorApplication> app = application(id))
        return app->url;
    return std::nullopt;
}

QList<EditorApplication> editors(const QString& mimeType)
{
    const QString plain = QStringLiteral("text/plain");
    // The entry's own MimeType key: GIO's associations by type come from a
    // cache that desktops without desktop-file-utils never build.
    auto takes = [&](GAppInfo* info) {
        const char** types = g_app_info_get_supported_types(info);
        for (; types && *types; ++types) {
            const QString type = text(*types);
            if (type == mimeType || type == plain)
                return true;
        }
        return false;
    };
    auto shown = [](GAppInfo* info) {
        return G_IS_DESKTOP_APP_INFO(info) && g_app_info_should_show(info) && isInstalled(G_DESKTOP_APP_INFO(info));
    };
    QList<EditorApplication> apps;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        GAppInfo* info = G_APP_INFO(item->data);
        if (shown(info) && takes(info))
            apps.append(describe(G_DESKTOP_APP_INFO(info)));
    }
    g_list_free_full(all, g_object_unref);
    std::stable_sort(apps.begin(), apps.end(),
        [](const EditorApplication& a, const EditorApplication& b) { return compareNames(a.name, b.name) < 0; });
    // The user's default for the type (mimeapps.list), else for plain text.
    for (const QString& type : {mimeType, plain}) {
        GObjectPtr<GAppInfo> chosen(g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE));
        if (!chosen || !shown(chosen.get()))
            continue;
        const QString id = text(g_app_info_get_id(chosen.get()));
        const auto it = std::find_if(apps.begin(), apps.end(), [&](const EditorApplication& app) { return app.id == id; });
        if (it != apps.end())
            std::rotate(apps.begin(), it, it + 1);
        else
            apps.prepend(describe(G_DESKTOP_APP_INFO(chosen.get())));
        break;
    }
    return apps;
}

std::optional<QString> appURL(const std::optional<QString>& stored)
{
    return EditorChoice::appURL(stored, lookup);
}

QString name(const std::optional<QString>& url)
{
    if (!url)
        return QCoreApplication::translate("ExternalEditor", "System default app");
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(QFile::encodeName(*url).constData()));
    QString shown = info ? text(g_app_info_get_name(G_APP_INFO(info.get()))) : QFileInfo(*url).fileName();
    if (shown.size() > 4 && shown.endsWith(QLatin1String(".app")))
        shown.chop(4);
    return shown;
}

std::optional<QString> open(const QString& path)
{
    if (const std::optional<QString> app = appURL(UserDefaults::shared().string(QStringLiteral("externalEditor")))) {
        GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(QFile::encodeName(*app).constData()));
        if (!info)
            return unreadable(*app);
        return launch(G_APP_INFO(info.get()), path);
    }
    // The default application for the file's type, as mimeapps.list names it.
    GObjectPtr<GFile> file(g_file_new_for_path(QFile::encodeName(path).constData()));
    GObjectPtr<GAppInfo> handler(g_file_query_default_handler(file.get(), nullptr, nullptr));
    if (!handler)
        return QCoreApplication::translate("ExternalEditor", "No app is set to open files of this type.");
    return launch(handler.get(), path);
}

}

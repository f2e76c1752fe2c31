#include "FuzzInput.h"
#include "kit/SiteDraft.h"
#include "kit/WebDAV.h"

#include <QStringList>

#include <cstdlib>

// The input names a folder. Its address, pasted into a site and read into the
// site's path, is requested as the folder the server then reads: the same
// folder, whatever its names hold ("#", "?", "%xx", "://", …).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList names;
    for (const QString& name : fuzzText(data, size).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A server resolves these before any folder is named.
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    const QString folder = QLatin1Char('/') + names.join(QLatin1Char('/'));
    const QString origin = QStringLiteral("https://h.example");

    SiteDraft draft;
    draft.basePath = origin + WebDAV::encodedPath(folder, true);
    if (!draft.takeWebDAVURL())
        std::abort();
    // The server's reading of the request for the site's folder.
    const QString base = WebDAV::normalizedBase(draft.basePath);
    if (WebDAV::pathFromHref(origin + WebDAV::encodedPath(base, true)) != folder)
        std::abort();
    // Typed instead of pasted, the path names the same folder.
    if (WebDAV::normalizedBase(folder + QLatin1Char('/')) != folder)
        std::abort();
    return 0;
}

#include "FuzzInput.h"
#include "kit/SyncRule.h"
#include "kit/UnicodeText.h"

#include <cstdlib>

#include <fnmatch.h>

// The first line is the excludes field as typed, the rest a relative path.
// Saved in a rule and read back, the patterns are the same; a path is
// excluded exactly when one of its components matches one of them, as
// fnmatch with no flags says for the composed forms.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No name or typed text holds a NUL.
    const QString text = fuzzText(data, size).remove(QChar(0));
    const qsizetype line = text.indexOf(QLatin1Char('\n'));
    const QString typed = line < 0 ? text : text.left(line);
    const QString relative = line < 0 ? QString() : text.mid(line + 1);

    SyncOptions options;
    options.excludes = SyncOptions::patterns(typed);
    SyncRule rule;
    rule.setOptions(options);
    if (rule.options() != options)
        std::abort();

    bool anyMatches = false;
    for (const QString& name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray composedName = UnicodeText::composed(name).toUtf8();
        for (const QString& pattern : options.excludes) {
            if (::fnmatch(UnicodeText::composed(pattern).toUtf8().constData(), composedName.constData(), 0) == 0)
                anyMatches = true;
        }
    }
    if (options.isExcluded(relative) != anyMatches)
        std::abort();
    return 0;
}

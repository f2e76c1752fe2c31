/*
 * Runs a table of stored choices and installed editors through EditorChoice::appURL, with a lookup
 * that records each ID it is asked for. Every row checks both the result and the exact order of
 * the questions, so the stored editor has to be tried before the default one.
 */
#include "kit/EditorChoice.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(EditorChoice, FallsBackToTheDefaultEditorThenToNone)
{
    const QString fallback = QString::fromLatin1(EditorChoice::defaultEditorBundleID);
    struct Case {
        const char* what;
        std::optional<QString> stored;
        QStringList installed;
        std::optional<QString> result;
        // The IDs in the order asked. A stored editor that is found ends the search, so the
        // default must not appear here.
        QStringList asked;
    };
    const QString chosen = QStringLiteral("org.example.Chosen.desktop");
    const Case cases[] = {
        {"nothing stored, nothing installed", std::nullopt, {}, std::nullopt, {fallback}},
        {"empty counts as none", QString(), {fallback}, fallback, {fallback}},
        {"stored and installed wins", chosen, {chosen, fallback}, chosen, {chosen}},
        {"stored not installed", chosen, {fallback}, fallback, {chosen, fallback}},
        {"neither installed", chosen, {}, std::nullopt, {chosen, fallback}},
    };
    for (const Case& c : cases) {
        QStringList asked;
        const auto lookup = [&](const QString& id) -> std::optional<QString> {
            asked.append(id);
            if (c.installed.contains(id))
                return id;
            return std::nullopt;
        };
        EXPECT_EQ(EditorChoice::appURL(c.stored, lookup), c.result) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

} // namespace

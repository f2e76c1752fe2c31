#include "ui/Mnemonics.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(Mnemonics, EachButtonGetsALetterOfItsOwn)
{
    struct Case {
        QString text;
        QStringList taken;
        QString marked;
    };
    const QList<Case> cases = {
        { "Delete", {}, "&Delete" },
        { "Cancel", { "&Copy" }, "C&ancel" },
        // Word beginnings come before letters inside a word.
        { "Move to Trash", { "&Move" }, "Move &to Trash" },
        // An ampersand of the title itself stays visible.
        { "Save & Close", {}, "&Save && Close" },
        { "Ok", { "&Ok", "&Kill" }, "Ok" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mnemonics::add(c.text, c.taken), c.marked) << qPrintable(c.text);
    }
    EXPECT_EQ(Mnemonics::of(QStringLiteral("Save && C&lose")), QLatin1Char('l'));
    EXPECT_TRUE(Mnemonics::of(QStringLiteral("A && B")).isNull());
}

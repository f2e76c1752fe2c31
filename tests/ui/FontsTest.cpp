/*
 * Checks that the monospaced-font chooser passes over a proportional candidate for a later
 * monospaced one, keeping that one's size, and returns the proportional font when nothing better
 * is offered.
 */
#include "ui/Fonts.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

TEST(Fonts, AProportionalFontGivesWayToAMonospacedOne)
{
    const QFont proportional(QStringLiteral("DejaVu Sans"));
    ASSERT_FALSE(Fonts::rendersMonospaced(proportional));
    const QFont chosen = Fonts::firstMonospaced({ proportional, Fonts::monospace(10) });
    EXPECT_TRUE(Fonts::rendersMonospaced(chosen));
    EXPECT_EQ(chosen.pointSizeF(), 10);
    EXPECT_EQ(Fonts::firstMonospaced({ proportional }).family(), proportional.family());
}

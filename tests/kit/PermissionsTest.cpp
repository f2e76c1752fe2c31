/*
 * Checks Permissions as a 12-bit mode value: its masking, its conversion to and from octal text,
 * and access to single bits by who and access kind.
 */
#include "kit/Permissions.h"

#include <gtest/gtest.h>

// 0100644 carries file type bits above the mode; masking with 07777 leaves 0644.
TEST(Permissions, KeepsLowTwelveBits)
{
    EXPECT_EQ(Permissions(0100644).mode, 0644u);
    EXPECT_EQ(Permissions(0).mode, 0u);
}

TEST(Permissions, OctalText)
{
    // Text is padded to three digits, and a fourth appears only when a special bit is set.
    const std::pair<quint32, const char*> cases[] = {
        {0, "000"}, {07, "007"}, {0644, "644"}, {01000, "1000"}, {04755, "4755"}, {07777, "7777"}};
    for (const auto& [mode, text] : cases)
        EXPECT_EQ(Permissions(mode).octal(), QString::fromLatin1(text));
}

TEST(Permissions, FromOctal)
{
    // Three or four octal digits are accepted, with spaces or tabs around them but no newline.
    // Signs, the digit 8 and other lengths give no value.
    const std::pair<QString, std::optional<quint32>> cases[] = {{QStringLiteral("755"), 0755},
        {QStringLiteral("0755"), 0755}, {QStringLiteral(" \t644 "), 0644}, {QStringLiteral("4755"), 04755},
        {QStringLiteral("75"), std::nullopt}, {QStringLiteral("12345"), std::nullopt},
        {QStringLiteral("844"), std::nullopt}, {QStringLiteral("+755"), std::nullopt},
        {QStringLiteral("75a"), std::nullopt}, {QString(), std::nullopt}, {QStringLiteral("644\n"), std::nullopt}};
    for (const auto& [text, mode] : cases) {
        const auto p = Permissions::fromOctal(text);
        EXPECT_EQ(p ? std::optional<quint32>(p->mode) : std::nullopt, mode) << text.toStdString();
    }
}

TEST(Permissions, BitsByWhoAndAccess)
{
    Permissions p(0644);
    p.set(Permissions::Who::owner, Permissions::Access::execute, true);
    EXPECT_EQ(p.mode, 0744u);
    Permissions q(04755);
    // Clearing read turns the last digit from 5 into 1; the leading 4 must stay.
    q.set(Permissions::Who::others, Permissions::Access::read, false);
    EXPECT_EQ(q.mode, 04751u);
    EXPECT_TRUE(q.get(Permissions::Who::group, Permissions::Access::execute));
    EXPECT_FALSE(q.get(Permissions::Who::group, Permissions::Access::write));
    EXPECT_EQ(Permissions::title(Permissions::allWho[0]), QStringLiteral("Owner"));
    EXPECT_EQ(Permissions::title(Permissions::allAccess[2]), QStringLiteral("Execute"));
    // Raw values run from 0 to 2.
    EXPECT_FALSE(Permissions::whoFromRaw(3).has_value());
}

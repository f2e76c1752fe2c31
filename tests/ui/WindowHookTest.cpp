#include "ui/WindowHook.h"

#include "support/RunTask.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A sheet whose first control is a text field, as the site editor's is.
struct Sheet {
    explicit Sheet(bool hooked)
    {
        auto* layout = new QVBoxLayout(&dialog);
        field = new QLineEdit(QStringLiteral("text"));
        layout->addWidget(field);
        button = new QPushButton(QStringLiteral("OK"));
        button->setDefault(true);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::accept);
        if (hooked)
            new WindowHook(&dialog);
    }

    void open()
    {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::qWait(20);
    }

    QDialog dialog;
    QLineEdit* field;
    QPushButton* button;
};

} // namespace

TEST(WindowHookTest, OpensAndReopensWithNothingFocused)
{
    // Without the hook Qt focuses the first field.
    Sheet plain(false);
    plain.open();
    ASSERT_TRUE(plain.field->hasFocus());
    plain.dialog.hide();

    Sheet sheet(true);
    sheet.open();
    EXPECT_TRUE(waitUntil([&] { return sheet.dialog.hasFocus(); }));
    EXPECT_FALSE(sheet.field->hasFocus());
    EXPECT_EQ(sheet.field->selectedText(), QString());

    // The user clicks into the field; switching windows keeps it there.
    sheet.field->setFocus(Qt::MouseFocusReason);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QApplication::setActiveWindow(&sheet.dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet.dialog));
    QTest::qWait(20);
    EXPECT_TRUE(sheet.field->hasFocus());

    // Closed and shown again: nothing focused once more.
    sheet.dialog.hide();
    sheet.open();
    EXPECT_TRUE(waitUntil([&] { return sheet.dialog.hasFocus(); }));
    EXPECT_FALSE(sheet.field->hasFocus());

    // Return still reaches the default button.
    QSignalSpy accepted(&sheet.dialog, &QDialog::accepted);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
}

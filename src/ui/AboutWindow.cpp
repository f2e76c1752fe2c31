/*
 * Lays out a fixed-size column of icon, labels and two buttons, and keeps at most one live viewer
 * per licence document. The constructor does all the layout, taking its texts from the two static
 * line builders. Both buttons end in openLicense, which fills the hash of guarded pointers that
 * licenseWindow only reads. A viewer receives licenseFolder as it is created, so a test sets the
 * folder before it opens a document.
 */
#include "ui/AboutWindow.h"

#include "ui/OnScreen.h"
#include "ui/WindowHook.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutWindow::AboutWindow(Info info, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("about"));
    setWindowTitle(tr("About Velmora"));
    // No button shows the keyboard focus when the window opens.
    new WindowHook(this);
    new OnScreen(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    // The window takes the layout's size hint and the user cannot resize it, so the label widths
    // fixed at the end decide how wide it is.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    icon->setAlignment(Qt::AlignCenter);
    // The size is in logical pixels: at a ratio of 2 the icon is asked for with 192 device pixels
    // a side and still covers 96.
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(96, 96), devicePixelRatioF()));
    icon->setFixedSize(96, 96);
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    // Plain text shows any markup in the build's notice literally. Wrapping makes a label's height
    // depend on its width, which is why the returned labels get a fixed width below. The layout
    // already belongs to the window, so adding a label also gives it its parent.
    auto centred = [layout](const QString& text, const QString& name) {
        auto* label = new QLabel(text);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
        return label;
    };

    QLabel* name = centred(tr("Velmora"), QStringLiteral("name"));
    QFont title = name->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.6);
    name->setFont(title);

    QLabel* version = centred(versionLine(info), QStringLiteral("version"));
    version->setForegroundRole(QPalette::PlaceholderText);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);

    layout->addSpacing(8);
    QLabel* copyright = centred(copyrightLine(info), QStringLiteral("copyright"));
    copyright->setForegroundRole(QPalette::PlaceholderText);
    QFont callout = copyright->font();
    // One point smaller than the body text, but never under 7: 9 becomes 8, while 7.5 stays at 7.
    callout.setPointSizeF(std::max(7.0, callout.pointSizeF() - 1));
    copyright->setFont(callout);

    layout->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* license = new QPushButton(tr("View License"));
    license->setObjectName(QStringLiteral("viewLicense"));
    auto* acknowledgements = new QPushButton(tr("Acknowledgements"));
    acknowledgements->setObjectName(QStringLiteral("acknowledgements"));
    buttons->addWidget(license);
    buttons->addWidget(acknowledgements);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(license, &QPushButton::clicked, this, [this] { openLicense(LicenseDocument::license); });
    connect(acknowledgements, &QPushButton::clicked, this, [this] { openLicense(LicenseDocument::acknowledgements); });

    // 320 wide with the padding; the height follows the content.
    for (QLabel* label : { name, version, copyright })
        label->setFixedWidth(320 - 2 * 24);
}

QString AboutWindow::versionLine(const Info& info)
{
    // Each part is replaced on its own, so a version without a build reads "Version 2.1 (?)". Both
    // go into one arg() call, which keeps a "%2" inside the version from being taken for a
    // placeholder.
    auto known = [](const QString& value) { return value.isEmpty() ? QStringLiteral("?") : value; };
    return tr("Version %1 (%2)").arg(known(info.version), known(info.build));
}

QString AboutWindow::copyrightLine(const Info& info)
{
    return info.copyright.isEmpty() ? tr("Made by the Velmora developers.") : info.copyright;
}

LicenseWindow* AboutWindow::openLicense(LicenseDocument document)
{
    // Looking up a new document inserts a null pointer, and the reference lets the new window be
    // stored in place. The QPointer turns null when its window is destroyed, so the next call
    // builds a fresh one.
    QPointer<LicenseWindow>& window = m_licenses[document];
    if (!window)
        window = new LicenseWindow(document, this, licenseFolder);
    // A window that is already visible is not changed by show(); the next two calls bring it
    // forward and give it the focus.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

LicenseWindow* AboutWindow::licenseWindow(LicenseDocument document) const
{
    // Null when the document was never opened or its window is gone; value() adds no entry.
    return m_licenses.value(document);
}

#pragma once

#include "ui/LicenseWindow.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

// The About window: icon, name, version and rights notice, and the two
// buttons that open the licence viewer, one window per document.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    // What the build knows about itself; an empty field reads as unknown.
    struct Info {
        QString version;
        QString build;
        QString copyright;
    };

    explicit AboutWindow(Info info, QWidget* parent = nullptr);

    // "Version 2.1 (57)", with "?" for an unknown part.
    static QString versionLine(const Info& info);
    // The build's notice, or a fixed line when it has none.
    static QString copyrightLine(const Info& info);

    // Opens the document's window, or raises it when it is open already.
    LicenseWindow* openLicense(LicenseDocument document);
    LicenseWindow* licenseWindow(LicenseDocument document) const;

    // Where the licence texts are read from; tests point it elsewhere.
    QString licenseFolder = QStringLiteral(":/Licenses");

private:
    QHash<LicenseDocument, QPointer<LicenseWindow>> m_licenses;
};
